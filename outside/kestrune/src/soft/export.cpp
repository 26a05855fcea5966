// Writing a medium out as a plain image file, for reading drives and other programs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kestrune/mmc.h"
#include "kestrune/softdisc.h"

namespace kestrune::soft {

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

bool ExportImage(Disc& disc, const std::string& path, bool raw, std::string& error) {
  if (raw && !disc.IsCd()) {
    error = "raw sectors exist only on CD";
    return false;
  }
  const int32_t end = (IsRandomWritable(disc.kind) && disc.formatted) ? disc.capacity : disc.RecordedEnd();
  // Never replace a file the user has.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  const size_t sectorSize = raw ? mmc::kRawSectorSize : mmc::kUserDataSize;
  constexpr int32_t kChunk = 64;
  std::vector<uint8_t> buffer(sectorSize * kChunk);
  bool ok = true;
  for (int32_t lba = 0; ok && lba < end; lba += kChunk) {
    const int32_t n = std::min(kChunk, end - lba);
    if (raw) {
      for (int32_t i = 0; i < n; ++i)
        if (ReadRawSector(disc, lba + i, buffer.data() + size_t(i) * sectorSize) != ReadResult::Ok)
          std::memset(buffer.data() + size_t(i) * sectorSize, 0, sectorSize);
    } else if (ReadUserData(disc, lba, uint32_t(n), buffer.data()) != ReadResult::Ok) {
      // Audio, gaps between sessions and form 2 sectors hold no user data: zeros there.
      for (int32_t i = 0; i < n; ++i)
        if (ReadUserData(disc, lba + i, 1, buffer.data() + size_t(i) * sectorSize) != ReadResult::Ok)
          std::memset(buffer.data() + size_t(i) * sectorSize, 0, sectorSize);
    }
    ok = WriteAll(fd, buffer.data(), size_t(n) * sectorSize);
  }
  if (ok) ok = ::fsync(fd) == 0;
  if (!ok) error = path + ": " + std::strerror(errno);
  ::close(fd);
  if (!ok) ::unlink(path.c_str());  // the half-written file is ours
  return ok;
}

}  // namespace kestrune::soft
