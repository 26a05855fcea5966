// The track-at-once burn manager against software writers, through the real command path:
// what it sends for each medium, the blocks it writes, its retries and failure message, stop
// and the file mode.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "burn/burn_mana.h"
#include "burn_support.h"
#include "engine_discs.h"
#include "platform/settings.h"
#include "platform/sleep.h"
#include "shell/core/message_box.h"
#include "test_support.h"

namespace fs = std::filesystem;
using burntest::BurnOneTrack;
using burntest::ReadSectors;
using burntest::Sent;
using enginetest::Drive;
using enginetest::MakeReader;
using enginetest::MakeWriter;
namespace mmc = kestrune::mmc;
namespace soft = kestrune::soft;

namespace {

constexpr const char* kBurnFailed = "Burn file is failed! please try again.";

// The write parameters mode page the writer holds.
std::vector<uint8_t> WriteParametersPage(Drive& drive) {
  std::vector<uint8_t> page(64, 0);
  page[0] = mmc::kPageWriteParameters;
  EXPECT_EQ(drive.cmd->GetParamPage(page.data(), static_cast<unsigned long>(page.size())), 0u);
  return page;
}

int CountClose(const Drive& drive, uint8_t function) {
  int n = 0;
  for (const auto& c : Sent(drive, mmc::kCloseTrackSession))
    if ((c.cdb[2] & 0x07) == function) ++n;
  return n;
}

int CountEjects(const Drive& drive) {
  int n = 0;
  for (const auto& c : Sent(drive, mmc::kStartStopUnit))
    if ((c.cdb[4] & 0x03) == 0x02) ++n;
  return n;
}

// Drive-mode burns of track 1 of a reading drive's disc.
std::function<bool()> FromDrive(BurnMana& burn, Drive& reader, Drive& writer, int session = 1, int track = 1) {
  return [&burn, &reader, &writer, session, track] {
    return burn.BurnPrepare(session, track, reader.cmd.get(), writer.cmd.get());
  };
}

// A reading drive whose READ commands for sectors from `from` on are held until Open: the
// generator stops there while the rest of the burn goes on.
class GatedTransport : public kestrune::Transport {
 public:
  GatedTransport(std::unique_ptr<soft::SoftDrive> drive, long from) : drive_(std::move(drive)), from_(from) {}
  kestrune::CommandResult execute(std::span<const uint8_t> cdb, kestrune::Direction direction,
                                  std::span<uint8_t> buffer, std::chrono::milliseconds timeout) override {
    if (!cdb.empty() && (cdb[0] == mmc::kReadCd || cdb[0] == mmc::kRead10) &&
        long(int32_t(kestrune::get_be32(cdb.data() + 2))) >= from_) {
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    }
    return drive_->execute(cdb, direction, buffer, timeout);
  }
  std::string name() const override { return drive_->name(); }
  soft::SoftDrive* soft() { return drive_.get(); }
  void WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::unique_ptr<soft::SoftDrive> drive_;
  long from_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, open_ = false;
};

struct GatedReader {
  Drive drive;
  GatedTransport* gate = nullptr;
  GatedReader(std::unique_ptr<soft::Disc> disc, long from) {
    auto soft = std::make_unique<soft::SoftDrive>(soft::OptionsFor(soft::MediumKind::CdRom), std::move(disc));
    auto gated = std::make_unique<GatedTransport>(std::move(soft), from);
    gate = gated.get();
    drive.soft = gated->soft();
    drive.cmd = std::make_unique<CDevCmdRW>(std::move(gated), 3);
  }
  void WaitHeld() { gate->WaitHeld(); }
  void Open() { gate->Open(); }
};

// Opens the gate when the test leaves, before the manager waits for its generator.
struct OpenAtEnd {
  GatedReader& reader;
  ~OpenAtEnd() { reader.Open(); }
};

}  // namespace

TEST(BurnMana, AudioTrackOfAThousandSectorsGoesInSixtyThreeBlocksOfSixteen) {
  shell::ScriptedMessageBoxes boxes;
  Drive reader = MakeReader(enginetest::BuildCd({{{soft::TrackMode::Audio, 1000}}}));
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  BurnMana burn;
  EXPECT_EQ(burn.GetCurrBurnFile(), "Processing...");
  const auto result = BurnOneTrack(burn, FromDrive(burn, reader, writer));
  ASSERT_TRUE(result.prepared);
  ASSERT_EQ(result.begin, 0u);
  EXPECT_EQ(result.end, 0u);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.burned, 1008u);
  EXPECT_EQ(result.progress, 100);
  EXPECT_EQ(burn.GetUnreadableSectors(), 0u);
  EXPECT_TRUE(boxes.Texts().empty());

  const auto writes = Sent(writer, mmc::kWrite10);
  ASSERT_EQ(writes.size(), 63u);
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(burntest::WriteLength(writes[i]), 16u) << i;
    EXPECT_EQ(burntest::WriteAddress(writes[i]), result.start + long(i) * 16) << i;
  }
  const auto page = WriteParametersPage(writer);
  EXPECT_EQ(page[2] & 0x0F, mmc::kWriteTypeTao);
  EXPECT_EQ(page[3] & 0x0F, 0);  // audio track
  EXPECT_EQ(page[4] & 0x0F, mmc::kBlockRaw2352);
  // The last track of the disc's only session: track and session closed, disc ejected.
  EXPECT_EQ(CountClose(writer, 1), 1);
  EXPECT_EQ(CountClose(writer, 2), 1);
  EXPECT_EQ(CountEjects(writer), 1);
  EXPECT_EQ(burn.GetCurrBurnFile(), "");
  EXPECT_EQ(burn.GetBurnProgress(), 0);

  // The disc holds the source's 1000 sectors and 8 sectors of silence.
  ASSERT_EQ(writer.cmd->Eject(false), 0u);
  const auto expected = ReadSectors(*reader.cmd, burntest::PlaceOf(*reader.cmd, 1).start, 1000, true);
  const auto place = burntest::PlaceOf(*writer.cmd, 1);
  EXPECT_EQ(place.size, 1008u);
  const auto written = ReadSectors(*writer.cmd, place.start, 1008, true);
  ASSERT_EQ(written.size(), 1008u * mmc::kRawSectorSize);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), written.begin()));
  EXPECT_TRUE(std::all_of(written.begin() + long(expected.size()), written.end(), [](uint8_t b) { return b == 0; }));
}

// What begin sends for each medium, and how end closes.
struct MediumCase {
  const char* name;
  soft::MediumKind kind;
  uint8_t writeType;
  uint8_t trackMode;
  bool reserves;        // RESERVE TRACK of the track's length + 6
  bool formats;         // FORMAT UNIT
  bool closesTrack;
  bool closesSession;
  unsigned perBlock;
  uint32_t sectors = 320;
};

class BurnManaMedium : public ::testing::TestWithParam<MediumCase> {};

TEST_P(BurnManaMedium, DataTrackFromADriveIsWrittenAsTheMediumNeeds) {
  const MediumCase& c = GetParam();
  shell::ScriptedMessageBoxes boxes;
  const bool cd = c.kind == soft::MediumKind::CdR || c.kind == soft::MediumKind::CdRw;
  const uint32_t kSectors = c.sectors;
  Drive reader = MakeReader(cd ? enginetest::BuildCd({{{soft::TrackMode::Mode1, int(kSectors)}}})
                               : enginetest::DvdRom(int(kSectors)));
  Drive writer = MakeWriter(c.kind);
  BurnMana burn;
  const auto result = BurnOneTrack(burn, FromDrive(burn, reader, writer));
  ASSERT_TRUE(result.prepared);
  ASSERT_EQ(result.begin, 0u);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.progress, 100);
  EXPECT_EQ(burn.GetUnreadableSectors(), 0u);
  EXPECT_TRUE(boxes.Texts().empty());

  const auto page = WriteParametersPage(writer);
  EXPECT_EQ(page[2] & 0x0F, c.writeType);
  EXPECT_EQ(page[3] & 0x0F, c.trackMode);
  EXPECT_EQ(page[4] & 0x0F, mmc::kBlockMode1);
  const auto reserves = Sent(writer, mmc::kReserveTrack);
  if (c.reserves) {
    ASSERT_EQ(reserves.size(), 1u);
    // 6 sectors more than the whole blocks written.
    EXPECT_EQ(kestrune::get_be32(reserves[0].cdb.data() + 5), (kSectors + 31) / 32 * 32 + 6);
  } else {
    EXPECT_TRUE(reserves.empty());
  }
  EXPECT_EQ(Sent(writer, mmc::kFormatUnit).size(), c.formats ? 1u : 0u);
  const auto writes = Sent(writer, mmc::kWrite10);
  ASSERT_EQ(writes.size(), (kSectors + c.perBlock - 1) / c.perBlock);
  EXPECT_EQ(burntest::WriteLength(writes[0]), c.perBlock);
  if (!cd) {
    EXPECT_EQ(burntest::WriteAddress(writes[0]), 0);
  }
  EXPECT_EQ(CountClose(writer, 1), c.closesTrack ? 1 : 0);
  EXPECT_EQ(CountClose(writer, 2), c.closesSession ? 1 : 0);
  EXPECT_EQ(CountEjects(writer), 1);

  ASSERT_EQ(writer.cmd->Eject(false), 0u);
  const auto expected = ReadSectors(*reader.cmd, burntest::PlaceOf(*reader.cmd, 1).start, kSectors, false);
  const auto written = ReadSectors(*writer.cmd, burntest::WriteAddress(writes[0]), kSectors, false);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Media, BurnManaMedium,
    ::testing::Values(
        MediumCase{"CdR", soft::MediumKind::CdR, mmc::kWriteTypeTao, 4, false, false, true, true, 16},
        MediumCase{"CdRw", soft::MediumKind::CdRw, mmc::kWriteTypeTao, 4, false, false, true, true, 16},
        MediumCase{"DvdR", soft::MediumKind::DvdR, mmc::kWriteTypeSao, 5, true, false, false, true, 32},
        MediumCase{"DvdRPartBlock", soft::MediumKind::DvdR, mmc::kWriteTypeSao, 5, true, false, false, true, 32, 300},
        MediumCase{"DvdRwSequential", soft::MediumKind::DvdRwSequential, mmc::kWriteTypeSao, 5, true, false, false, true, 32},
        MediumCase{"DvdRwRestricted", soft::MediumKind::DvdRwRestricted, mmc::kWriteTypeSao, 5, true, false, false, true, 32},
        MediumCase{"DvdPlusRw", soft::MediumKind::DvdPlusRw, mmc::kWriteTypeSao, 4, false, true, false, true, 32},
        MediumCase{"DvdPlusR", soft::MediumKind::DvdPlusR, mmc::kWriteTypeSao, 4, false, false, true, true, 32},
        MediumCase{"DvdRam", soft::MediumKind::DvdRam, mmc::kWriteTypeSao, 5, false, false, false, false, 32}),
    [](const auto& info) { return std::string(info.param.name); });

// The write-fault rules (retries, failure and its message) are one table run against both
// burn managers: test_burn_rules.cpp.

TEST(BurnMana, TheFailureMessageIsShownOncePerBurn) {
  shell::ScriptedMessageBoxes boxes;
  Drive reader = MakeReader(enginetest::BuildCd({{{soft::TrackMode::Audio, 100}, {soft::TrackMode::Audio, 100}}}));
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  soft::FaultRule rule;
  rule.opcode = mmc::kWrite10;
  rule.times = -1;
  rule.key = mmc::kSenseMediumError;
  rule.asc = mmc::kAscWriteError;
  writer.soft->AddFault(rule);
  BurnMana burn;
  for (int track = 1; track <= 2; ++track) {
    const auto result = BurnOneTrack(burn, FromDrive(burn, reader, writer, 1, track));
    ASSERT_TRUE(result.prepared) << track;
    ASSERT_EQ(result.begin, 0u) << track;
    EXPECT_TRUE(result.failed) << track;
    EXPECT_EQ(result.burned, 0u) << track;
    ASSERT_EQ(writer.cmd->Eject(false), 0u);
  }
  EXPECT_TRUE(burn.FailureReported());
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kBurnFailed});
}

TEST(BurnMana, StopDuringTheWritersStartWaitWritesNothing) {
  shell::ScriptedMessageBoxes boxes;
  // The source holds the generator after 40 sectors: the ring never fills, so the writer
  // waits its full start time, and the stop comes during that wait.
  GatedReader reader(enginetest::BuildCd({{{soft::TrackMode::Mode1, 300}}}), 40);
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  BurnMana burn;
  OpenAtEnd opener{reader};
  ASSERT_TRUE(burn.BurnPrepare(1, 1, reader.drive.cmd.get(), writer.cmd.get()));
  ASSERT_EQ(burn.BurnBegin(), 0u);
  const double scale = platform::GetTimeScale();
  platform::SetTimeScale(1.0);
  burn.Burn();
  reader.WaitHeld();
  burn.BurnStop();
  platform::SetTimeScale(scale);
  EXPECT_TRUE(burn.IsOver());
  reader.Open();
  EXPECT_EQ(burn.BurnEnd(), 0u);
  EXPECT_TRUE(Sent(writer, mmc::kWrite10).empty());
  EXPECT_FALSE(burn.IsFailed());
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_EQ(burn.GetBurnProgress(), 0);
}

TEST(BurnMana, TheWriterStartsAsSoonAsTheRingIsFull) {
  shell::ScriptedMessageBoxes boxes;
  // The generator is held at sector 150, after it has filled the ring of 100 sectors. The
  // start wait is stretched a hundredfold (200 s): the writer's first blocks come while the
  // generator is held, long before that, only because the ring is full.
  GatedReader reader(enginetest::BuildCd({{{soft::TrackMode::Mode1, 600}}}), 150);
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  BurnMana burn;
  OpenAtEnd opener{reader};
  ASSERT_TRUE(burn.BurnPrepare(1, 1, reader.drive.cmd.get(), writer.cmd.get()));
  ASSERT_EQ(burn.BurnBegin(), 0u);
  const double scale = platform::GetTimeScale();
  platform::SetTimeScale(100.0);
  burn.Burn();
  reader.WaitHeld();
  // Bounded: 60 real seconds at most.
  for (int i = 0; i < 600 && Sent(writer, mmc::kWrite10).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool wroteWhileHeld = !Sent(writer, mmc::kWrite10).empty();
  platform::SetTimeScale(scale);
  reader.Open();
  EXPECT_TRUE(wroteWhileHeld);
  if (!wroteWhileHeld) burn.BurnStop();
  while (!burn.WaitOver(1000)) {
  }
  EXPECT_EQ(burn.BurnEnd(), 0u);
  EXPECT_FALSE(burn.IsFailed());
  ASSERT_EQ(writer.cmd->Eject(false), 0u);
  const auto place = burntest::PlaceOf(*writer.cmd, 1);
  EXPECT_EQ(ReadSectors(*writer.cmd, place.start, 600, false),
            ReadSectors(*reader.drive.cmd, burntest::PlaceOf(*reader.drive.cmd, 1).start, 600, false));
}

TEST(BurnMana, ATrackShorterThanTheRingStartsTheWriterOnceItIsAllIn) {
  shell::ScriptedMessageBoxes boxes;
  Drive reader = MakeReader(enginetest::DvdRom(40));
  Drive writer = MakeWriter(soft::MediumKind::DvdRam);
  BurnMana burn;
  ASSERT_TRUE(burn.BurnPrepare(1, 1, reader.cmd.get(), writer.cmd.get()));
  ASSERT_EQ(burn.BurnBegin(), 0u);
  // The start wait stretched to 200 s: the burn ends long before only because the whole
  // track was in the ring (bounded at 60 real seconds).
  const double scale = platform::GetTimeScale();
  platform::SetTimeScale(100.0);
  burn.Burn();
  for (int i = 0; i < 600 && !burn.IsOver(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool over = burn.IsOver();
  platform::SetTimeScale(scale);
  EXPECT_TRUE(over);
  if (!over) burn.BurnStop();
  EXPECT_EQ(burn.BurnEnd(), 0u);
  EXPECT_FALSE(burn.IsFailed());
  EXPECT_EQ(burn.GetUnreadableSectors(), 0u);
  ASSERT_EQ(writer.cmd->Eject(false), 0u);
  const auto writes = Sent(writer, mmc::kWrite10);
  ASSERT_EQ(writes.size(), 2u);  // 40 sectors in blocks of 32
  EXPECT_EQ(ReadSectors(*writer.cmd, 0, 40, false), ReadSectors(*reader.cmd, 0, 40, false));
  EXPECT_EQ(ReadSectors(*writer.cmd, 40, 24, false), std::vector<uint8_t>(24 * mmc::kUserDataSize, 0));
}

TEST(BurnMana, StopWhileWritingEndsTheTrackQuietly) {
  shell::ScriptedMessageBoxes boxes;
  Drive reader = MakeReader(enginetest::BuildCd({{{soft::TrackMode::Mode1, 3000}}}));
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  // The drive stays busy on one block until the stop comes.
  soft::FaultRule rule;
  rule.opcode = mmc::kWrite10;
  rule.firstLba = 64;
  rule.lastLba = 64;
  rule.times = -1;
  rule.key = mmc::kSenseNotReady;
  rule.asc = mmc::kAscNotReady;
  rule.ascq = mmc::kAscqLongWriteInProgress;
  writer.soft->AddFault(rule);
  BurnMana burn;
  ASSERT_TRUE(burn.BurnPrepare(1, 1, reader.cmd.get(), writer.cmd.get()));
  ASSERT_EQ(burn.BurnBegin(), 0u);
  burn.Burn();
  while (Sent(writer, mmc::kWrite10).size() < 6) platform::Sleep(10);
  EXPECT_FALSE(burn.IsOver());
  burn.BurnStop();
  EXPECT_TRUE(burn.IsOver());
  EXPECT_EQ(burn.BurnEnd(), 0u);
  EXPECT_FALSE(burn.IsFailed());
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_EQ(CountClose(writer, 2), 1);
  EXPECT_EQ(CountEjects(writer), 1);
}

TEST(BurnMana, WriteTypeOneAppendsTheBlocksToTheTemporaryFile) {
  testsupport::TempDir dir;
  auto& settings = platform::Settings::Instance();
  const fs::path savedSettings = settings.File();
  settings.SetFile(dir / "Torvik.conf");
  const fs::path target = dir / "burned.bin";
  settings.SetString("WriteType", "1");
  settings.SetString("TempFile", target.string());

  shell::ScriptedMessageBoxes boxes;
  Drive reader = MakeReader(enginetest::BuildCd({{{soft::TrackMode::Audio, 1000}}}));
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  {
    BurnMana burn;
    EXPECT_TRUE(burn.IsWriteToFile());
    const auto result = BurnOneTrack(burn, FromDrive(burn, reader, writer));
    ASSERT_TRUE(result.prepared);
    ASSERT_EQ(result.begin, 0u);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.burned, 1008u);
  }
  settings.SetFile(savedSettings);
  EXPECT_TRUE(Sent(writer, mmc::kWrite10).empty());
  EXPECT_TRUE(boxes.Texts().empty());
  const auto bytes = testsupport::ReadFileBytes(target);
  ASSERT_EQ(bytes.size(), 1008u * mmc::kRawSectorSize);
  const auto expected = ReadSectors(*reader.cmd, burntest::PlaceOf(*reader.cmd, 1).start, 1000, true);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
  EXPECT_TRUE(std::all_of(bytes.begin() + long(expected.size()), bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST(BurnMana, WriteTypeOneWithoutAWritableFileFailsWithTheMessage) {
  testsupport::TempDir dir;
  auto& settings = platform::Settings::Instance();
  const fs::path savedSettings = settings.File();
  settings.SetFile(dir / "Torvik.conf");
  settings.SetString("WriteType", "1");
  settings.SetString("TempFile", (dir / "no such folder" / "burned.bin").string());
  shell::ScriptedMessageBoxes boxes;
  Drive reader = MakeReader(enginetest::BuildCd({{{soft::TrackMode::Mode1, 100}}}));
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  {
    BurnMana burn;
    const auto result = BurnOneTrack(burn, FromDrive(burn, reader, writer));
    ASSERT_EQ(result.begin, 0u);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.burned, 0u);
  }
  settings.SetFile(savedSettings);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kBurnFailed});
}

TEST(BurnMana, BeginAnswersWhyTheWriterCannotTakeTheTrack) {
  Drive reader = MakeReader(enginetest::BuildCd({{{soft::TrackMode::Mode1, 100}}}));
  {
    // A reading drive's medium cannot be written.
    Drive notWriter = MakeReader(enginetest::BuildCd({{{soft::TrackMode::Mode1, 100}}}));
    BurnMana burn;
    ASSERT_TRUE(burn.BurnPrepare(1, 1, reader.cmd.get(), notWriter.cmd.get()));
    EXPECT_EQ(burn.BurnBegin(), burn::kBeginUnsupported);
  }
  {
    Drive writer = MakeWriter(soft::MediumKind::CdR);
    ASSERT_EQ(writer.cmd->Eject(true), 0u);
    BurnMana burn;
    ASSERT_TRUE(burn.BurnPrepare(1, 1, reader.cmd.get(), writer.cmd.get()));
    EXPECT_EQ(burn.BurnBegin(), burn::kBeginNotReady);
  }
  {
    Drive writer = MakeWriter(soft::MediumKind::CdR);
    soft::FaultRule rule;
    rule.opcode = mmc::kModeSelect10;
    rule.times = -1;
    rule.key = mmc::kSenseIllegalRequest;
    rule.asc = mmc::kAscInvalidFieldInParameterList;
    writer.soft->AddFault(rule);
    BurnMana burn;
    ASSERT_TRUE(burn.BurnPrepare(1, 1, reader.cmd.get(), writer.cmd.get()));
    EXPECT_EQ(burn.BurnBegin(), burn::kBeginPrepareFailed);
  }
}

TEST(BurnMana, EverySessionOfAMultiSessionDiscIsClosedAndTheDiscEjectedAfterTheLast) {
  shell::ScriptedMessageBoxes boxes;
  Drive reader = MakeReader(enginetest::MixedModeMultiSession());
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  BurnMana burn;
  const int sessionOf[] = {0, 1, 1, 1, 2};
  for (int track = 1; track <= 4; ++track) {
    const auto result = BurnOneTrack(burn, FromDrive(burn, reader, writer, sessionOf[track], track));
    ASSERT_TRUE(result.prepared) << track;
    ASSERT_EQ(result.begin, 0u) << track;
    EXPECT_FALSE(result.failed) << track;
    EXPECT_EQ(CountClose(writer, 2), track >= 3 ? 1 + (track == 4) : 0) << track;
    EXPECT_EQ(CountEjects(writer), track == 4 ? 1 : 0) << track;
  }
  EXPECT_TRUE(boxes.Texts().empty());
  ASSERT_EQ(writer.cmd->Eject(false), 0u);
  SessionInfo sessions;
  ASSERT_EQ(writer.cmd->GetSessionInfo(sessions), 0u);
  ASSERT_EQ(sessions.GetSessionNum(), 2);
  EXPECT_EQ(sessions[0].GetLastTrackNo(), 3);
  EXPECT_EQ(sessions[1].GetFirstTrackNo(), 4);
  for (int track = 1; track <= 4; ++track) {
    const bool audio = track == 2 || track == 3;
    const auto source = burntest::PlaceOf(*reader.cmd, track);
    const auto target = burntest::PlaceOf(*writer.cmd, track);
    const uint32_t count = audio ? source.size : std::min<uint32_t>(source.size, 250);
    EXPECT_EQ(ReadSectors(*writer.cmd, target.start, count, audio), ReadSectors(*reader.cmd, source.start, count, audio))
        << track;
  }
}

TEST(BurnMana, DestroyingABurningManagerStopsAndJoinsItsThreads) {
  shell::ScriptedMessageBoxes boxes;
  Drive reader = MakeReader(enginetest::BuildCd({{{soft::TrackMode::Mode1, 3000}}}));
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  {
    BurnMana burn;
    ASSERT_TRUE(burn.BurnPrepare(1, 1, reader.cmd.get(), writer.cmd.get()));
    ASSERT_EQ(burn.BurnBegin(), 0u);
    burn.Burn();
    while (Sent(writer, mmc::kWrite10).empty()) platform::Sleep(10);
  }
  const size_t writes = Sent(writer, mmc::kWrite10).size();
  EXPECT_LT(writes, 3000u / 16 + 1);
  platform::Sleep(100);
  EXPECT_EQ(Sent(writer, mmc::kWrite10).size(), writes) << "no thread writes after the manager is gone";
  EXPECT_TRUE(boxes.Texts().empty());
}
