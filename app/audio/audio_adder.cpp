#include "audio/audio_adder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "mirrodal/audecode.h"

namespace fs = std::filesystem;

namespace audio {

bool IsAudioFileName(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ending = name.substr(name.size() - 4);
  for (auto& c : ending) c = char(std::toupper(static_cast<unsigned char>(c)));
  return ending == ".MP3" || ending == ".WAV";
}

uint32_t DecodedSectors(const std::string& path) {
  CAuDecode decoder;
  decoder.Init(path);
  const uint32_t sectors = decoder.GetSectorLength();
  decoder.DecodeClose();
  return sectors;
}

std::string SectorTime(uint32_t sectors) {
  const uint32_t seconds = sectors / kCdFramesPerSecond;
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 60, seconds % 60, sectors % kCdFramesPerSecond);
  return text;
}

AudioAdder::~AudioAdder() {
  Stop();
  Wait();
}

void AudioAdder::Wait() {
  if (worker_.joinable()) worker_.join();
}

void AudioAdder::Start(std::vector<std::string> paths, int rowsBefore) {
  Wait();
  stop_.store(false);
  undecodable_.store(false);
  tooMany_.store(false);
  rows_ = rowsBefore;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    found_.clear();
    current_.clear();
  }
  done_.store(false);
  worker_ = std::thread([this, paths = std::move(paths)]() mutable { Run(std::move(paths)); });
}

std::vector<AudioRow> AudioAdder::TakeRows() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<AudioRow> rows;
  rows.swap(found_);
  return rows;
}

std::string AudioAdder::CurrentFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

void AudioAdder::Run(std::vector<std::string> paths) {
  for (const std::string& path : paths)
    if (stop_.load() || !AddPath(path, false)) break;
  done_.store(true);
}

bool AudioAdder::AddPath(const std::string& path, bool fromWalk) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return fromWalk;  // a path that cannot be examined ends a drop
  // A linked folder met while walking is not followed, so that a link to a parent cannot
  // make the walk endless.
  if (fs::is_directory(status) || (!fromWalk && fs::is_directory(path, ec))) return AddFolder(path);
  if (fs::is_symlink(status) && fs::is_directory(path, ec)) return true;
  return AddFile(path);
}

bool AudioAdder::AddFolder(const std::string& folder) {
  std::vector<std::string> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path().string());
  std::sort(entries.begin(), entries.end());
  for (const std::string& entry : entries)
    if (stop_.load() || !AddPath(entry, true)) return false;
  return !stop_.load();
}

bool AudioAdder::AddFile(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = path;
  }
  if (!IsAudioFileName(fs::path(path).filename().string())) return true;
  if (rows_ >= kMaxAudioTracks) {
    tooMany_.store(true);
    stop_.store(true);
    return false;
  }
  const uint32_t sectors = DecodedSectors(path);
  if (sectors == 0) {
    undecodable_.store(true);
    return true;
  }
  ++rows_;
  std::lock_guard<std::mutex> lock(mutex_);
  found_.push_back({path, sectors});
  return true;
}

}  // namespace audio
