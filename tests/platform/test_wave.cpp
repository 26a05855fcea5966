// The wave layer on the real alsa-lib, with ALSA's file plugin standing in for the sound card:
// device lists, exact playback and recording, pause and reset handing buffers back, and a
// device that cannot be opened.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "alsa_files.h"
#include "platform/wave.h"
#include "test_support.h"

using platform::WaveDevice;
using platform::WaveDirection;

namespace {

std::vector<uint8_t> Pattern(size_t bytes, int seed) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = uint8_t(i * 7 + i / 4096 + size_t(seed) * 31);
  return data;
}

// Done callbacks, counted, with the bytes each reported.
struct DoneLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<uint8_t*, size_t>> done;
  WaveDevice::Done Callback() {
    return [this](uint8_t* buffer, size_t bytes) {
      std::lock_guard<std::mutex> lock(mutex);
      done.emplace_back(buffer, bytes);
      changed.notify_all();
    };
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return done.size() >= count; });
  }
};

}  // namespace

TEST(Wave, DeviceListsStartWithDefault) {
  testsupport::TempDir dir;
  alsatest::FileSoundDevices devices(dir.path());
  for (auto direction : {WaveDirection::Output, WaveDirection::Input}) {
    const auto names = platform::WaveDevices(direction);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "default");
    EXPECT_EQ(std::count(names.begin(), names.end(), "default"), 1);
    EXPECT_NE(std::find(names.begin(), names.end(), "tap_out"), names.end());
  }
}

TEST(Wave, PlaysEveryQueuedByteInOrder) {
  testsupport::TempDir dir;
  alsatest::FileSoundDevices devices(dir.path());
  // Sizes that are no whole number of ALSA periods, and one of a single frame.
  std::vector<std::vector<uint8_t>> buffers = {Pattern(176400, 1), Pattern(4, 2), Pattern(352800 + 1236, 3)};
  DoneLog log;
  std::string error;
  auto device = WaveDevice::Open(WaveDirection::Output, "default", log.Callback(), error);
  ASSERT_TRUE(device) << error;
  for (auto& b : buffers) ASSERT_TRUE(device->Queue(b.data(), b.size()));
  ASSERT_TRUE(log.WaitFor(buffers.size()));
  device->Drain();
  device->Close();
  std::vector<uint8_t> expected;
  for (size_t i = 0; i < buffers.size(); ++i) {
    EXPECT_EQ(log.done[i].first, buffers[i].data()) << "done in queue order";
    EXPECT_EQ(log.done[i].second, buffers[i].size());
    expected.insert(expected.end(), buffers[i].begin(), buffers[i].end());
  }
  EXPECT_EQ(device->GetFrames(), expected.size() / platform::kWaveBlockAlign);
  EXPECT_EQ(testsupport::ReadFileBytes(devices.played), expected);
}

TEST(Wave, RecordsIntoQueuedBuffersFromTheStart) {
  testsupport::TempDir dir;
  const auto sound = Pattern(2 * platform::kWaveBytesPerSecond + 4000, 4);
  testsupport::WriteFileBytes(dir / "mic.raw", sound);
  alsatest::FileSoundDevices devices(dir.path(), dir / "mic.raw");
  DoneLog log;
  std::string error;
  auto device = WaveDevice::Open(WaveDirection::Input, "default", log.Callback(), error);
  ASSERT_TRUE(device) << error;
  std::vector<uint8_t> first(platform::kWaveBytesPerSecond), second(platform::kWaveBytesPerSecond);
  ASSERT_TRUE(device->Queue(first.data(), first.size()));
  ASSERT_TRUE(device->Queue(second.data(), second.size()));
  ASSERT_TRUE(device->Start());
  ASSERT_TRUE(log.WaitFor(2));
  device->Reset();
  device->Close();
  EXPECT_EQ(log.done[0].second, first.size());
  EXPECT_EQ(first, std::vector<uint8_t>(sound.begin(), sound.begin() + long(first.size())));
  EXPECT_EQ(second, std::vector<uint8_t>(sound.begin() + long(first.size()), sound.begin() + long(2 * first.size())));
}

TEST(Wave, ResetHandsBackWhatIsQueuedAndTheDevicePlaysOn) {
  testsupport::TempDir dir;
  alsatest::FileSoundDevices devices(dir.path());
  DoneLog log;
  std::string error;
  auto device = WaveDevice::Open(WaveDirection::Output, "default", log.Callback(), error);
  ASSERT_TRUE(device) << error;
  auto held = Pattern(8192, 5), later = Pattern(8192, 6);
  device->Pause();
  ASSERT_TRUE(device->Queue(held.data(), held.size()));
  ASSERT_TRUE(device->Queue(held.data(), held.size()));
  device->Reset();
  ASSERT_EQ(log.done.size(), 2u) << "Reset reports every queued buffer";
  EXPECT_EQ(log.done[0].second, 0u);
  EXPECT_EQ(log.done[1].second, 0u);
  ASSERT_TRUE(device->Queue(later.data(), later.size()));
  ASSERT_TRUE(log.WaitFor(3));
  device->Drain();
  device->Close();
  EXPECT_FALSE(device->Queue(later.data(), later.size())) << "a closed device takes nothing";
  EXPECT_EQ(testsupport::ReadFileBytes(devices.played), later);
}

TEST(Wave, ADeviceThatCannotBeOpenedSaysWhy) {
  testsupport::TempDir dir;
  alsatest::FileSoundDevices devices(dir.path(), {}, true);
  std::string error;
  EXPECT_EQ(WaveDevice::Open(WaveDirection::Output, "default", {}, error), nullptr);
  EXPECT_NE(error.find("default"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(WaveDevice::Open(WaveDirection::Input, "no_such_device", {}, error), nullptr);
  EXPECT_NE(error.find("no_such_device"), std::string::npos) << error;
}
