#include "authoring/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "authoring/file_list.h"
#include "authoring/iso_image.h"
#include "authoring/project_file.h"
#include "platform/tempfiles.h"

using namespace authoring;
using authoring::iso::kSectorSize;

namespace {

constexpr uint32_t kMinimumTrackSectors = 600;
constexpr uint32_t kTrackRounding = 16;
// Source files are read in large chunks and kept open while their sectors are delivered.
constexpr size_t kSourceChunk = 1 << 20;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

// Reads up to size bytes; fewer only at the end of the file or on an error.
size_t ReadFull(int fd, uint8_t* data, size_t size, int* error = nullptr) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && error) *error = errno;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

int CreateFile(const std::string& path) {
  return path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

}  // namespace

CDataFile::CDataFile() = default;

CDataFile::~CDataFile() {
  if (sourceFd_ >= 0) ::close(sourceFd_);
  if (headerFd_ >= 0) ::close(headerFd_);
  if (listFd_ >= 0) ::close(listFd_);
  RemoveTemporaryFiles();
}

void CDataFile::RemoveTemporaryFiles() {
  // A name is removed once: once its file is gone the name may be reserved by another run.
  for (std::string* path : {&headerFile_, &dataFileList_}) {
    if (!path->empty()) ::unlink(path->c_str());
    path->clear();
  }
}

bool CDataFile::Fail(const std::string& message) {
  error_ = message;
  return false;
}

bool CDataFile::Create(const std::string& projectFile, int value1, int value2, const std::string& compilationFolder) {
  // A second Create starts over: nothing of the first one is delivered or left behind.
  for (int* fd : {&sourceFd_, &headerFd_, &listFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  RemoveTemporaryFiles();
  {
    std::lock_guard lock(currentMutex_);
    currentFile_.clear();
    changed_.clear();
    failedFiles_.clear();
  }
  deliveredSectors_ = 0;
  currentOffset_ = listOffset_ = 0;
  dataIndex_ = 0;
  sectorInFile_ = 0;
  sourceOpen_ = false;
  projectFile_ = projectFile;
  compilationFolder_ = compilationFolder;
  value1_ = value1;
  value2_ = value2;
  layout_ = {};
  data_.clear();
  skipped_.clear();

  auto project = ReadProjectInfo(projectFile, kImageLabelBytes);
  if (!project) return Fail("cannot read the project file " + projectFile);
  label_ = project->label;
  if (!platform::FolderExists(compilationFolder)) return Fail("no compilation folder " + compilationFolder);

  iso::Volume volume;
  std::string error;
  if (!iso::ScanCompilation(compilationFolder, volume, error) || !iso::LayOut(volume, error)) return Fail(error);
  layout_ = volume.layout;
  skipped_ = volume.skipped;

  // The data file list: one 260-byte record per source file, in the order of their data.
  dataFileList_ = platform::NewTempFileName();
  {
    Fd list(CreateFile(dataFileList_));
    if (!list) return Fail("cannot create a temporary file");
    std::vector<uint8_t> records;
    records.reserve(volume.dataOrder.size() * kRecordSize);
    for (const iso::SourceFile* file : volume.dataOrder) {
      size_t at = records.size();
      records.resize(at + kRecordSize, 0);
      std::memcpy(records.data() + at, file->source.data(), std::min(file->source.size(), kRecordSize - 1));
      data_.push_back({file->size, file->sectors});
    }
    if (!WriteAll(list.get(), records)) return Fail("cannot write a temporary file");
  }

  // The header file: every sector from 16 up to the first file-data sector: the descriptors,
  // then both directory areas and the four path tables, each padded to whole sectors.
  struct Piece {
    bool isDirectory, joliet, bigEndian;
  };
  const Piece pieces[] = {{true, false, false},  {true, true, false},  {false, false, false},
                          {false, false, true},  {false, true, false}, {false, true, true}};
  headerFile_ = platform::NewTempFileName();
  {
    Fd header(CreateFile(headerFile_));
    if (!header) return Fail("cannot create a temporary file");
    bool ok = WriteAll(header.get(), iso::PrimaryDescriptor(volume, label_)) &&
              WriteAll(header.get(), iso::SupplementaryDescriptor(volume, label_)) &&
              WriteAll(header.get(), iso::TerminatorDescriptor()) &&
              WriteAll(header.get(), std::vector<uint8_t>(8 * kSectorSize, 0));
    std::vector<uint8_t> bytes;
    for (const Piece& piece : pieces) {
      bytes.clear();
      if (piece.isDirectory) {
        for (const iso::Directory* dir : volume.allocationOrder) {
          const std::vector<uint8_t> extent = iso::DirectoryExtent(volume, *dir, piece.joliet);
          bytes.insert(bytes.end(), extent.begin(), extent.end());
        }
      } else {
        bytes = iso::PathTable(volume, piece.joliet, piece.bigEndian);
      }
      bytes.resize((bytes.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0);
      ok = ok && WriteAll(header.get(), bytes);
    }
    if (!ok) return Fail("cannot write a temporary file");
    struct stat st;
    if (::fstat(header.get(), &st) != 0 || uint64_t(st.st_size) != uint64_t(layout_.headerSectorCount) * kSectorSize)
      return Fail("the header file does not have its laid-out length");
  }
  return true;
}

uint32_t CDataFile::GetSectorCount() const {
  uint32_t count = std::max(layout_.volumeSpaceSize, kMinimumTrackSectors);
  return (count + kTrackRounding - 1) / kTrackRounding * kTrackRounding;
}

std::string CDataFile::GetCurrentFile() const {
  std::lock_guard lock(currentMutex_);
  return currentFile_;
}

std::vector<std::string> CDataFile::GetChangedFiles() const {
  std::lock_guard lock(currentMutex_);
  return changed_;
}

std::vector<std::string> CDataFile::GetFailedFiles() const {
  std::lock_guard lock(currentMutex_);
  return failedFiles_;
}

std::string CDataFile::GetReadFailure() const {
  std::lock_guard lock(currentMutex_);
  return failedFiles_.empty() ? std::string() : failedFiles_.front();
}

void CDataFile::NoteReadFailure(const std::string& text) {
  std::lock_guard lock(currentMutex_);
  failedFiles_.push_back(text);
}

int CDataFile::ReadSector(uint8_t* buffer, uint32_t size) {
  uint32_t call = ++deliveredSectors_;
  if (!buffer) return 0;
  bool delivered = true;
  if (call > iso::kSystemAreaSectors && call <= iso::kSystemAreaSectors + layout_.headerSectorCount) {
    delivered = DeliverHeaderSector(buffer, size);
  } else if (call > iso::kSystemAreaSectors + layout_.headerSectorCount && call <= layout_.volumeSpaceSize) {
    delivered = DeliverDataSector(buffer, size);
  } else {
    std::memset(buffer, 0, size);  // the system area, and the padding after the volume
  }
  return delivered ? 0 : kReadSectorFailed;
}

bool CDataFile::DeliverHeaderSector(uint8_t* buffer, uint32_t size) {
  size_t got = 0;
  size_t want = std::min<size_t>(size, kSectorSize);
  if (headerFd_ < 0) headerFd_ = ::open(headerFile_.c_str(), O_RDONLY | O_CLOEXEC);
  if (headerFd_ >= 0) {
    uint64_t index = deliveredSectors_ - iso::kSystemAreaSectors - 1;
    ssize_t n = ::pread(headerFd_, buffer, want, off_t(index * kSectorSize));
    got = n > 0 ? size_t(n) : 0;
  }
  std::memset(buffer + got, 0, size - got);
  if (headerFd_ >= 0 && deliveredSectors_ == iso::kSystemAreaSectors + layout_.headerSectorCount) {
    ::close(headerFd_);
    headerFd_ = -1;
  }
  // The staged directories are the file system itself: a disc without them is no disc.
  if (got == want) return true;
  NoteReadFailure("the image's folders cannot be read back from " + headerFile_);
  return false;
}

bool CDataFile::OpenNextSource() {
  if (dataIndex_ >= data_.size()) return false;
  if (listFd_ == -1) listFd_ = ::open(dataFileList_.c_str(), O_RDONLY | O_CLOEXEC);
  char record[kRecordSize] = {};
  if (listFd_ >= 0) ::pread(listFd_, record, kRecordSize, off_t(listOffset_));
  listOffset_ += kRecordSize;
  std::string path(record, strnlen(record, kRecordSize));
  {
    std::lock_guard lock(currentMutex_);
    currentFile_ = path;
  }
  ++fileChanges_;
  sourceFd_ = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (sourceFd_ >= 0) ::posix_fadvise(sourceFd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  sourceChanged_ = sourceFd_ < 0;
  sourceFailed_ = false;
  // A file laid out with data that can no longer be opened leaves its sectors without it.
  if (sourceFd_ < 0 && data_[dataIndex_].size > 0) FailSource(std::strerror(errno ? errno : ENOENT));
  sourceOpen_ = true;
  sectorInFile_ = 0;
  currentOffset_ = 0;
  chunkPos_ = chunkLength_ = 0;
  if (chunk_.empty()) chunk_.resize(kSourceChunk);
  return true;
}

void CDataFile::FinishSource() {
  if (sourceFd_ >= 0) {
    struct stat st;
    if (::fstat(sourceFd_, &st) != 0 || uint64_t(st.st_size) != data_[dataIndex_].size) sourceChanged_ = true;
    ::close(sourceFd_);
    sourceFd_ = -1;
  }
  std::lock_guard lock(currentMutex_);
  if (sourceChanged_) changed_.push_back(currentFile_);
  currentFile_.clear();
  ++fileChanges_;
  sourceOpen_ = false;
  ++dataIndex_;
}

void CDataFile::FailSource(const std::string& reason) {
  if (sourceFailed_) return;
  sourceFailed_ = true;
  sourceChanged_ = true;
  NoteReadFailure(GetCurrentFile() + ": " + reason);
}

bool CDataFile::DeliverDataSector(uint8_t* buffer, uint32_t size) {
  if (!sourceOpen_ && !OpenNextSource()) {
    std::memset(buffer, 0, size);
    return true;
  }
  if (size >= kSectorSize) {
    FillDataSector(buffer);
    std::memset(buffer + kSectorSize, 0, size - kSectorSize);
  } else {
    uint8_t sector[kSectorSize];
    FillDataSector(sector);
    std::memcpy(buffer, sector, size);
  }
  // Every sector of a file whose data went missing is reported, not only the first.
  const bool delivered = !sourceFailed_;
  if (++sectorInFile_ >= data_[dataIndex_].sectors) FinishSource();
  return delivered;
}

void CDataFile::FillDataSector(uint8_t* sector) {
  const DataEntry& entry = data_[dataIndex_];
  // The bytes of this sector that the laid-out length covers; the rest is zero, and bytes a
  // file has gained since are never read.
  uint64_t start = uint64_t(sectorInFile_) * kSectorSize;
  size_t want = start < entry.size ? size_t(std::min<uint64_t>(kSectorSize, entry.size - start)) : 0;
  size_t copied = 0;
  while (copied < want && sourceFd_ >= 0) {
    if (chunkPos_ == chunkLength_) {
      size_t ask = size_t(std::min<uint64_t>(chunk_.size(), entry.size - currentOffset_));
      int readError = 0;
      chunkLength_ = ReadFull(sourceFd_, chunk_.data(), ask, &readError);
      chunkPos_ = 0;
      currentOffset_ += chunkLength_;
      if (chunkLength_ < ask) {
        FailSource(readError ? std::string("cannot be read: ") + std::strerror(readError)
                             : "it became shorter while it was read");
      }
      if (chunkLength_ == 0) break;
    }
    size_t n = std::min(want - copied, chunkLength_ - chunkPos_);
    std::memcpy(sector + copied, chunk_.data() + chunkPos_, n);
    chunkPos_ += n;
    copied += n;
  }
  // The rest of the sector: past the file's end, or what a shortened file no longer has.
  std::memset(sector + copied, 0, kSectorSize - copied);
}
