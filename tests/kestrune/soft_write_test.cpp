// The software drive as a recorder: track at once, session at once, DVD writing, blanking
// and formatting, speeds; all through command blocks.
#include <gtest/gtest.h>

#include "kestrune/sector.h"
#include "soft_support.h"

using namespace softtest;
using namespace kestrune::soft;
namespace sector = kestrune::sector;

namespace {

std::unique_ptr<SoftDrive> Recorder(MediumKind kind, int busyPolls = 3) {
  auto drive = std::make_unique<SoftDrive>(OptionsFor(kind), BlankDisc(kind));
  drive->SetBusyPolls(busyPolls);
  return drive;
}

std::vector<uint8_t> UserData(int32_t first, uint32_t count, uint32_t seed, size_t size = 2048) {
  std::vector<uint8_t> v(count * size);
  for (uint32_t i = 0; i < count; ++i) Pattern(seed, first + int32_t(i), v.data() + i * size, size);
  return v;
}

// Write count sectors from lba in pieces of `step`, each piece checked.
void WriteAll(kestrune::Transport& d, int32_t lba, uint32_t count, uint32_t seed, size_t size, uint32_t step = 16) {
  for (uint32_t done = 0; done < count; done += step) {
    const uint16_t n = uint16_t(std::min(step, count - done));
    const Answer a = Write10(d, lba + int32_t(done), n, UserData(lba + int32_t(done), n, seed, size));
    ASSERT_TRUE(a.ok()) << "write at " << lba + int32_t(done) << " sense " << int(a.result.senseKey()) << "/"
                        << int(a.result.asc());
  }
}

uint32_t Nwa(kestrune::Transport& d) {
  const Answer info = TrackInfo(d, 1, 0xFF);
  EXPECT_TRUE(info.ok());
  EXPECT_EQ(info.data[7] & 0x01, 1);
  return kestrune::get_be32(&info.data[12]);
}

std::vector<uint8_t> Entry(uint8_t ctlAdr, uint8_t track, uint8_t index, uint8_t form, int32_t lba) {
  uint8_t m, s, f;
  sector::AddressToMsf(lba, m, s, f);
  return {ctlAdr, track, index, form, 0, m, s, f};
}

Answer SendCueSheet(kestrune::Transport& d, const std::vector<std::vector<uint8_t>>& entries) {
  std::vector<uint8_t> sheet;
  for (const auto& e : entries) sheet.insert(sheet.end(), e.begin(), e.end());
  std::vector<uint8_t> cdb(10, 0);
  cdb[0] = mmc::kSendCueSheet;
  kestrune::set_be24(&cdb[6], uint32_t(sheet.size()));
  return Out(d, cdb, sheet);
}

// Raw sectors the way a host builds them for a session at once.
std::vector<uint8_t> RawSectors(int32_t lba, uint32_t count, TrackMode mode, uint32_t seed) {
  std::vector<uint8_t> v(count * 2352);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* raw = v.data() + i * 2352;
    uint8_t user[2352];
    Pattern(seed, lba + int32_t(i), user, sizeof user);
    if (mode == TrackMode::Audio) std::memcpy(raw, user, 2352);
    else if (mode == TrackMode::Mode1) sector::EncodeMode1(lba + int32_t(i), user, raw);
    else sector::EncodeMode2Form1(lba + int32_t(i), sector::kForm1Subheader, user, raw);
  }
  return v;
}

void WriteRaw(kestrune::Transport& d, int32_t lba, uint32_t count, TrackMode mode, uint32_t seed) {
  for (uint32_t done = 0; done < count; done += 16) {
    const uint16_t n = uint16_t(std::min(16u, count - done));
    ASSERT_TRUE(Write10(d, lba + int32_t(done), n, RawSectors(lba + int32_t(done), n, mode, seed)).ok())
        << lba + int32_t(done);
  }
}

}  // namespace

TEST(SoftWrite, TrackAtOnceMultiSessionCdR) {
  auto drive = Recorder(MediumKind::CdR);
  EXPECT_EQ(CurrentProfile(*drive), mmc::kProfileCdR);
  Answer disc = DiscInfo(*drive);
  EXPECT_EQ(disc.data[2] & 0x03, 0);
  const uint8_t lastLeadOut[4] = {0, 79, 59, 74};
  EXPECT_EQ(std::memcmp(&disc.data[20], lastLeadOut, 4), 0);

  ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeTao, 4, mmc::kBlockMode1, 3).ok());
  const Answer blank = TrackInfo(*drive, 1, 0xFF);
  EXPECT_EQ(kestrune::get_be32(&blank.data[12]), 0u);
  EXPECT_EQ(kestrune::get_be32(&blank.data[16]), 359849u);
  WriteAll(*drive, 0, 100, 1, 2048, 20);
  EXPECT_TRUE(Write10(*drive, 200, 1, UserData(200, 1, 1)).Is(5, 0x21, 0x02));
  EXPECT_TRUE(Write10(*drive, 100, 1, std::vector<uint8_t>(2352)).Is(5, 0x24));  // wrong block size
  EXPECT_EQ(Nwa(*drive), 100u);
  ASSERT_TRUE(CloseTrackSession(*drive, 1, 1).ok());

  ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeTao, 0, mmc::kBlockRaw2352, 3).ok());
  EXPECT_EQ(Nwa(*drive), 250u);  // two-second pregap before the audio track
  WriteAll(*drive, 250, 300, 2, 2352);
  ASSERT_TRUE(CloseTrackSession(*drive, 1, 2).ok());
  ASSERT_TRUE(CloseTrackSession(*drive, 2).ok());
  EXPECT_EQ(PollsUntilReady(*drive), 3);

  disc = DiscInfo(*drive);
  EXPECT_EQ(disc.data[2] & 0x03, 1);  // appendable
  EXPECT_EQ(disc.data[4], 2);         // the next, empty session counts
  EXPECT_EQ(disc.data[5], 3);
  const Answer toc = ReadToc(*drive, mmc::kTocFormatFullToc);
  ASSERT_TRUE(toc.ok());
  const std::vector<uint8_t> expected = {
      0x00, 0x44, 0x01, 0x01,  // 2 + 6 entries
      0x01, 0x14, 0x00, 0xA0, 0, 0, 0, 0, 0x01, 0x00, 0x00,
      0x01, 0x10, 0x00, 0xA1, 0, 0, 0, 0, 0x02, 0x00, 0x00,
      0x01, 0x10, 0x00, 0xA2, 0, 0, 0, 0, 0x00, 0x09, 0x19,  // 550 = 00:09:25
      0x01, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x02, 0x00,
      0x01, 0x10, 0x00, 0x02, 0, 0, 0, 0, 0x00, 0x05, 0x19,  // 250 = 00:05:25
      0x01, 0x50, 0x00, 0xB0, 0x02, 0x27, 0x19, 0x01, 0x4F, 0x3B, 0x4A,  // next area 02:39:25, last lead-out 79:59:74
  };
  EXPECT_EQ(std::vector<uint8_t>(toc.data.begin(), toc.data.begin() + expected.size()), expected);
  EXPECT_EQ(kestrune::get_be32(&TrackInfo(*drive, 1, 1).data[24]), 250u);
  EXPECT_EQ(kestrune::get_be32(&TrackInfo(*drive, 1, 2).data[24]), 300u);

  // What was written reads back, raw sectors verifying.
  const Answer user = Read10(*drive, 0, 32);
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user.data, UserData(0, 32, 1));
  const Answer raw = ReadCd(*drive, 90, 10, 0, mmc::kReadCdAllFields);
  ASSERT_TRUE(raw.ok());
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(sector::VerifyEcc(raw.data.data() + i * 2352));
  const Answer audio = ReadCd(*drive, 250, 2, mmc::kReadCdCdda, mmc::kReadCdUserDataOnly);
  EXPECT_EQ(audio.data, UserData(250, 2, 2, 2352));

  // Write once: no rewriting; the next session starts 11,400 sectors after the lead-out.
  EXPECT_TRUE(Write10(*drive, 0, 1, std::vector<uint8_t>(2352)).Is(5, 0x21, 0x02));
  ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeTao, 4, mmc::kBlockMode1, 0).ok());
  EXPECT_EQ(Nwa(*drive), 550u + 11400u);
  WriteAll(*drive, 11950, 40, 3, 2048);
  ASSERT_TRUE(CloseTrackSession(*drive, 2).ok());
  PollsUntilReady(*drive);
  EXPECT_EQ(DiscInfo(*drive).data[2] & 0x03, 2);  // complete
  EXPECT_TRUE(TrackInfo(*drive, 1, 0xFF).ok());   // the last track, no invisible one
  EXPECT_EQ(TrackInfo(*drive, 1, 0xFF).data[2], 3);
  EXPECT_TRUE(TrackInfo(*drive, 1, 4).Is(5, 0x24));
  EXPECT_TRUE(Write10(*drive, 11990, 1, UserData(0, 1, 3)).Is(5, 0x21, 0x02));
  const Answer session2 = ReadToc(*drive, mmc::kTocFormatSessionInfo);
  EXPECT_EQ(kestrune::get_be32(&session2.data[8]), 11950u);
}

TEST(SoftWrite, SessionAtOnceMixedModeFromCueSheet) {
  auto drive = Recorder(MediumKind::CdR, 2);
  ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeSao, 4, mmc::kBlockMode1, 0).ok());
  ASSERT_TRUE(SendCueSheet(*drive, {Entry(0x41, 0, 0, 0x14, -150), Entry(0x41, 1, 0, 0x11, -150),
                                    Entry(0x41, 1, 1, 0x11, 0), Entry(0x01, 2, 0, 0x00, 200),
                                    Entry(0x01, 2, 1, 0x00, 350), Entry(0x01, 0xAA, 1, 0x01, 650)})
                  .ok());
  EXPECT_TRUE(Write10(*drive, 0, 1, RawSectors(0, 1, TrackMode::Mode1, 1)).Is(5, 0x21, 0x02));
  WriteRaw(*drive, -150, 150, TrackMode::Mode1, 9);
  WriteRaw(*drive, 0, 200, TrackMode::Mode1, 1);
  EXPECT_TRUE(Write10(*drive, 200, 2, std::vector<uint8_t>(4000)).Is(5, 0x24));
  WriteRaw(*drive, 200, 150, TrackMode::Audio, 8);
  WriteRaw(*drive, 350, 300, TrackMode::Audio, 2);
  EXPECT_TRUE(Write10(*drive, 650, 1, RawSectors(650, 1, TrackMode::Audio, 2)).Is(5, 0x21));
  ASSERT_TRUE(SynchronizeCache(*drive).ok());
  EXPECT_EQ(PollsUntilReady(*drive), 2);
  EXPECT_TRUE(CloseTrackSession(*drive, 2).ok());  // nothing left to close
  PollsUntilReady(*drive);

  const Answer toc = ReadToc(*drive, mmc::kTocFormatFullToc);
  ASSERT_TRUE(toc.ok());
  const std::vector<uint8_t> expected = {
      0x00, 0x39, 0x01, 0x01,  // 2 + 5 entries
      0x01, 0x14, 0x00, 0xA0, 0, 0, 0, 0, 0x01, 0x00, 0x00,
      0x01, 0x10, 0x00, 0xA1, 0, 0, 0, 0, 0x02, 0x00, 0x00,
      0x01, 0x10, 0x00, 0xA2, 0, 0, 0, 0, 0x00, 0x0A, 0x32,  // 650 = 00:10:50
      0x01, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x02, 0x00,
      0x01, 0x10, 0x00, 0x02, 0, 0, 0, 0, 0x00, 0x06, 0x32,  // 350 = 00:06:50
  };
  EXPECT_EQ(std::vector<uint8_t>(toc.data.begin(), toc.data.begin() + expected.size()), expected);
  EXPECT_EQ(DiscInfo(*drive).data[2] & 0x03, 2);
  EXPECT_EQ(kestrune::get_be32(&TrackInfo(*drive, 1, 1).data[24]), 350u);
  const Answer user = Read10(*drive, 100, 4);
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(std::memcmp(user.data.data(), UserData(100, 1, 1).data(), 2048), 0);
  const Answer audio = ReadCd(*drive, 400, 1, mmc::kReadCdCdda, mmc::kReadCdUserDataOnly);
  EXPECT_EQ(audio.data, RawSectors(400, 1, TrackMode::Audio, 2));
  EXPECT_TRUE(SendCueSheet(*drive, {Entry(0x41, 3, 1, 0x11, 12000), Entry(0x41, 0xAA, 1, 0x14, 13000)}).Is(5, 0x2C));
}

TEST(SoftWrite, SessionAtOnceCdRomXaKeepsTheDiscOpen) {
  auto drive = Recorder(MediumKind::CdRw, 0);
  ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeSao, 4, mmc::kParamBlockMode2Form1, 3, 0x20).ok());
  ASSERT_TRUE(SendCueSheet(*drive, {Entry(0x41, 0, 0, 0x34, -150), Entry(0x41, 1, 0, 0x21, -150),
                                    Entry(0x41, 1, 1, 0x21, 0), Entry(0x41, 0xAA, 1, 0x34, 100)})
                  .ok());
  WriteRaw(*drive, -150, 250, TrackMode::Mode2Form1, 4);
  ASSERT_TRUE(SynchronizeCache(*drive).ok());
  const Answer toc = ReadToc(*drive, mmc::kTocFormatFullToc);
  ASSERT_TRUE(toc.ok());
  EXPECT_EQ(toc.data[7], 0xA0);
  EXPECT_EQ(toc.data[13], 0x20);  // CD-ROM XA
  EXPECT_EQ(DiscInfo(*drive).data[2] & 0x03, 1);
  EXPECT_EQ(DiscInfo(*drive).data[8], 0x20);
  const Answer user = Read10(*drive, 5, 1);
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(std::memcmp(user.data.data(), UserData(5, 1, 4, 2352).data(), 2048), 0);
  EXPECT_EQ(TrackInfo(*drive, 1, 1).data[6] & 0x0F, 2);  // data mode 2
  EXPECT_EQ(Nwa(*drive), 100u + 11400u);
}

TEST(SoftWrite, BadCueSheetsAreRefused) {
  using E = std::vector<std::vector<uint8_t>>;
  const auto leadIn = Entry(0x41, 0, 0, 0x14, -150);
  const auto t1 = Entry(0x41, 1, 1, 0x11, 0);
  struct Case { const char* name; E entries; };
  const Case cases[] = {
      {"no lead-out", {leadIn, t1}},
      {"time runs back", {leadIn, Entry(0x41, 1, 1, 0x11, 100), Entry(0x41, 2, 1, 0x11, 50), Entry(0x41, 0xAA, 1, 0x14, 300)}},
      {"track skipped", {leadIn, t1, Entry(0x41, 3, 1, 0x11, 100), Entry(0x41, 0xAA, 1, 0x14, 300)}},
      {"first track not 1", {leadIn, Entry(0x41, 2, 1, 0x11, 0), Entry(0x41, 0xAA, 1, 0x14, 300)}},
      {"no index 1", {leadIn, Entry(0x41, 1, 0, 0x11, -150), Entry(0x41, 0xAA, 1, 0x14, 300)}},
      {"beyond the medium", {leadIn, t1, Entry(0x41, 0xAA, 1, 0x14, 359850)}},
      {"bad ADR", {leadIn, Entry(0x40, 1, 1, 0x11, 0), Entry(0x41, 0xAA, 1, 0x14, 300)}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    auto drive = Recorder(MediumKind::CdR);
    ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeSao, 4, mmc::kBlockMode1).ok());
    EXPECT_TRUE(SendCueSheet(*drive, c.entries).Is(5, 0x26)) << c.name;
  }
  auto drive = Recorder(MediumKind::CdR);
  std::vector<uint8_t> cdb(10, 0);
  cdb[0] = mmc::kSendCueSheet;
  kestrune::set_be24(&cdb[6], 12);
  EXPECT_TRUE(Out(*drive, cdb, std::vector<uint8_t>(12)).Is(5, 0x2C));  // track at once set
  ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeSao, 4, mmc::kBlockMode1).ok());
  EXPECT_TRUE(Out(*drive, cdb, std::vector<uint8_t>(12)).Is(5, 0x26));  // not whole entries
}

TEST(SoftWrite, DvdMinusRReservedTrack) {
  auto drive = Recorder(MediumKind::DvdR);
  EXPECT_EQ(CurrentProfile(*drive), mmc::kProfileDvdR);
  ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeSao, 5, mmc::kBlockMode1).ok());
  std::vector<uint8_t> reserve(10, 0);
  reserve[0] = mmc::kReserveTrack;
  kestrune::set_be32(&reserve[5], 70);
  ASSERT_TRUE(None(*drive, reserve).ok());
  const Answer info = TrackInfo(*drive, 1, 1);
  EXPECT_EQ(kestrune::get_be32(&info.data[12]), 0u);
  EXPECT_EQ(kestrune::get_be32(&info.data[24]), 70u);
  WriteAll(*drive, 0, 64, 5, 2048, 32);
  ASSERT_TRUE(SynchronizeCache(*drive).ok());
  ASSERT_TRUE(CloseTrackSession(*drive, 2).ok());
  PollsUntilReady(*drive);
  EXPECT_EQ(DiscInfo(*drive).data[2] & 0x03, 2);
  EXPECT_EQ(kestrune::get_be32(&TrackInfo(*drive, 1, 1).data[24]), 70u);
  EXPECT_EQ(Read10(*drive, 0, 32).data, UserData(0, 32, 5));
  EXPECT_TRUE(Write10(*drive, 0, 1, UserData(0, 1, 6)).Is(5, 0x21, 0x02));
  const Answer capacity = In(*drive, {mmc::kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  EXPECT_EQ(kestrune::get_be32(capacity.data.data()), 69u);
  const Answer toc = ReadToc(*drive, mmc::kTocFormatToc);
  EXPECT_EQ(kestrune::get_be32(&toc.data[16]), 70u);  // lead-out
  EXPECT_TRUE(ReadToc(*drive, mmc::kTocFormatFullToc).Is(5, 0x24));
}

TEST(SoftWrite, RandomWritableMediaRewrite) {
  for (MediumKind kind : {MediumKind::DvdPlusRw, MediumKind::DvdRam}) {
    auto drive = Recorder(kind);
    EXPECT_EQ(CurrentProfile(*drive), ProfileOf(kind));
    EXPECT_EQ(Read10(*drive, 512, 1).data, std::vector<uint8_t>(2048, 0));
    ASSERT_TRUE(Write10(*drive, 1000, 2, UserData(1000, 2, 1)).ok());
    ASSERT_TRUE(Write10(*drive, 1000, 2, UserData(1000, 2, 2)).ok());
    ASSERT_TRUE(Write10(*drive, 16, 1, UserData(16, 1, 3)).ok());
    EXPECT_EQ(Read10(*drive, 1000, 2).data, UserData(1000, 2, 2));
    EXPECT_TRUE(Write10(*drive, kDvdSingleLayerCapacity - 1, 2, UserData(0, 2, 1)).Is(5, 0x21));
    EXPECT_TRUE(CloseTrackSession(*drive, 0).ok());
    ASSERT_TRUE(None(*drive, {mmc::kFormatUnit, 0, 0, 0, 0, 0}).ok());
    EXPECT_EQ(PollsUntilReady(*drive), 3);
    EXPECT_EQ(Read10(*drive, 16, 1).data, UserData(16, 1, 3));  // a quick format keeps the data
    const Answer capacity = In(*drive, {mmc::kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(kestrune::get_be32(capacity.data.data()), uint32_t(kDvdSingleLayerCapacity - 1));
  }
  // GET CONFIGURATION names the DVD+RW feature as current on a DVD+RW only.
  auto plus = Recorder(MediumKind::DvdPlusRw);
  const Answer feature = In(*plus, {mmc::kGetConfiguration, 0x02, 0x00, 0x2A, 0, 0, 0, 0, 64, 0}, 64);
  EXPECT_EQ(kestrune::get_be16(&feature.data[8]), mmc::kFeatureDvdPlusRw);
  EXPECT_EQ(feature.data[10] & 0x01, 1);
  auto minus = Recorder(MediumKind::DvdR);
  const Answer other = In(*minus, {mmc::kGetConfiguration, 0x02, 0x00, 0x2A, 0, 0, 0, 0, 64, 0}, 64);
  EXPECT_EQ(other.data[10] & 0x01, 0);
  const Answer minusFeature = In(*minus, {mmc::kGetConfiguration, 0x02, 0x00, 0x2F, 0, 0, 0, 0, 64, 0}, 64);
  EXPECT_EQ(kestrune::get_be16(&minusFeature.data[8]), mmc::kFeatureDvdMinusRWrite);
  EXPECT_EQ(minusFeature.data[10] & 0x01, 1);
}

TEST(SoftWrite, DvdRwFormatsToRestrictedOverwriteAndBlanksBack) {
  auto drive = Recorder(MediumKind::DvdRwSequential, 4);
  EXPECT_EQ(CurrentProfile(*drive), mmc::kProfileDvdRwSequential);
  ASSERT_TRUE(None(*drive, {mmc::kFormatUnit, 0, 0, 0, 0, 0}).ok());
  EXPECT_EQ(PollsUntilReady(*drive), 4);
  EXPECT_EQ(CurrentProfile(*drive), mmc::kProfileDvdRwRestricted);
  ASSERT_TRUE(Write10(*drive, 300, 1, UserData(300, 1, 1)).ok());
  ASSERT_TRUE(Write10(*drive, 300, 1, UserData(300, 1, 2)).ok());
  EXPECT_EQ(Read10(*drive, 300, 1).data, UserData(300, 1, 2));
  ASSERT_TRUE(None(*drive, {mmc::kBlank, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).ok());
  EXPECT_EQ(PollsUntilReady(*drive), 4);
  EXPECT_EQ(CurrentProfile(*drive), mmc::kProfileDvdRwSequential);
  EXPECT_EQ(DiscInfo(*drive).data[2] & 0x03, 0);
}

// READ FORMAT CAPACITIES: the current/maximum descriptor, then what FORMAT UNIT can make of
// the medium; FORMAT UNIT takes only a format offered there.
TEST(SoftWrite, FormatCapacitiesPerMedium) {
  struct Case {
    MediumKind kind;
    uint8_t descriptorType;      // of the current/maximum descriptor
    int formats;                 // formattable descriptors after it
    uint8_t formatType;
    uint32_t parameter;
  };
  const Case cases[] = {
      {MediumKind::DvdPlusRw, mmc::kCapacityFormatted, 1, mmc::kFormatTypeDvdPlusRw, 0},
      {MediumKind::DvdRam, mmc::kCapacityFormatted, 1, mmc::kFormatTypeFull, 2048},
      {MediumKind::DvdRwSequential, mmc::kCapacityUnformatted, 1, mmc::kFormatTypeFull, 2048},
      {MediumKind::DvdR, mmc::kCapacityUnformatted, 0, 0, 0},
      {MediumKind::DvdPlusR, mmc::kCapacityUnformatted, 0, 0, 0},
      {MediumKind::CdR, mmc::kCapacityUnformatted, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KindName(c.kind));
    auto drive = Recorder(c.kind, 1);
    const Answer a = In(*drive, {mmc::kReadFormatCapacities, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0}, 256);
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a.data[3], 8 * (1 + c.formats));
    EXPECT_EQ(kestrune::get_be32(&a.data[4]), uint32_t(CapacityOf(c.kind)));
    EXPECT_EQ(a.data[8] & 0x03, c.descriptorType);
    EXPECT_EQ(kestrune::get_be24(&a.data[9]), 2048u);
    if (c.formats == 0) {
      std::vector<uint8_t> list(12, 0);
      list[3] = 8;
      kestrune::set_be32(&list[4], 0xFFFFFFFFu);
      EXPECT_FALSE(Out(*drive, {mmc::kFormatUnit, 0x11, 0, 0, 0, 0}, list).ok());
      continue;
    }
    const uint8_t* offer = &a.data[12];
    EXPECT_EQ(kestrune::get_be32(offer), uint32_t(CapacityOf(c.kind)));
    EXPECT_EQ(offer[4] >> 2, c.formatType);
    EXPECT_EQ(kestrune::get_be24(offer + 5), c.parameter);
    // A format the medium does not offer, or at another size, is refused.
    std::vector<uint8_t> list(12, 0);
    list[1] = 0x02;  // immediate
    list[3] = 8;
    std::memcpy(&list[4], offer, 8);
    std::vector<uint8_t> wrongType = list, wrongSize = list;
    wrongType[8] = uint8_t((c.formatType ^ mmc::kFormatTypeDvdPlusRw) << 2);
    kestrune::set_be32(&wrongSize[4], 1000);
    EXPECT_TRUE(Out(*drive, {mmc::kFormatUnit, 0x11, 0, 0, 0, 0}, wrongType).Is(5, 0x26));
    EXPECT_TRUE(Out(*drive, {mmc::kFormatUnit, 0x11, 0, 0, 0, 0}, wrongSize).Is(5, 0x26));
    EXPECT_TRUE(Out(*drive, {mmc::kFormatUnit, 0x11, 0, 0, 0, 0}, std::vector<uint8_t>(list.begin(), list.begin() + 4))
                    .Is(5, mmc::kAscParameterListLengthError));
    // The offered descriptor formats; afterwards the medium reports itself formatted.
    ASSERT_TRUE(Out(*drive, {mmc::kFormatUnit, 0x11, 0, 0, 0, 0}, list).ok());
    EXPECT_EQ(PollsUntilReady(*drive), 1);
    const Answer after = In(*drive, {mmc::kReadFormatCapacities, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0}, 256);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.data[8] & 0x03, mmc::kCapacityFormatted);
    EXPECT_EQ(kestrune::get_be32(&after.data[4]), uint32_t(CapacityOf(c.kind)));
  }
  // Without a medium the drive names the largest capacity it takes; a short allocation
  // length cuts the answer.
  auto drive = Recorder(MediumKind::DvdPlusRw);
  ASSERT_TRUE(None(*drive, {mmc::kStartStopUnit, 0, 0, 0, 0x02, 0}).ok());
  const Answer empty = In(*drive, {mmc::kReadFormatCapacities, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.data[3], 8);
  EXPECT_EQ(empty.data[8] & 0x03, mmc::kCapacityNoMedium);
  EXPECT_EQ(kestrune::get_be32(&empty.data[4]), uint32_t(kDvdSingleLayerCapacity));
  const Answer header = In(*drive, {mmc::kReadFormatCapacities, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 12);
  EXPECT_EQ(header.result.residual, 8u);
}

TEST(SoftWrite, BlankingCdRwAndRefusingWriteOnce) {
  auto drive = Recorder(MediumKind::CdRw, 5);
  ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeTao, 4, mmc::kBlockMode1, 0).ok());
  WriteAll(*drive, 0, 30, 1, 2048);
  ASSERT_TRUE(CloseTrackSession(*drive, 2).ok());
  EXPECT_EQ(PollsUntilReady(*drive), 5);
  EXPECT_EQ(DiscInfo(*drive).data[2], 0x10 | 0x0C | 0x02);  // erasable, session complete, disc complete
  ASSERT_TRUE(None(*drive, {mmc::kBlank, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).ok());
  // While blanking, the medium answers "in progress"; INQUIRY still works.
  EXPECT_TRUE(Read10(*drive, 0, 1).Is(2, 0x04, 0x07));
  EXPECT_TRUE(In(*drive, {mmc::kInquiry, 0, 0, 0, 36, 0}, 36).ok());
  EXPECT_EQ(PollsUntilReady(*drive), 4);
  EXPECT_EQ(DiscInfo(*drive).data[2] & 0x03, 0);
  EXPECT_EQ(Nwa(*drive), 0u);

  auto once = Recorder(MediumKind::CdR);
  EXPECT_TRUE(None(*once, {mmc::kBlank, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Is(5, 0x30, 0x05));
  EXPECT_TRUE(None(*once, {mmc::kFormatUnit, 0, 0, 0, 0, 0}).Is(5, 0x30, 0x05));
  auto rom = std::make_unique<SoftDrive>(OptionsFor(MediumKind::CdRw), std::make_unique<Disc>(MediumKind::CdRom));
  EXPECT_TRUE(Write10(*rom, 0, 1, UserData(0, 1, 1)).Is(5, 0x30, 0x05));
}

TEST(SoftWrite, CapabilitiesPageAndWriteSpeeds) {
  auto drive = Recorder(MediumKind::CdRw);
  auto page = [&] {
    const Answer a = In(*drive, {mmc::kModeSense10, 0, mmc::kPageCapabilities, 0, 0, 0, 0, 0x01, 0, 0}, 256);
    EXPECT_TRUE(a.ok());
    return std::vector<uint8_t>(a.data.begin() + 8, a.data.end());
  };
  auto setSpeed = [&](uint16_t kb) {
    std::vector<uint8_t> cdb(12, 0);
    cdb[0] = mmc::kSetCdSpeed;
    kestrune::set_be16(&cdb[2], 0xFFFF);
    kestrune::set_be16(&cdb[4], kb);
    return None(*drive, cdb);
  };
  std::vector<uint8_t> p = page();
  EXPECT_EQ(p[0], mmc::kPageCapabilities);
  const uint16_t descriptors = kestrune::get_be16(&p[30]);
  ASSERT_EQ(descriptors, 7);
  EXPECT_EQ(p[1], 30 + 4 * descriptors);
  EXPECT_EQ(kestrune::get_be16(&p[28]), 8448);
  EXPECT_EQ(kestrune::get_be16(&p[32 + 2]), 8448);
  EXPECT_EQ(kestrune::get_be16(&p[32 + 4 * 6 + 2]), 704);
  struct Case { uint16_t asked, chosen; };
  for (const Case c : {Case{3000, 2816}, Case{704, 704}, Case{100, 704}, Case{0xFFFF, 8448}, Case{5632, 5632}}) {
    ASSERT_TRUE(setSpeed(c.asked).ok());
    EXPECT_EQ(kestrune::get_be16(&page()[28]), c.chosen) << c.asked;
  }
  drive->SetAcceptedWriteSpeeds({2816});
  EXPECT_TRUE(setSpeed(3000).ok());
  EXPECT_TRUE(setSpeed(5000).Is(5, 0x24));
  EXPECT_EQ(kestrune::get_be16(&page()[28]), 2816);
  drive->SetAcceptedWriteSpeeds({});
  EXPECT_TRUE(setSpeed(3000).Is(5, 0x24));
  // The write parameters page reads back as set.
  ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeSao, 4, mmc::kBlockMode2Form2, 3, 0x20).ok());
  const Answer w = In(*drive, {mmc::kModeSense10, 0, mmc::kPageWriteParameters, 0, 0, 0, 0, 0x01, 0, 0}, 256);
  EXPECT_EQ(w.data[8], mmc::kPageWriteParameters);
  EXPECT_EQ(w.data[10] & 0x0F, mmc::kWriteTypeSao);
  EXPECT_EQ(w.data[11], 0xC4);
  EXPECT_EQ(w.data[12], mmc::kBlockMode2Form2 & 0x0F);  // the field holds four bits
  ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeSao, 4, mmc::kParamBlockMode2Form2, 3, 0x20).ok());
  EXPECT_EQ(In(*drive, {mmc::kModeSense10, 0, mmc::kPageWriteParameters, 0, 0, 0, 0, 0x01, 0, 0}, 256).data[12],
            mmc::kParamBlockMode2Form2 & 0x0F);  // only the field's four bits are kept
  EXPECT_EQ(w.data[16], 0x20);
  EXPECT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeRaw, 4, mmc::kBlockMode1).Is(5, 0x26));
  EXPECT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeTao, 4, 7).Is(5, 0x26));
}

TEST(SoftWrite, ScriptedFaultsAndCommandLog) {
  auto drive = Recorder(MediumKind::CdR);
  ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeTao, 4, mmc::kBlockMode1, 0).ok());
  FaultRule busy;
  busy.opcode = mmc::kWrite10;
  busy.times = 2;
  busy.key = 2, busy.asc = 0x04, busy.ascq = 0x08;
  drive->AddFault(busy);
  FaultRule writeError;
  writeError.opcode = mmc::kWrite10;
  writeError.firstLba = 20;
  writeError.lastLba = 29;
  writeError.times = -1;
  writeError.key = 3, writeError.asc = 0x0C;
  drive->AddFault(writeError);
  drive->ClearLog();

  EXPECT_TRUE(Write10(*drive, 0, 10, UserData(0, 10, 1)).Is(2, 0x04, 0x08));
  EXPECT_TRUE(Write10(*drive, 0, 10, UserData(0, 10, 1)).Is(2, 0x04, 0x08));
  EXPECT_TRUE(Write10(*drive, 0, 10, UserData(0, 10, 1)).ok());
  EXPECT_TRUE(Write10(*drive, 10, 10, UserData(10, 10, 1)).ok());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Write10(*drive, 20, 16, UserData(20, 16, 1)).Is(3, 0x0C));
  EXPECT_EQ(Nwa(*drive), 20u);  // refused writes wrote nothing

  FaultRule readError;
  readError.opcode = mmc::kRead10;
  readError.firstLba = 5;
  readError.lastLba = 5;
  readError.key = 3, readError.asc = 0x11;
  drive->AddFault(readError);
  EXPECT_TRUE(Read10(*drive, 6, 4).ok());
  EXPECT_TRUE(Read10(*drive, 0, 8).Is(3, 0x11));
  EXPECT_TRUE(Read10(*drive, 0, 8).ok());

  FaultRule notReady;
  notReady.anyOpcode = true;
  notReady.key = 2, notReady.asc = 0x3A;
  drive->AddFault(notReady);
  EXPECT_TRUE(TestUnitReady(*drive).Is(2, 0x3A));
  EXPECT_TRUE(TestUnitReady(*drive).ok());

  const auto log = drive->CommandLog();
  ASSERT_EQ(log.size(), 13u);  // 7 writes, 1 track information, 3 reads, 2 unit-ready polls
  EXPECT_TRUE(log[0].Is(mmc::kWrite10));
  EXPECT_EQ(log[0].key, 2);
  EXPECT_EQ(log[0].ascq, 0x08);
  EXPECT_EQ(log[2].status, 0);
  EXPECT_EQ(kestrune::get_be32(&log[3].cdb[2]), 10u);
  EXPECT_TRUE(log.back().Is(mmc::kTestUnitReady));
  drive->ClearFaults();
  EXPECT_TRUE(Write10(*drive, 20, 16, UserData(20, 16, 1)).ok());
}

TEST(SoftWrite, CommandLogKeepsTheMostRecentCommands) {
  auto drive = Recorder(MediumKind::DvdR);
  const size_t total = kCommandLogLimit + 100;
  // INQUIRY with a different allocation length each time, to tell the commands apart.
  const auto lengthOf = [](size_t i) { return uint16_t(36 + i % 60); };
  for (size_t i = 0; i < total; ++i) {
    const uint16_t length = lengthOf(i);
    ASSERT_TRUE(In(*drive, {mmc::kInquiry, 0, 0, uint8_t(length >> 8), uint8_t(length), 0}, length).ok());
  }
  const auto log = drive->CommandLog();
  ASSERT_EQ(log.size(), kCommandLogLimit);
  // The oldest hundred went; the rest keep their order.
  for (size_t k : {size_t(0), size_t(1), kCommandLogLimit - 1})
    EXPECT_EQ(kestrune::get_be16(&log[k].cdb[3]), lengthOf(k + 100)) << k;
  drive->ClearLog();
  EXPECT_TRUE(drive->CommandLog().empty());
}
