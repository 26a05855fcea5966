// Writer operations through the software drive: command blocks, write parameters, speeds,
// capacity, blanking with its busy polls, and a track written, closed and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestrune/bytes.h"
#include "platform/sleep.h"
#include "soft_discs.h"
#include "test_support.h"

using namespace testdiscs;
using soft::MediumKind;
using soft::TrackMode;
namespace mmc = kestrune::mmc;

namespace {

TestDrive BlankWriter(MediumKind kind) { return MakeDrive(kind, std::make_unique<soft::Disc>(kind)); }

}  // namespace

TEST(DevCmdWrite, LeadInAddressGoesAsTwosComplement) {
  auto d = BlankWriter(MediumKind::CdR);
  std::vector<uint8_t> sector(2352);
  d->Write(-150, sector.data(), sector.size(), 1);
  auto log = d.Log(mmc::kWrite10);
  ASSERT_EQ(log.size(), 1u);
  const auto& cdb = log[0].cdb;
  ASSERT_EQ(cdb.size(), 10u);
  EXPECT_EQ(cdb[2], 0xFF);
  EXPECT_EQ(cdb[3], 0xFF);
  EXPECT_EQ(cdb[4], 0xFF);
  EXPECT_EQ(cdb[5], 0x6A);
  EXPECT_EQ(kestrune::get_be16(&cdb[7]), 1);
  // A block count that does not divide the bytes never reaches the drive.
  d.soft->ClearLog();
  EXPECT_NE(d->Write(0, sector.data(), 2351, 2), 0u);
  EXPECT_TRUE(d.soft->CommandLog().empty());
}

TEST(DevCmdWrite, WriteParametersBecomePage05) {
  auto d = BlankWriter(MediumKind::CdR);
  WriteParam param;
  param.writeType = 2;    // session at once
  param.param[0] = 4;     // data track
  param.param[1] = 0;
  param.param[3] = 1;     // buffer-underrun protection
  param.param[4] = 3;     // next session allowed
  param.param[5] = 0;
  param.param[6] = 0;     // raw 2352-byte blocks
  param.param[7] = 0x20;  // CD-ROM XA session
  ASSERT_EQ(d->SetWriteParam(param), 0u) << d->GetLastCommandName();
  auto select = d.Log(mmc::kModeSelect10);
  ASSERT_EQ(select.size(), 1u);
  EXPECT_EQ(select[0].cdb[1] & 0x10, 0x10);  // page format
  uint8_t page[64] = {mmc::kPageWriteParameters};
  ASSERT_EQ(d->GetParamPage(page, sizeof(page)), 0u);
  EXPECT_EQ(page[0] & 0x3F, mmc::kPageWriteParameters);
  EXPECT_EQ(page[2] & 0x0F, 2);
  EXPECT_EQ(page[2] & 0x40, 0x40);
  EXPECT_EQ(page[3] >> 6, 3);
  EXPECT_EQ(page[3] & 0x0F, 4);
  EXPECT_EQ(page[4] & 0x0F, 0);
  EXPECT_EQ(page[8], 0x20);
  param.writeType = 1;
  param.param[6] = 8;  // mode 1, 2048 bytes
  param.param[3] = 0;
  ASSERT_EQ(d->SetWriteParam(param), 0u);
  ASSERT_EQ(d->GetParamPage(page, sizeof(page)), 0u);
  EXPECT_EQ(page[2] & 0x4F, 1);
  EXPECT_EQ(page[4] & 0x0F, 8);
}

TEST(DevCmdWrite, SpeedsGoIntoSetCdSpeed) {
  auto d = BlankWriter(MediumKind::CdRw);
  ASSERT_EQ(d->SetWriteSpeed(176 * 4), 0u) << d->GetLastCommandName();
  auto cdb = d.Log(mmc::kSetCdSpeed).back().cdb;
  ASSERT_EQ(cdb.size(), 12u);
  EXPECT_EQ(kestrune::get_be16(&cdb[2]), 0xFFFF);
  EXPECT_EQ(kestrune::get_be16(&cdb[4]), 176 * 4);
  ASSERT_EQ(d->SetReadSpeed(0), 0u);
  cdb = d.Log(mmc::kSetCdSpeed).back().cdb;
  EXPECT_EQ(kestrune::get_be16(&cdb[2]), 0xFFFF);
}

TEST(DevCmdWrite, BlankDiscCapacityAndNextWritableAddress) {
  struct Case {
    MediumKind kind;
    unsigned long capacity;
  };
  for (const auto& c : {Case{MediumKind::CdR, 359849}, Case{MediumKind::CdRw, 359849},
                        Case{MediumKind::DvdR, 2295104}, Case{MediumKind::DvdPlusR, 2295104}}) {
    auto d = BlankWriter(c.kind);
    unsigned long capacity = 0, next = 99;
    ASSERT_EQ(d->GetBlackDiscCapacity(capacity), 0u) << soft::KindName(c.kind);
    EXPECT_EQ(capacity, c.capacity) << soft::KindName(c.kind);
    ASSERT_EQ(d->GetNextWriteAdd(next), 0u) << soft::KindName(c.kind);
    EXPECT_EQ(next, 0u) << soft::KindName(c.kind);
  }
}

TEST(DevCmdWrite, MediumAndDriveKinds) {
  struct Case {
    MediumKind kind;
    unsigned short profile;
    int devType;
  };
  const Case cases[] = {
      {MediumKind::CdRom, mmc::kProfileCdRom, DEV_CDROM},
      {MediumKind::CdR, mmc::kProfileCdR, DEV_CDRW},
      {MediumKind::DvdRom, mmc::kProfileDvdRom, DEV_DVDROM},
      {MediumKind::DvdR, mmc::kProfileDvdR, -1},
      {MediumKind::DvdPlusRw, mmc::kProfileDvdPlusRw, -1},
      {MediumKind::DvdRam, mmc::kProfileDvdRam, DEV_DVDRAM_MULTI},
  };
  for (const auto& c : cases) {
    auto d = MakeDrive(c.kind, std::make_unique<soft::Disc>(c.kind));
    EXPECT_EQ(d->GetMediumType(), c.profile) << soft::KindName(c.kind);
    int devType = d->GetDevType();
    if (c.devType >= 0) {
      EXPECT_EQ(devType, c.devType) << soft::KindName(c.kind);
    }
    bool reader = devType == DEV_CDROM || devType == DEV_DVDROM;
    EXPECT_EQ(reader, !soft::IsWritable(c.kind)) << soft::KindName(c.kind);
  }
}

TEST(DevCmdWrite, BlankReturnsAtOnceAndTheDriveIsBusyForAWhile) {
  auto d = BlankWriter(MediumKind::CdRw);
  d.soft->SetBusyPolls(3);
  ASSERT_EQ(d->Blank(BLANK_MINIMAL), 0u) << d->GetLastCommandName();
  auto cdb = d.Log(mmc::kBlank).back().cdb;
  EXPECT_EQ(cdb[1], 0x10 | BLANK_MINIMAL);  // immediate
  int busy = 0;
  while (d->TestUnitReady() != 0) {
    ASSERT_TRUE(d->GetSenseData().Is(mmc::kSenseNotReady, mmc::kAscNotReady, mmc::kAscqOperationInProgress));
    ASSERT_LT(++busy, 10);
    platform::Sleep(300);
  }
  EXPECT_EQ(busy, 3);
}

TEST(DevCmdWrite, TrackAtOnceWrittenClosedAndReadBack) {
  auto d = BlankWriter(MediumKind::CdR);
  WriteParam param;
  param.writeType = 1;
  param.param[0] = 4;
  param.param[4] = 3;
  param.param[6] = 8;
  ASSERT_EQ(d->SetWriteParam(param), 0u);
  unsigned long next = 1;
  ASSERT_EQ(d->GetNextWriteAdd(next), 0u);
  const int sectors = 600;
  std::vector<uint8_t> data(32 * 2048);
  for (long lba = 0; lba < sectors; lba += 32) {
    for (int i = 0; i < 32; ++i)
      for (size_t b = 0; b < 2048; ++b) data[i * 2048 + b] = Pattern(next + lba + i, b);
    ASSERT_EQ(d->Write(static_cast<long>(next) + lba, data.data(), data.size(), 32), 0u) << lba;
  }
  ASSERT_EQ(d->SynCache(), 0u);
  ASSERT_EQ(d->CloseTrack(1), 0u);
  auto closeTrack = d.Log(mmc::kCloseTrackSession).back().cdb;
  EXPECT_EQ(closeTrack[2], 0x01);
  EXPECT_EQ(kestrune::get_be16(&closeTrack[4]), 1);
  while (d->TestUnitReady() != 0) platform::Sleep(100);
  ASSERT_EQ(d->CloseSession(), 0u);
  EXPECT_EQ(d.Log(mmc::kCloseTrackSession).back().cdb[2], 0x02);
  while (d->TestUnitReady() != 0) platform::Sleep(100);
  DISC_INFO info;
  ASSERT_EQ(d->ReadDiscInfo(info), 0u);
  EXPECT_EQ(info.data[2] & 0x03, 1);  // appendable: multi-session was asked
  SessionInfo sessions;
  ASSERT_EQ(d->GetSessionInfo(sessions), 0u);
  ASSERT_EQ(sessions.GetSessionNum(), 1);
  EXPECT_EQ(d->GetDiscType(), CD_DATA);
  std::vector<uint8_t> back(2048);
  ASSERT_EQ(d->ReadCD_10(back.data(), back.size(), 1, 599), 0u);
  for (size_t b = 0; b < 2048; ++b) ASSERT_EQ(back[b], Pattern(599, b));
}

TEST(DevCmdWrite, TrayAndLocks) {
  auto d = BlankWriter(MediumKind::CdR);
  ASSERT_EQ(d->Eject(true), 0u);
  EXPECT_EQ(d.Log(mmc::kStartStopUnit).back().cdb[4], 0x02);
  EXPECT_TRUE(d.soft->TrayOpen());
  ASSERT_EQ(d->Eject(false), 0u);
  EXPECT_EQ(d.Log(mmc::kStartStopUnit).back().cdb[4], 0x03);
  EXPECT_FALSE(d.soft->TrayOpen());
  ASSERT_EQ(d->Lock(true), 0u);
  EXPECT_EQ(d.Log(mmc::kPreventAllowMediumRemoval).back().cdb[4], 0x01);
  EXPECT_NE(d->Eject(true), 0u);  // a locked tray stays shut
  ASSERT_EQ(d->Lock(false), 0u);
  EXPECT_EQ(d->Eject(true), 0u);
}

namespace {

// A second way into the same drive (as two drive objects over one device would be).
class SameDrive final : public kestrune::Transport {
 public:
  explicit SameDrive(kestrune::Transport& inner) : inner_(inner) {}
  kestrune::CommandResult execute(std::span<const uint8_t> cdb, kestrune::Direction direction,
                                  std::span<uint8_t> buffer, std::chrono::milliseconds timeout) override {
    return inner_.execute(cdb, direction, buffer, timeout);
  }
  std::string name() const override { return inner_.name(); }

 private:
  kestrune::Transport& inner_;
};

}  // namespace

TEST(DevCmdWrite, VolumeLockIsExclusiveWithinTheProcess) {
  testsupport::TempDir dir;
  std::string error;
  auto drive = soft::MakeSoftDrive("writer:cdr:" + (dir / "w.tvdisc").string(), error);
  ASSERT_TRUE(drive) << error;
  CDevCmdRW first(std::move(drive), 3);
  CDevCmdRW second(std::make_unique<SameDrive>(first.GetTransport()), 4);
  ASSERT_EQ(first.LockVolumn(true), 0u);
  EXPECT_EQ(first.LockVolumn(true), 0u);  // the holder may ask again
  EXPECT_NE(second.LockVolumn(true), 0u);
  EXPECT_EQ(second.GetLastCommandName(), "LOCK VOLUME");
  ASSERT_EQ(first.LockVolumn(false), 0u);
  EXPECT_EQ(second.LockVolumn(true), 0u);
  // Drives without a disc file of their own never stand in each other's way.
  auto a = BlankWriter(MediumKind::CdR);
  auto b = BlankWriter(MediumKind::CdR);
  EXPECT_EQ(a->LockVolumn(true), 0u);
  EXPECT_EQ(b->LockVolumn(true), 0u);
  // A drive object that goes away gives its claim back.
  {
    CDevCmdRW holder(std::make_unique<SameDrive>(first.GetTransport()), 5);
    ASSERT_EQ(second.LockVolumn(false), 0u);
    ASSERT_EQ(holder.LockVolumn(true), 0u);
    EXPECT_NE(first.LockVolumn(true), 0u);
  }
  EXPECT_EQ(first.LockVolumn(true), 0u);
}
