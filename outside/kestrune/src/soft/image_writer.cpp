// The image-file pseudo drive as a recorder: a formatted DVD-RAM whose sectors go straight
// into a plain image file, sector n at byte n x 2048. The file is made by the first write
// (so a burn that never starts leaves nothing behind) and ends with the last sector written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "kestrune/mmc.h"
#include "kestrune/softdisc.h"

namespace kestrune::soft {

namespace {

constexpr uint64_t kBlockBytes = uint64_t(mmc::kUserDataSize);
// The capacity stays a 32-bit sector count (what READ CAPACITY and the track fields hold).
constexpr int64_t kLargestCapacity = INT32_MAX;
// Written data is handed to the disk every this many bytes while the image grows, so that
// the flush at the end (SYNCHRONIZE CACHE) has only the last part left to wait for.
constexpr uint64_t kWritebackBytes = uint64_t(16) << 20;

// Writes into the image file; blocks past its end (or before it exists) read as zeros.
class ImageFileStore final : public WritableStore {
 public:
  ImageFileStore(std::string path, int64_t blocks) : path_(std::move(path)), blocks_(blocks) {}
  ~ImageFileStore() override {
    if (fd_ >= 0) ::close(fd_);
  }
  ImageFileStore(const ImageFileStore&) = delete;
  ImageFileStore& operator=(const ImageFileStore&) = delete;

  BlockFormat format() const override { return BlockFormat::User2048; }
  int64_t blockCount() const override { return blocks_; }
  bool has(int64_t index) const override { return index >= 0 && index < end_; }

  bool read(int64_t index, uint32_t count, uint8_t* out) override {
    if (index < 0 || index + count > blocks_) return false;
    const size_t size = size_t(count) * kBlockBytes;
    std::memset(out, 0, size);
    if (fd_ < 0 || index >= end_) return true;
    const size_t stored = size_t(std::min<int64_t>(end_ - index, count)) * kBlockBytes;
    const off_t at = off_t(uint64_t(index) * kBlockBytes);
    size_t done = 0;
    while (done < stored) {
      const ssize_t n = ::pread(fd_, out + done, stored - done, at + off_t(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;  // cut short from outside: the rest reads as zeros
      done += size_t(n);
    }
    return true;
  }

  bool write(int64_t index, uint32_t count, const uint8_t* data) override {
    if (index < 0 || index + count > blocks_) return false;
    if (fd_ < 0) {
      // A file that appeared since the drive was bound is somebody else's: never overwrite it.
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0) return false;
    }
    const size_t size = size_t(count) * kBlockBytes;
    const off_t at = off_t(uint64_t(index) * kBlockBytes);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, at + off_t(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    end_ = std::max<int64_t>(end_, index + count);
    unflushed_ += size;
    if (unflushed_ >= kWritebackBytes) {
      // Starts the writing back of what is dirty and returns; a failure shows in the flush.
      ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
      unflushed_ = 0;
    }
    return true;
  }

  void clear() override {
    if (fd_ >= 0 && ::ftruncate(fd_, 0) == 0) end_ = 0;
  }

  bool commit(const Disc&, std::string& error) override {
    unflushed_ = 0;
    if (fd_ >= 0 && ::fdatasync(fd_) != 0) {
      error = path_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  std::string path_;
  int64_t blocks_;
  int fd_ = -1;
  int64_t end_ = 0;  // blocks from the start of the file to the last one written
  uint64_t unflushed_ = 0;  // bytes written since writing back was last started
};

}  // namespace

std::unique_ptr<Disc> ImageWriterDisc(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (path.empty()) {
    error = "no image file name";
    return nullptr;
  }
  if (fs::exists(path, ec)) {
    error = "the image file exists already: " + path;
    return nullptr;
  }
  fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec)) {
    error = "no folder for the image file: " + path;
    return nullptr;
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    error = "cannot write in the folder of the image file: " + path;
    return nullptr;
  }
  // The medium holds what the file system has room for.
  const fs::space_info space = fs::space(folder, ec);
  if (ec) {
    error = "cannot tell the free space for the image file: " + path;
    return nullptr;
  }
  const int64_t capacity = std::min<int64_t>(int64_t(space.available / kBlockBytes), kLargestCapacity);
  auto disc = std::make_unique<Disc>(MediumKind::DvdRam);
  disc->capacity = int32_t(capacity);
  disc->AttachRecorded(std::make_shared<ImageFileStore>(path, capacity));
  disc->MakeFormatted();
  return disc;
}

}  // namespace kestrune::soft
