// The software drive as a reader: built discs and ISO images answered through command blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestrune/sector.h"
#include "soft_support.h"
#include "test_support.h"

using namespace softtest;
using namespace kestrune::soft;
namespace sector = kestrune::sector;

namespace {

// Session 1: a mode 1 data track and an audio track; session 2: a CD-ROM XA track whose
// sectors alternate form 1 and form 2.
std::unique_ptr<Disc> MixedMultiSessionDisc(MediumKind kind = MediumKind::CdRom) {
  DiscLayout layout;
  layout.kind = kind;
  TrackLayout data = MakeTrack(TrackMode::Mode1, 300, PatternStore(BlockFormat::User2048, 300, 1));
  TrackLayout audio = MakeTrack(TrackMode::Audio, 600, PatternStore(BlockFormat::Raw2352, 600, 2));
  audio.isrc = "USXXX0000001";
  TrackLayout xa = MakeTrack(TrackMode::Mode2Mixed, 200, PatternStore(BlockFormat::Mode2_2336, 200, 3));
  layout.sessions = {MakeSession({data, audio}), MakeSession({xa})};
  return BuildDisc(layout);
}

std::unique_ptr<SoftDrive> Reader(std::unique_ptr<Disc> disc) {
  return std::make_unique<SoftDrive>(OptionsFor(MediumKind::CdRom), std::move(disc));
}

}  // namespace

TEST(SoftRead, FullTocOfMultiSessionMixedDisc) {
  auto drive = Reader(MixedMultiSessionDisc());
  const Answer toc = ReadToc(*drive, mmc::kTocFormatFullToc);
  ASSERT_TRUE(toc.ok());
  const std::vector<uint8_t> expected = {
      0x00, 0x65, 0x01, 0x02,  // 2 + 9 entries of 11 bytes
      0x01, 0x14, 0x00, 0xA0, 0, 0, 0, 0, 0x01, 0x00, 0x00,
      0x01, 0x10, 0x00, 0xA1, 0, 0, 0, 0, 0x02, 0x00, 0x00,
      0x01, 0x10, 0x00, 0xA2, 0, 0, 0, 0, 0x00, 0x10, 0x00,  // lead-out 1050 = 00:16:00
      0x01, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x02, 0x00,
      0x01, 0x10, 0x00, 0x02, 0, 0, 0, 0, 0x00, 0x08, 0x00,  // 450 = 00:08:00
      0x02, 0x14, 0x00, 0xA0, 0, 0, 0, 0, 0x03, 0x20, 0x00,  // CD-ROM XA session
      0x02, 0x14, 0x00, 0xA1, 0, 0, 0, 0, 0x03, 0x00, 0x00,
      0x02, 0x14, 0x00, 0xA2, 0, 0, 0, 0, 0x02, 0x32, 0x32,  // 12650 = 02:50:50
      0x02, 0x14, 0x00, 0x03, 0, 0, 0, 0, 0x02, 0x30, 0x00,  // 1050 + 11400 = 12450 = 02:48:00
  };
  EXPECT_EQ(std::vector<uint8_t>(toc.data.begin(), toc.data.begin() + expected.size()), expected);

  // The same answer read header first, then whole, as hosts do.
  const Answer head = ReadToc(*drive, mmc::kTocFormatFullToc, false, 0, 4);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(kestrune::get_be16(head.data.data()), 0x65);
}

TEST(SoftRead, TocSessionsAndTrackInformationTile) {
  auto drive = Reader(MixedMultiSessionDisc());
  const Answer toc = ReadToc(*drive, mmc::kTocFormatToc, true);
  ASSERT_TRUE(toc.ok());
  EXPECT_EQ(kestrune::get_be16(toc.data.data()), 2 + 8 * 4);
  EXPECT_EQ(toc.data[2], 1);
  EXPECT_EQ(toc.data[3], 3);
  const uint8_t track2[8] = {0, 0x10, 2, 0, 0, 0, 8, 0};
  EXPECT_EQ(std::memcmp(toc.data.data() + 12, track2, 8), 0);
  const uint8_t leadOut[8] = {0, 0x14, 0xAA, 0, 0, 2, 0x32, 0x32};
  EXPECT_EQ(std::memcmp(toc.data.data() + 28, leadOut, 8), 0);

  const Answer sessions = ReadToc(*drive, mmc::kTocFormatSessionInfo);
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(sessions.data[3], 2);
  EXPECT_EQ(sessions.data[6], 3);
  EXPECT_EQ(kestrune::get_be32(&sessions.data[8]), 12450u);

  struct Case { int track; uint32_t start, size; uint8_t control, dataMode, session; };
  const Case cases[] = {{1, 0, 450, 4, 1, 1}, {2, 450, 600, 0, 1, 1}, {3, 12450, 200, 4, 2, 2}};
  for (const auto& c : cases) {
    const Answer info = TrackInfo(*drive, 1, uint32_t(c.track));
    ASSERT_TRUE(info.ok()) << c.track;
    EXPECT_EQ(info.data[2], c.track);
    EXPECT_EQ(info.data[3], c.session);
    EXPECT_EQ(info.data[5] & 0x0F, c.control);
    EXPECT_EQ(info.data[6] & 0x0F, c.dataMode);
    EXPECT_EQ(kestrune::get_be32(&info.data[8]), c.start);
    EXPECT_EQ(kestrune::get_be32(&info.data[24]), c.size);
  }
  // By address: the pregap of track 2 belongs to track 2; by session: its first track.
  EXPECT_EQ(TrackInfo(*drive, 0, 300).data[2], 2);
  EXPECT_EQ(TrackInfo(*drive, 2, 2).data[2], 3);
  EXPECT_TRUE(TrackInfo(*drive, 1, 4).Is(5, 0x24));

  const Answer disc = DiscInfo(*drive);
  ASSERT_TRUE(disc.ok());
  EXPECT_EQ(disc.data[2] & 0x03, 2);  // complete
  EXPECT_EQ(disc.data[4], 2);
  EXPECT_EQ(disc.data[5], 3);
  EXPECT_EQ(disc.data[6], 3);
}

TEST(SoftRead, RawSectorsVerifyAndUserDataMatches) {
  auto drive = Reader(MixedMultiSessionDisc());
  // Mode 1: READ CD with every field; READ(10) and READ CD user data agree with the store.
  const Answer raw = ReadCd(*drive, 10, 16, mmc::kReadCdAnyType, mmc::kReadCdAllFields);
  ASSERT_TRUE(raw.ok());
  const Answer user = Read10(*drive, 10, 16);
  ASSERT_TRUE(user.ok());
  const Answer userCd = ReadCd(*drive, 10, 16, mmc::kReadCdMode1, mmc::kReadCdUserDataOnly, 2048);
  ASSERT_TRUE(userCd.ok());
  EXPECT_EQ(userCd.data, user.data);
  for (int i = 0; i < 16; ++i) {
    const uint8_t* s = raw.data.data() + i * 2352;
    EXPECT_EQ(sector::Identify(s), sector::Kind::Mode1);
    EXPECT_EQ(sector::HeaderAddress(s), 10 + i);
    EXPECT_TRUE(sector::VerifyEdc(s));
    EXPECT_TRUE(sector::VerifyEcc(s));
    uint8_t expected[2048];
    Pattern(1, 10 + i, expected, sizeof expected);
    EXPECT_EQ(std::memcmp(s + 16, expected, 2048), 0);
    EXPECT_EQ(std::memcmp(user.data.data() + i * 2048, expected, 2048), 0);
  }

  // Audio: as stored through CD-DA; READ(10) refuses it; a data type refuses it.
  const Answer audio = ReadCd(*drive, 460, 2, mmc::kReadCdCdda, mmc::kReadCdUserDataOnly);
  ASSERT_TRUE(audio.ok());
  uint8_t expected[2352];
  Pattern(2, 10, expected, sizeof expected);
  EXPECT_EQ(std::memcmp(audio.data.data(), expected, 2352), 0);
  EXPECT_TRUE(Read10(*drive, 460, 1).Is(5, 0x64));
  EXPECT_TRUE(ReadCd(*drive, 460, 1, mmc::kReadCdMode1, mmc::kReadCdAllFields).Is(5, 0x64));
  EXPECT_TRUE(ReadCd(*drive, 10, 1, mmc::kReadCdCdda, mmc::kReadCdAllFields).Is(5, 0x64));
  // The pregap before the audio track is silence.
  const Answer gap = ReadCd(*drive, 300, 1, mmc::kReadCdCdda, mmc::kReadCdAllFields);
  ASSERT_TRUE(gap.ok());
  EXPECT_EQ(gap.data, std::vector<uint8_t>(2352, 0));

  // CD-ROM XA: form 1 and form 2 sectors with their subheaders and EDC.
  const Answer xa = ReadCd(*drive, 12450, 4, mmc::kReadCdAnyType, mmc::kReadCdAllFields);
  ASSERT_TRUE(xa.ok());
  for (int i = 0; i < 4; ++i) {
    const uint8_t* s = xa.data.data() + i * 2352;
    EXPECT_EQ(sector::Identify(s), i % 2 ? sector::Kind::Mode2Form2 : sector::Kind::Mode2Form1);
    EXPECT_EQ(sector::HeaderAddress(s), 12450 + i);
    EXPECT_TRUE(sector::VerifyEdc(s));
    if (i % 2 == 0) {
      EXPECT_TRUE(sector::VerifyEcc(s));
    }
  }
  const Answer form1 = Read10(*drive, 12450, 1);
  ASSERT_TRUE(form1.ok());
  EXPECT_EQ(std::memcmp(form1.data.data(), xa.data.data() + 24, 2048), 0);
  EXPECT_TRUE(Read10(*drive, 12451, 1).Is(5, 0x64));
  EXPECT_TRUE(ReadCd(*drive, 12450, 1, mmc::kReadCdMode2Form2, mmc::kReadCdAllFields).Is(5, 0x64));
  const Answer form2 = ReadCd(*drive, 12451, 1, mmc::kReadCdMode2Form2, mmc::kReadCdUserDataOnly, 2328);
  ASSERT_TRUE(form2.ok());
  EXPECT_EQ(std::memcmp(form2.data.data(), xa.data.data() + 2352 + 24, 2328), 0);

  // Between the sessions and past the end there is nothing to read.
  EXPECT_TRUE(Read10(*drive, 5000, 1).Is(5, 0x21));
  EXPECT_TRUE(Read10(*drive, 12650, 1).Is(5, 0x21));
  EXPECT_TRUE(ReadCd(*drive, 12649, 2, 0, mmc::kReadCdAllFields).Is(5, 0x21));
}

TEST(SoftRead, CdTextPacksCarryTheirCrc) {
  DiscLayout layout;
  const TrackLayout audio = MakeTrack(TrackMode::Audio, 100);
  layout.sessions = {MakeSession({audio, audio})};
  layout.cdText = {Text("Album", "Band"), Text("First song", "Band"), Text("Second", "Other")};
  auto drive = Reader(BuildDisc(layout));
  const Answer text = ReadToc(*drive, mmc::kTocFormatCdText);
  ASSERT_TRUE(text.ok());
  const size_t length = kestrune::get_be16(text.data.data()) - 2;
  ASSERT_EQ(length % 18, 0u);
  ASSERT_GT(length, 0u);
  std::string titles;
  for (size_t at = 4; at < 4 + length; at += 18) {
    const uint8_t* pack = text.data.data() + at;
    EXPECT_EQ(CdTextCrc(pack), kestrune::get_be16(pack + 16));
    if (pack[0] == 0x80) titles.append(reinterpret_cast<const char*>(pack + 4), 12);
  }
  EXPECT_EQ(std::string(titles.c_str()), "Album");
  EXPECT_NE(titles.find("First song"), std::string::npos);
  EXPECT_NE(titles.find("Second"), std::string::npos);
}

TEST(SoftRead, UnitStateInquiryAndConfiguration) {
  auto drive = Reader(MixedMultiSessionDisc());
  const Answer inquiry = In(*drive, {mmc::kInquiry, 0, 0, 0, 96, 0}, 96);
  ASSERT_TRUE(inquiry.ok());
  EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 36), "TORVIK  SOFT CD-ROM     1.0 ");
  EXPECT_TRUE(TestUnitReady(*drive).ok());

  const Answer config = In(*drive, {mmc::kGetConfiguration, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}, 4096);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(kestrune::get_be16(&config.data[6]), mmc::kProfileCdRom);
  EXPECT_EQ(kestrune::get_be16(&config.data[8]), 0x0000);  // the profile list comes first

  // Open the tray: no medium; the lock keeps it shut.
  EXPECT_TRUE(None(*drive, {mmc::kPreventAllowMediumRemoval, 0, 0, 0, 1, 0}).ok());
  EXPECT_TRUE(None(*drive, {mmc::kStartStopUnit, 0, 0, 0, 0x02, 0}).Is(5, 0x53, 0x02));
  EXPECT_TRUE(None(*drive, {mmc::kPreventAllowMediumRemoval, 0, 0, 0, 0, 0}).ok());
  EXPECT_TRUE(None(*drive, {mmc::kStartStopUnit, 0, 0, 0, 0x02, 0}).ok());
  EXPECT_TRUE(TestUnitReady(*drive).Is(2, 0x3A));
  EXPECT_TRUE(Read10(*drive, 0, 1).Is(2, 0x3A));
  const Answer closedConfig = In(*drive, {mmc::kGetConfiguration, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}, 4096);
  EXPECT_EQ(kestrune::get_be16(&closedConfig.data[6]), 0);
  EXPECT_TRUE(None(*drive, {mmc::kStartStopUnit, 0, 0, 0, 0x03, 0}).ok());
  // The disc is back: the drive says so once (6/28/00), then it is ready.
  EXPECT_TRUE(TestUnitReady(*drive).Is(6, 0x28));
  EXPECT_TRUE(TestUnitReady(*drive).ok());

  // REQUEST SENSE gives the last failure; unknown opcodes are refused.
  EXPECT_TRUE(None(*drive, {0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Is(5, 0x20));
  const Answer sense = In(*drive, {mmc::kRequestSense, 0, 0, 0, 18, 0}, 18);
  EXPECT_EQ(sense.data[2] & 0x0F, 5);
  EXPECT_EQ(sense.data[12], 0x20);
}

TEST(SoftRead, IsoImagesThroughTheFactory) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "content");
  std::vector<uint8_t> file(300000);
  Pattern(4, 0, file.data(), file.size());
  testsupport::WriteFileBytes(dir / "content" / "data.bin", file);
  const auto iso = dir / "disc.iso";
  const auto made = testsupport::Run("genisoimage -quiet -J -R -V TESTDISC -o " + testsupport::ShellQuote(iso.string()) +
                                     " " + testsupport::ShellQuote((dir / "content").string()));
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const auto bytes = testsupport::ReadFileBytes(iso);
  const uint32_t sectors = uint32_t(bytes.size() / 2048);

  std::string error;
  auto drive = MakeSoftDrive("reader:" + iso.string(), error);
  ASSERT_TRUE(drive) << error;
  const Answer capacity = In(*drive, {mmc::kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  ASSERT_TRUE(capacity.ok());
  EXPECT_EQ(kestrune::get_be32(capacity.data.data()), sectors - 1);
  EXPECT_EQ(kestrune::get_be32(&capacity.data[4]), 2048u);
  EXPECT_EQ(drive->WithDisc([](Disc* d) { return d->kind; }), MediumKind::CdRom);
  for (uint32_t lba = 0; lba < sectors; lba += 32) {
    const uint16_t n = uint16_t(std::min<uint32_t>(32, sectors - lba));
    const Answer a = Read10(*drive, int32_t(lba), n);
    ASSERT_TRUE(a.ok()) << lba;
    ASSERT_EQ(std::memcmp(a.data.data(), bytes.data() + size_t(lba) * 2048, size_t(n) * 2048), 0) << lba;
  }
  // The primary volume descriptor, raw, as a CD drive gives it.
  const Answer pvd = ReadCd(*drive, 16, 1, mmc::kReadCdMode1, mmc::kReadCdAllFields);
  ASSERT_TRUE(pvd.ok());
  EXPECT_TRUE(sector::VerifyEcc(pvd.data.data()));
  EXPECT_EQ(std::string(pvd.data.begin() + 17, pvd.data.begin() + 22), "CD001");

  auto dvd = MakeSoftDrive("reader:dvdrom:" + iso.string(), error);
  ASSERT_TRUE(dvd) << error;
  const Answer dvdConfig = In(*dvd, {mmc::kGetConfiguration, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}, 4096);
  EXPECT_EQ(kestrune::get_be16(&dvdConfig.data[6]), mmc::kProfileDvdRom);
  EXPECT_TRUE(ReadCd(*dvd, 16, 1, 0, mmc::kReadCdAllFields).Is(5, 0x30));

  // A large image loads as a DVD-ROM (a sparse file, nothing stored).
  const auto big = dir / "big.iso";
  { std::ofstream(big, std::ios::binary).put('\0'); }
  std::filesystem::resize_file(big, uint64_t(kLargestCdImage + 1) * 2048);
  auto large = MakeSoftDrive("reader:" + big.string(), error);
  ASSERT_TRUE(large) << error;
  EXPECT_EQ(large->WithDisc([](Disc* d) { return d->kind; }), MediumKind::DvdRom);
}

TEST(SoftRead, FactoryRefusesBadSpecifications) {
  testsupport::TempDir dir;
  const auto tiny = dir / "tiny.iso";
  testsupport::WriteFileBytes(tiny, std::vector<uint8_t>(100, 1));
  struct Case { std::string description, error; };
  const Case cases[] = {
      {"reader:" + (dir / "missing.iso").string(), "not an image file: " + (dir / "missing.iso").string()},
      {"reader:" + dir.path().string(), "not an image file: " + dir.path().string()},
      {"reader:" + tiny.string(), "not an image file: " + tiny.string()},
      {"writer:floppy:" + (dir / "x").string(), ""},
      {"writer:cdr:", ""},
      {"burner:cdr:x", ""},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(MakeSoftDrive(c.description, error)) << c.description;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(error.empty()) << c.description;
  }
  auto image = MakeImageDrive();
  EXPECT_TRUE(TestUnitReady(*image).Is(2, 0x3A));
  std::string error;
  EXPECT_FALSE(image->LoadImage((dir / "missing.iso").string(), error));
  EXPECT_EQ(error, "not an image file: " + (dir / "missing.iso").string());
}
