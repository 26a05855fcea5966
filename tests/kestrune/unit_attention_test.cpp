// UNIT ATTENTION: the software drive reports 6/28/00 once after a medium comes in, as a real
// drive does; the drive object sends a reading or asking command once more after a unit
// attention (6/28/00, 6/29/xx), never a command that writes to the medium.
#include <gtest/gtest.h>

#include "kestrune/devcmd.h"
#include "kestrune/softdisc.h"
#include "soft_support.h"

using namespace kestrune;
using namespace softtest;

namespace {

std::unique_ptr<soft::Disc> PressedDisc() {
  soft::DiscLayout layout;
  layout.kind = soft::MediumKind::CdRom;
  soft::TrackLayout track;
  track.mode = soft::TrackMode::Mode1;
  track.length = 300;
  layout.sessions.push_back({{track}});
  return soft::BuildDisc(layout);
}

Answer ReadCapacity(Transport& drive) { return In(drive, {mmc::kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8); }

int CountOf(const std::vector<soft::LoggedCommand>& log, uint8_t opcode) {
  int n = 0;
  for (const auto& entry : log) n += entry.Is(opcode);
  return n;
}

TEST(UnitAttention, SoftDriveReportsAMediumChangeOnce) {
  soft::SoftDrive drive(soft::OptionsFor(soft::MediumKind::CdRom), PressedDisc());
  EXPECT_TRUE(ReadCapacity(drive).ok());  // the disc it started with is no change
  drive.InsertDisc(PressedDisc());
  // Identification and configuration pass without taking the attention away.
  EXPECT_TRUE(In(drive, {mmc::kInquiry, 0, 0, 0, 36, 0}, 36).ok());
  EXPECT_TRUE(In(drive, {mmc::kGetConfiguration, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8).ok());
  EXPECT_TRUE(ReadCapacity(drive).Is(mmc::kSenseUnitAttention, mmc::kAscMediumChanged, 0));
  EXPECT_TRUE(ReadCapacity(drive).ok());

  // Opening and closing the tray over the disc is a change too; an empty drive reports none.
  EXPECT_TRUE(None(drive, {mmc::kStartStopUnit, 0, 0, 0, 0x02, 0}).ok());
  EXPECT_TRUE(None(drive, {mmc::kStartStopUnit, 0, 0, 0, 0x03, 0}).ok());
  EXPECT_TRUE(None(drive, {mmc::kTestUnitReady, 0, 0, 0, 0, 0}).Is(mmc::kSenseUnitAttention, mmc::kAscMediumChanged, 0));
  drive.RemoveDisc();
  EXPECT_TRUE(None(drive, {mmc::kTestUnitReady, 0, 0, 0, 0, 0}).Is(mmc::kSenseNotReady, mmc::kAscMediumNotPresent, 0));
}

TEST(UnitAttention, ReadsAndQuestionsGoOnceMore) {
  auto soft = std::make_unique<soft::SoftDrive>(soft::OptionsFor(soft::MediumKind::CdRom), PressedDisc());
  soft::SoftDrive* raw = soft.get();
  CDevCmdROM drive(std::move(soft), 3);
  raw->InsertDisc(PressedDisc());
  raw->ClearLog();
  DISC_INFO info;
  EXPECT_EQ(drive.ReadDiscInfo(info), 0u);
  auto log = raw->CommandLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].key, mmc::kSenseUnitAttention);
  EXPECT_EQ(log[0].asc, mmc::kAscMediumChanged);
  EXPECT_EQ(log[1].cdb, log[0].cdb);
  EXPECT_EQ(log[1].status, 0);

  // A reset (6/29/00): once is retried, twice in a row is the answer.
  struct Case {
    int times;
    bool ok;
  };
  for (const Case c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.times);
    soft::FaultRule reset;
    reset.opcode = mmc::kTestUnitReady;
    reset.times = c.times;
    reset.key = mmc::kSenseUnitAttention;
    reset.asc = mmc::kAscPowerOnReset;
    raw->AddFault(reset);
    raw->ClearLog();
    const unsigned long rc = drive.TestUnitReady();
    EXPECT_EQ(rc == 0, c.ok) << rc;
    EXPECT_EQ(CountOf(raw->CommandLog(), mmc::kTestUnitReady), 2);
    if (!c.ok) {
      EXPECT_TRUE(drive.GetSenseData().Is(mmc::kSenseUnitAttention, mmc::kAscPowerOnReset, 0));
    }
    raw->ClearFaults();
  }
}

TEST(UnitAttention, AWriteAfterADiscChangeFails) {
  auto soft = std::make_unique<soft::SoftDrive>(soft::OptionsFor(soft::MediumKind::CdR),
                                                soft::BlankDisc(soft::MediumKind::CdR));
  soft::SoftDrive* raw = soft.get();
  CDevCmdRW writer(std::move(soft), 3);
  ASSERT_EQ(writer.TestUnitReady(), 0u);
  raw->InsertDisc(soft::BlankDisc(soft::MediumKind::CdR));
  raw->ClearLog();
  std::vector<uint8_t> block(2048, 0x11);
  EXPECT_NE(writer.Write(0, block.data(), block.size(), 1), 0u);
  EXPECT_TRUE(writer.GetSenseData().Is(mmc::kSenseUnitAttention, mmc::kAscMediumChanged, 0));
  EXPECT_EQ(CountOf(raw->CommandLog(), mmc::kWrite10), 1);  // never sent twice
}

}  // namespace
