// Image files made by tools we did not write (genisoimage, sox) and cue sheets written by
// hand, loaded into a software reading drive and read back through the drive commands.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "kestrune/devcmd.h"
#include "kestrune/imagefile.h"
#include "kestrune/sector.h"
#include "kestrune/softdrive.h"
#include "cd_info.h"
#include "test_support.h"

using namespace kestrune;

namespace {

constexpr int kRaw = 2352, kUser = 2048;

void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  return {bytes.begin() + offset, bytes.begin() + offset + size};
}

// A reading drive holding the image, or a failure naming why.
std::unique_ptr<CDevCmdROM> Reader(const std::filesystem::path& image, std::string& error) {
  auto drive = soft::MakeSoftDrive("reader:" + image.string(), error);
  if (!drive) return nullptr;
  return std::make_unique<CDevCmdROM>(std::move(drive), 3);
}

class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto content = dir_ / "content";
    std::filesystem::create_directories(content / "folder");
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 2048);
    testsupport::WriteFileBytes(content / "folder" / "data.bin", data);
    auto run = testsupport::Run("genisoimage -quiet -J -o " + testsupport::ShellQuote(dir_ / "data.iso") + " " +
                                testsupport::ShellQuote(content));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    iso_ = testsupport::ReadFileBytes(dir_ / "data.iso");
    run = testsupport::Run("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + testsupport::ShellQuote(dir_ / "tone.raw") +
                           " synth 2 sine 440");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    audio_ = testsupport::ReadFileBytes(dir_ / "tone.raw");
    ASSERT_EQ(audio_.size() % kRaw, 0u);
  }

  int IsoSectors() const { return int(iso_.size() / kUser); }
  int AudioSectors() const { return int(audio_.size() / kRaw); }

  testsupport::TempDir dir_;
  std::vector<uint8_t> iso_, audio_;
};

TEST_F(ImageFiles, MixedModeCueSheetGivesTracksPregapsTextAndSectors) {
  WriteText(dir_ / "mixed.cue",
            "CATALOG 0123456789012\n"
            "TITLE \"Mixed Disc\"\nPERFORMER \"Torvik\"\n"
            "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
            "FILE \"TONE.RAW\" BINARY\n  TRACK 02 AUDIO\n    TITLE \"Tone\"\n    FLAGS DCP PRE\n"
            "    ISRC ABCDE1234567\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n    INDEX 02 00:01:00\n");
  std::string error;
  auto reader = Reader(dir_ / "mixed.cue", error);
  ASSERT_TRUE(reader) << error;
  SessionInfo sessions;
  ASSERT_EQ(reader->GetSessionInfo(sessions), 0u);
  ASSERT_EQ(sessions.GetSessionNum(), 1);
  const TocData& toc = sessions[0];
  EXPECT_EQ(toc.GetFirstTrackNo(), 1);
  EXPECT_EQ(toc.GetLastTrackNo(), 2);
  EXPECT_TRUE(toc.GetTrackData(1)->is_data_track());
  EXPECT_TRUE(toc.GetTrackData(2)->is_audio_track());
  EXPECT_EQ(toc.GetTrackData(2)->GetStartPos(), IsoSectors() + 150);  // the generated pregap
  EXPECT_EQ(toc.GetLeadOutStartPosEx(), IsoSectors() + 150 + AudioSectors());
  EXPECT_EQ(reader->GetDiscType(), CD_MIXMODE);

  // User data of the data track, raw sectors with a valid EDC and ECC, the audio as stored.
  std::vector<uint8_t> user(kUser * 4);
  ASSERT_EQ(reader->ReadCD_10(user.data(), user.size(), 4, 16), 0u);
  EXPECT_EQ(user, Slice(iso_, 16 * kUser, 4 * kUser));
  std::vector<uint8_t> raw(kRaw);
  ASSERT_EQ(reader->ReadCD_All(raw.data(), kRaw, 1, 20), 0u);
  EXPECT_TRUE(sector::VerifyEdc(raw.data()));
  EXPECT_TRUE(sector::VerifyEcc(raw.data()));
  EXPECT_EQ(Slice(raw, 16, kUser), Slice(iso_, 20 * kUser, kUser));
  std::vector<uint8_t> audio(audio_.size());
  ASSERT_EQ(reader->ReadCD_AudioTrack(audio.data(), audio.size(), AudioSectors(), IsoSectors() + 150), 0u);
  EXPECT_EQ(audio, audio_);

  TRACK_INFO info;
  ASSERT_EQ(reader->ReadTrackInfo(info, 1, 2), 0u);
  EXPECT_EQ(info.data[5] & 0x0F, 0x03);  // audio, copy permitted, pre-emphasis

  FS_CDTEXT_INFO text;
  ASSERT_EQ(reader->GetCDText(text), 0u);
  EXPECT_STREQ(text.track[0].title, "Mixed Disc");
  EXPECT_STREQ(text.track[0].artist, "Torvik");
  EXPECT_STREQ(text.track[2].title, "Tone");
}

TEST_F(ImageFiles, IndexZeroTakesThePregapFromTheFileAndSessionsFollowRemLines) {
  // One BIN holding an audio track, the next track's pregap and the track itself; then a
  // second session with the data track.
  std::vector<uint8_t> bin = audio_;
  bin.insert(bin.end(), audio_.begin(), audio_.end());
  testsupport::WriteFileBytes(dir_ / "two.bin", bin);
  const int n = AudioSectors();
  auto msf = [](int frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", frames / 4500, frames / 75 % 60, frames % 75);
    return std::string(text);
  };
  WriteText(dir_ / "multi.cue",
            "REM SESSION 01\nFILE \"two.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    INDEX 00 " + msf(n) + "\n    INDEX 01 " + msf(n + 30) + "\n"
            "REM SESSION 02\nFILE \"data.iso\" BINARY\n  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n");
  std::string error;
  auto reader = Reader(dir_ / "multi.cue", error);
  ASSERT_TRUE(reader) << error;
  SessionInfo sessions;
  ASSERT_EQ(reader->GetSessionInfo(sessions), 0u);
  ASSERT_EQ(sessions.GetSessionNum(), 2);
  EXPECT_EQ(sessions[0].GetTrackData(2)->GetStartPos(), n + 30);
  const long leadOut1 = sessions[0].GetLeadOutStartPosEx();
  EXPECT_EQ(leadOut1, 2 * n);
  EXPECT_EQ(sessions[1].GetTrackData(3)->GetStartPos(), leadOut1 + 11400);
  EXPECT_EQ(reader->GetDiscType(), CD_EXTRA);
  // The pregap sectors come from the file.
  std::vector<uint8_t> pregap(30 * kRaw);
  ASSERT_EQ(reader->ReadCD_AudioTrack(pregap.data(), pregap.size(), 30, n), 0u);
  EXPECT_EQ(pregap, Slice(audio_, 0, 30 * kRaw));
  std::vector<uint8_t> user(kUser);
  ASSERT_EQ(reader->ReadCD_10(user.data(), kUser, 1, leadOut1 + 11400 + 16), 0u);
  EXPECT_EQ(user, Slice(iso_, 16 * kUser, kUser));
}

TEST_F(ImageFiles, PartialImageKeepsItsTrackNumbersAsCdInfoReadsThem) {
  // Tracks 04 to 07 of a disc: two audio tracks (the second with its pregap in the file), a
  // mode 1 track and a mode 2 track, all in one BIN.
  std::vector<uint8_t> bin = audio_;
  bin.insert(bin.end(), audio_.begin(), audio_.end());
  std::vector<uint8_t> raw1(size_t(IsoSectors()) * kRaw), raw2(size_t(IsoSectors()) * kRaw);
  const int n = AudioSectors(), data1 = 2 * n, data2 = data1 + IsoSectors();
  for (int i = 0; i < IsoSectors(); ++i) {
    sector::EncodeMode1(data1 + i, &iso_[size_t(i) * kUser], &raw1[size_t(i) * kRaw]);
    sector::EncodeMode2Form1(data2 + i, sector::kForm1Subheader, &iso_[size_t(i) * kUser], &raw2[size_t(i) * kRaw]);
  }
  bin.insert(bin.end(), raw1.begin(), raw1.end());
  bin.insert(bin.end(), raw2.begin(), raw2.end());
  testsupport::WriteFileBytes(dir_ / "part.bin", bin);
  auto msf = [](int frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", frames / 4500, frames / 75 % 60, frames % 75);
    return std::string(text);
  };
  WriteText(dir_ / "part.cue", "FILE \"part.bin\" BINARY\n  TRACK 04 AUDIO\n    TITLE \"Four\"\n    INDEX 01 00:00:00\n"
                               "  TRACK 05 AUDIO\n    INDEX 00 " + msf(n) + "\n    INDEX 01 " + msf(n + 40) + "\n"
                               "  TRACK 06 MODE1/2352\n    INDEX 01 " + msf(data1) + "\n"
                               "  TRACK 07 MODE2/2352\n    INDEX 01 " + msf(data2) + "\n");
  std::string error;
  auto reader = Reader(dir_ / "part.cue", error);
  ASSERT_TRUE(reader) << error;
  const auto ours = cdinfo::FromDrive(*reader);
  const auto theirs = cdinfo::Read("--cue-file", dir_ / "part.cue", error);
  ASSERT_FALSE(theirs.empty()) << error;
  EXPECT_EQ(cdinfo::Describe(ours), cdinfo::Describe(theirs));
  const std::vector<cdinfo::Row> expected = {{4, 0, "audio"}, {5, n + 40, "audio"}, {6, data1, "data"},
                                             {7, data2, "XA"}, {170, data2 + IsoSectors(), "leadout"}};
  EXPECT_EQ(cdinfo::Describe(ours), cdinfo::Describe(expected));

  // The drive answers with the disc's own numbers everywhere.
  uint8_t toc[4] = {};
  ASSERT_EQ(reader->ReadToc(toc, sizeof toc, 0, 0), 0u);
  EXPECT_EQ(toc[2], 4);
  EXPECT_EQ(toc[3], 7);
  TRACK_INFO info;
  ASSERT_EQ(reader->ReadTrackInfo(info, 1, 6), 0u);
  EXPECT_EQ(info.TrackStart(), uint32_t(data1));
  EXPECT_EQ(info.TrackSize(), uint32_t(IsoSectors()));
  EXPECT_NE(reader->ReadTrackInfo(info, 1, 1), 0u);
  EXPECT_NE(reader->ReadTrackInfo(info, 1, 8), 0u);
  // Sectors: the pregap of track 05 from the file, then both data tracks.
  std::vector<uint8_t> pregap(40 * kRaw);
  ASSERT_EQ(reader->ReadCD_AudioTrack(pregap.data(), pregap.size(), 40, n), 0u);
  EXPECT_EQ(pregap, Slice(audio_, 0, 40 * kRaw));
  for (int start : {data1, data2}) {
    std::vector<uint8_t> user(iso_.size());
    ASSERT_EQ(reader->ReadCD_10(user.data(), user.size(), IsoSectors(), start), 0u) << start;
    EXPECT_EQ(user, iso_) << start;
  }
}

TEST_F(ImageFiles, RawImgAndVcdImagesAreRecognised) {
  // A raw image: every sector encoded as mode 1 with its header, EDC and ECC.
  std::vector<uint8_t> raw(size_t(IsoSectors()) * kRaw);
  for (int i = 0; i < IsoSectors(); ++i) sector::EncodeMode1(i, &iso_[size_t(i) * kUser], &raw[size_t(i) * kRaw]);
  testsupport::WriteFileBytes(dir_ / "raw.img", raw);
  // A virtual-drive image: a header of its own, then the ISO volume.
  std::vector<uint8_t> vcd(4096, 0x5A);
  vcd.insert(vcd.end(), iso_.begin(), iso_.end());
  testsupport::WriteFileBytes(dir_ / "virtual.vcd", vcd);

  for (const char* name : {"raw.img", "virtual.vcd", "data.iso"}) {
    std::string error;
    auto reader = Reader(dir_ / name, error);
    ASSERT_TRUE(reader) << name << ": " << error;
    std::vector<uint8_t> user(kUser * 8);
    ASSERT_EQ(reader->ReadCD_10(user.data(), user.size(), 8, 16), 0u) << name;
    EXPECT_EQ(user, Slice(iso_, 16 * kUser, 8 * kUser)) << name;
    SessionInfo sessions;
    ASSERT_EQ(reader->GetSessionInfo(sessions), 0u);
    EXPECT_EQ(sessions[0].GetLeadOutStartPosEx(), IsoSectors()) << name;
  }
  EXPECT_EQ(image::Detect((dir_ / "raw.img").string()), image::ImageKind::RawImg);
  EXPECT_EQ(image::Detect((dir_ / "virtual.vcd").string()), image::ImageKind::Vcd);
}

TEST_F(ImageFiles, BadCueSheetsAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"unknown keyword", "FILE \"tone.raw\" BINARY\n TRACK 01 AUDIO\n SPARKLE 1\n", ":3: unknown keyword SPARKLE"},
      {"missing bin", "FILE \"gone.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", ":1: file not found: gone.bin"},
      {"index order", "FILE \"tone.raw\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:10\n INDEX 02 00:00:05\n",
       ":4: INDEX 02 out of order"},
      {"track past its file", "FILE \"tone.raw\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n TRACK 02 AUDIO\n INDEX 01 10:00:00\n",
       "longer than its file"},
      {"cdg", "FILE \"tone.raw\" BINARY\n TRACK 01 CDG\n INDEX 01 00:00:00\n", "CDG tracks"},
      {"no index 01", "FILE \"tone.raw\" BINARY\n TRACK 01 AUDIO\n", "has no INDEX 01"},
      {"wave file", "FILE \"tone.wav\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", "not supported"},
      {"cut bin", "FILE \"cut.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", "cut short"},
      {"numbers skip one", "FILE \"tone.raw\" BINARY\n TRACK 04 AUDIO\n INDEX 01 00:00:00\n TRACK 06 AUDIO\n INDEX 01 00:01:00\n",
       ":4: track number 06 out of order"},
      {"track number 0", "FILE \"tone.raw\" BINARY\n TRACK 00 AUDIO\n INDEX 01 00:00:00\n", ":2: track number 00 out of order"},
      {"time past any CD", "FILE \"tone.raw\" BINARY\n TRACK 01 AUDIO\n PREGAP 4000000:00:00\n INDEX 01 00:00:00\n",
       ":3: bad PREGAP time"},
  };
  testsupport::WriteFileBytes(dir_ / "cut.bin", std::vector<uint8_t>(kRaw * 3 + 100));
  for (const auto& c : cases) {
    auto cue = dir_ / "bad.cue";
    WriteText(cue, c.text);
    std::string error;
    auto reader = Reader(cue, error);
    EXPECT_FALSE(reader) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find("bad.cue"), std::string::npos) << c.name << ": " << error;
  }
  // The image-file pseudo drive refuses the sheet and keeps the reason to show.
  auto pseudo = soft::MakeImageDrive();
  std::string error;
  EXPECT_FALSE(pseudo->LoadImage((dir_ / "bad.cue").string(), error));
  EXPECT_NE(error.find("bad.cue"), std::string::npos) << error;
  EXPECT_TRUE(pseudo->LoadImage((dir_ / "data.iso").string(), error)) << error;
}

}  // namespace
