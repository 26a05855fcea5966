// Recording from a wave input device (ALSA's file plugin reading a known sound) onto software
// CD-R and CD-RW writers and into a test WAV file: the disc check, the sound reaching the
// disc from its first sample, every delivered buffer written, the session closed when asked
// or when the disc runs full, a refused write ending the recording with a playable track.
#include <gtest/gtest.h>

#include <functional>

#include "alsa_files.h"
#include "audio/mic_record.h"
#include "burn_support.h"
#include "engine_discs.h"
#include "kestrune/mmc.h"
#include "platform/sleep.h"
#include "test_support.h"

namespace mmc = kestrune::mmc;
namespace soft = kestrune::soft;
using audio::MicRecorder;
using enginetest::Drive;
using enginetest::MakeWriter;

namespace {

constexpr int kRaw = 2352;
constexpr int kCdRCapacity = 359849;

std::vector<uint8_t> Sound(int sectors) {
  std::vector<uint8_t> bytes(size_t(sectors) * kRaw);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 5 + i / 977 + 1);
  return bytes;
}

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 200000; ++i) {
    if (done()) return true;
    platform::Sleep(20);
  }
  return false;
}

DISC_INFO DiscInfo(Drive& drive) {
  DISC_INFO info;
  EXPECT_EQ(drive.cmd->ReadDiscInfo(info), 0u);
  return info;
}

class MicRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    sound_ = Sound(3 * audio::kSectorsPerSecond + 40);  // three seconds and a part
    testsupport::WriteFileBytes(dir_ / "mic.raw", sound_);
    devices_ = std::make_unique<alsatest::FileSoundDevices>(dir_.path(), dir_ / "mic.raw");
  }
  int SoundSectors() const { return int(sound_.size() / kRaw); }

  testsupport::TempDir dir_;
  std::vector<uint8_t> sound_;
  std::unique_ptr<alsatest::FileSoundDevices> devices_;
};

}  // namespace

TEST(MicRecordCheck, WhatDiscsTakeARecording) {
  audio::RecordSpace space;
  {
    Drive blank = MakeWriter(soft::MediumKind::CdR);
    ASSERT_EQ(audio::CheckRecordDisc(*blank.cmd, space), 0);
    EXPECT_EQ(space.usableEnd, kCdRCapacity - 12800);
    EXPECT_EQ(space.free, kCdRCapacity - 12800);
    EXPECT_EQ(space.UsedPercent(), 0);
  }
  struct Case {
    const char* name;
    std::function<Drive()> make;
    int message;
    bool trayOpens;
  };
  const Case cases[] = {
      {"a DVD-R", [] { return MakeWriter(soft::MediumKind::DvdR); }, 51, false},
      {"a pressed CD", [] { return enginetest::MakeReader(enginetest::BuildCd({{{soft::TrackMode::Audio, 300}}})); }, 51,
       false},
      {"an open tray",
       [] {
         Drive d = MakeWriter(soft::MediumKind::CdR);
         d.cmd->Eject(true);
         return d;
       },
       1, true},
      {"a closed disc",
       [] {
         Drive d = MakeWriter(soft::MediumKind::CdRw);
         d.soft->WithDisc([](soft::Disc* disc) { disc->status = soft::DiscStatus::Complete; });
         return d;
       },
       52, false},
      {"a disc smaller than the reserve",
       [] {
         Drive d = MakeWriter(soft::MediumKind::CdR);
         d.soft->WithDisc([](soft::Disc* disc) { disc->capacity = 12000; });
         return d;
       },
       56, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive = c.make();
    EXPECT_EQ(audio::CheckRecordDisc(*drive.cmd, space), c.message);
    EXPECT_EQ(drive.soft->TrayOpen(), c.trayOpens);
  }
  const uint8_t none[4] = {0, 255, 255, 255}, zero[4] = {0, 0, 0, 0}, normal[4] = {0, 79, 59, 74},
                late[4] = {0, 95, 0, 0}, hour[4] = {1, 1, 0, 0};
  EXPECT_EQ(audio::LeadOutAddress(none), 0xFFFFFF);
  EXPECT_EQ(audio::LeadOutAddress(zero), 0);
  EXPECT_EQ(audio::LeadOutAddress(normal), (79 * 60 + 59) * 75 + 74 - 150);
  EXPECT_EQ(audio::LeadOutAddress(late), 95 * 60 * 75 - 450150);
  EXPECT_EQ(audio::LeadOutAddress(hour), ((90 + 1) * 60 - 2) * 75);
  EXPECT_EQ(audio::RecordTimeText(16, false), "0:2:16");
  EXPECT_EQ(audio::RecordTimeText(75, true), "00:03:00");
}

TEST_F(MicRecord, TheSoundReachesTheDiscFromItsFirstSampleAndEveryBufferIsWritten) {
  for (bool closeDisc : {false, true}) {
    SCOPED_TRACE(closeDisc ? "Close Disc" : "disc left open");
    Drive writer = MakeWriter(closeDisc ? soft::MediumKind::CdRw : soft::MediumKind::CdR);
    MicRecorder recorder;
    ASSERT_EQ(recorder.StartDisc(*writer.cmd, "default", closeDisc), 0) << recorder.GetError();
    ASSERT_TRUE(WaitUntil([&] { return recorder.GetElapsed() >= SoundSectors(); }));
    EXPECT_EQ(recorder.Poll(), MicRecorder::State::Recording);
    EXPECT_TRUE(recorder.Stop());
    EXPECT_FALSE(recorder.IsRecording());
    const long elapsed = recorder.GetElapsed();
    EXPECT_GE(long(recorder.GetBuffersDelivered()) * audio::kSectorsPerSecond, SoundSectors() - audio::kSectorsPerSecond);
    // Every sector the device delivered is on the disc (the last write filled with silence).
    EXPECT_EQ(recorder.GetWritten(), (elapsed + 15) / 16 * 16);
    EXPECT_FALSE(writer.soft->TrayOpen()) << "the tray is closed again";
    const auto place = burntest::PlaceOf(*writer.cmd, 1);
    EXPECT_EQ(long(place.size), recorder.GetWritten());
    const auto back = burntest::ReadSectors(*writer.cmd, place.start, uint32_t(SoundSectors()), true);
    EXPECT_EQ(back, sound_);
    EXPECT_EQ(DiscInfo(writer).data[2] & 3, closeDisc ? 2 : 1);
  }
}

TEST_F(MicRecord, ASecondRecordingAddsATrackToTheOpenSession) {
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  for (int take = 1; take <= 2; ++take) {
    SCOPED_TRACE(take);
    MicRecorder recorder;
    ASSERT_EQ(recorder.StartDisc(*writer.cmd, "default", false), 0);
    ASSERT_TRUE(WaitUntil([&] { return recorder.GetElapsed() >= audio::kSectorsPerSecond; }));
    EXPECT_TRUE(recorder.Stop());
  }
  const auto second = burntest::PlaceOf(*writer.cmd, 2);
  EXPECT_GT(second.size, 0u);
  EXPECT_EQ(burntest::ReadSectors(*writer.cmd, second.start, audio::kSectorsPerSecond, true),
            std::vector<uint8_t>(sound_.begin(), sound_.begin() + audio::kSectorsPerSecond * kRaw));
}

TEST_F(MicRecord, AFullDiscOrARefusedWriteEndsWithAPlayableTrack) {
  struct Case {
    const char* name;
    bool full;
    MicRecorder::State state;
    int discStatus;  // after Stop
  };
  const Case cases[] = {
      {"the disc runs full", true, MicRecorder::State::DiscFull, 2},
      {"the drive refuses a write", false, MicRecorder::State::WriteFailed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive writer = MakeWriter(soft::MediumKind::CdR);
    if (c.full) {
      writer.soft->WithDisc([](soft::Disc* disc) { disc->capacity = 12800 + 64; });
    } else {
      soft::FaultRule broken;
      broken.opcode = mmc::kWrite10;
      broken.firstLba = 64;
      broken.times = -1;
      broken.key = mmc::kSenseMediumError;
      broken.asc = mmc::kAscWriteError;
      writer.soft->AddFault(broken);
    }
    MicRecorder recorder;
    ASSERT_EQ(recorder.StartDisc(*writer.cmd, "default", false), 0);
    ASSERT_TRUE(WaitUntil([&] { return recorder.Poll() != MicRecorder::State::Recording; }));
    EXPECT_EQ(recorder.Poll(), c.state);
    recorder.Stop();
    writer.soft->ClearFaults();
    EXPECT_EQ(recorder.GetWritten(), 64);
    EXPECT_EQ(DiscInfo(writer).data[2] & 3, c.discStatus);
    const auto place = burntest::PlaceOf(*writer.cmd, 1);
    EXPECT_EQ(place.size, 64u);
    EXPECT_EQ(burntest::ReadSectors(*writer.cmd, place.start, 64, true),
              std::vector<uint8_t>(sound_.begin(), sound_.begin() + 64 * kRaw));
  }
}

TEST_F(MicRecord, ATestRecordingIsAWavFileOfTheSound) {
  MicRecorder recorder;
  const auto wav = dir_ / "test.wav";
  ASSERT_EQ(recorder.StartTest(wav.string(), "default"), 0);
  ASSERT_TRUE(WaitUntil([&] { return recorder.GetElapsed() >= SoundSectors(); }));
  EXPECT_TRUE(recorder.Stop());
  const auto bytes = testsupport::ReadFileBytes(wav);
  ASSERT_GE(bytes.size(), 44 + sound_.size());
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24, 235200036u);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(bytes[40] | bytes[41] << 8 | bytes[42] << 16 | uint32_t(bytes[43]) << 24, 235200000u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 44, bytes.begin() + 44 + long(sound_.size())), sound_);
  EXPECT_EQ((bytes.size() - 44) % 4, 0u) << "whole frames, the last buffer as far as it was filled";
}

TEST_F(MicRecord, AnInputDeviceThatCannotBeOpenedIsReported) {
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  MicRecorder recorder;
  EXPECT_EQ(recorder.StartDisc(*writer.cmd, "no_such_device", false), -1);
  EXPECT_EQ(recorder.GetError(), MicRecorder::kInputOpenError);
  EXPECT_FALSE(recorder.IsRecording());
  EXPECT_EQ(DiscInfo(writer).data[2] & 3, 0) << "nothing was written";
  EXPECT_EQ(recorder.StartTest((dir_ / "t.wav").string(), "no_such_device"), -1);
  EXPECT_EQ(recorder.GetError(), MicRecorder::kInputOpenError);
}
