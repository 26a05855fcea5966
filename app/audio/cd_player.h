#pragma once
// Playing an audio track straight from a disc: a reader thread reads the track's raw sectors
// ahead into a BufMana ring of two-second blocks (150 sectors), and each block goes to the
// wave output device when the device has taken the one before. Every sample up to the
// track's end is played; then the device is drained and playback ends by itself.
//
// Use from one thread (the interface's): Play, Pause, Resume, Seek, Stop, and Poll from a
// timer; the reader thread and the device's thread meet through the ring and atomics.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/devcmd.h"
#include "audio/play_file.h"
#include "pellucor/bufmana.h"
#include "platform/wave.h"

namespace audio {

// Sectors in one block of the ring, and the ring's size (10 seconds).
inline constexpr int kPlaySectorsPerBlock = 150;
inline constexpr long kPlayRingBytes = 1764000;
// How long the reader reads ahead before the device opens.
inline constexpr unsigned long kReadAheadMs = 3000;

class CdTrackPlayer {
 public:
  enum class Result {
    Started,
    NothingToPlay,  // no drive, or an empty range
    NoDevice,       // no wave output device: "Not find appropriate Device!"
    DeviceFailed,   // the device would not open: "Open audio output device error, please try again!"
  };

  CdTrackPlayer();
  ~CdTrackPlayer();
  CdTrackPlayer(const CdTrackPlayer&) = delete;
  CdTrackPlayer& operator=(const CdTrackPlayer&) = delete;

  // Play sectors [start, end) of the disc in drive on the first output device (or the named
  // one). Stops what plays first. trackStart is where the track begins (for the position);
  // it is start unless playback starts inside the track.
  Result Play(CDevCmdROM* drive, long start, long end, long trackStart = -1, const std::string& device = {});
  // Play a recorded WAV file (through CPlayFile, from its first sample) to its end: the microphone
  // window's Listen. NothingToPlay when the file cannot be opened or holds no sound.
  Result PlayFile(const std::string& path, const std::string& device = {});
  void Pause();
  void Resume();
  // Play on from sector (inside the track): what is read ahead is dropped.
  Result Seek(long sector);
  // End playback now; the device is reset and closed.
  void Stop();
  // From a timer: closes the device once the track has been played to its end. True while
  // playing or paused.
  bool Poll();

  bool IsPlaying() const { return active_; }
  bool IsPaused() const { return paused_.load(); }
  // The position heard (sectors handed to the device), and the track's range.
  long GetPlayPosition() const;
  long GetTrackStart() const { return trackStart_; }
  long GetEnd() const { return end_; }
  // (play position - track start) x 100 / (end - track start).
  int GetPercent() const;
  // Sectors the drive could not read (played as silence) in this playback.
  uint32_t GetUnreadableSectors() const { return unreadable_.load(); }
  // Why the device failed to open, for the detail under message 58.
  const std::string& GetDeviceError() const { return deviceError_; }

 private:
  Result Begin(const std::string& device);
  void ReadThread();
  // Fill one block of the ring from the drive or the file.
  void FillFromDrive(uint8_t* slot, long& address);
  // The device took a block: hand it the next one, or note that all were handed.
  void Feed();
  void Join();

  CDevCmdROM* drive_ = nullptr;
  std::string filePath_;  // playing a file instead of the drive
  uint64_t fileBytes_ = 0;
  std::string deviceName_;
  long start_ = 0, end_ = 0, trackStart_ = 0;
  uint32_t blocks_ = 0;        // blocks of this run
  size_t lastBlockBytes_ = 0;  // the last block holds only the track's remaining sectors
  BufMana ring_;
  std::vector<uint8_t> output_;
  std::unique_ptr<platform::WaveDevice> device_;
  std::string deviceError_;
  bool active_ = false;

  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<uint32_t> handed_{0};  // blocks handed to the device
  std::atomic<bool> allHanded_{false};
  std::atomic<bool> played_{false};  // every sample has been played
  std::atomic<uint32_t> unreadable_{0};
  std::mutex endMutex_;
  std::condition_variable endChanged_;
  std::thread reader_;
};

}  // namespace audio
