// A software writer's disc file: survives a restart, loads into a reader, and refuses damage.
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "soft_support.h"
#include "test_support.h"

using namespace softtest;
using namespace kestrune::soft;

namespace {

std::vector<uint8_t> UserData(int32_t first, uint32_t count, uint32_t seed) {
  std::vector<uint8_t> v(count * 2048);
  for (uint32_t i = 0; i < count; ++i) Pattern(seed, first + int32_t(i), v.data() + i * 2048, 2048);
  return v;
}

std::unique_ptr<SoftDrive> Open(const std::string& description) {
  std::string error;
  auto drive = MakeSoftDrive(description, error);
  EXPECT_TRUE(drive) << error;
  if (drive) drive->SetBusyPolls(0);
  return drive;
}

void Burn(kestrune::Transport& d, int32_t lba, uint16_t count, uint32_t seed, uint8_t multiSession) {
  ASSERT_TRUE(SetWriteParameters(d, mmc::kWriteTypeTao, 4, mmc::kBlockMode1, multiSession).ok());
  ASSERT_TRUE(Write10(d, lba, count, UserData(lba, count, seed)).ok());
  ASSERT_TRUE(CloseTrackSession(d, 2).ok());
}

void Patch(const std::filesystem::path& file, uint64_t at, uint8_t xorWith) {
  const int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t b = 0;
  ASSERT_EQ(::pread(fd, &b, 1, off_t(at)), 1);
  b ^= xorWith;
  ASSERT_EQ(::pwrite(fd, &b, 1, off_t(at)), 1);
  ::close(fd);
}


}  // namespace

TEST(SoftDiscFile, SurvivesRestartAndLoadsIntoAReader) {
  testsupport::TempDir dir;
  const std::string file = (dir / "disc.tvdisc").string();
  std::vector<uint8_t> firstToc;
  {
    auto drive = Open("writer:cdr:" + file);
    ASSERT_TRUE(drive);
    EXPECT_EQ(CurrentProfile(*drive), mmc::kProfileCdR);
    EXPECT_EQ(DiscInfo(*drive).data[2] & 0x03, 0);
    Burn(*drive, 0, 50, 1, 3);
    firstToc = ReadToc(*drive, mmc::kTocFormatFullToc).data;
  }
  ASSERT_TRUE(IsDiscFile(file));
  {
    auto drive = Open("writer:cdr:" + file);
    ASSERT_TRUE(drive);
    EXPECT_EQ(ReadToc(*drive, mmc::kTocFormatFullToc).data, firstToc);
    EXPECT_EQ(Read10(*drive, 0, 50).data, UserData(0, 50, 1));
    EXPECT_EQ(DiscInfo(*drive).data[2] & 0x03, 1);
    // An open track, neither flushed nor closed, is still there after the drive goes away.
    ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeTao, 4, mmc::kBlockMode1, 0).ok());
    ASSERT_TRUE(Write10(*drive, 11450, 20, UserData(11450, 20, 2)).ok());
  }
  {
    auto drive = Open("writer:cdr:" + file);
    ASSERT_TRUE(drive);
    const Answer open = TrackInfo(*drive, 1, 0xFF);
    EXPECT_EQ(open.data[2], 2);
    EXPECT_EQ(kestrune::get_be32(&open.data[12]), 11470u);
    ASSERT_TRUE(SetWriteParameters(*drive, mmc::kWriteTypeTao, 4, mmc::kBlockMode1, 0).ok());
    ASSERT_TRUE(Write10(*drive, 11470, 10, UserData(11470, 10, 2)).ok());
    ASSERT_TRUE(CloseTrackSession(*drive, 2).ok());
    // A second writer on the same file is refused while this one holds it.
    std::string error;
    EXPECT_FALSE(MakeSoftDrive("writer:cdr:" + file, error));
    EXPECT_EQ(error, "disc file in use: " + file);
  }
  auto reader = Open("reader:" + file);
  ASSERT_TRUE(reader);
  EXPECT_EQ(CurrentProfile(*reader), mmc::kProfileCdRom);
  const Answer sessions = ReadToc(*reader, mmc::kTocFormatSessionInfo);
  EXPECT_EQ(sessions.data[3], 2);
  EXPECT_EQ(kestrune::get_be32(&sessions.data[8]), 11450u);
  EXPECT_EQ(Read10(*reader, 11450, 30).data, UserData(11450, 30, 2));
  EXPECT_EQ(Read10(*reader, 0, 50).data, UserData(0, 50, 1));
  EXPECT_TRUE(Write10(*reader, 11480, 1, UserData(0, 1, 1)).Is(5, 0x30, 0x05));

  // Exported as a plain image, the disc reads the same in another reader.
  const std::string iso = (dir / "export.iso").string();
  std::string error;
  ASSERT_TRUE(reader->WithDisc([&](Disc* d) { return ExportImage(*d, iso, false, error); })) << error;
  EXPECT_FALSE(reader->WithDisc([&](Disc* d) { return ExportImage(*d, iso, false, error); }));  // never overwrites
  auto image = Open("reader:" + iso);
  ASSERT_TRUE(image);
  EXPECT_EQ(Read10(*image, 0, 50).data, UserData(0, 50, 1));
  EXPECT_EQ(Read10(*image, 11450, 30).data, UserData(11450, 30, 2));
}

TEST(SoftDiscFile, DvdDiscFilesKeepTheirKind) {
  testsupport::TempDir dir;
  const std::string file = (dir / "dvd.tvdisc").string();
  {
    auto drive = Open("writer:dvdrw:" + file);
    ASSERT_TRUE(drive);
    ASSERT_TRUE(None(*drive, {mmc::kFormatUnit, 0, 0, 0, 0, 0}).ok());
    ASSERT_TRUE(Write10(*drive, 100, 4, UserData(100, 4, 7)).ok());
    ASSERT_TRUE(SynchronizeCache(*drive).ok());
  }
  auto drive = Open("writer:dvdrw:" + file);
  ASSERT_TRUE(drive);
  EXPECT_EQ(CurrentProfile(*drive), mmc::kProfileDvdRwRestricted);
  EXPECT_EQ(Read10(*drive, 100, 4).data, UserData(100, 4, 7));
  drive.reset();
  std::string error;
  EXPECT_FALSE(MakeSoftDrive("writer:cdr:" + file, error));
  EXPECT_NE(error.find("dvdrwro"), std::string::npos) << error;
  auto reader = Open("reader:dvdrom:" + file);
  ASSERT_TRUE(reader);
  EXPECT_EQ(CurrentProfile(*reader), mmc::kProfileDvdRom);
  EXPECT_FALSE(MakeSoftDrive("reader:cdrom:" + file, error));
}

// Tens of megabytes written in large commands, in and out of address order: the disc file hands
// them to the disk as it goes and still holds every sector after the drive is opened again.
TEST(SoftDiscFile, LongWritesSurviveARestart) {
  testsupport::TempDir dir;
  const std::string file = (dir / "long.tvdisc").string();
  struct Piece {
    int32_t lba;
    uint16_t count;
  };
  // 8 MiB pieces; the last goes back below the first.
  const Piece pieces[] = {{8192, 4096}, {12288, 4096}, {16384, 4096}, {20480, 4096}, {24576, 4096}, {0, 4096}};
  {
    auto drive = Open("writer:dvdrw:" + file);
    ASSERT_TRUE(drive);
    ASSERT_TRUE(None(*drive, {mmc::kFormatUnit, 0, 0, 0, 0, 0}).ok());
    for (const Piece& p : pieces) ASSERT_TRUE(Write10(*drive, p.lba, p.count, UserData(p.lba, p.count, 9)).ok()) << p.lba;
    ASSERT_TRUE(SynchronizeCache(*drive).ok());
  }
  auto drive = Open("writer:dvdrw:" + file);
  ASSERT_TRUE(drive);
  for (const Piece& p : pieces) EXPECT_EQ(Read10(*drive, p.lba, p.count).data, UserData(p.lba, p.count, 9)) << p.lba;
  EXPECT_EQ(Read10(*drive, 4096, 16).data, std::vector<uint8_t>(16 * 2048, 0));  // never written
}

TEST(SoftDiscFile, DamagedFilesGiveClearErrors) {
  testsupport::TempDir dir;
  auto make = [&](const std::string& name) {
    const std::string file = (dir / name).string();
    auto drive = Open("writer:cdrw:" + file);
    EXPECT_TRUE(drive);
    if (drive) Burn(*drive, 0, 10, 1, 3);
    return file;
  };
  const std::string header = make("header.tvdisc");
  Patch(header, 20, 0x01);
  const std::string metadata = make("metadata.tvdisc");
  const std::string cut = make("cut.tvdisc");
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  const std::string notOurs = (dir / "notes.txt").string();
  testsupport::WriteFileBytes(notOurs, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});

  // Damage the current metadata copy: find it through the header (slot offset + slot).
  {
    const int fd = ::open(metadata.c_str(), O_RDONLY);
    uint8_t head[56];
    ASSERT_EQ(::pread(fd, head, sizeof head, 0), 56);
    ::close(fd);
    const uint64_t at = kestrune::get_le64(head + 32) + uint64_t(kestrune::get_le32(head + 40)) * (8u << 20);
    Patch(metadata, at + 6, 0x40);
  }
  struct Case { std::string description, error; };
  const Case cases[] = {
      {"writer:cdrw:" + header, "damaged disc file header: " + header},
      {"writer:cdrw:" + metadata, "damaged disc file metadata: " + metadata},
      {"writer:cdrw:" + cut, "disc file is cut short: " + cut},
      {"reader:" + cut, "disc file is cut short: " + cut},
      {"writer:cdrw:" + notOurs, "not a disc file: " + notOurs},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(MakeSoftDrive(c.description, error)) << c.description;
    EXPECT_EQ(error, c.error);
  }
  // Nothing was changed in the files it refused.
  EXPECT_EQ(testsupport::ReadFileBytes(notOurs), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

TEST(SoftDiscFile, ParserRefusesShortAndSillyInput) {
  std::string error;
  EXPECT_FALSE(ParseDiscFile(nullptr, 0, error));
  std::vector<uint8_t> bytes(64, 0);
  std::memcpy(bytes.data(), kDiscFileMagic, 8);
  EXPECT_FALSE(ParseDiscFile(bytes.data(), bytes.size(), error));
  EXPECT_EQ(error, "damaged disc file header");
}

// The inputs the disc-file fuzz target kept (fuzz_discfile/; the first byte chooses a whole
// file or one metadata copy): every one is either refused with a reason or loads into a drive
// that answers its usual questions about it.
TEST(SoftDiscFile, KeptFuzzInputsLoadOrAreRefused) {
  const auto folder = std::filesystem::path(TORVIK_SOURCE_DIR) / "tests" / "kestrune" / "fuzz_discfile";
  int seen = 0, loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    const auto bytes = testsupport::ReadFileBytes(entry.path());
    if (bytes.empty()) continue;
    ++seen;
    std::string error;
    const bool metadataOnly = bytes[0] & 1;
    auto disc = metadataOnly ? ParseDiscMetadata(bytes.data() + 1, bytes.size() - 1, error)
                             : ParseDiscFile(bytes.data() + 1, bytes.size() - 1, error);
    if (!disc) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    ++loaded;
    std::vector<int32_t> places;
    for (const auto& track : disc->tracks) places.push_back(track.start);
    const MediumKind kind = disc->kind;
    SoftDrive drive(OptionsFor(kind), std::move(disc));
    const Answer toc = ReadToc(drive, mmc::kTocFormatFullToc);
    if (toc.ok()) {
      EXPECT_LE(kestrune::get_be16(toc.data.data()) + 2u, toc.data.size());
    }
    EXPECT_TRUE(In(drive, {mmc::kReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34).ok());
    EXPECT_TRUE(In(drive, {mmc::kReadFormatCapacities, 0, 0, 0, 0, 0, 0, 0x01, 0x04, 0}, 260).ok());
    for (int32_t lba : places) {
      Read10(drive, lba, 2);
      ReadCd(drive, lba, 2, mmc::kReadCdAnyType, mmc::kReadCdAllFields);
    }
  }
  EXPECT_GT(seen, 0);
  EXPECT_GT(loaded, 0);
}
