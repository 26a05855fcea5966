#pragma once
// Examining the files added to an audio CD compilation, on a worker thread: folders are
// walked, MP3 and WAV files are decoded to learn their length, and every file that decodes
// becomes a row the page takes over on its own thread. At most 99 tracks fit on an audio CD.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audio {

inline constexpr int kMaxAudioTracks = 99;
inline constexpr uint32_t kCdSectorBytes = 2352;
inline constexpr int kCdFramesPerSecond = 75;

// True when the name, upper-cased, ends in ".MP3" or ".WAV".
bool IsAudioFileName(const std::string& name);
// The decoded length in 2,352-byte sectors; 0 when the file cannot be decoded.
uint32_t DecodedSectors(const std::string& path);
// "%02d:%02d:%02d": minutes, seconds and frames (75 to the second) of a sector count.
std::string SectorTime(uint32_t sectors);

struct AudioRow {
  std::string path;
  uint32_t sectors = 0;
};

class AudioAdder {
 public:
  AudioAdder() = default;
  ~AudioAdder();
  AudioAdder(const AudioAdder&) = delete;
  AudioAdder& operator=(const AudioAdder&) = delete;

  // Examine the paths in order on a worker thread: a folder is walked (its entries in name
  // order, sub-folders recursively), anything else is one file; a path that cannot be
  // examined ends the add. rowsBefore: the rows the list holds already.
  void Start(std::vector<std::string> paths, int rowsBefore);
  // End the add before its next file (Cancel).
  void Stop() { stop_.store(true); }
  // The add has ended (or was stopped); set by the worker as its last step.
  bool IsDone() const { return done_.load(); }
  void Wait();

  // Rows found since the last call, in order.
  std::vector<AudioRow> TakeRows();
  std::string CurrentFile() const;
  // A file could not be decoded; the 99-track limit was reached.
  bool Undecodable() const { return undecodable_.load(); }
  bool TooMany() const { return tooMany_.load(); }

 private:
  void Run(std::vector<std::string> paths);
  // False when the add is to end.
  bool AddPath(const std::string& path, bool fromWalk);
  bool AddFolder(const std::string& folder);
  bool AddFile(const std::string& path);

  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{true};
  std::atomic<bool> undecodable_{false};
  std::atomic<bool> tooMany_{false};
  int rows_ = 0;  // worker only: rows in the list plus rows found
  mutable std::mutex mutex_;
  std::vector<AudioRow> found_;
  std::string current_;
};

}  // namespace audio
