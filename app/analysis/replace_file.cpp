#include "analysis/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

namespace analysis {

namespace fs = std::filesystem;

std::string ReserveSiblingName(const std::string& target) {
  const fs::path path(target);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        folder / ("." + path.stem().string() + ".part" + std::to_string(random() % 1000000) + path.extension().string());
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate.string();
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

bool ReplaceWith(const std::string& temp, const std::string& target) {
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (!ec) return true;
  fs::remove(temp, ec);
  return false;
}

bool WriteFileReplacing(const std::string& path, const uint8_t* bytes, size_t count) {
  const std::string temp = ReserveSiblingName(path);
  if (temp.empty()) return false;
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  bool ok = file != nullptr;
  if (ok) ok = std::fwrite(bytes, 1, count, file) == count;
  if (file) ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
  }
  return ReplaceWith(temp, path);
}

}  // namespace analysis
