#include "audio/audio_project.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "authoring/file_manager.h"
#include "authoring/project_file.h"

namespace audio {

namespace {

// Where the track count and the first track entry lie after the header.
constexpr uint32_t kTrackCountOffset = 65;
constexpr uint32_t kFirstTrackOffset = 128;
// No path of a project is longer than this; a longer length field is damage.
constexpr uint32_t kLongestPath = 4096;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool ReadLE32(std::FILE* f, uint32_t& value) {
  uint8_t bytes[4];
  if (std::fread(bytes, 1, 4, f) != 4) return false;
  value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  return true;
}

// A name beside target that no file holds yet, reserved by creating it.
std::string ReserveBeside(const std::string& target) {
  for (int n = 0; n < 1000; ++n) {
    std::string name = target + ".part" + std::to_string(::getpid()) + "-" + std::to_string(n);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

bool ReadAudioProject(const std::string& projectPath, std::vector<std::string>& trackFiles) {
  trackFiles.clear();
  File f(std::fopen(projectPath.c_str(), "rb"));
  if (!f) return false;
  uint32_t headerLength = 0;
  if (!ReadLE32(f.get(), headerLength) || headerLength < 8) return false;
  uint8_t kind = 0, count = 0;
  if (std::fseek(f.get(), 4, SEEK_SET) != 0 || std::fread(&kind, 1, 1, f.get()) != 1) return false;
  if (kind != authoring::kProjectAudio) return false;
  if (std::fseek(f.get(), long(headerLength + kTrackCountOffset), SEEK_SET) != 0 ||
      std::fread(&count, 1, 1, f.get()) != 1)
    return false;
  if (std::fseek(f.get(), long(headerLength + kFirstTrackOffset), SEEK_SET) != 0) return false;
  for (int i = 1; i <= count; ++i) {
    uint32_t length = 0;
    if (std::fseek(f.get(), authoring::kProjectBlockLength, SEEK_CUR) != 0 || !ReadLE32(f.get(), length) ||
        length == 0 || length > kLongestPath)
      break;
    std::string path(length, '\0');
    if (std::fread(path.data(), 1, length, f.get()) != length) break;
    trackFiles.push_back(path);
    if (std::fseek(f.get(), authoring::kProjectBlockLength, SEEK_CUR) != 0) break;
  }
  return true;
}

bool SaveAudioProjectFile(const std::string& projectPath, const std::vector<std::string>& trackFiles) {
  if (projectPath.empty() || trackFiles.empty()) return false;
  const std::string part = ReserveBeside(projectPath);
  if (part.empty()) return false;
  CFileManager manager;
  std::error_code ec;
  if (!manager.SaveAudioProject(part, trackFiles)) {
    std::filesystem::remove(part, ec);
    return false;
  }
  std::filesystem::rename(part, projectPath, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return false;
  }
  return true;
}

}  // namespace audio
