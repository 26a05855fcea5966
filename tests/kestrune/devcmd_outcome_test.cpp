// What a drive object keeps of a command's outcome: the sense of a failed command belongs to
// the thread that sent it, and a transfer the drive cut short is a failed command.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "soft_discs.h"

using namespace testdiscs;
using soft::MediumKind;
using soft::TrackMode;
namespace mmc = kestrune::mmc;

namespace {

soft::FaultRule ReadFault(int64_t lba, uint8_t key, uint8_t asc) {
  soft::FaultRule rule;
  rule.opcode = mmc::kRead10;
  rule.firstLba = lba;
  rule.lastLba = lba;
  rule.times = -1;
  rule.key = key;
  rule.asc = asc;
  return rule;
}

// A transport that moves fewer bytes than asked, as a real drive or bridge may (SG_IO then
// reports a residual with a good status); the commands still run on the software drive.
class ShortTransfers : public kestrune::Transport {
 public:
  ShortTransfers(std::unique_ptr<soft::SoftDrive> drive, uint32_t missing) : drive_(std::move(drive)), missing_(missing) {}
  kestrune::CommandResult execute(std::span<const uint8_t> cdb, kestrune::Direction direction,
                                  std::span<uint8_t> buffer, std::chrono::milliseconds timeout) override {
    auto result = drive_->execute(cdb, direction, buffer, timeout);
    if (result.ok() && (cdb[0] == mmc::kRead10 || cdb[0] == mmc::kReadCd) && buffer.size() > missing_) {
      std::fill(buffer.end() - missing_, buffer.end(), 0);
      result.residual = missing_;
    }
    return result;
  }
  std::string name() const override { return "short"; }

 private:
  std::unique_ptr<soft::SoftDrive> drive_;
  uint32_t missing_;
};

}  // namespace

// Two threads on one drive: each reads the sense of its own failed command, even when the
// other's command failed in between.
TEST(DevCmdOutcome, SenseBelongsToTheThreadThatSentTheCommand) {
  auto d = MakeDrive(MediumKind::CdRom, Build(LayoutOf(MediumKind::CdRom, {{Track(TrackMode::Mode1, 2000)}})));
  d.soft->AddFault(ReadFault(100, mmc::kSenseMediumError, mmc::kAscUnrecoveredReadError));
  d.soft->AddFault(ReadFault(200, mmc::kSenseIllegalRequest, mmc::kAscInvalidFieldInCdb));
  std::mutex mutex;
  std::condition_variable changed;
  int step = 0;
  auto waitFor = [&](int wanted) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return step >= wanted; });
  };
  auto advance = [&] {
    std::lock_guard lock(mutex);
    ++step;
    changed.notify_all();
  };
  SenseData_tag seenByFirst, seenBySecond;
  std::string nameSeenByFirst;
  std::thread first([&] {
    std::vector<uint8_t> buffer(2048);
    EXPECT_NE(d->ReadCD_10(buffer.data(), buffer.size(), 1, 100), 0u);
    advance();    // 1: the first command failed
    waitFor(2);   // the second thread's command failed meanwhile
    seenByFirst = d->GetSenseData();
    nameSeenByFirst = d->GetLastCommandName();
  });
  std::thread second([&] {
    waitFor(1);
    std::vector<uint8_t> buffer(2048);
    EXPECT_NE(d->ReadCD_10(buffer.data(), buffer.size(), 1, 200), 0u);
    seenBySecond = d->GetSenseData();
    advance();  // 2
  });
  first.join();
  second.join();
  EXPECT_EQ(seenByFirst.key, mmc::kSenseMediumError);
  EXPECT_EQ(seenByFirst.asc, mmc::kAscUnrecoveredReadError);
  EXPECT_EQ(nameSeenByFirst, "READ(10)");
  EXPECT_EQ(seenBySecond.key, mmc::kSenseIllegalRequest);
  EXPECT_EQ(seenBySecond.asc, mmc::kAscInvalidFieldInCdb);
  // A thread that sent nothing (the caller that waited for the workers) reads the drive's last.
  EXPECT_EQ(d->GetSenseData().key, mmc::kSenseIllegalRequest);
  // A success clears the sense of the thread that had it.
  std::vector<uint8_t> buffer(2048);
  ASSERT_EQ(d->ReadCD_10(buffer.data(), buffer.size(), 1, 300), 0u);
  EXPECT_EQ(d->GetSenseData().key, 0);
}

// A read whose transfer came back short is a failed read, naming the missing bytes, never a
// sector taken whole with zeros (or stale bytes) at its end.
TEST(DevCmdOutcome, ShortTransferIsAFailedRead) {
  auto disc = Build(LayoutOf(MediumKind::CdRom, {{Track(TrackMode::Mode1, 2000)}}));
  auto soft = std::make_unique<soft::SoftDrive>(soft::OptionsFor(MediumKind::CdRom), std::move(disc));
  CDevCmdROM drive(std::make_unique<ShortTransfers>(std::move(soft), 512), 'D' - 'A');
  std::vector<uint8_t> buffer(4 * 2048);
  EXPECT_NE(drive.ReadCD_10(buffer.data(), buffer.size(), 4, 40), 0u);
  EXPECT_EQ(drive.GetLastCommandName(), "READ(10) (short transfer: 512 bytes missing)");
  EXPECT_NE(drive.ReadCD_Data(buffer.data(), buffer.size(), 4, 40), 0u);
  std::vector<uint8_t> raw(2 * 2352);
  EXPECT_NE(drive.ReadCD_All(raw.data(), raw.size(), 2, 40), 0u);
  // Answers of their own length (a short INQUIRY) are no short transfer.
  INQUIRYDATA inquiry;
  EXPECT_EQ(drive.Inquiry(inquiry), 0u);
}
