#include "audio/play_file.h"

#include <cstdio>
#include <cstring>

#include "platform/file.h"

bool CPlayFile::Open(const std::string& path) {
  path_ = path;
  position_ = kFirstByte;
  length_ = 0;
  platform::UniqueFile file = platform::OpenFile(path, "rb");
  if (!file) return false;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    const long end = std::ftell(file.get());
    if (end > 0) length_ = uint64_t(end);
  }
  return true;
}

bool CPlayFile::Read(uint8_t* buffer, size_t n) {
  if (buffer == nullptr) return false;
  std::memset(buffer, 0, n);
  if (position_ >= length_) return false;
  platform::UniqueFile file = platform::OpenFile(path_, "rb");
  if (!file) return false;
  size_t got = 0;
  if (std::fseek(file.get(), long(position_), SEEK_SET) == 0) got = std::fread(buffer, 1, n, file.get());
  if (got == 0) return false;
  position_ += got;
  return true;
}
