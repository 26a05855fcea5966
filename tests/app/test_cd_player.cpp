// Playing audio tracks straight from a disc in a software reading drive into ALSA's file
// plugin: what reaches the device is the track's samples, every one from the first to the
// last, also across a pause; unreadable sectors play as silence; a device that cannot be
// opened is reported.
#include <gtest/gtest.h>

#include <vector>

#include "alsa_files.h"
#include "audio/cd_player.h"
#include "audio/play_file.h"
#include "burn_support.h"
#include "engine_discs.h"
#include "kestrune/mmc.h"
#include "platform/sleep.h"
#include "test_support.h"

namespace mmc = kestrune::mmc;
namespace soft = kestrune::soft;
using enginetest::Drive;

namespace {

// Poll as the player bar's timer does, until playback has ended.
bool PlayToTheEnd(audio::CdTrackPlayer& player) {
  for (int i = 0; i < 100000; ++i) {
    if (!player.Poll()) return true;
    platform::Sleep(500);
  }
  return false;
}

struct TrackPlace {
  long start;
  long end;
};

TrackPlace Place(CDevCmdROM& drive, int track) {
  const auto place = burntest::PlaceOf(drive, track);
  return {place.start, place.start + long(place.size)};
}

}  // namespace

TEST(CdTrackPlayer, EverySampleOfTheTrackReachesTheDevice) {
  // Tracks of a single sector, of whole blocks, and of blocks and a part.
  Drive reader = enginetest::MakeReader(enginetest::BuildCd(
      {{{soft::TrackMode::Audio, 1}, {soft::TrackMode::Audio, 300}, {soft::TrackMode::Audio, 1234}}}));
  for (int track = 1; track <= 3; ++track) {
    SCOPED_TRACE(track);
    testsupport::TempDir dir;
    alsatest::FileSoundDevices devices(dir.path());
    const TrackPlace place = Place(*reader.cmd, track);
    audio::CdTrackPlayer player;
    ASSERT_EQ(player.Play(reader.cmd.get(), place.start, place.end), audio::CdTrackPlayer::Result::Started);
    EXPECT_TRUE(player.IsPlaying());
    ASSERT_TRUE(PlayToTheEnd(player));
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.GetUnreadableSectors(), 0u);
    const auto expected = burntest::ReadSectors(*reader.cmd, place.start, uint32_t(place.end - place.start), true);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(testsupport::ReadFileBytes(devices.played), expected);
  }
}

TEST(CdTrackPlayer, PauseThenPlayGoesOnWhereItPaused) {
  Drive reader = enginetest::MakeReader(enginetest::BuildCd({{{soft::TrackMode::Audio, 900}}}));
  testsupport::TempDir dir;
  alsatest::FileSoundDevices devices(dir.path());
  const TrackPlace place = Place(*reader.cmd, 1);
  audio::CdTrackPlayer player;
  ASSERT_EQ(player.Play(reader.cmd.get(), place.start, place.end), audio::CdTrackPlayer::Result::Started);
  player.Pause();
  EXPECT_TRUE(player.IsPaused());
  EXPECT_TRUE(player.Poll()) << "a paused track has not ended";
  player.Resume();
  ASSERT_TRUE(PlayToTheEnd(player));
  EXPECT_EQ(testsupport::ReadFileBytes(devices.played), burntest::ReadSectors(*reader.cmd, place.start, 900, true));
}

TEST(CdTrackPlayer, UnreadableSectorsPlayAsSilence) {
  Drive reader = enginetest::MakeReader(enginetest::BuildCd({{{soft::TrackMode::Audio, 400}}}));
  testsupport::TempDir dir;
  alsatest::FileSoundDevices devices(dir.path());
  const TrackPlace place = Place(*reader.cmd, 1);
  auto expected = burntest::ReadSectors(*reader.cmd, place.start, 400, true);
  soft::FaultRule bad;
  bad.opcode = mmc::kReadCd;
  bad.firstLba = place.start + 200;
  bad.lastLba = place.start + 201;
  bad.times = -1;
  bad.key = mmc::kSenseMediumError;
  bad.asc = mmc::kAscUnrecoveredReadError;
  reader.soft->AddFault(bad);
  std::fill(expected.begin() + 200 * mmc::kRawSectorSize, expected.begin() + 202 * mmc::kRawSectorSize, 0);
  audio::CdTrackPlayer player;
  ASSERT_EQ(player.Play(reader.cmd.get(), place.start, place.end), audio::CdTrackPlayer::Result::Started);
  ASSERT_TRUE(PlayToTheEnd(player));
  EXPECT_EQ(player.GetUnreadableSectors(), 2u);
  EXPECT_EQ(testsupport::ReadFileBytes(devices.played), expected);
}

TEST(CdTrackPlayer, StopEndsAtOnceAndNothingOrNoDevicePlaysNothing) {
  Drive reader = enginetest::MakeReader(enginetest::BuildCd({{{soft::TrackMode::Audio, 3000}}}));
  testsupport::TempDir dir;
  {
    alsatest::FileSoundDevices devices(dir.path());
    const TrackPlace place = Place(*reader.cmd, 1);
    audio::CdTrackPlayer player;
    ASSERT_EQ(player.Play(reader.cmd.get(), place.start, place.end), audio::CdTrackPlayer::Result::Started);
    player.Stop();
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_FALSE(player.Poll());
    EXPECT_EQ(player.Play(nullptr, 0, 100), audio::CdTrackPlayer::Result::NothingToPlay);
    EXPECT_EQ(player.Play(reader.cmd.get(), 100, 100), audio::CdTrackPlayer::Result::NothingToPlay);
  }
  // (A configuration of another path: alsa-lib reads a changed path list again.)
  testsupport::TempDir other;
  alsatest::FileSoundDevices broken(other.path(), {}, true);
  audio::CdTrackPlayer player;
  EXPECT_EQ(player.Play(reader.cmd.get(), 0, 300), audio::CdTrackPlayer::Result::DeviceFailed);
  EXPECT_FALSE(player.GetDeviceError().empty());
  EXPECT_FALSE(player.IsPlaying());
}

TEST(PlayFile, ReadsFromTheFirstSampleInBlocksAndZeroFillsTheLast) {
  testsupport::TempDir dir;
  std::vector<uint8_t> file(44 + 1022);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 3 + 1);
  testsupport::WriteFileBytes(dir / "rec.wav", file);
  CPlayFile play;
  EXPECT_FALSE(play.Open((dir / "missing.wav").string()));
  ASSERT_TRUE(play.Open((dir / "rec.wav").string()));
  EXPECT_EQ(play.GetLength(), file.size());
  std::vector<uint8_t> block(600, 0xEE);
  ASSERT_TRUE(play.Read(block.data(), block.size()));
  EXPECT_EQ(block, std::vector<uint8_t>(file.begin() + 44, file.begin() + 644));
  EXPECT_FALSE(play.AtEnd());
  ASSERT_TRUE(play.Read(block.data(), block.size()));
  std::vector<uint8_t> last(file.begin() + 644, file.end());
  last.resize(600, 0);
  EXPECT_EQ(block, last);
  EXPECT_TRUE(play.AtEnd());
  EXPECT_FALSE(play.Read(block.data(), block.size()));
  EXPECT_EQ(block, std::vector<uint8_t>(600, 0));
}

// Listen's player: a recorded WAV file plays from its first sample to its last.
TEST(CdTrackPlayer, ARecordedFilePlaysFromItsFirstSampleToItsLast) {
  testsupport::TempDir dir;
  alsatest::FileSoundDevices devices(dir.path());
  std::vector<uint8_t> wav(44 + 500000);
  for (size_t i = 0; i < wav.size(); ++i) wav[i] = uint8_t(i * 13 + i / 999);
  testsupport::WriteFileBytes(dir / "rec.wav", wav);
  audio::CdTrackPlayer player;
  EXPECT_EQ(player.PlayFile((dir / "none.wav").string()), audio::CdTrackPlayer::Result::NothingToPlay);
  ASSERT_EQ(player.PlayFile((dir / "rec.wav").string()), audio::CdTrackPlayer::Result::Started);
  ASSERT_TRUE(PlayToTheEnd(player));
  EXPECT_EQ(testsupport::ReadFileBytes(devices.played), std::vector<uint8_t>(wav.begin() + 44, wav.end()));
}
