// CAuEncode, file form: a CD-audio WAV file to MP3; the layouts it finds its samples in,
// the sources it refuses, whole sectors only, progress, stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "mp3_check.h"
#include "platform/sleep.h"
#include "signals.h"
#include "sorvanel/auencode.h"
#include "test_support.h"

namespace {
constexpr size_t kSector = 2352;

// Frames the encoder writes for n input samples per channel: the granules (rounded up),
// two more for the filterbank delay, rounded up to whole frames.
size_t ExpectedFrames(size_t samplesPerChannel) {
  size_t granules = (samplesPerChannel + 575) / 576 + 2;
  return (granules + 1) / 2;
}
}  // namespace

TEST(CAuEncodeFile, LayoutsOfCdAudioAreFound) {
  struct Case {
    const char* name;
    signals::WaveLayout layout;
  };
  signals::WaveLayout plain, list, extensible;
  list.listChunkFirst = true;
  extensible.extensible = true;
  const Case cases[] = {{"data at byte 44", plain}, {"LIST chunk before the data", list}, {"extensible PCM", extensible}};
  auto pcm = signals::Sine(44100, 1000, 0.5);  // 75 sectors
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "in.wav", signals::Wave(signals::Bytes(pcm), c.layout));
    CAuEncode encoder;
    ASSERT_TRUE(encoder.Encode((dir / "in.wav").string(), (dir / "out.mp3").string()));
    EXPECT_EQ(encoder.GetEncodeError(), "");
    auto check = mp3check::Check(testsupport::ReadFileBytes(dir / "out.mp3"));
    EXPECT_EQ(check.structureProblem, "");
    EXPECT_EQ(check.decoderComplaints, "");
    EXPECT_EQ(check.frameSizes.size(), ExpectedFrames(44100));
    // The tone, not the header bytes, comes back.
    int delay = mp3check::FindDelay(pcm, check.pcm, 2, 2400);
    EXPECT_GT(mp3check::Snr(pcm, check.pcm, 2, 0, delay, 10000, 30000), 40.0);
    const int takes = (75 * int(kSector) + 4607) / 4608;
    EXPECT_EQ(encoder.GetEncodeProgress(), std::min(100, takes * 4608 / int(kSector) * 100 / 75));
  }
}

TEST(CAuEncodeFile, SourcesThatAreNotCdAudioAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  auto data = signals::Bytes(signals::Sine(4410, 1000, 0.5));
  signals::WaveLayout mono, rate48, bits8, floats;
  mono.channels = 1;
  rate48.rate = 48000;
  bits8.bits = 8;
  floats.format = 3;
  floats.bits = 32;
  std::vector<uint8_t> noData = signals::Wave({}, {});
  noData.resize(36);  // RIFF, WAVE and fmt only
  std::vector<uint8_t> raw(data.begin(), data.end());
  const Case cases[] = {{"mono", signals::Wave(data, mono)},     {"48 kHz", signals::Wave(data, rate48)},
                        {"8-bit", signals::Wave(data, bits8)},   {"float", signals::Wave(data, floats)},
                        {"no data chunk", noData},              {"raw samples", raw},
                        {"empty file", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "in.wav", c.bytes);
    testsupport::WriteFileBytes(dir / "out.mp3", {1, 2, 3});  // a file of the user's: left alone
    CAuEncode encoder;
    EXPECT_FALSE(encoder.Encode((dir / "in.wav").string(), (dir / "out.mp3").string()));
    EXPECT_NE(encoder.GetEncodeError(), "");
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "out.mp3"), (std::vector<uint8_t>{1, 2, 3}));
  }
  testsupport::TempDir dir;
  CAuEncode encoder;
  EXPECT_FALSE(encoder.Encode((dir / "missing.wav").string(), (dir / "out.mp3").string()));
  EXPECT_FALSE(encoder.Encode("", (dir / "out.mp3").string()));
  EXPECT_FALSE(encoder.Encode((dir / "missing.wav").string(), ""));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.mp3"));
}

TEST(CAuEncodeFile, OnlyWholeSectorsAreConverted) {
  struct Case {
    size_t bytes;
    size_t sectors;
  };
  const Case cases[] = {{2 * kSector + 1000, 2}, {kSector - 4, 0}, {0, 0}, {17 * kSector, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto pcm = signals::Noise(c.bytes / 4 + 1, 0.3);
    auto bytes = signals::Bytes(pcm);
    bytes.resize(c.bytes);
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "in.wav", signals::Wave(bytes));
    CAuEncode encoder;
    ASSERT_TRUE(encoder.Encode((dir / "in.wav").string(), (dir / "out.mp3").string()));
    auto mp3 = testsupport::ReadFileBytes(dir / "out.mp3");
    auto check = mp3check::Check(mp3);
    EXPECT_EQ(check.structureProblem, "");
    EXPECT_EQ(check.frameSizes.size(), c.sectors ? ExpectedFrames(c.sectors * 588) : 0u);
    if (c.sectors) {
      // Progress counts whole 4,608-byte takes and stops at 100 after the last one.
      const size_t takes = (c.sectors * kSector + 4607) / 4608;
      EXPECT_EQ(encoder.GetEncodeProgress(), std::min(100, int(takes * 4608 / kSector * 100 / c.sectors)));
    }
  }
}

// Two sectors are one full take (50 %) and a short one that counts whole: the percent stops
// at 100 instead of passing it (150).
TEST(CAuEncodeFile, ProgressStopsAtOneHundred) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "in.wav", signals::Wave(signals::Bytes(signals::Noise(2 * 588, 0.2))));
  CAuEncode encoder;
  std::atomic<int> highest{0};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) highest = std::max(highest.load(), encoder.GetEncodeProgress());
  });
  ASSERT_TRUE(encoder.Encode((dir / "in.wav").string(), (dir / "out.mp3").string()));
  done = true;
  watcher.join();
  EXPECT_EQ(encoder.GetEncodeProgress(), 100);
  EXPECT_LE(highest.load(), 100);
}

// The target is written beside and renamed into place only when whole: a stop mid-way
// leaves a file that was there as it was, and nothing beside it.
TEST(CAuEncodeFile, StoppingMidWayLeavesTheOldFile) {
  testsupport::TempDir dir;
  // Two minutes of audio: far longer than the stop takes to arrive.
  auto bytes = signals::Bytes(signals::Noise(44100 * 120, 0.3));
  testsupport::WriteFileBytes(dir / "in.wav", signals::Wave(bytes));
  testsupport::WriteFileBytes(dir / "out.mp3", {'o', 'l', 'd'});
  CAuEncode encoder;
  std::atomic<bool> done{false};
  bool result = false;
  std::thread worker([&] {
    result = encoder.Encode((dir / "in.wav").string(), (dir / "out.mp3").string());
    done = true;
  });
  while (encoder.GetEncodeProgress() < 1 && !done) platform::Sleep(10);
  ASSERT_FALSE(done.load());
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "out.mp3"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  encoder.EncodeStop();
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_LT(encoder.GetEncodeProgress(), 100);
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "out.mp3"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// A source that becomes shorter while it is encoded ends the encoding with an error naming
// it (the encoder once waited for the missing samples for ever).
TEST(CAuEncodeFile, SourceThatShrinksFailsInsteadOfHanging) {
  testsupport::TempDir dir;
  auto bytes = signals::Bytes(signals::Noise(44100 * 120, 0.3));
  const auto source = dir / "in.wav";
  testsupport::WriteFileBytes(source, signals::Wave(bytes));
  CAuEncode encoder;
  std::atomic<bool> done{false};
  bool result = true;
  std::thread worker([&] {
    result = encoder.Encode(source.string(), (dir / "out.mp3").string());
    done = true;
  });
  while (encoder.GetEncodeProgress() < 1 && !done) platform::Sleep(10);
  ASSERT_FALSE(done.load());
  std::filesystem::resize_file(source, 44 + 100 * kSector);
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_NE(encoder.GetEncodeError().find(source.string() + " became shorter"), std::string::npos)
      << encoder.GetEncodeError();
  EXPECT_FALSE(std::filesystem::exists(dir / "out.mp3"));
}

TEST(CAuEncodeFile, TargetThatCannotBeCreatedWritesNothing) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "in.wav", signals::Wave(signals::Bytes(signals::Noise(44100, 0.2))));
  CAuEncode encoder;
  EXPECT_FALSE(encoder.Encode((dir / "in.wav").string(), (dir / "no such folder" / "out.mp3").string()));
  EXPECT_NE(encoder.GetEncodeError(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "no such folder"));
}
