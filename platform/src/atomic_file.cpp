#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

// Temporaries of one process never share a name; the process id keeps two processes apart.
std::atomic<uint32_t> tempCounter{0};

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the new content must go: the target itself, or the file a link at target points to.
std::string ResolveTarget(const std::string& target) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(target, ec)) return target;
  auto resolved = std::filesystem::weakly_canonical(target, ec);
  return ec ? target : resolved.string();
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // the rename itself reaches the disk; a folder that cannot be synced is no failure
  ::close(fd);
}

}  // namespace

AtomicFile::AtomicFile(const std::string& target) : target_(ResolveTarget(target)) {
  const std::string folder = FolderOf(target_);
  const std::string name = NameOf(target_);
  if (name.empty()) {
    Fail(EISDIR);
    return;
  }
  // A replaced file keeps its permissions; a new one gets the usual ones less the umask.
  mode_t mode = 0666;
  struct stat st;
  bool replacing = ::stat(target_.c_str(), &st) == 0;
  if (replacing) {
    if (S_ISDIR(st.st_mode)) {
      Fail(EISDIR);
      return;
    }
    mode = st.st_mode & 07777;
  }
  for (int tries = 0; tries < 1000; ++tries) {
    std::string candidate = folder + "/." + name + "." + std::to_string(::getpid()) + "-" +
                            std::to_string(tempCounter.fetch_add(1)) + ".part";
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      temp_ = candidate;
      if (replacing) ::fchmod(fd_, mode);  // the umask must not narrow a kept mode
      return;
    }
    if (errno != EEXIST) break;
  }
  Fail(errno);
}

AtomicFile::~AtomicFile() {
  if (!committed_) Abandon();
}

void AtomicFile::Fail(int errorNumber) {
  failed_ = true;
  if (error_.empty()) error_ = std::strerror(errorNumber ? errorNumber : EIO);
}

std::FILE* AtomicFile::Stream() {
  if (!stream_ && fd_ >= 0) {
    stream_ = ::fdopen(fd_, "wb");
    if (!stream_) Fail(errno);
  }
  return stream_;
}

bool AtomicFile::Write(const void* bytes, size_t count) {
  if (fd_ < 0 || failed_) return false;
  if (stream_) {
    if (count && std::fwrite(bytes, 1, count, stream_) != count) {
      Fail(errno);
      return false;
    }
    return true;
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    ssize_t n = ::write(fd_, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    count -= size_t(n);
  }
  return true;
}

bool AtomicFile::Commit() {
  if (fd_ < 0 || committed_) return committed_;
  if (stream_ && (std::fflush(stream_) != 0 || std::ferror(stream_))) Fail(errno);
  if (!failed_ && ::fsync(fd_) != 0) Fail(errno);
  int closed = stream_ ? std::fclose(stream_) : ::close(fd_);
  stream_ = nullptr;
  fd_ = -1;
  if (closed != 0) Fail(errno);
  if (!failed_ && std::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
  if (failed_) {
    Abandon();
    return false;
  }
  committed_ = true;
  SyncFolder(FolderOf(target_));
  return true;
}

void AtomicFile::Abandon() {
  if (stream_) std::fclose(stream_);
  else if (fd_ >= 0) ::close(fd_);
  stream_ = nullptr;
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  failed_ = true;
}

bool WriteFileAtomically(const std::string& target, std::span<const uint8_t> bytes, std::string* error) {
  AtomicFile file(target);
  bool ok = file.Write(bytes) && file.Commit();
  if (!ok && error) *error = file.Error();
  return ok;
}

}  // namespace platform
