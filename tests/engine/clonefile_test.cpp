// The clone image file: its bytes as GeneFile writes them, continuation parts, the failures
// GeneFile answers, unreadable sectors, and the image read back as a disc source.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrune/bytes.h"
#include "kestrune/cloneimage.h"
#include "kestrune/mmc.h"
#include "kestrune/softdisc.h"
#include "pellucor/datasource_clonefile.h"
#include "engine_discs.h"
#include "test_support.h"

namespace mmc = kestrune::mmc;
namespace tvl = kestrune::clone;
using enginetest::Drive;
using enginetest::MakeReader;
using kestrune::soft::FaultRule;

namespace {

struct TrackOnDisc {
  int number;
  long start;
  long size;
  bool data;
};

std::vector<TrackOnDisc> TracksOf(CDevCmdROM& drive) {
  SessionInfo sessions;
  EXPECT_EQ(drive.GetSessionInfo(sessions), 0u);
  std::vector<TrackOnDisc> tracks;
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    for (int t = sessions[s].GetFirstTrackNo(); t <= sessions[s].GetLastTrackNo(); ++t) {
      TRACK_INFO info;
      EXPECT_EQ(drive.ReadTrackInfoEx(info, 1, static_cast<unsigned long>(t)), 0u);
      tracks.push_back({t, static_cast<long>(kestrune::get_be32(info.data + 8)),
                        static_cast<long>(kestrune::get_be32(info.data + 24)), sessions[s].GetTrackData(t)->is_data_track()});
    }
  }
  return tracks;
}

std::vector<uint8_t> ReadSector(CDevCmdROM& drive, long lba, bool cd, bool data) {
  std::vector<uint8_t> sector(cd ? mmc::kRawSectorSize : mmc::kUserDataSize);
  unsigned long rc = !cd   ? drive.ReadCD_10(sector.data(), sector.size(), 1, lba)
                     : data ? drive.ReadCD_All(sector.data(), sector.size(), 1, lba)
                            : drive.ReadCD_AudioTrack(sector.data(), sector.size(), 1, lba);
  EXPECT_EQ(rc, 0u) << lba;
  return sector;
}

// The whole stream of an image: the base file and its parts in order.
std::vector<uint8_t> Stream(const std::string& image, int parts) {
  std::vector<uint8_t> all;
  for (int p = 0; p <= parts; ++p) {
    const auto bytes = testsupport::ReadFileBytes(tvl::PartPath(image, p));
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return all;
}

// Every track of the image read back through the clone source equals the drive's sectors.
void ExpectImageReadsLikeTheDisc(const std::string& image, CDevCmdROM& drive, bool cd) {
  DataSource_CloneFile source(image);
  ASSERT_TRUE(source.GetFileInfo());
  SessionInfo sessions;
  drive.GetSessionInfo(sessions);
  ASSERT_EQ(source.GetSessionNum(), sessions.GetSessionNum());
  const int size = cd ? mmc::kRawSectorSize : mmc::kUserDataSize;
  std::vector<uint8_t> sector(size);
  for (const auto& track : TracksOf(drive)) {
    SessionInfo s;
    source.GetSessionInfo(s);
    int session = 0;
    for (int i = 0; i < s.GetSessionNum(); ++i)
      if (s[i].GetTrackData(track.number) != nullptr) session = i + 1;
    ASSERT_TRUE(source.OpenSession(session)) << track.number;
    ASSERT_TRUE(source.OpenTrack(track.number)) << track.number;
    EXPECT_EQ(source.GetTrackLength(), track.size);
    EXPECT_EQ(source.GetTrackStartAdd(), static_cast<unsigned long>(track.start));
    EXPECT_EQ(source.GetTrackMode(), track.data ? 4 : 0);
    for (long k = 0; k < track.size; ++k) {
      ASSERT_EQ(source.GetSectorData(sector.data(), size), 0) << track.number << "/" << k;
      ASSERT_EQ(sector, ReadSector(drive, track.start + k, cd, track.data)) << "track " << track.number << " sector " << k;
    }
    source.CloseTrack();
    source.CloseSession();
  }
}

class CloneFile : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  testsupport::TempDir dir_;
};

}  // namespace

TEST_F(CloneFile, ByteLayoutOfAMultiSessionCdImage) {
  Drive reader = MakeReader(enginetest::MixedModeMultiSession());
  const std::string image = Path("Temp.tvl");
  DataSource_CloneFile clone(image);
  ASSERT_EQ(clone.GeneFile(reader.cmd.get(), 2352), 0u);
  const auto tracks = TracksOf(*reader.cmd);
  ASSERT_EQ(tracks.size(), 4u);
  long totalSectors = 0;
  for (const auto& t : tracks) totalSectors += t.size;
  EXPECT_EQ(clone.GeneFile_GetPos(), tracks.back().start + tracks.back().size);

  const auto bytes = testsupport::ReadFileBytes(image);
  ASSERT_EQ(bytes.size(), 32768u + static_cast<size_t>(totalSectors) * 2352u);
  EXPECT_EQ(bytes[0], reader.cmd->GetDiscType());
  EXPECT_EQ(bytes[1], 0);  // no parts
  EXPECT_TRUE(std::all_of(bytes.begin() + 2, bytes.begin() + 256, [](uint8_t b) { return b == 0; }));
  std::vector<uint8_t> toc(2048);
  ASSERT_EQ(reader.cmd->ReadToc(toc.data(), toc.size(), mmc::kTocFormatFullToc, 0), 0u);
  EXPECT_TRUE(std::equal(toc.begin(), toc.begin() + 1840, bytes.begin() + 256));
  EXPECT_TRUE(std::all_of(bytes.begin() + 2096, bytes.begin() + 4353, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(bytes[4353], 2);
  EXPECT_EQ(bytes[4354], 1);
  EXPECT_EQ(bytes[4355], 2);
  const uint8_t session1[4] = {1, 3, 1, 3}, session2[4] = {2, 1, 4, 4};
  EXPECT_EQ(std::memcmp(bytes.data() + 4417, session1, 4), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 4417 + 64, session2, 4), 0);
  EXPECT_TRUE(std::all_of(bytes.begin() + 4417 + 128, bytes.begin() + 6465, [](uint8_t b) { return b == 0; }));
  uint64_t offset = 32768;
  for (size_t k = 0; k < tracks.size(); ++k) {
    const uint8_t* entry = bytes.data() + 6465 + 64 * k;
    EXPECT_EQ(entry[0], tracks[k].number);
    EXPECT_EQ(kestrune::get_le64(entry + 1), offset);
    offset += static_cast<uint64_t>(tracks[k].size) * 2352;
    EXPECT_EQ(kestrune::get_le64(entry + 9), offset);
    EXPECT_EQ(kestrune::get_le32(entry + 17), 2352u);
    EXPECT_TRUE(std::all_of(entry + 21, entry + 64, [](uint8_t b) { return b == 0; }));
  }
  EXPECT_TRUE(std::all_of(bytes.begin() + 6465 + 64 * 4, bytes.begin() + 32768, [](uint8_t b) { return b == 0; }));
  // The sectors, track after track, as the drive gives them.
  size_t at = 32768;
  for (const auto& t : tracks) {
    for (long k = 0; k < t.size; ++k, at += 2352) {
      const auto sector = ReadSector(*reader.cmd, t.start + k, true, t.data);
      ASSERT_TRUE(std::equal(sector.begin(), sector.end(), bytes.begin() + at)) << t.number << "/" << k;
    }
  }
  ExpectImageReadsLikeTheDisc(image, *reader.cmd, true);
}

TEST_F(CloneFile, ContinuationPartsWhenTheFileWouldPassTheLimit) {
  // 32 DVD sectors to a chunk; the limit keeps three chunks (plus the header) in each file.
  Drive reader = MakeReader(enginetest::DvdRom(500));
  const std::string image = Path("Temp.tvl");
  const uint64_t limit = 32768 + 3 * 32 * 2048;
  testsupport::WriteFileBytes(tvl::PartPath(image, 2), {1, 2, 3});  // left from another image
  DataSource_CloneFile clone(image);
  clone.SetPartSizeLimit(limit);
  ASSERT_EQ(clone.GeneFile(reader.cmd.get(), 2048), 0u);
  // 15 chunks of 32, then 20 single sectors: base 96 sectors, parts 1-3 three chunks each,
  // part 4 three chunks and 16 singles (filled to the limit), part 5 the last 4.
  const std::vector<uint64_t> sizes = {32768 + 96 * 2048, 96 * 2048, 96 * 2048, 96 * 2048, (96 + 16) * 2048, 4 * 2048};
  for (size_t p = 0; p < sizes.size(); ++p) {
    EXPECT_EQ(std::filesystem::file_size(tvl::PartPath(image, static_cast<int>(p))), sizes[p]) << p;
  }
  EXPECT_FALSE(std::filesystem::exists(tvl::PartPath(image, 6)));
  EXPECT_EQ(testsupport::ReadFileBytes(image)[1], 5);
  const auto stream = Stream(image, 5);
  ASSERT_EQ(stream.size(), 32768u + 500u * 2048u);
  for (long k = 0; k < 500; ++k) {
    const auto sector = ReadSector(*reader.cmd, k, false, true);
    ASSERT_TRUE(std::equal(sector.begin(), sector.end(), stream.begin() + 32768 + k * 2048)) << k;
  }
  ExpectImageReadsLikeTheDisc(image, *reader.cmd, false);
}

TEST_F(CloneFile, TrackStartingInAPartIsReadFromItsOwnFirstSector) {
  Drive reader = MakeReader(enginetest::MixedModeMultiSession());
  const std::string image = Path("multi.tvl");
  DataSource_CloneFile clone(image);
  clone.SetPartSizeLimit(32768 + 5 * 16 * 2352);  // about 80 sectors a file
  ASSERT_EQ(clone.GeneFile(reader.cmd.get(), 2352), 0u);
  EXPECT_GE(clone.GetPartCount(), 5);
  ExpectImageReadsLikeTheDisc(image, *reader.cmd, true);
}

TEST_F(CloneFile, CdRomXaTracksKnowTheirForm) {
  Drive reader = MakeReader(enginetest::CdRomXa());
  const std::string image = Path("xa.tvl");
  DataSource_CloneFile clone(image);
  ASSERT_EQ(clone.GeneFile(reader.cmd.get(), 2352), 0u);
  DataSource_CloneFile source(image);
  EXPECT_EQ(source.GetDiscType(), CD_ROMXA);
  ASSERT_TRUE(source.OpenSession(1));
  ASSERT_TRUE(source.OpenTrack(1));
  EXPECT_EQ(source.GetTrackModeForm(), MODE2_FORM1);
  // 2048-byte sectors of a stored raw mode 2 track: the bytes from offset 24.
  std::vector<uint8_t> user(2048);
  const auto tracks = TracksOf(*reader.cmd);
  for (long k = 0; k < 3; ++k) {
    ASSERT_EQ(source.GetSectorData(user.data(), 2048), 0);
    const auto raw = ReadSector(*reader.cmd, tracks[0].start + k, true, true);
    EXPECT_TRUE(std::equal(user.begin(), user.end(), raw.begin() + 24)) << k;
  }
  EXPECT_EQ(source.GetCurrBurnFile(), "Current sector : " + std::to_string(tracks[0].start + 3));
  ExpectImageReadsLikeTheDisc(image, *reader.cmd, true);
}

TEST_F(CloneFile, GeneFileFailuresAnswerTheirNumbers) {
  Drive reader = MakeReader(enginetest::DvdRom(100));
  {
    DataSource_CloneFile clone(Path("a.tvl"));
    EXPECT_EQ(clone.GeneFile(nullptr, 2048), 1u);
  }
  {
    DataSource_CloneFile clone("");
    EXPECT_EQ(clone.GeneFile(reader.cmd.get(), 2048), 3u);
  }
  {
    DataSource_CloneFile clone(Path("no/such/folder/a.tvl"));
    EXPECT_EQ(clone.GeneFile(reader.cmd.get(), 2048), 4u);
  }
  {
    DataSource_CloneFile clone(Path("b.tvl"));
    EXPECT_EQ(clone.GeneFile(reader.cmd.get(), 2352), DataSource_CloneFile::kGeneBadSectorSize);
  }
  reader.soft->RemoveDisc();
  {
    DataSource_CloneFile clone(Path("c.tvl"));
    EXPECT_EQ(clone.GeneFile(reader.cmd.get(), 2048), 2u);
  }
}

TEST_F(CloneFile, UnreadableSectorsAreCountedAndLocated) {
  Drive reader = MakeReader(enginetest::MixedModeMultiSession());
  const auto tracks = TracksOf(*reader.cmd);
  FaultRule bad;
  bad.opcode = mmc::kReadCd;
  bad.firstLba = tracks[0].start + 20;
  bad.lastLba = tracks[0].start + 22;
  bad.times = -1;
  bad.key = mmc::kSenseMediumError;
  bad.asc = mmc::kAscUnrecoveredReadError;
  reader.soft->AddFault(bad);
  const std::string image = Path("bad.tvl");
  DataSource_CloneFile clone(image);
  ASSERT_EQ(clone.GeneFile(reader.cmd.get(), 2352), 0u);  // the image is still made
  EXPECT_EQ(clone.GeneFile_GetUnreadable(), 3u);
  const auto ranges = clone.GeneFile_GetUnreadableRanges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].first, tracks[0].start + 20);
  EXPECT_EQ(ranges[0].count, 3);
  reader.soft->ClearFaults();
  const auto bytes = testsupport::ReadFileBytes(image);
  for (long k = 16; k < 26; ++k) {
    const uint8_t* stored = bytes.data() + 32768 + k * 2352;
    const bool unreadable = k >= 20 && k <= 22;
    if (unreadable) {
      EXPECT_TRUE(std::all_of(stored, stored + 2352, [](uint8_t b) { return b == 0; })) << k;
    } else {
      const auto sector = ReadSector(*reader.cmd, tracks[0].start + k, true, true);
      EXPECT_TRUE(std::equal(sector.begin(), sector.end(), stored)) << k;  // the rest of the chunk is kept
    }
  }
}

TEST_F(CloneFile, ShortOrMissingFileHasNoSessions) {
  const std::string shortFile = Path("short.tvl");
  testsupport::WriteFileBytes(shortFile, std::vector<uint8_t>(32767, 1));
  for (const std::string& path : {shortFile, Path("missing.tvl"), std::string()}) {
    DataSource_CloneFile source(path);
    EXPECT_FALSE(source.GetFileInfo()) << path;
    EXPECT_EQ(source.GetDiscType(), CD_UNKNOWN);
    EXPECT_EQ(source.GetSessionNum(), 0);
    EXPECT_FALSE(source.OpenSession(1));
    EXPECT_EQ(source.GetFirstTrackNo(1), 0);
    EXPECT_EQ(source.GetLastTrackNo(1), 0);
  }
  EXPECT_EQ(std::filesystem::file_size(shortFile), 32767u);  // a reader never changes the file
}

TEST_F(CloneFile, ImageCutShortDeliversZerosAndSaysSo) {
  Drive reader = MakeReader(enginetest::DvdRom(64));
  const std::string image = Path("cut.tvl");
  {
    DataSource_CloneFile clone(image);
    ASSERT_EQ(clone.GeneFile(reader.cmd.get(), 2048), 0u);
  }
  std::filesystem::resize_file(image, 32768 + 60 * 2048);
  DataSource_CloneFile source(image);
  ASSERT_TRUE(source.OpenSession(1));
  ASSERT_TRUE(source.OpenTrack(1));
  EXPECT_EQ(source.GetTrackLength(), 64);
  std::vector<uint8_t> sector(2048);
  for (int k = 0; k < 60; ++k) ASSERT_EQ(source.GetSectorData(sector.data(), 2048), 0);
  EXPECT_NE(source.GetSectorData(sector.data(), 2048), 0);
  EXPECT_EQ(sector, std::vector<uint8_t>(2048, 0));
}

// Damaged or hostile track tables: the clone source sees no disc, and a reading drive refuses
// the image with the reason, instead of reading past its track list or summing sector counts
// into 32 bits.
TEST_F(CloneFile, TablesThatDescribeNoDiscAreRefused) {
  Drive reader = MakeReader(enginetest::MixedModeMultiSession());
  const std::string image = Path("good.tvl");
  {
    DataSource_CloneFile clone(image);
    ASSERT_EQ(clone.GeneFile(reader.cmd.get(), 2352), 0u);
  }
  const auto good = testsupport::ReadFileBytes(image);
  constexpr size_t kToc = 256 + 4, kDescriptor = 11, kTable = 6465, kEntry = 64;
  const size_t descriptors = (kestrune::get_be16(good.data() + 256) - 2) / kDescriptor;
  // Track numbers shifted by one in the TOC and the table: the disc begins with track 2.
  auto firstTrackTwo = [&](std::vector<uint8_t>& bytes) {
    for (size_t d = 0; d < descriptors; ++d) {
      uint8_t* descriptor = bytes.data() + kToc + d * kDescriptor;
      const uint8_t point = descriptor[3];
      if (point >= 1 && point <= 99) descriptor[3] = point + 1;
      if (point == 0xA0 || point == 0xA1) descriptor[8] += 1;
    }
    for (size_t k = 0; bytes[kTable + k * kEntry] != 0; ++k) bytes[kTable + k * kEntry] += 1;
  };
  auto hugeTrack = [&](std::vector<uint8_t>& bytes) {
    kestrune::set_le64(bytes.data() + kTable + kEntry + 9, uint64_t(1) << 50);
  };
  auto sectorsSummedPastADisc = [&](std::vector<uint8_t>& bytes) {
    // Each track alone just within a disc, together far beyond it.
    for (size_t k = 0; k < 4; ++k)
      kestrune::set_le64(bytes.data() + kTable + k * kEntry + 9,
                         kestrune::get_le64(bytes.data() + kTable + k * kEntry + 1) + (tvl::kMaxSectors - 1) * 2352);
  };
  auto entryMissing = [&](std::vector<uint8_t>& bytes) { std::memset(bytes.data() + kTable + 2 * kEntry, 0, kEntry); };
  auto startBeforeTheData = [&](std::vector<uint8_t>& bytes) { kestrune::set_le64(bytes.data() + kTable + 1, 100); };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"first track 2", firstTrackTwo, "numbered from 1"},
      {"a track of 2^50 bytes", hugeTrack, "more sectors than a disc holds"},
      {"sectors summed past a disc", sectorsSummedPastADisc, "more sectors than a disc holds"},
      {"an entry missing", entryMissing, "track 3 is not stored"},
      {"data inside the header", startBeforeTheData, "outside the sector data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    c.damage(bytes);
    const std::string damaged = Path("damaged.tvl");
    testsupport::WriteFileBytes(damaged, bytes);
    DataSource_CloneFile source(damaged);
    EXPECT_FALSE(source.GetFileInfo());
    EXPECT_EQ(source.GetSessionNum(), 0);
    EXPECT_FALSE(source.OpenSession(1));
    std::string error;
    EXPECT_EQ(kestrune::soft::DiscFromCloneImage(damaged, error), nullptr);
    EXPECT_NE(error.find(damaged), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::string error;
  EXPECT_NE(kestrune::soft::DiscFromCloneImage(image, error), nullptr) << error;
}

namespace {

// A drive that tells a hook of every READ(10) before the software drive answers it.
class WatchedTransport : public kestrune::Transport {
 public:
  WatchedTransport(std::unique_ptr<kestrune::Transport> inner, std::function<void(long lba)> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  kestrune::CommandResult execute(std::span<const uint8_t> cdb, kestrune::Direction direction,
                                  std::span<uint8_t> buffer, std::chrono::milliseconds timeout) override {
    if (!cdb.empty() && cdb[0] == kestrune::mmc::kRead10) hook_(long(kestrune::get_be32(&cdb[2])));
    return inner_->execute(cdb, direction, buffer, timeout);
  }
  std::string name() const override { return inner_->name(); }

 private:
  std::unique_ptr<kestrune::Transport> inner_;
  std::function<void(long)> hook_;
};

}  // namespace

// A stopped generation reads no further and leaves neither the image nor its parts behind.
TEST_F(CloneFile, StoppedGenerationStopsReadingAndRemovesTheImage) {
  const std::string image = Path("Temp.tvl");
  DataSource_CloneFile clone(image);
  clone.SetPartSizeLimit(32768 + 3 * 32 * 2048);
  long lastRead = -1;
  auto soft = std::make_unique<kestrune::soft::SoftDrive>(kestrune::soft::OptionsFor(kestrune::soft::MediumKind::DvdRom),
                                                          enginetest::DvdRom(2000));
  CDevCmdROM reader(std::make_unique<WatchedTransport>(std::move(soft),
                                                       [&](long lba) {
                                                         lastRead = lba;
                                                         if (lba >= 640) clone.GeneFile_Stop();
                                                       }),
                    3);
  EXPECT_EQ(clone.GeneFile(&reader, 2048), DataSource_CloneFile::kGeneStopped);
  EXPECT_EQ(lastRead, 640) << "no read after the stop";
  EXPECT_FALSE(std::filesystem::exists(image));
  for (int part = 1; part <= 8; ++part) EXPECT_FALSE(std::filesystem::exists(tvl::PartPath(image, part))) << part;
}
