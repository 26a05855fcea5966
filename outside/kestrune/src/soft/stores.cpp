// Sector stores: in memory, generated on demand, and blocks of a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestrune/softdisc.h"

namespace kestrune::soft {

MemoryStore::MemoryStore(BlockFormat format, std::vector<uint8_t> bytes)
    : format_(format), bytes_(std::move(bytes)) {}

int64_t MemoryStore::blockCount() const { return int64_t(bytes_.size()) / BlockSize(format_); }

bool MemoryStore::read(int64_t index, uint32_t count, uint8_t* out) {
  if (index < 0 || index + count > blockCount()) return false;
  const size_t size = size_t(BlockSize(format_));
  std::memcpy(out, bytes_.data() + size_t(index) * size, size * count);
  return true;
}

GeneratedStore::GeneratedStore(BlockFormat format, int64_t blocks, Generator generator)
    : format_(format), blocks_(blocks), generator_(std::move(generator)) {}

bool GeneratedStore::read(int64_t index, uint32_t count, uint8_t* out) {
  if (index < 0 || index + count > blocks_) return false;
  const int size = BlockSize(format_);
  for (uint32_t i = 0; i < count; ++i) generator_(index + i, out + size_t(i) * size);
  return true;
}

FileStore::FileStore(const std::string& path, BlockFormat format, uint64_t offset, std::string& error)
    : format_(format), offset_(offset) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = path + ": " + std::strerror(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    ::close(fd_);
    fd_ = -1;
    return;
  }
  const uint64_t size = uint64_t(st.st_size);
  blocks_ = size > offset_ ? int64_t((size - offset_) / uint64_t(BlockSize(format_))) : 0;
}

FileStore::~FileStore() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileStore::read(int64_t index, uint32_t count, uint8_t* out) {
  if (fd_ < 0 || index < 0 || index + count > blocks_) return false;
  const size_t size = size_t(BlockSize(format_)) * count;
  off_t at = off_t(offset_ + uint64_t(index) * uint64_t(BlockSize(format_)));
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, out + done, size - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace kestrune::soft

namespace kestrune::soft {

MemoryWritableStore::MemoryWritableStore(BlockFormat format, int64_t blocks)
    : format_(format), blocks_(blocks), chunks_(size_t((blocks + kChunkBlocks - 1) / kChunkBlocks)) {}

bool MemoryWritableStore::has(int64_t index) const {
  if (index < 0 || index >= blocks_) return false;
  const auto& chunk = chunks_[size_t(index / kChunkBlocks)];
  return chunk && (chunk->present >> (index % kChunkBlocks) & 1);
}

bool MemoryWritableStore::read(int64_t index, uint32_t count, uint8_t* out) {
  if (index < 0 || index + count > blocks_) return false;
  const size_t size = size_t(BlockSize(format_));
  for (uint32_t i = 0; i < count; ++i, out += size) {
    const int64_t n = index + i;
    const auto& chunk = chunks_[size_t(n / kChunkBlocks)];
    if (chunk && (chunk->present >> (n % kChunkBlocks) & 1))
      std::memcpy(out, chunk->bytes.data() + size_t(n % kChunkBlocks) * size, size);
    else
      std::memset(out, 0, size);
  }
  return true;
}

bool MemoryWritableStore::write(int64_t index, uint32_t count, const uint8_t* data) {
  if (index < 0 || index + count > blocks_) return false;
  const size_t size = size_t(BlockSize(format_));
  for (uint32_t i = 0; i < count; ++i, data += size) {
    const int64_t n = index + i;
    auto& chunk = chunks_[size_t(n / kChunkBlocks)];
    if (!chunk) {
      chunk = std::make_unique<Chunk>();
      chunk->bytes.resize(size * kChunkBlocks);
    }
    std::memcpy(chunk->bytes.data() + size_t(n % kChunkBlocks) * size, data, size);
    chunk->present |= uint64_t(1) << (n % kChunkBlocks);
  }
  return true;
}

void MemoryWritableStore::clear() {
  for (auto& chunk : chunks_) chunk.reset();
}

}  // namespace kestrune::soft
