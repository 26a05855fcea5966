#include "kestrune/drive_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrune {
namespace {

// FNV-1a: the same name for the same key in every run and build.
uint64_t KeyHash(const std::string& key) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// A folder of the user's own: made with mode 0700, or found with that owner and no access
// for others. Anything else (a folder or link someone else planted) is not used.
bool OwnFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// Mount tables write a space, tab, newline and backslash in a path as \040, \011, \012, \134.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

DriveLock::~DriveLock() { Release(); }

std::filesystem::path DriveLock::Folder() {
  std::filesystem::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    base = std::filesystem::path(runtime) / "torvik";
  } else {
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    base = temp / ("torvik-" + std::to_string(::getuid()));
  }
  return OwnFolder(base) ? base : std::filesystem::path();
}

bool DriveLock::Acquire(const std::string& key, std::string& problem) {
  if (fd_ >= 0) return true;
  const auto folder = Folder();
  if (folder.empty()) return true;
  char name[40];
  std::snprintf(name, sizeof name, "drive-%016llx.lock", static_cast<unsigned long long>(KeyHash(key)));
  const auto path = folder / name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // no lock file: the other checks still hold
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    problem = key + ": the drive is in use by another run of Torvik";
    return false;
  }
  fd_ = fd;
  return true;
}

void DriveLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

std::string MountPointOf(const std::string& device, const std::filesystem::path& mountTable) {
  std::error_code ec;
  const auto real = std::filesystem::canonical(device, ec);
  std::ifstream in(mountTable);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, target;
    if (!(fields >> source >> target)) continue;
    source = Unescape(source);
    bool same = source == device;
    if (!same && !real.empty() && !source.empty() && source[0] == '/') {
      const auto sourceReal = std::filesystem::canonical(source, ec);
      same = !ec && sourceReal == real;
    }
    if (same) return Unescape(target);
  }
  return {};
}

}  // namespace kestrune
