// The burn pipeline: blocks written at consecutive addresses, the retry rules for a busy
// drive and for write errors, stopping, and the diversion of the burn into a file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "pellucor/burnmanabase.h"
#include "pellucor/datagene.h"
#include "pellucor/datasource.h"
#include "platform/settings.h"
#include "platform/sleep.h"
#include "engine_discs.h"
#include "test_support.h"

namespace mmc = kestrune::mmc;
using enginetest::Drive;
using enginetest::MakeWriter;
using kestrune::soft::FaultRule;
using kestrune::soft::MediumKind;

namespace {

// Sector k of the run holds k (as four bytes) at its start.
class NumberedSectors : public DataGeneBase {
 public:
  explicit NumberedSectors(unsigned long count, uint32_t first) : count_(count), next_(first) {}
  unsigned long Size() override { return count_; }
  unsigned long GetData(uint8_t* destination, int) override {
    std::memcpy(destination, &next_, sizeof next_);
    ++next_;
    return 0;
  }
  CString GetCurrBurnFile() override { return "Numbered......"; }

 private:
  unsigned long count_;
  uint32_t next_;
};

// Numbered sectors whose producer halts before sector `gate` until the test opens the gate.
class GatedSectors : public NumberedSectors {
 public:
  GatedSectors(unsigned long count, uint32_t gate) : NumberedSectors(count, 1), gate_(gate) {}
  unsigned long GetData(uint8_t* destination, int size) override {
    if (++produced_ == gate_) {
      reached.store(true);
      reached.notify_all();
      open.wait(false);
    }
    return NumberedSectors::GetData(destination, size);
  }
  std::atomic<bool> reached{false};
  std::atomic<bool> open{false};

 private:
  uint32_t gate_;
  uint32_t produced_ = 0;
};

// A disc source of one track of `length` sectors from address `start`: the sector at address a
// holds the byte (a % 251 + 1) everywhere, so no sector is all zeros. Its producer halts before
// the sector at `gate` until the test opens the gate.
class GatedSource : public DataSource {
 public:
  GatedSource(int32_t start, long length, int32_t gate) : start_(start), length_(length), gate_(gate) {}
  bool OpenSession(int session) override { return session == 1; }
  bool OpenTrack(int track) override {
    readAddress_ = start_;
    return track == 1;
  }
  void CloseSession() override {}
  void CloseTrack() override {}
  int GetFirstTrackNo(int) override { return 1; }
  int GetLastTrackNo(int) override { return 1; }
  CD_TYPE GetDiscType() override { return CD_DATA; }
  int GetSessionNum() override { return 1; }
  int GetTrackNum() override { return 1; }
  unsigned char GetTrackMode() override { return 4; }
  MODE_FORM GetTrackModeForm() override { return MODE1; }
  long GetTrackLength() override { return length_; }
  long GetSectorData(uint8_t* destination, int length) override {
    if (readAddress_ == gate_) {
      reached.store(true);
      reached.notify_all();
      open.wait(false);
    }
    std::memset(destination, Byte(readAddress_), static_cast<size_t>(length));
    ++readAddress_;
    return 0;
  }
  bool FillsWholeSector() const override { return true; }
  void GetSessionInfo(SessionInfo& out) override { out = SessionInfo(); }
  void SetStartAdd(long) override {}
  DataSource* CloneSource() override { return nullptr; }
  unsigned long GetTrackStartAdd() override { return static_cast<unsigned long>(start_); }
  static uint8_t Byte(long address) { return static_cast<uint8_t>(address % 251 + 1); }

  std::atomic<bool> reached{false};
  std::atomic<bool> open{false};

 private:
  int32_t start_;
  long length_;
  int32_t gate_;
};

void Release(GatedSource& source) {
  source.open.store(true);
  source.open.notify_all();
}

// A burn of a fixed list on a writer that needs no preparation.
class ListBurn : public BurnManaBase {
 public:
  ListBurn(CDevCmdRW* writer, int sectorSize, int perBlock, unsigned long sectors, long start)
      : ListBurn(writer, sectorSize, perBlock,
                 sectors > 0 ? std::make_unique<NumberedSectors>(sectors, 1) : nullptr, sectors, start) {}
  // The list holds `generator` (none when null) and promises `total` sectors.
  ListBurn(CDevCmdRW* writer, int sectorSize, int perBlock, std::unique_ptr<DataGeneBase> generator,
           unsigned long total, long start)
      : BurnManaBase(nullptr, writer, 1, 0, false, start) {
    if (generator) generators_.push_back(std::move(generator));
    totalSectors_ = static_cast<int32_t>(total);
    buffer_.InitBlock(sectorSize, perBlock, total, 2448000);
  }
  // The list holds these generators, in order.
  ListBurn(CDevCmdRW* writer, int sectorSize, int perBlock, std::vector<std::unique_ptr<DataGeneBase>> list)
      : BurnManaBase(nullptr, writer, 1, 0, false, 0) {
    unsigned long total = 0;
    for (auto& generator : list) {
      total += generator->Size();
      generators_.push_back(std::move(generator));
    }
    totalSectors_ = static_cast<int32_t>(total);
    buffer_.InitBlock(sectorSize, perBlock, total, 2448000);
  }
  ~ListBurn() override = default;
  unsigned long BurnBegin() override { return 0; }
  unsigned long BurnEnd() override {
    WaitThreads();
    ClearDeque();
    return 0;
  }
};

struct WriteCommand {
  long lba;
  unsigned long sectors;
};

std::vector<WriteCommand> Writes(const Drive& drive) {
  std::vector<WriteCommand> writes;
  for (const auto& command : drive.soft->CommandLog()) {
    if (!command.Is(mmc::kWrite10)) continue;
    writes.push_back({static_cast<long>(kestrune::get_be32(command.cdb.data() + 2)),
                      kestrune::get_be16(command.cdb.data() + 7)});
  }
  return writes;
}

// A DVD-RAM takes blocks anywhere once formatted: the pipeline alone decides what is written.
Drive RandomWriter() {
  Drive drive = MakeWriter(MediumKind::DvdRam);
  drive.cmd->FormatUnit();
  while (drive.cmd->TestUnitReady() != 0) platform::Sleep(100);
  drive.soft->ClearLog();
  return drive;
}

// Sets the time scale of every wait for one test and puts the previous one back.
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double scale) : previous_(platform::GetTimeScale()) { platform::SetTimeScale(scale); }
  ~ScopedTimeScale() { platform::SetTimeScale(previous_); }
  ScopedTimeScale(const ScopedTimeScale&) = delete;
  ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

 private:
  double previous_;
};

bool SectorHolds(Drive& drive, long lba, uint32_t number) {
  std::vector<uint8_t> sector(mmc::kUserDataSize);
  if (drive.cmd->ReadCD_10(sector.data(), sector.size(), 1, lba) != 0) return false;
  uint32_t stored = 0;
  std::memcpy(&stored, sector.data(), sizeof stored);
  return stored == number;
}

void RunToEnd(BurnManaBase& burn) {
  burn.Burn();
  while (!burn.WaitOver(1000)) {
  }
  EXPECT_EQ(burn.BurnEnd(), 0u);
}

class BurnPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Settings::Instance().SetFile(dir_ / "Torvik.conf");
  }
  testsupport::TempDir dir_;
};

}  // namespace

TEST_F(BurnPipeline, WholeBlocksAtConsecutiveAddressesAndAShortLastWrite) {
  Drive writer = RandomWriter();
  ListBurn burn(writer.cmd.get(), mmc::kUserDataSize, 16, 100, 1000);
  EXPECT_EQ(burn.GetCurrBurnFile(), "");
  RunToEnd(burn);
  const auto writes = Writes(writer);
  ASSERT_EQ(writes.size(), 7u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(writes[i].lba, 1000 + 16 * i);
    EXPECT_EQ(writes[i].sectors, 16u);
  }
  EXPECT_EQ(writes[6].lba, 1096);
  EXPECT_EQ(writes[6].sectors, 4u);
  EXPECT_EQ(burn.GetBurnedSectors(), 112u);
  EXPECT_EQ(burn.GetBurnProgress(), 112);
  EXPECT_TRUE(burn.IsOver());
  EXPECT_FALSE(burn.IsFailed());
  EXPECT_EQ(burn.GetCurrBurnFile(), "Numbered......");
  // What arrived on the disc: sector k holds k.
  std::vector<uint8_t> sector(mmc::kUserDataSize);
  for (uint32_t k = 1; k <= 100; ++k) {
    ASSERT_EQ(writer.cmd->ReadCD_10(sector.data(), sector.size(), 1, 1000 + static_cast<long>(k) - 1), 0u);
    uint32_t stored = 0;
    std::memcpy(&stored, sector.data(), sizeof stored);
    EXPECT_EQ(stored, k);
  }
}

TEST_F(BurnPipeline, NothingToBurnIsOverAtOnce) {
  Drive writer = RandomWriter();
  ListBurn burn(writer.cmd.get(), mmc::kUserDataSize, 32, 0, 0);
  EXPECT_TRUE(burn.IsOver());
  EXPECT_EQ(burn.GetBurnProgress(), 0);
  RunToEnd(burn);
  EXPECT_TRUE(Writes(writer).empty());
}

TEST_F(BurnPipeline, BusyDriveGetsTheSameBlockAgainUntilItTakesIt) {
  for (uint8_t ascq : {mmc::kAscqLongWriteInProgress, mmc::kAscqOperationInProgress}) {
    Drive writer = RandomWriter();
    FaultRule busy;
    busy.opcode = mmc::kWrite10;
    busy.times = 25;
    busy.key = mmc::kSenseNotReady;
    busy.asc = mmc::kAscNotReady;
    busy.ascq = ascq;
    writer.soft->AddFault(busy);
    ListBurn burn(writer.cmd.get(), mmc::kUserDataSize, 32, 64, 0);
    RunToEnd(burn);
    const auto writes = Writes(writer);
    ASSERT_EQ(writes.size(), 27u);
    for (int i = 0; i < 26; ++i) EXPECT_EQ(writes[i].lba, 0);
    EXPECT_EQ(writes[26].lba, 32);
    EXPECT_FALSE(burn.IsFailed());
    EXPECT_EQ(burn.GetBurnProgress(), 100);
  }
}

TEST_F(BurnPipeline, WriteErrorsAreTriedTenMoreTimesThenTheBurnFails) {
  struct Case {
    int faults;  // negative: for ever
    uint8_t key, asc, ascq;
    size_t writesAtStart;
    bool fails;
  };
  const Case cases[] = {
      {-1, mmc::kSenseMediumError, mmc::kAscWriteError, 0x00, 11, true},
      {10, mmc::kSenseMediumError, mmc::kAscWriteError, 0x00, 11, false},  // the eleventh try succeeds
      {11, mmc::kSenseMediumError, mmc::kAscWriteError, 0x0A, 11, true},
      {3, mmc::kSenseMediumError, mmc::kAscWriteError, 0x09, 4, false},
      // Not a write error the drive may cure: no retry.
      {-1, mmc::kSenseIllegalRequest, mmc::kAscLbaOutOfRange, 0x00, 1, true},
      // A failed write with no sense at all is still a failed write.
      {1, mmc::kSenseNoSense, 0x00, 0x00, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + "/" + std::to_string(c.asc) + "/" + std::to_string(c.ascq) + " x" +
                 std::to_string(c.faults));
    Drive writer = RandomWriter();
    FaultRule fault;
    fault.opcode = mmc::kWrite10;
    fault.times = c.faults;
    fault.key = c.key;
    fault.asc = c.asc;
    fault.ascq = c.ascq;
    writer.soft->AddFault(fault);
    std::vector<std::string> messages;
    ListBurn burn(writer.cmd.get(), mmc::kUserDataSize, 32, 96, 0);
    burn.SetFailCallback([&](const CString& message) { messages.push_back(message); });
    RunToEnd(burn);
    const auto writes = Writes(writer);
    size_t atStart = 0;
    for (const auto& w : writes) atStart += w.lba == 0 ? 1 : 0;
    EXPECT_EQ(atStart, c.writesAtStart);
    EXPECT_EQ(burn.IsFailed(), c.fails);
    EXPECT_TRUE(burn.IsOver());
    if (c.fails) {
      EXPECT_EQ(writes.size(), c.writesAtStart);  // nothing after the failed block
      EXPECT_EQ(messages, std::vector<std::string>{"Burn file is failed! please try again."});
      EXPECT_EQ(burn.GetFailMessage(), "Burn file is failed! please try again.");
      EXPECT_LT(burn.GetBurnProgress(), 100);
      EXPECT_TRUE(burn.GetFailSense().Is(c.key, c.asc, c.ascq));
    } else {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(burn.GetBurnProgress(), 100);
    }
  }
}

// The writer's start waits for a full ring, not for the clock: with every wait stretched far
// beyond any test's time, burns that fill the ring (or hold less than a ring) still end at once.
TEST_F(BurnPipeline, WriterStartsAsSoonAsTheRingIsFullOrHoldsTheWholeRun) {
  struct Case {
    unsigned long sectors;
    int perBlock;
  };
  // More than the ring's 1184 DVD slots, exactly a ring, and a run the ring holds whole.
  const Case cases[] = {{5000, 32}, {1184, 32}, {100, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sectors);
    Drive writer = RandomWriter();
    ScopedTimeScale stretched(1000.0);  // the 2000 ms start wait would take over half an hour
    ListBurn burn(writer.cmd.get(), mmc::kUserDataSize, c.perBlock, c.sectors, 0);
    burn.Burn();
    ASSERT_TRUE(burn.WaitOver(60));  // a minute at this scale
    EXPECT_EQ(burn.BurnEnd(), 0u);
    EXPECT_FALSE(burn.IsFailed());
    const auto writes = Writes(writer);
    ASSERT_EQ(writes.size(), (c.sectors + c.perBlock - 1) / c.perBlock);
    EXPECT_EQ(burn.GetBurnedSectors(), writes.size() * c.perBlock);  // whole blocks
    for (uint32_t k : {1ul, c.sectors / 2, c.sectors}) EXPECT_TRUE(SectorHolds(writer, static_cast<long>(k) - 1, k)) << k;
  }
}

// The generator halts before the ring is full, so the launcher is still in its start wait when
// the stop comes: the stop ends the wait at once and the writer never starts.
TEST_F(BurnPipeline, StopDuringTheStartWaitNeverStartsTheWriter) {
  Drive writer = RandomWriter();
  ScopedTimeScale stretched(1000.0);
  auto generator = std::make_unique<GatedSectors>(5000, 10);
  GatedSectors& gated = *generator;
  ListBurn burn(writer.cmd.get(), mmc::kUserDataSize, 32, std::move(generator), 5000, 0);
  burn.Burn();
  gated.reached.wait(false);
  burn.BurnStop();
  EXPECT_TRUE(burn.IsOver());
  gated.open.store(true);
  gated.open.notify_all();
  EXPECT_EQ(burn.BurnEnd(), 0u);
  EXPECT_TRUE(Writes(writer).empty());
  EXPECT_EQ(burn.GetBurnedSectors(), 0u);
  EXPECT_FALSE(burn.IsFailed());
}

// A list that promises sectors and delivers none would leave the writer waiting for ever.
TEST_F(BurnPipeline, EmptyListThatPromisesSectorsFailsTheBurn) {
  Drive writer = RandomWriter();
  ListBurn burn(writer.cmd.get(), mmc::kUserDataSize, 32, nullptr, 64, 0);
  RunToEnd(burn);
  EXPECT_TRUE(burn.IsFailed());
  EXPECT_TRUE(Writes(writer).empty());
}

TEST_F(BurnPipeline, StopWhileBurningEndsBothThreads) {
  Drive writer = RandomWriter();
  FaultRule busy;  // keeps the writer busy for ever: only a stop ends the burn
  busy.opcode = mmc::kWrite10;
  busy.times = -1;
  busy.key = mmc::kSenseNotReady;
  busy.asc = mmc::kAscNotReady;
  busy.ascq = mmc::kAscqLongWriteInProgress;
  writer.soft->AddFault(busy);
  ListBurn burn(writer.cmd.get(), mmc::kUserDataSize, 32, 200000, 0);
  burn.Burn();
  while (Writes(writer).empty()) platform::Sleep(50);
  burn.BurnStop();
  EXPECT_EQ(burn.BurnEnd(), 0u);
  EXPECT_TRUE(burn.IsOver());
  EXPECT_FALSE(burn.IsFailed());
  EXPECT_EQ(burn.GetBurnedSectors(), 0u);
}

TEST_F(BurnPipeline, WriteTypeOneSendsEveryBlockToTheTempFile) {
  const auto file = dir_ / "burn.bin";
  auto& settings = platform::Settings::Instance();
  ASSERT_TRUE(settings.SetString("WriteType", "1"));
  ASSERT_TRUE(settings.SetString("TempFile", file.string()));
  Drive writer = RandomWriter();
  {
    ListBurn burn(writer.cmd.get(), mmc::kUserDataSize, 16, 100, 0);
    EXPECT_TRUE(burn.IsWriteToFile());
    RunToEnd(burn);
    EXPECT_FALSE(burn.IsFailed());
  }
  EXPECT_TRUE(Writes(writer).empty());
  const auto bytes = testsupport::ReadFileBytes(file);
  ASSERT_EQ(bytes.size(), 112u * mmc::kUserDataSize);  // whole blocks
  for (uint32_t k = 1; k <= 112; ++k) {
    uint32_t stored = 0;
    std::memcpy(&stored, bytes.data() + (k - 1) * mmc::kUserDataSize, sizeof stored);
    EXPECT_EQ(stored, k <= 100 ? k : 0u) << k;
  }
  // The next burn starts a new file.
  ListBurn next(writer.cmd.get(), mmc::kUserDataSize, 16, 10, 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Any other value writes to the drive.
  ASSERT_TRUE(settings.SetString("WriteType", "0"));
  ListBurn drive(writer.cmd.get(), mmc::kUserDataSize, 16, 10, 0);
  EXPECT_FALSE(drive.IsWriteToFile());
}

TEST_F(BurnPipeline, TempFileThatCannotBeWrittenFailsTheBurn) {
  auto& settings = platform::Settings::Instance();
  ASSERT_TRUE(settings.SetString("WriteType", "1"));
  ASSERT_TRUE(settings.SetString("TempFile", (dir_ / "missing" / "burn.bin").string()));
  Drive writer = RandomWriter();
  ListBurn burn(writer.cmd.get(), mmc::kUserDataSize, 16, 100, 0);
  RunToEnd(burn);
  EXPECT_TRUE(burn.IsFailed());
  EXPECT_TRUE(burn.IsOver());
}

// What a reader of the activity sees: the sector the disc source reads next while a track is
// copied, a generator's own text otherwise. The gap after the first track lands on ring slots
// that held the track's sectors: the ring zeroes them for the gap, while the track's sectors
// (whose source writes every byte) are written without being zeroed first.
TEST_F(BurnPipeline, ActivityAndSectorsFollowTheGenerators) {
  Drive writer = RandomWriter();
  auto* first = new GatedSource(1000, 1300, 1019);
  auto* second = new GatedSource(7000, 10, 7000);
  std::vector<std::unique_ptr<DataGeneBase>> list;
  list.push_back(std::make_unique<DataGene_Data>(first, 1, 1));
  list.push_back(std::make_unique<DataGene_Space>(100));
  list.push_back(std::make_unique<DataGene_Data>(second, 1, 1));
  ListBurn burn(writer.cmd.get(), mmc::kUserDataSize, 32, std::move(list));
  burn.Burn();
  first->reached.wait(false);
  EXPECT_EQ(burn.GetCurrBurnFile(), "Current sector : 1019");  // 19 sectors read
  Release(*first);
  second->reached.wait(false);
  EXPECT_EQ(burn.GetCurrBurnFile(), "Gap data......");
  Release(*second);
  while (!burn.WaitOver(1000)) {
  }
  EXPECT_EQ(burn.BurnEnd(), 0u);  // the generator thread has ended: its last word is said
  EXPECT_EQ(burn.GetCurrBurnFile(), "Current sector : 7010");
  EXPECT_FALSE(burn.IsFailed());
  std::vector<uint8_t> sector(mmc::kUserDataSize);
  for (long lba = 0; lba < 1410; ++lba) {
    ASSERT_EQ(writer.cmd->ReadCD_10(sector.data(), sector.size(), 1, lba), 0u) << lba;
    const uint8_t expected = lba < 1300 ? GatedSource::Byte(1000 + lba)
                             : lba < 1400 ? 0 : GatedSource::Byte(7000 + lba - 1400);
    ASSERT_EQ(sector, std::vector<uint8_t>(sector.size(), expected)) << lba;
  }
}
