// The erase job through software writers: the commands each medium gets, the refusals, the
// wait that follows the drive's progress figure, and the wipe that fails.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "burn/burn_job.h"
#include "burn_support.h"
#include "copy/erase_disc.h"
#include "engine_discs.h"
#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "kestrune/softdrive.h"

namespace {

namespace mmc = kestrune::mmc;
namespace soft = kestrune::soft;
using disccopy::EraseJob;
using Outcome = EraseJob::Outcome;
using Method = EraseJob::Method;

// Limits counted in polls of one second; the time scale of the tests shrinks the sleeps.
disccopy::ReadyLimits ShortLimits() {
  disccopy::ReadyLimits limits;
  limits.pollMs = 1000;
  limits.stallMs = 5000;
  limits.withoutProgressMs = 8000;
  limits.noMediumMs = 3000;
  return limits;
}

// Something written where the blank test looks (sectors 16, 256 and 512) on a DVD+RW or DVD-RAM.
void WriteFileSystemSectors(CDevCmdRW& writer) {
  std::vector<uint8_t> pattern(mmc::kUserDataSize * 32, 0x5A);
  for (long at : {0L, 256L, 512L}) ASSERT_EQ(writer.Write(at, pattern.data(), pattern.size(), 32), 0u);
  ASSERT_EQ(writer.SynCache(), 0u);
  while (writer.TestUnitReady() != 0) {
  }
}

EraseJob::Result Erase(CDevCmdRW& writer, bool full = false, disccopy::ReadyLimits limits = ShortLimits()) {
  EraseJob::Options options;
  options.writer = &writer;
  options.full = full;
  options.limits = limits;
  EraseJob job(options);
  return job.Run();
}

}  // namespace

TEST(EraseJob, EachRewritableMediumGetsItsCommands) {
  struct Case {
    soft::MediumKind kind;
    Method method;
    bool written;  // write the sectors the blank test reads first
  };
  const Case cases[] = {
      {soft::MediumKind::CdRw, Method::Blank, false},
      {soft::MediumKind::DvdRwSequential, Method::Blank, false},
      {soft::MediumKind::DvdPlusRw, Method::FormatAndWipe, true},
      {soft::MediumKind::DvdRam, Method::Wipe, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(soft::KindName(c.kind));
    auto drive = enginetest::MakeWriter(c.kind);
    if (c.written) {
      WriteFileSystemSectors(*drive.cmd);
      ASSERT_EQ(burn::ProbeBlankDisc(drive.cmd.get()), burn::BlankState::NotBlank);
    }
    drive.soft->ClearLog();
    const auto result = Erase(*drive.cmd);
    EXPECT_EQ(result.outcome, Outcome::Erased) << result.detail;
    EXPECT_EQ(result.method, c.method);
    EXPECT_EQ(result.messageId, 0);
    EXPECT_EQ(burn::ProbeBlankDisc(drive.cmd.get()), burn::BlankState::Blank);

    const auto blanks = burntest::Sent(drive, mmc::kBlank);
    const auto formats = burntest::Sent(drive, mmc::kFormatUnit);
    const auto writes = burntest::Sent(drive, mmc::kWrite10);
    if (c.method == Method::Blank) {
      ASSERT_EQ(blanks.size(), 1u);
      EXPECT_EQ(blanks[0].cdb[1] & 0x07, 1);  // the minimal blank
      EXPECT_TRUE(writes.empty());
    } else {
      EXPECT_TRUE(blanks.empty());
      EXPECT_EQ(formats.size(), c.method == Method::FormatAndWipe ? 1u : 0u);
      // 51 writes of 32 zero sectors over sectors 0 to 1631.
      ASSERT_EQ(writes.size(), 51u);
      for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(burntest::WriteAddress(writes[i]), long(i * 32));
        EXPECT_EQ(burntest::WriteLength(writes[i]), 32u);
      }
      EXPECT_EQ(burntest::Sent(drive, mmc::kSynchronizeCache).size(), 1u);
      EXPECT_EQ(burntest::Sent(drive, mmc::kCloseTrackSession).size(), 1u);
    }
    if (c.method == Method::Wipe) {
      // The DVD-RAM's write parameters: session at once, buffer-underrun protection on.
      const auto selects = burntest::Sent(drive, mmc::kModeSelect10);
      ASSERT_FALSE(selects.empty());
      const auto& data = selects.back().data;
      const size_t page = 8 + kestrune::get_be16(&data[6]);
      EXPECT_EQ(data[page + 2] & 0x0F, 2);
      EXPECT_NE(data[page + 2] & 0x40, 0);
    }
  }
}

TEST(EraseJob, FullBlankOnlyWhenAsked) {
  auto drive = enginetest::MakeWriter(soft::MediumKind::CdRw);
  drive.soft->ClearLog();
  EXPECT_EQ(Erase(*drive.cmd, true).outcome, Outcome::Erased);
  const auto blanks = burntest::Sent(drive, mmc::kBlank);
  ASSERT_EQ(blanks.size(), 1u);
  EXPECT_EQ(blanks[0].cdb[1] & 0x07, 0);
}

TEST(EraseJob, WriteOnceReadOnlyAndReadersAreRefused) {
  struct Case {
    const char* name;
    enginetest::Drive drive;
    Outcome outcome;
    const char* message;
  };
  Case cases[] = {
      {"CD-R", enginetest::MakeWriter(soft::MediumKind::CdR), Outcome::DiscCannotErase, "This disc can't be erased!"},
      {"DVD-R", enginetest::MakeWriter(soft::MediumKind::DvdR), Outcome::DiscCannotErase, "This disc can't be erased!"},
      {"DVD+R", enginetest::MakeWriter(soft::MediumKind::DvdPlusR), Outcome::DiscCannotErase,
       "This disc can't be erased!"},
      {"CD-ROM drive", enginetest::MakeReader(enginetest::DvdRom(64)), Outcome::DeviceCannotErase,
       "This device can't support erase!"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.drive.soft->ClearLog();
    const auto result = Erase(*c.drive.cmd);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.message, c.message);
    EXPECT_TRUE(burntest::Sent(c.drive, mmc::kBlank).empty());
    EXPECT_TRUE(burntest::Sent(c.drive, mmc::kFormatUnit).empty());
    EXPECT_TRUE(burntest::Sent(c.drive, mmc::kWrite10).empty());
  }
  // No disc in the writer.
  auto empty = enginetest::MakeWriter(soft::MediumKind::CdRw);
  empty.soft->RemoveDisc();
  EXPECT_EQ(Erase(*empty.cmd).outcome, Outcome::NotReady);
}

// A blank that takes far longer than the stall limit goes on as long as the drive's figure moves.
TEST(EraseJob, LongBlankIsFollowedByItsProgress) {
  auto drive = enginetest::MakeWriter(soft::MediumKind::DvdRwSequential);
  drive.soft->SetBusyPolls(40);  // 40 polls of a second against a stall limit of 5 seconds
  EraseJob::Options options;
  options.writer = drive.cmd.get();
  options.limits = ShortLimits();
  EraseJob job(options);
  std::vector<int> seen;
  EraseJob::Result result;
  std::thread worker([&] { result = job.Run(); });
  while (!job.IsFinished()) {
    const auto progress = job.GetProgress();
    if (progress.indicated && (seen.empty() || seen.back() != progress.percent)) seen.push_back(progress.percent);
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_EQ(result.outcome, Outcome::Erased) << result.detail;
  EXPECT_EQ(job.GetProgress().percent, 100);
  EXPECT_GE(seen.size(), 5u) << "the figure was followed while the drive blanked";
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

TEST(EraseJob, DriveThatStopsMovingEndsTheErase) {
  // The figure moves by 1/65536 only every 15 polls: for the wait it stands still.
  auto drive = enginetest::MakeWriter(soft::MediumKind::CdRw);
  drive.soft->SetBusyPolls(1000000);
  const auto result = Erase(*drive.cmd);
  EXPECT_EQ(result.outcome, Outcome::DriveStalled);
  EXPECT_EQ(result.message, disccopy::kDriveStalledText);
}

TEST(EraseJob, ReadyWaitLimits) {
  struct Case {
    const char* name;
    uint8_t asc, ascq;
    uint8_t specific[3];
    disccopy::ReadyWait expected;
    size_t polls;  // TEST UNIT READY commands sent
  };
  const Case cases[] = {
      // A figure that stands at 25%: the stall limit (5 polls) ends the wait.
      {"frozen figure", 0x04, 0x07, {0x80, 0x40, 0x00}, disccopy::ReadyWait::Stalled, 6},
      // Busy without a figure: the longer limit (8 polls).
      {"no figure", 0x04, 0x07, {0, 0, 0}, disccopy::ReadyWait::Stalled, 9},
      {"no medium", 0x3A, 0x00, {0, 0, 0}, disccopy::ReadyWait::NoMedium, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto drive = enginetest::MakeWriter(soft::MediumKind::CdRw);
    soft::FaultRule rule;
    rule.opcode = mmc::kTestUnitReady;
    rule.times = -1;
    rule.key = mmc::kSenseNotReady;
    rule.asc = c.asc;
    rule.ascq = c.ascq;
    std::copy(std::begin(c.specific), std::end(c.specific), rule.keySpecific);
    drive.soft->AddFault(rule);
    drive.soft->ClearLog();
    EXPECT_EQ(disccopy::WaitUntilReady(*drive.cmd, ShortLimits()), c.expected);
    EXPECT_EQ(burntest::Sent(drive, mmc::kTestUnitReady).size(), c.polls);
  }
  // A cancel ends it at once.
  auto drive = enginetest::MakeWriter(soft::MediumKind::CdRw);
  drive.soft->SetBusyPolls(100);
  ASSERT_EQ(drive.cmd->Blank(BLANK_MINIMAL), 0u);
  int polls = 0;
  EXPECT_EQ(disccopy::WaitUntilReady(*drive.cmd, ShortLimits(), [&] { return ++polls > 3; }),
            disccopy::ReadyWait::Cancelled);
}

// A wipe whose writes fail is an erase error, and the disc stays as it was: not blank.
TEST(EraseJob, FailedWipeIsAnEraseError) {
  for (auto kind : {soft::MediumKind::DvdPlusRw, soft::MediumKind::DvdRam}) {
    SCOPED_TRACE(soft::KindName(kind));
    auto drive = enginetest::MakeWriter(kind);
    WriteFileSystemSectors(*drive.cmd);
    soft::FaultRule rule;
    rule.opcode = mmc::kWrite10;
    rule.firstLba = 64;
    rule.lastLba = 95;
    rule.times = -1;
    rule.key = 0x03;
    rule.asc = 0x0C;
    drive.soft->AddFault(rule);
    const auto result = Erase(*drive.cmd);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.message, "Erase error!");
    EXPECT_NE(result.detail.find("WRITE at sector 64"), std::string::npos) << result.detail;
    EXPECT_EQ(burn::ProbeBlankDisc(drive.cmd.get()), burn::BlankState::NotBlank);
  }
  // A write refused while the drive is still busy is tried again.
  auto drive = enginetest::MakeWriter(soft::MediumKind::DvdRam);
  WriteFileSystemSectors(*drive.cmd);
  soft::FaultRule busy;
  busy.opcode = mmc::kWrite10;
  busy.times = 2;
  busy.key = mmc::kSenseNotReady;
  busy.asc = 0x04;
  busy.ascq = 0x08;
  drive.soft->AddFault(busy);
  EXPECT_EQ(Erase(*drive.cmd).outcome, Outcome::Erased);
}

TEST(EraseJob, DvdRamWriteParametersRefused) {
  auto drive = enginetest::MakeWriter(soft::MediumKind::DvdRam);
  soft::FaultRule rule;
  rule.opcode = mmc::kModeSelect10;
  rule.key = mmc::kSenseIllegalRequest;
  rule.asc = 0x26;
  drive.soft->AddFault(rule);
  drive.soft->ClearLog();
  const auto result = Erase(*drive.cmd);
  EXPECT_EQ(result.outcome, Outcome::DvdRamParamFailed);
  EXPECT_EQ(result.message, "Erase MED_DVDminusRAM false!");
  EXPECT_TRUE(burntest::Sent(drive, mmc::kWrite10).empty());
}
