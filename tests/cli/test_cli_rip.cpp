// torvik-cli rip LETTER TRACK OUT: an audio track from a software drive's disc to WAV and MP3.
// The disc is burnt track at once by a software recorder in this process and read back by the
// command through a reader drive over the same disc file.
#include <gtest/gtest.h>

#include <filesystem>

#include "kestrune/bytes.h"
#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"
#include "kestrune/softdrive.h"
#include "test_support.h"

namespace {
constexpr size_t kSector = 2352;

uint8_t Sample(size_t track, size_t sector, size_t i) { return uint8_t((track * 31 + sector * 7 + i * 13) ^ (i >> 8)); }

// Burn audio tracks of the given lengths (sectors) to a new CD-R disc file.
void BurnAudioDisc(const std::filesystem::path& file, const std::vector<uint32_t>& lengths) {
  std::string error;
  auto soft = kestrune::soft::MakeSoftDrive("writer:cdr:" + file.string(), error);
  ASSERT_NE(soft, nullptr) << error;
  CDevCmdRW drive(std::move(soft), 'D' - 'A');
  for (size_t t = 0; t < lengths.size(); ++t) {
    WriteParam param;
    param.writeType = 1;  // track at once
    param.param[0] = 0;   // audio track, no pre-emphasis
    param.param[6] = 0;   // raw 2352-byte blocks
    ASSERT_EQ(drive.SetWriteParam(param), 0u) << drive.GetLastCommandName();
    unsigned long address = 0;
    ASSERT_EQ(drive.GetNextWriteAdd(address), 0u) << drive.GetLastCommandName();
    std::vector<uint8_t> block(kSector);
    for (uint32_t s = 0; s < lengths[t]; ++s) {
      for (size_t i = 0; i < kSector; ++i) block[i] = Sample(t + 1, s, i);
      ASSERT_EQ(drive.Write(long(address + s), block.data(), kSector, 1), 0u) << drive.GetLastCommandName();
    }
    ASSERT_EQ(drive.SynCache(), 0u);
    ASSERT_EQ(drive.CloseTrack(int(t + 1)), 0u) << drive.GetLastCommandName();
  }
  ASSERT_EQ(drive.CloseSession(), 0u) << drive.GetLastCommandName();
}

std::string Cli(const std::filesystem::path& disc, const std::string& args) {
  return std::string(TORVIK_CLI) + " --drive " + testsupport::ShellQuote("reader:" + disc.string()) + " rip " + args;
}
}  // namespace

TEST(CliRip, TrackToWaveHoldsItsSamples) {
  testsupport::TempDir dir;
  const auto disc = dir / "audio.disc";
  BurnAudioDisc(disc, {120, 90});
  if (HasFatalFailure()) return;
  for (int track : {1, 2}) {
    SCOPED_TRACE(track);
    const auto wav = dir / ("track" + std::to_string(track) + ".wav");
    auto result = testsupport::Run(Cli(disc, "D " + std::to_string(track) + " " + testsupport::ShellQuote(wav.string())));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("ripping: done"), std::string::npos) << result.err;
    auto bytes = testsupport::ReadFileBytes(wav);
    // From the track's start up to the next track's start (its pregap included) or the
    // lead-out, exclusive.
    const size_t sectors = (bytes.size() - 44) / kSector;
    ASSERT_EQ(bytes.size(), 44 + sectors * kSector);
    EXPECT_GE(sectors, track == 1 ? 120u : 90u);
    EXPECT_EQ(kestrune::get_le32(&bytes[40]), sectors * kSector);
    const size_t written = track == 1 ? 120 : 90;
    for (size_t s = 0; s < written; ++s)
      for (size_t i = 0; i < kSector; ++i)
        ASSERT_EQ(bytes[44 + s * kSector + i], Sample(size_t(track), s, i)) << "sector " << s;
  }
}

TEST(CliRip, TrackToMp3AndRefusals) {
  testsupport::TempDir dir;
  const auto disc = dir / "audio.disc";
  BurnAudioDisc(disc, {300});
  if (HasFatalFailure()) return;
  auto result = testsupport::Run(Cli(disc, "D 1 " + testsupport::ShellQuote((dir / "one.MP3").string())));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto mp3 = testsupport::ReadFileBytes(dir / "one.MP3");
  ASSERT_GT(mp3.size(), 4u);
  EXPECT_EQ(mp3[0], 0xFF);
  EXPECT_EQ(mp3[1], 0xFB);
  auto check = testsupport::Run("mp3val " + testsupport::ShellQuote((dir / "one.MP3").string()));
  EXPECT_EQ(check.out.find("WARNING: \"" + (dir / "one.MP3").string() + "\" (offset"), std::string::npos) << check.out;
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {{"D 2 " + (dir / "x.wav").string(), "no track 2"},
                        {"D 1 " + (dir / "x.ogg").string(), "refused"},
                        {"Q 1 " + (dir / "x.wav").string(), "unknown drive letter"},
                        {"D one " + (dir / "x.wav").string(), "not a track number"}};
  for (const auto& c : cases) {
    auto r = testsupport::Run(Cli(disc, c.args));
    EXPECT_EQ(r.exitCode, 1) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.ogg"));
}
