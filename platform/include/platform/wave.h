#pragma once
// Wave audio in and out, always PCM 44,100 Hz, 2 channels, 16 bits (176,400 bytes a second):
// the sound devices by name, and an open device to which the caller queues buffers, to be
// played (output) or filled (input), and which tells the caller when each buffer is done.
// The backend is ALSA: device names are ALSA's PCM names, "default" first.
//
// Each open device runs one thread of its own that hands queued buffers to ALSA in period-sized
// pieces and calls the done callback on that thread, never while it holds a lock, so the
// callback may queue the next buffer. Buffers stay the caller's: they must stay valid until
// reported done (Reset and Close report every one still queued).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

inline constexpr unsigned kWaveRate = 44100;
inline constexpr unsigned kWaveChannels = 2;
inline constexpr unsigned kWaveBits = 16;
inline constexpr unsigned kWaveBlockAlign = 4;
inline constexpr unsigned kWaveBytesPerSecond = 176400;

enum class WaveDirection { Output, Input };

// The devices that can play (or record), by ALSA PCM name, "default" first.
std::vector<std::string> WaveDevices(WaveDirection direction);

class WaveDevice {
 public:
  // A buffer is done: for output once every byte has been handed to the sound system (bytes
  // = its length), or fewer after Reset; for input once it is full, or with what it holds
  // after Reset.
  using Done = std::function<void(uint8_t* buffer, size_t bytes)>;

  // Open a device by name for the format above. Null and a reason when that fails.
  static std::unique_ptr<WaveDevice> Open(WaveDirection direction, const std::string& name, Done done,
                                          std::string& error);
  // Close (as Close does).
  ~WaveDevice();
  WaveDevice(const WaveDevice&) = delete;
  WaveDevice& operator=(const WaveDevice&) = delete;

  // Queue a buffer: output plays it after those queued before; input fills it once recording
  // has started. bytes is a whole number of frames (4 bytes). False once the device failed
  // or closed.
  bool Queue(uint8_t* buffer, size_t bytes);
  // Input: start recording into the queued buffers.
  bool Start();
  // Output: hold playback where it is; Restart goes on from there.
  void Pause();
  void Restart();
  // Stop at once: what is queued is dropped and reported done; recording stops. The device
  // stays open for new buffers (input: Start again).
  void Reset();
  // Output: wait until every queued buffer has been played to its end (not while paused).
  void Drain();
  // Reset and close the device. Further calls do nothing.
  void Close();

  const std::string& GetName() const;
  // The device reported an error after it was opened (its text), empty while it works.
  std::string GetError() const;
  // Frames handed to the sound system (output) or taken from it (input) since opening.
  uint64_t GetFrames() const;

 private:
  struct Impl;
  explicit WaveDevice(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
