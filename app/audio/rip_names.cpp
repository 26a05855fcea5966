#include "audio/rip_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "copy/safe_name.h"
#include "platform/tempfiles.h"

namespace audio {

namespace {

constexpr size_t kLongestName = 255;
constexpr const char* kTakenSuffix = "-a";
constexpr int kMostTries = 10000;

std::string CutUtf8(std::string text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

}  // namespace

std::string RipFileName(const std::string& title, const std::string& extension, int taken) {
  std::string suffix;
  for (int i = 0; i < taken; ++i) suffix += kTakenSuffix;
  const size_t room = kLongestName > suffix.size() + extension.size() ? kLongestName - suffix.size() - extension.size() : 1;
  return CutUtf8(copydata::SafeLocalName(title), room) + suffix + extension;
}

std::string RipTargetPath(const std::string& folder, const std::string& title, const std::string& extension,
                          bool overwrite) {
  std::string path = platform::JoinPath(folder, RipFileName(title, extension));
  for (int taken = 1; !overwrite && Exists(path) && taken < kMostTries; ++taken)
    path = platform::JoinPath(folder, RipFileName(title, extension, taken));
  return path;
}

bool PlaceRippedFile(const std::string& temporary, std::string& target, const std::string& title,
                     const std::string& extension, bool overwrite) {
  if (overwrite) return std::rename(temporary.c_str(), target.c_str()) == 0;
  // A hard link never replaces a file: a name taken meanwhile moves on to the next "-a".
  const std::string folder = FolderOf(target);
  std::string name = target;
  for (int taken = 0; taken < kMostTries; ++taken) {
    if (taken > 0 || Exists(name)) name = platform::JoinPath(folder, RipFileName(title, extension, taken + 1));
    if (::link(temporary.c_str(), name.c_str()) == 0) {
      ::unlink(temporary.c_str());
      target = name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

std::string TemporaryBeside(const std::string& target, const std::string& extension) {
  const std::string folder = FolderOf(target);
  for (int n = 0; n < kMostTries; ++n) {
    const std::string name =
        platform::JoinPath(folder, ".rip" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".part" + extension);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace audio
