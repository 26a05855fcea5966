// Projects burned track at once onto software writers and read back through the drive
// commands: a data track equals the image the builder makes, audio tracks equal the decoder's
// output sample for sample.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "audio_fixtures.h"
#include "authoring/compilation_tree.h"
#include "authoring/data_file.h"
#include "authoring/file_manager.h"
#include "authoring/project_file.h"
#include "burn/burn_file.h"
#include "burn/burn_mana.h"
#include "burn_support.h"
#include "engine_discs.h"
#include "shell/core/message_box.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace mmc = kestrune::mmc;
namespace soft = kestrune::soft;
using burntest::BurnOneTrack;
using burntest::Sent;
using testsupport::TempDir;

namespace {

uint32_t RoundTo32(uint32_t sectors) { return (sectors + 31) / 32 * 32; }

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 131 + seed * 17) ^ (i >> 9));
  return v;
}

// A data compilation saved as a project, the way the data page saves it.
struct DataProject {
  TempDir dir;
  fs::path folder = dir / "comp";
  fs::path project = dir / "disc.tvd";
  authoring::MemoryCompilationTree tree;
  CFileManager manager;

  DataProject() {
    fs::create_directories(folder);
    testsupport::WriteFileBytes(folder / "file.ls", {});
    tree.InsertRoot("BurnTest");
    manager.SetCompilationFolder(folder.string());
    const fs::path sources = dir / "sources";
    fs::create_directories(sources / "photos");
    testsupport::WriteFileBytes(sources / "readme.txt", Bytes(1000, 1));
    testsupport::WriteFileBytes(sources / "photos" / "beach.jpg", Bytes(300000, 2));
    testsupport::WriteFileBytes(sources / "photos" / "empty.dat", {});
    testsupport::WriteFileBytes(sources / "big.bin", Bytes(1200000, 3));
    for (const char* name : {"readme.txt", "photos", "big.bin"}) manager.AddPath(tree, tree.Root(), (sources / name).string());
    EXPECT_EQ(manager.SaveProject(folder.string(), project.string(), "BurnTest"), 1);
  }

  // The image the builder gives on its own, zero sectors up to the track's length.
  std::vector<uint8_t> Image(uint32_t& sectors) {
    CDataFile image;
    EXPECT_TRUE(image.Create(project.string(), 1, 1, folder.string())) << image.GetError();
    const uint32_t count = image.GetSectorCount();
    sectors = RoundTo32(count);
    std::vector<uint8_t> bytes(size_t(sectors) * mmc::kUserDataSize, 0);
    for (uint32_t i = 0; i < count; ++i) image.ReadSector(bytes.data() + size_t(i) * mmc::kUserDataSize, mmc::kUserDataSize);
    return bytes;
  }
};

int CountClose(const enginetest::Drive& drive, uint8_t function) {
  int n = 0;
  for (const auto& c : Sent(drive, mmc::kCloseTrackSession))
    if ((c.cdb[2] & 0x07) == function) ++n;
  return n;
}

}  // namespace

class BurnDataProject : public ::testing::TestWithParam<soft::MediumKind> {};

TEST_P(BurnDataProject, TheWrittenTrackEqualsTheImageBuilt) {
  shell::ScriptedMessageBoxes boxes;
  DataProject data;
  uint32_t sectors = 0;
  const auto image = data.Image(sectors);
  enginetest::Drive writer = enginetest::MakeWriter(GetParam());
  BurnMana burn;
  const auto result = BurnOneTrack(burn, [&] {
    return burn.BurnPrepare(data.project.string(), 1, 1, writer.cmd.get(), data.folder.string());
  });
  ASSERT_TRUE(result.prepared);
  ASSERT_EQ(result.begin, 0u);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.progress, 100);
  EXPECT_EQ(burn.GetTotalSectors(), 0);  // end clears it
  EXPECT_EQ(burn.GetSectorSize(), mmc::kUserDataSize);
  EXPECT_TRUE(boxes.Texts().empty());

  ASSERT_EQ(writer.cmd->Eject(false), 0u);
  const auto writes = Sent(writer, mmc::kWrite10);
  ASSERT_FALSE(writes.empty());
  const auto written = burntest::ReadSectors(*writer.cmd, burntest::WriteAddress(writes[0]), sectors, false);
  ASSERT_EQ(written.size(), image.size());
  EXPECT_TRUE(written == image);
}

INSTANTIATE_TEST_SUITE_P(Media, BurnDataProject,
                         ::testing::Values(soft::MediumKind::CdR, soft::MediumKind::DvdR, soft::MediumKind::DvdPlusRw,
                                           soft::MediumKind::DvdRam));

TEST(BurnDataProject, AMeasuredTrackIsBurnedFromItsLayoutAndABurnedOneIsLaidOutAfresh) {
  shell::ScriptedMessageBoxes boxes;
  DataProject data;
  uint32_t sectors = 0;
  const auto image = data.Image(sectors);
  BurnMana burn;
  // Measured as the burn command measures, with the manager's own source.
  BurnFile& source = burn.GetSource();
  source.SetProject(data.project.string(), data.folder.string());
  ASSERT_TRUE(source.OpenSession(1));
  ASSERT_TRUE(source.OpenTrack(1));
  const uint32_t measured = source.GetTrackLength();
  source.CloseTrack();
  source.CloseSession();
  EXPECT_EQ(measured, sectors);
  // A source file grows after the measuring: the burned track keeps the measured length (the
  // capacity was checked for it) and the file its laid-out sectors.
  const fs::path big = data.dir / "sources" / "big.bin";
  const auto original = testsupport::ReadFileBytes(big);
  auto grown = original;
  grown.resize(original.size() + 400000, 7);
  testsupport::WriteFileBytes(big, grown);

  enginetest::Drive writer = enginetest::MakeWriter(soft::MediumKind::DvdRam);
  uint32_t total = 0;
  const auto result = BurnOneTrack(burn, [&] {
    const bool prepared = burn.BurnPrepare(data.project.string(), 1, 1, writer.cmd.get(), data.folder.string());
    total = uint32_t(burn.GetTotalSectors());
    return prepared;
  });
  ASSERT_TRUE(result.prepared);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(total, measured);
  ASSERT_EQ(writer.cmd->Eject(false), 0u);
  EXPECT_TRUE(burntest::ReadSectors(*writer.cmd, 0, sectors, false) == image);

  // The next burn lays the image out again and finds the grown file.
  enginetest::Drive second = enginetest::MakeWriter(soft::MediumKind::DvdRam);
  const auto again = BurnOneTrack(burn, [&] {
    const bool prepared = burn.BurnPrepare(data.project.string(), 1, 1, second.cmd.get(), data.folder.string());
    total = uint32_t(burn.GetTotalSectors());
    return prepared;
  });
  ASSERT_TRUE(again.prepared);
  EXPECT_FALSE(again.failed);
  EXPECT_GT(total, measured);
  uint32_t grownSectors = 0;
  const auto grownImage = data.Image(grownSectors);
  EXPECT_EQ(grownSectors, total);
  ASSERT_EQ(second.cmd->Eject(false), 0u);
  EXPECT_TRUE(burntest::ReadSectors(*second.cmd, 0, grownSectors, false) == grownImage);
  EXPECT_TRUE(boxes.Texts().empty());
}

TEST(BurnAudioProject, EachTrackReadsBackAsTheDecoderGivesIt) {
  TempDir dir;
  // 16-bit 44.1 kHz stereo of an odd length, an MP3 made by lame, 24-bit 96 kHz stereo, and
  // 16-bit 22.05 kHz mono.
  std::vector<int16_t> ramp(12345 * 2);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(int((i * 53) % 60000) - 30000);
  const fs::path cd = dir / "cd.wav";
  fixtures::WriteWav16(cd, 44100, 2, ramp);
  const fs::path toneWav = dir / "tone.wav";
  fixtures::WriteAudio(toneWav, fixtures::Tone(44100, 2, 44100 * 2, 440, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const fs::path mp3 = dir / "tone.mp3";
  fixtures::EncodeMp3(toneWav, mp3, "-b 192");
  const fs::path hires = dir / "hires.wav";
  fixtures::WriteAudio(hires, fixtures::Tone(96000, 2, 96000, 1000, 0.4), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  const fs::path mono = dir / "mono.wav";
  fixtures::WriteAudio(mono, fixtures::Tone(22050, 1, 30000, 300, 0.6), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::vector<fs::path> files = {cd, mp3, hires, mono};

  const fs::path project = dir / "audio.tvd";
  CFileManager manager;
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.string());
  ASSERT_TRUE(manager.SaveAudioProject(project.string(), paths));

  shell::ScriptedMessageBoxes boxes;
  enginetest::Drive writer = enginetest::MakeWriter(soft::MediumKind::CdR);
  BurnMana burn;
  for (int track = 1; track <= int(files.size()); ++track) {
    const auto result = BurnOneTrack(burn, [&] {
      return burn.BurnPrepare(project.string(), 1, track, writer.cmd.get(), dir.path().string());
    });
    ASSERT_TRUE(result.prepared) << track;
    ASSERT_EQ(result.begin, 0u) << track;
    EXPECT_FALSE(result.failed) << track;
    EXPECT_EQ(result.progress, 100) << track;
  }
  EXPECT_TRUE(boxes.Texts().empty());
  // Each track closed; the session closed and the disc ejected once, after the last.
  EXPECT_EQ(CountClose(writer, 1), int(files.size()));
  EXPECT_EQ(CountClose(writer, 2), 1);
  int ejects = 0;
  for (const auto& c : Sent(writer, mmc::kStartStopUnit)) ejects += (c.cdb[4] & 0x03) == 0x02;
  EXPECT_EQ(ejects, 1);

  ASSERT_EQ(writer.cmd->Eject(false), 0u);
  for (int track = 1; track <= int(files.size()); ++track) {
    CAuDecode decoder;
    decoder.Init(files[size_t(track - 1)].string());
    const uint32_t length = decoder.GetSectorLength();
    ASSERT_GT(length, 0u) << track;
    const uint32_t sectors = RoundTo32(length);
    const auto expected = fixtures::DecodeAll(decoder, sectors - length);
    ASSERT_EQ(expected.size() * 2, size_t(sectors) * mmc::kRawSectorSize);
    const auto place = burntest::PlaceOf(*writer.cmd, track);
    // The drive counts the next track's pregap into a track's size.
    EXPECT_GE(place.size, sectors) << track;
    if (track == int(files.size())) {
      EXPECT_EQ(place.size, sectors);
    }
    // Written from the next writable address on.
    bool startsThere = false;
    for (const auto& w : Sent(writer, mmc::kWrite10)) startsThere |= burntest::WriteAddress(w) == place.start;
    EXPECT_TRUE(startsThere) << track;
    const auto written = burntest::ReadSectors(*writer.cmd, place.start, sectors, true);
    ASSERT_EQ(written.size(), expected.size() * 2) << track;
    EXPECT_EQ(std::memcmp(written.data(), expected.data(), written.size()), 0) << track;
  }
}
