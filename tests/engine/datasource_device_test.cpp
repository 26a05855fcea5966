// DataSource_Device over the software drive: opening sessions and tracks, the copy table for
// each medium and track kind, the mode/form probe and the read address after errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <memory>
#include <vector>

#include "kestrune/bytes.h"
#include "kestrune/sector.h"
#include "pellucor/datasource.h"
#include "soft_discs.h"

using namespace testdiscs;
using soft::MediumKind;
using soft::TrackMode;
namespace mmc = kestrune::mmc;

namespace {

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

bool MatchesPattern(const uint8_t* p, long lba, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != Pattern(lba, i)) return false;
  return true;
}

// Audio, mode 1 and mode 2 form 1 in session 1; a mode 2 form 2 track in session 2.
std::unique_ptr<soft::Disc> MixedDisc() {
  return Build(LayoutOf(MediumKind::CdRom, {{Track(TrackMode::Audio, 300), Track(TrackMode::Mode1, 300),
                                         Track(TrackMode::Mode2Form1, 300)},
                                        {Track(TrackMode::Mode2Form2, 300)}}));
}

}  // namespace

TEST(DataSourceDevice, SessionsTracksAndTheirQueries) {
  auto d = MakeDrive(MediumKind::CdRom, MixedDisc());
  DataSource_Device source(d.drive.get());
  EXPECT_EQ(source.GetSessionNum(), 2);
  EXPECT_EQ(source.GetFirstTrackNo(1), 1);
  EXPECT_EQ(source.GetLastTrackNo(1), 3);
  EXPECT_EQ(source.GetFirstTrackNo(2), 4);
  EXPECT_EQ(source.GetLastTrackNo(3), 0);
  EXPECT_EQ(source.GetFirstTrackNo(0), 0);
  EXPECT_EQ(source.GetDiscType(), CD_MULTISESSION);
  EXPECT_FALSE(source.OpenSession(3));
  ASSERT_TRUE(source.OpenSession(1));
  EXPECT_EQ(source.GetTrackNum(), 3);
  SessionInfo sessions;
  source.GetSessionInfo(sessions);
  ASSERT_EQ(sessions.GetSessionNum(), 2);

  ASSERT_TRUE(source.OpenTrack(2));
  long start2 = sessions[0].GetTrackData(2)->GetStartPos();
  EXPECT_EQ(static_cast<long>(source.GetTrackStartAdd()), start2);
  // A track's size runs to the next track's start.
  EXPECT_EQ(source.GetTrackLength(), sessions[0].GetTrackData(3)->GetStartPos() - start2);
  EXPECT_GE(source.GetTrackMode(), 4);
  EXPECT_EQ(source.GetCurrBurnFile(), "Current sector : " + std::to_string(start2));
  source.CloseTrack();
  EXPECT_EQ(source.GetTrackLength(), 0);
  EXPECT_EQ(source.GetCurrBurnFile(), "Current sector : 0");
}

TEST(DataSourceDevice, TrackAboveTheLastLeavesEverythingAtZero) {
  auto d = MakeDrive(MediumKind::CdRom, MixedDisc());
  DataSource_Device source(d.drive.get());
  ASSERT_TRUE(source.OpenSession(1));
  ASSERT_TRUE(source.OpenTrack(1));
  EXPECT_FALSE(source.OpenTrack(4));  // track 4 is in session 2
  EXPECT_EQ(source.GetTrackLength(), 0);
  EXPECT_EQ(source.GetCurrBurnFile(), "Current sector : 0");
  EXPECT_FALSE(source.OpenTrack(0));
  // Without an open session nothing opens.
  DataSource_Device fresh(d.drive.get());
  EXPECT_FALSE(fresh.OpenTrack(1));
}

TEST(DataSourceDevice, ModeAndFormProbe) {
  auto d = MakeDrive(MediumKind::CdRom, MixedDisc());
  DataSource_Device source(d.drive.get());
  struct Case {
    int session, track;
    MODE_FORM form;
  };
  for (const auto& c : {Case{1, 2, MODE1}, Case{1, 3, MODE2_FORM1}, Case{2, 4, MODE2_FORM2}}) {
    ASSERT_TRUE(source.OpenSession(c.session));
    ASSERT_TRUE(source.OpenTrack(c.track));
    EXPECT_EQ(source.GetTrackModeForm(), c.form) << "track " << c.track;
  }
  // The probe read fails: the form cannot be told.
  ASSERT_TRUE(source.OpenSession(1));
  ASSERT_TRUE(source.OpenTrack(3));
  soft::FaultRule rule;
  rule.opcode = mmc::kReadCd;
  rule.times = -1;
  rule.key = mmc::kSenseMediumError;
  rule.asc = mmc::kAscUnrecoveredReadError;
  d.soft->AddFault(rule);
  EXPECT_EQ(source.GetTrackModeForm(), MODE_UNKNOWN);
}

TEST(DataSourceDevice, CopyTableOnACd) {
  auto d = MakeDrive(MediumKind::CdRom, MixedDisc());
  DataSource_Device source(d.drive.get());
  ASSERT_TRUE(source.OpenSession(1));
  std::vector<uint8_t> out(3000, 0xAB);

  // Audio: 2048 gives the first 2048 bytes, 2352 all of them, other lengths as many as fit.
  ASSERT_TRUE(source.OpenTrack(1));
  long a = static_cast<long>(source.GetTrackStartAdd());
  ASSERT_EQ(source.GetSectorData(out.data(), 2048), 0);
  EXPECT_TRUE(MatchesPattern(out.data(), a, 2048));
  ASSERT_EQ(source.GetSectorData(out.data(), 2352), 0);
  EXPECT_TRUE(MatchesPattern(out.data(), a + 1, 2352));
  std::fill(out.begin(), out.end(), 0xAB);
  ASSERT_EQ(source.GetSectorData(out.data(), 1000), 0);
  EXPECT_TRUE(MatchesPattern(out.data(), a + 2, 1000));
  EXPECT_EQ(out[1000], 0xAB);
  ASSERT_EQ(source.GetSectorData(out.data(), 3000), 0);
  EXPECT_TRUE(MatchesPattern(out.data(), a + 3, 2352));
  EXPECT_TRUE(AllZero(out.data() + 2352, 3000 - 2352));

  // Mode 1: 2048 from offset 16, 2352 the raw sector, other lengths nothing.
  ASSERT_TRUE(source.OpenTrack(2));
  long m1 = static_cast<long>(source.GetTrackStartAdd());
  ASSERT_EQ(source.GetSectorData(out.data(), 2048), 0);
  EXPECT_TRUE(MatchesPattern(out.data(), m1, 2048));
  ASSERT_EQ(source.GetSectorData(out.data(), 2352), 0);
  EXPECT_EQ(kestrune::sector::HeaderAddress(out.data()), m1 + 1);
  EXPECT_TRUE(kestrune::sector::VerifyEdc(out.data()));
  EXPECT_TRUE(MatchesPattern(out.data() + 16, m1 + 1, 2048));
  std::fill(out.begin(), out.end(), 0xAB);
  ASSERT_EQ(source.GetSectorData(out.data(), 512), 0);
  EXPECT_TRUE(AllZero(out.data(), 512));
  EXPECT_EQ(out[512], 0xAB);

  // Mode 2: 2048 from offset 24 of the raw sector.
  ASSERT_TRUE(source.OpenTrack(3));
  long m2 = static_cast<long>(source.GetTrackStartAdd());
  ASSERT_EQ(source.GetSectorData(out.data(), 2048), 0);
  EXPECT_TRUE(MatchesPattern(out.data(), m2, 2048));
  ASSERT_EQ(source.GetSectorData(out.data(), 2352), 0);
  EXPECT_TRUE(MatchesPattern(out.data() + 24, m2 + 1, 2048));

  EXPECT_EQ(source.GetSectorData(nullptr, 0), 1);
}

TEST(DataSourceDevice, CopyTableOnADvd) {
  auto d = MakeDrive(MediumKind::DvdRom, Build(LayoutOf(MediumKind::DvdRom, {{Track(TrackMode::Mode1, 5000)}})));
  DataSource_Device source(d.drive.get());
  ASSERT_TRUE(source.OpenSession(1));
  ASSERT_TRUE(source.OpenTrack(1));
  std::vector<uint8_t> out(2352, 0xAB);
  ASSERT_EQ(source.GetSectorData(out.data(), 2048), 0);
  EXPECT_TRUE(MatchesPattern(out.data(), 0, 2048));
  ASSERT_EQ(source.GetSectorData(out.data(), 2352), 0);
  EXPECT_TRUE(AllZero(out.data(), 16));
  EXPECT_TRUE(MatchesPattern(out.data() + 16, 1, 2048));
  EXPECT_TRUE(AllZero(out.data() + 16 + 2048, 288));
  std::fill(out.begin(), out.end(), 0xAB);
  ASSERT_EQ(source.GetSectorData(out.data(), 100), 0);
  EXPECT_TRUE(AllZero(out.data(), 100));
  EXPECT_TRUE(d.Log(mmc::kReadCd).empty());  // a DVD is read with READ(10) only
}

TEST(DataSourceDevice, AReadErrorStillMovesOn) {
  auto d = MakeDrive(MediumKind::CdRom, Build(LayoutOf(MediumKind::CdRom, {{Track(TrackMode::Mode1, 300)}})));
  DataSource_Device source(d.drive.get());
  ASSERT_TRUE(source.OpenSession(1));
  ASSERT_TRUE(source.OpenTrack(1));
  soft::FaultRule rule;
  rule.opcode = mmc::kReadCd;
  rule.firstLba = rule.lastLba = 1;
  rule.times = -1;
  rule.key = mmc::kSenseMediumError;
  rule.asc = mmc::kAscUnrecoveredReadError;
  d.soft->AddFault(rule);
  std::vector<uint8_t> out(2048, 0xAB);
  ASSERT_EQ(source.GetSectorData(out.data(), 2048), 0);
  std::fill(out.begin(), out.end(), 0xAB);
  EXPECT_NE(source.GetSectorData(out.data(), 2048), 0);
  EXPECT_TRUE(AllZero(out.data(), 2048));
  EXPECT_EQ(source.GetCurrBurnFile(), "Current sector : 2");
  ASSERT_EQ(source.GetSectorData(out.data(), 2048), 0);
  EXPECT_TRUE(MatchesPattern(out.data(), 2, 2048));
}

// Sectors come from multi-sector reads; a run that fails is read again one sector at a time,
// so only the unreadable sectors fail (zeros and the drive's result) and every other sector
// arrives as a single read would give it.
TEST(DataSourceDevice, ReadsAheadAndLocatesUnreadableSectors) {
  struct Case {
    const char* name;
    MediumKind kind;
    TrackMode mode;
    uint8_t opcode;
    int length;
  };
  const Case cases[] = {{"cd data", MediumKind::CdRom, TrackMode::Mode1, mmc::kReadCd, 2048},
                        {"cd audio", MediumKind::CdRom, TrackMode::Audio, mmc::kReadCd, 2352},
                        {"dvd", MediumKind::DvdRom, TrackMode::Mode1, mmc::kRead10, 2048}};
  const long bad[] = {37, 38, 70};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = MakeDrive(c.kind, Build(LayoutOf(c.kind, {{Track(c.mode, 100)}})));
    DataSource_Device source(d.drive.get());
    ASSERT_TRUE(source.OpenSession(1));
    ASSERT_TRUE(source.OpenTrack(1));
    const long start = static_cast<long>(source.GetTrackStartAdd());
    ASSERT_EQ(source.GetTrackLength(), 100);
    for (long k : bad) {
      soft::FaultRule rule;
      rule.opcode = c.opcode;
      rule.firstLba = rule.lastLba = start + k;
      rule.times = -1;
      rule.key = mmc::kSenseMediumError;
      rule.asc = mmc::kAscUnrecoveredReadError;
      d.soft->AddFault(rule);
    }
    d.soft->ClearLog();
    std::vector<uint8_t> out(size_t(c.length));
    for (long k = 0; k < 100; ++k) {
      std::fill(out.begin(), out.end(), 0xAB);
      const long rc = source.GetSectorData(out.data(), c.length);
      const bool unreadable = std::find(std::begin(bad), std::end(bad), k) != std::end(bad);
      if (unreadable) {
        EXPECT_NE(rc, 0) << k;
        EXPECT_TRUE(AllZero(out.data(), out.size())) << k;
      } else {
        ASSERT_EQ(rc, 0) << k;
        EXPECT_TRUE(MatchesPattern(out.data(), start + k, out.size())) << k;
      }
    }
    // 32 sectors at a time; the runs holding an unreadable sector again one by one.
    std::vector<std::pair<long, uint32_t>> reads;
    for (const auto& command : d.Log(c.opcode)) {
      const uint32_t count = c.opcode == mmc::kRead10 ? kestrune::get_be16(&command.cdb[7]) : kestrune::get_be24(&command.cdb[6]);
      reads.emplace_back(long(int32_t(kestrune::get_be32(&command.cdb[2]))) - start, count);
    }
    std::vector<std::pair<long, uint32_t>> expected = {{0, 32}, {32, 32}};
    for (long k = 32; k < 64; ++k) expected.emplace_back(k, 1);
    expected.emplace_back(64, 32);
    for (long k = 64; k < 96; ++k) expected.emplace_back(k, 1);
    expected.emplace_back(96, 4);
    EXPECT_EQ(reads, expected);
  }
}

TEST(DataSourceDevice, WorksWhenTheDriveRefusesTrackInformationAndReadCd) {
  auto layout = LayoutOf(MediumKind::CdRom, {{Track(TrackMode::Mode1, 300), Track(TrackMode::Mode1, 200)}});
  auto d = MakeDrive(MediumKind::CdRom, Build(layout));
  for (uint8_t opcode : {mmc::kReadTrackInformation, mmc::kReadCd}) {
    soft::FaultRule rule;
    rule.opcode = opcode;
    rule.times = -1;
    rule.key = mmc::kSenseIllegalRequest;
    rule.asc = mmc::kAscInvalidOpcode;
    d.soft->AddFault(rule);
  }
  DataSource_Device source(d.drive.get());
  ASSERT_TRUE(source.OpenSession(1));
  ASSERT_TRUE(source.OpenTrack(2));
  long start = static_cast<long>(source.GetTrackStartAdd());
  EXPECT_EQ(source.GetTrackLength(), 200);
  EXPECT_EQ(source.GetTrackModeForm(), MODE1);
  std::vector<uint8_t> raw(2352);
  ASSERT_EQ(source.GetSectorData(raw.data(), 2352), 0);
  EXPECT_TRUE(kestrune::sector::VerifyEdc(raw.data()));
  EXPECT_TRUE(kestrune::sector::VerifyEcc(raw.data()));
  EXPECT_EQ(kestrune::sector::HeaderAddress(raw.data()), start);
  EXPECT_TRUE(MatchesPattern(raw.data() + 16, start, 2048));
}

TEST(DataSourceDevice, NoDiscAndCloning) {
  auto empty = MakeDrive(MediumKind::CdRom, nullptr);
  DataSource_Device none(empty.drive.get());
  EXPECT_EQ(none.GetSessionNum(), 0);
  EXPECT_FALSE(none.OpenSession(1));
  EXPECT_EQ(none.GetDiscType(), CD_UNKNOWN);
  DataSource_Device noDrive(nullptr);
  EXPECT_EQ(noDrive.GetDiscType(), CD_UNKNOWN);
  EXPECT_FALSE(noDrive.OpenSession(1));
  // Whatever it answers, the source writes the whole sector: zeros when it has nothing.
  EXPECT_TRUE(noDrive.FillsWholeSector());
  std::vector<uint8_t> sector(2048, 0xAB);
  EXPECT_NE(noDrive.GetSectorData(sector.data(), 2048), 0);
  EXPECT_EQ(sector, std::vector<uint8_t>(2048, 0));

  auto d = MakeDrive(MediumKind::CdRom, MixedDisc());
  DataSource_Device source(d.drive.get());
  ASSERT_TRUE(source.OpenSession(1));
  ASSERT_TRUE(source.OpenTrack(2));
  std::unique_ptr<DataSource> clone(source.CloneSource());
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->GetSessionNum(), 2);
  EXPECT_FALSE(clone->OpenTrack(2));  // its own state: no session open yet
  ASSERT_TRUE(clone->OpenSession(1));
  ASSERT_TRUE(clone->OpenTrack(3));
  EXPECT_EQ(source.GetTrackModeForm(), MODE1);
  EXPECT_EQ(clone->GetTrackModeForm(), MODE2_FORM1);
}
