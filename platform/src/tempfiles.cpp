#include "platform/tempfiles.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {
namespace {

constexpr uint32_t kCounterStart = 1000;

// One counter for folders, one for ".tmp" files, one for files with a chosen extension.
std::atomic<uint32_t> folderCounter{kCounterStart};
std::atomic<uint32_t> tmpFileCounter{kCounterStart};
std::atomic<uint32_t> extFileCounter{kCounterStart};

// The system temporary folder (TMPDIR honoured), empty when there is none.
std::string TempFolder() {
  std::error_code ec;
  auto path = std::filesystem::temp_directory_path(ec);
  if (ec || path.empty()) return {};
  return path.string();
}

// The name is reserved by creating the file, empty, in one step: every process draws the
// same sequence of names, so a name merely found free could be taken by another run of the
// program (a second burn, torvik-cli in a script) before we create it, and both would write
// into one file.
std::string NewFileName(std::atomic<uint32_t>& counter, const std::string& suffix) {
  std::string folder = TempFolder();
  if (folder.empty()) return {};
  // Only a few draws can collide; give up when the folder refuses new files.
  for (int tries = 0; tries < 100000; ++tries) {
    uint32_t value = counter.fetch_add(1);
    std::string name = JoinPath(folder, "Temp" + std::to_string(TempNameNumber(value)) + suffix);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

uint32_t TempNameNumber(uint32_t counterValue) {
  // The classic C library generator: seed, then one draw of 15 bits.
  uint32_t state = counterValue * 214013u + 2531011u;
  return (state >> 16) & 0x7FFFu;
}

void ResetTempNameCounters() {
  folderCounter = kCounterStart;
  tmpFileCounter = kCounterStart;
  extFileCounter = kCounterStart;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string NewTempFolder() {
  std::string folder = TempFolder();
  if (folder.empty()) return {};
  // Only a few draws can collide with folders of earlier runs; give up when the
  // temporary folder itself refuses new folders rather than loop for ever.
  for (int tries = 0; tries < 100000; ++tries) {
    uint32_t value = folderCounter.fetch_add(1);
    std::string name = JoinPath(folder, "Folder" + std::to_string(TempNameNumber(value)));
    // Only the user may look inside: the folder holds copies of the user's files.
    if (::mkdir(name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

std::string NewTempFileName() { return NewFileName(tmpFileCounter, ".tmp"); }

std::string NewTempFileName(const std::string& extension) {
  return NewFileName(extFileCounter, "." + extension);
}

bool RemoveFolder(const std::string& folder) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(folder, ec);
  if (ec || !std::filesystem::is_directory(status)) return false;
  std::filesystem::remove_all(folder, ec);
  return !ec && !std::filesystem::exists(std::filesystem::symlink_status(folder, ec));
}

bool FolderExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CutBytesFromFile(const std::string& path, uint64_t offset, uint64_t count) {
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  struct stat st;
  bool ok = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && count != 0 && offset < uint64_t(st.st_size)) {
    uint64_t length = uint64_t(st.st_size);
    if (count >= length - offset) {
      ok = ::ftruncate(fd, off_t(offset)) == 0;
    } else {
      // Move the tail down in pieces, then drop the freed end.
      std::vector<char> piece(1 << 16);
      uint64_t from = offset + count, to = offset;
      ok = true;
      while (ok && from < length) {
        size_t want = size_t(std::min<uint64_t>(piece.size(), length - from));
        ssize_t got = ::pread(fd, piece.data(), want, off_t(from));
        if (got <= 0 || ::pwrite(fd, piece.data(), size_t(got), off_t(to)) != got) {
          ok = false;
          break;
        }
        from += uint64_t(got);
        to += uint64_t(got);
      }
      if (ok) ok = ::ftruncate(fd, off_t(length - count)) == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace platform
