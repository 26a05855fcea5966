#pragma once
// A C stdio file that closes itself: the one wrapper every reader and writer of plain files
// uses (project files, file lists, playlists, encoded tracks, the burn's diverted blocks).
#include <cstdio>
#include <memory>
#include <string>

namespace platform {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// fopen through the wrapper; null when the file cannot be opened (or the path is empty).
inline UniqueFile OpenFile(const std::string& path, const char* mode) {
  if (path.empty()) return nullptr;
  return UniqueFile(std::fopen(path.c_str(), mode));
}

// Close now and tell whether every buffered byte reached the file (a write's last check).
inline bool CloseFile(UniqueFile& file) {
  if (!file) return false;
  return std::fclose(file.release()) == 0;
}

}  // namespace platform
