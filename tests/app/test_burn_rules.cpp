// The rules every burn keeps, whatever prepares the drive: one table of cases run against the
// track-at-once manager (BurnMana) and the session-at-once writer (BurnMana_SAO), both on the
// one burn pipeline. Each copies a 200-sector mode 1 track of a reading drive onto a blank
// CD-R through the real command path; the drive answers the third block's writes with a
// scripted sense, or the hidden setting diverts the burn into a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "burn/burn_mana.h"
#include "burn_support.h"
#include "engine_discs.h"
#include "pellucor/burnmana_sao.h"
#include "pellucor/datasource.h"
#include "platform/settings.h"
#include "platform/sleep.h"
#include "shell/core/message_box.h"
#include "test_support.h"

namespace fs = std::filesystem;
using burntest::Sent;
using enginetest::Drive;
using enginetest::MakeReader;
using enginetest::MakeWriter;
namespace mmc = kestrune::mmc;
namespace soft = kestrune::soft;

namespace {

constexpr const char* kBurnFailed = "Burn file is failed! please try again.";
constexpr uint32_t kTrackSectors = 200;
constexpr int kCdBlock = 16;

// One burn of the reading drive's track 1 through one of the two managers.
class ManagerRun {
 public:
  virtual ~ManagerRun() = default;
  // Where the first block goes on a blank CD-R.
  virtual long FirstAddress() const = 0;
  // Sectors the run writes: the track, and for session at once its two-second pregap.
  virtual long Sectors() const = 0;
  // Bytes of each sector sent: user data for a track-at-once data track, raw sectors else.
  virtual size_t SectorBytes() const = 0;
  // Prepare and begin; false when either refused.
  virtual bool Begin(Drive& reader, Drive& writer) = 0;
  virtual void Burn() = 0;
  virtual void Stop() = 0;
  virtual bool WaitOver(unsigned long ms) = 0;
  virtual bool IsFailed() const = 0;
  virtual SenseData_tag FailSense() const = 0;
  virtual unsigned long Burned() const = 0;
  virtual int Progress() const = 0;
  virtual bool WritesToFile() const = 0;
  virtual unsigned long End() = 0;
  // The messages the user was given.
  virtual std::vector<std::string> Messages() const = 0;
  // The string table number of the first message shown as a box (0: none was).
  virtual int FirstMessageId() const { return 0; }
};

class TrackAtOnce : public ManagerRun {
 public:
  long FirstAddress() const override { return 0; }
  long Sectors() const override { return kTrackSectors; }
  size_t SectorBytes() const override { return mmc::kUserDataSize; }
  bool Begin(Drive& reader, Drive& writer) override {
    return burn_.BurnPrepare(1, 1, reader.cmd.get(), writer.cmd.get()) && burn_.BurnBegin() == 0;
  }
  void Burn() override { burn_.Burn(); }
  void Stop() override { burn_.BurnStop(); }
  bool WaitOver(unsigned long ms) override { return burn_.WaitOver(ms); }
  bool IsFailed() const override { return burn_.IsFailed(); }
  SenseData_tag FailSense() const override { return burn_.GetFailSense(); }
  unsigned long Burned() const override { return burn_.GetBurnedSectors(); }
  int Progress() const override { return int(burn_.GetBurnProgress()); }
  bool WritesToFile() const override { return burn_.IsWriteToFile(); }
  unsigned long End() override { return burn_.BurnEnd(); }
  std::vector<std::string> Messages() const override { return boxes_.Texts(); }
  int FirstMessageId() const override { return boxes_.Requests().empty() ? 0 : boxes_.Requests().front().stringId; }

 private:
  shell::ScriptedMessageBoxes boxes_;
  BurnMana burn_;
};

class SessionAtOnce : public ManagerRun {
 public:
  long FirstAddress() const override { return -150; }
  long Sectors() const override { return kTrackSectors + 150; }
  size_t SectorBytes() const override { return mmc::kRawSectorSize; }
  bool Begin(Drive& reader, Drive& writer) override {
    source_ = std::make_unique<DataSource_Device>(reader.cmd.get());
    burn_ = std::make_unique<BurnMana_SAO>(source_.get(), writer.cmd.get(), 1, false, -150);
    burn_->SetFailCallback([this](const CString& message) { messages_.push_back(message); });
    return burn_->BurnBegin() == 0;
  }
  void Burn() override { burn_->Burn(); }
  void Stop() override { burn_->BurnStop(); }
  bool WaitOver(unsigned long ms) override { return burn_->WaitOver(ms); }
  bool IsFailed() const override { return burn_->IsFailed(); }
  SenseData_tag FailSense() const override { return burn_->GetFailSense(); }
  unsigned long Burned() const override { return burn_->GetBurnedSectors(); }
  int Progress() const override { return burn_->GetBurnProgress(); }
  bool WritesToFile() const override { return burn_->IsWriteToFile(); }
  unsigned long End() override { return burn_->BurnEnd(); }
  std::vector<std::string> Messages() const override { return messages_; }

 private:
  std::unique_ptr<DataSource_Device> source_;
  std::unique_ptr<BurnMana_SAO> burn_;
  std::vector<std::string> messages_;
};

using MakeRun = std::unique_ptr<ManagerRun> (*)();
struct Manager {
  const char* name;
  MakeRun make;
};
const Manager kManagers[] = {
    {"TrackAtOnce", [] { return std::unique_ptr<ManagerRun>(std::make_unique<TrackAtOnce>()); }},
    {"SessionAtOnce", [] { return std::unique_ptr<ManagerRun>(std::make_unique<SessionAtOnce>()); }},
};

Drive Reader() { return MakeReader(enginetest::BuildCd({{{soft::TrackMode::Mode1, kTrackSectors}}})); }

long RoundedUp(long sectors) { return (sectors + kCdBlock - 1) / kCdBlock * kCdBlock; }

// Writes the drive was sent at lba, and after it.
struct WriteCount {
  size_t at = 0, after = 0;
};
WriteCount CountWrites(const Drive& writer, long lba) {
  WriteCount count;
  for (const auto& w : Sent(writer, mmc::kWrite10)) {
    if (burntest::WriteAddress(w) == lba) ++count.at;
    if (burntest::WriteAddress(w) > lba) ++count.after;
  }
  return count;
}

int CountCloseSession(const Drive& writer) {
  constexpr uint8_t kCloseSessionFunction = 2;
  int n = 0;
  for (const auto& c : Sent(writer, mmc::kCloseTrackSession))
    if ((c.cdb[2] & 0x07) == kCloseSessionFunction) ++n;
  return n;
}

// The setting store in a folder of the test's own, put back when the test leaves.
class ScopedSettings {
 public:
  explicit ScopedSettings(const fs::path& folder) : saved_(platform::Settings::Instance().File()) {
    platform::Settings::Instance().SetFile(folder / "Torvik.conf");
  }
  ~ScopedSettings() { platform::Settings::Instance().SetFile(saved_); }

 private:
  fs::path saved_;
};

// The write-fault rules: a busy drive gets the same block again until it takes it; the
// write errors a drive may cure are tried ten more times; anything else (even a refusal
// without sense) fails the burn with the message, and nothing is written after it.
struct FaultCase {
  const char* name;
  uint8_t key, asc, ascq;
  int times;      // the drive answers the fault this many times (-1: always)
  bool fails;
  size_t attempts;  // WRITE commands sent for the faulty block
};
const FaultCase kFaults[] = {
    {"NoSense", 0, 0, 0, 1, true, 1},
    {"WriteErrorElevenTimes", 3, 0x0C, 0x00, 11, true, 11},
    {"WriteErrorAlways", 3, 0x0C, 0x0A, -1, true, 11},
    {"WriteErrorTenTimes", 3, 0x0C, 0x00, 10, false, 11},
    {"LossOfStreaming", 3, 0x0C, 0x09, 3, false, 4},
    {"LongWriteInProgress", 2, 0x04, 0x08, 25, false, 26},
    {"OperationInProgress", 2, 0x04, 0x07, 2, false, 3},
    {"InvalidAddress", 5, 0x21, 0x02, 1, true, 1},
};

}  // namespace

TEST(BurnRules, WriteFaultsAreRetriedOrFailTheBurnAlike) {
  for (const Manager& manager : kManagers) {
    for (const FaultCase& c : kFaults) {
      SCOPED_TRACE(std::string(manager.name) + " " + c.name);
      Drive reader = Reader();
      Drive writer = MakeWriter(soft::MediumKind::CdR);
      auto run = manager.make();
      const long faulty = run->FirstAddress() + 2 * kCdBlock;
      soft::FaultRule rule;
      rule.opcode = mmc::kWrite10;
      rule.firstLba = rule.lastLba = faulty;
      rule.times = c.times;
      rule.key = c.key;
      rule.asc = c.asc;
      rule.ascq = c.ascq;
      writer.soft->AddFault(rule);
      ASSERT_TRUE(run->Begin(reader, writer));
      run->Burn();
      while (!run->WaitOver(1000)) {
      }
      const WriteCount writes = CountWrites(writer, faulty);
      EXPECT_EQ(writes.at, c.attempts);
      EXPECT_EQ(run->IsFailed(), c.fails);
      if (c.fails) {
        EXPECT_EQ(run->Messages(), std::vector<std::string>{kBurnFailed});
        EXPECT_TRUE(run->FailSense().Is(c.key, c.asc, c.ascq));
        EXPECT_EQ(run->Burned(), 2u * kCdBlock);
        EXPECT_LT(run->Progress(), 100);
        EXPECT_EQ(writes.after, 0u) << "nothing is written after the failed block";
        if (run->FirstMessageId() != 0) {
          EXPECT_EQ(run->FirstMessageId(), 50);
        }
      } else {
        EXPECT_TRUE(run->Messages().empty());
        EXPECT_EQ(run->Burned(), static_cast<unsigned long>(RoundedUp(run->Sectors())));
        EXPECT_EQ(run->Progress(), 100);
      }
      EXPECT_EQ(run->End(), 0u);
      // The session is closed whatever happened, so that what was written stays readable.
      EXPECT_EQ(CountCloseSession(writer), 1);
    }
  }
}

TEST(BurnRules, StopWhileTheDriveIsBusyEndsTheBurnQuietly) {
  for (const Manager& manager : kManagers) {
    SCOPED_TRACE(manager.name);
    Drive reader = Reader();
    Drive writer = MakeWriter(soft::MediumKind::CdR);
    auto run = manager.make();
    // The drive stays busy on the third block until the stop comes.
    soft::FaultRule rule;
    rule.opcode = mmc::kWrite10;
    rule.firstLba = rule.lastLba = run->FirstAddress() + 2 * kCdBlock;
    rule.times = -1;
    rule.key = mmc::kSenseNotReady;
    rule.asc = mmc::kAscNotReady;
    rule.ascq = mmc::kAscqLongWriteInProgress;
    writer.soft->AddFault(rule);
    ASSERT_TRUE(run->Begin(reader, writer));
    run->Burn();
    while (Sent(writer, mmc::kWrite10).size() < 6) platform::Sleep(10);
    EXPECT_FALSE(run->WaitOver(0));
    run->Stop();
    EXPECT_TRUE(run->WaitOver(0));
    run->End();
    EXPECT_FALSE(run->IsFailed());
    EXPECT_TRUE(run->Messages().empty());
    EXPECT_LT(run->Progress(), 100);
  }
}

TEST(BurnRules, WriteTypeOneAppendsWholeBlocksToTheFileInsteadOfTheDrive) {
  for (const Manager& manager : kManagers) {
    SCOPED_TRACE(manager.name);
    testsupport::TempDir dir;
    ScopedSettings settings(dir.path());
    const fs::path target = dir / "burned.bin";
    platform::Settings::Instance().SetString("WriteType", "1");
    platform::Settings::Instance().SetString("TempFile", target.string());
    Drive reader = Reader();
    Drive writer = MakeWriter(soft::MediumKind::CdR);
    auto run = manager.make();
    ASSERT_TRUE(run->Begin(reader, writer));
    EXPECT_TRUE(run->WritesToFile());
    run->Burn();
    while (!run->WaitOver(1000)) {
    }
    EXPECT_FALSE(run->IsFailed());
    EXPECT_TRUE(run->Messages().empty());
    run->End();
    EXPECT_TRUE(Sent(writer, mmc::kWrite10).empty());
    const auto bytes = testsupport::ReadFileBytes(target);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(RoundedUp(run->Sectors())) * run->SectorBytes());
  }
}

TEST(BurnRules, WriteTypeOneWithoutAWritableFileFailsWithTheMessage) {
  for (const Manager& manager : kManagers) {
    SCOPED_TRACE(manager.name);
    testsupport::TempDir dir;
    ScopedSettings settings(dir.path());
    platform::Settings::Instance().SetString("WriteType", "1");
    platform::Settings::Instance().SetString("TempFile", (dir / "no such folder" / "burned.bin").string());
    Drive reader = Reader();
    Drive writer = MakeWriter(soft::MediumKind::CdR);
    auto run = manager.make();
    ASSERT_TRUE(run->Begin(reader, writer));
    run->Burn();
    while (!run->WaitOver(1000)) {
    }
    EXPECT_TRUE(run->IsFailed());
    EXPECT_EQ(run->Burned(), 0u);
    EXPECT_EQ(run->Messages(), std::vector<std::string>{kBurnFailed});
    run->End();
  }
}
