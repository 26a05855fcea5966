// Our disc file: a software recorder's medium on disk, with crash-safe metadata saves.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "kestrune/sector.h"
#include "kestrune/softdisc.h"

namespace kestrune::soft {

namespace {

constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 56;
constexpr uint64_t kDataOffset = 4096;
constexpr uint64_t kSlotSize = 8u << 20;  // room for one copy of the metadata
constexpr int kMaxTracks = 99;
constexpr size_t kMaxCdText = 8 * 256 * 18;
// Written sectors are handed to the disk in runs of this size while the writing goes on.
constexpr uint64_t kWritebackBytes = 16u << 20;

struct Header {
  uint32_t blockSize = 0;
  uint64_t blockCount = 0;
  uint64_t dataOffset = 0;
  uint64_t slotOffset = 0;
  uint32_t slot = 0;
  uint32_t metadataLength = 0;
  uint32_t metadataCrc = 0;
  uint64_t MetadataOffset() const { return slotOffset + uint64_t(slot) * kSlotSize; }
};

// The same CRC as the sectors' EDC serves for the file's own checks.
uint32_t Crc(const uint8_t* data, size_t size) { return sector::Edc(data, size, 0xFFFFFFFFu) ^ 0xFFFFFFFFu; }

std::vector<uint8_t> EncodeHeader(const Header& h) {
  std::vector<uint8_t> b(kHeaderBytes, 0);
  std::memcpy(b.data(), kDiscFileMagic, 8);
  set_le32(&b[8], kVersion);
  set_le32(&b[12], h.blockSize);
  set_le64(&b[16], h.blockCount);
  set_le64(&b[24], h.dataOffset);
  set_le64(&b[32], h.slotOffset);
  set_le32(&b[40], h.slot);
  set_le32(&b[44], h.metadataLength);
  set_le32(&b[48], h.metadataCrc);
  set_le32(&b[52], Crc(b.data(), 52));
  return b;
}

bool DecodeHeader(const uint8_t* b, size_t size, Header& h, std::string& error) {
  if (size < kHeaderBytes || std::memcmp(b, kDiscFileMagic, 8) != 0) {
    error = "not a disc file";
    return false;
  }
  if (get_le32(b + 52) != Crc(b, 52)) {
    error = "damaged disc file header";
    return false;
  }
  if (get_le32(b + 8) != kVersion) {
    error = "unknown disc file version";
    return false;
  }
  h.blockSize = get_le32(b + 12);
  h.blockCount = get_le64(b + 16);
  h.dataOffset = get_le64(b + 24);
  h.slotOffset = get_le64(b + 32);
  h.slot = get_le32(b + 40);
  h.metadataLength = get_le32(b + 44);
  h.metadataCrc = get_le32(b + 48);
  const bool sizeKnown = h.blockSize == uint32_t(mmc::kRawSectorSize) || h.blockSize == uint32_t(mmc::kUserDataSize);
  if (!sizeKnown || h.blockCount == 0 || h.blockCount > uint64_t(2) * kDvdSingleLayerCapacity + 150 ||
      h.dataOffset < kHeaderBytes || h.slot > 1 || h.metadataLength > kSlotSize ||
      h.slotOffset < h.dataOffset + h.blockCount * h.blockSize || h.slotOffset > (uint64_t(1) << 50)) {
    error = "damaged disc file header";
    return false;
  }
  return true;
}

class Writer {
 public:
  void u8(uint8_t v) { b_.push_back(v); }
  void u16(uint16_t v) { b_.push_back(uint8_t(v)); b_.push_back(uint8_t(v >> 8)); }
  void u32(uint32_t v) { for (int i = 0; i < 4; ++i) b_.push_back(uint8_t(v >> (8 * i))); }
  void i32(int32_t v) { u32(uint32_t(v)); }
  void i64(int64_t v) { u32(uint32_t(uint64_t(v))); u32(uint32_t(uint64_t(v) >> 32)); }
  void str(const std::string& s) { u16(uint16_t(s.size())); b_.insert(b_.end(), s.begin(), s.end()); }
  void bytes(const std::vector<uint8_t>& v) { u32(uint32_t(v.size())); b_.insert(b_.end(), v.begin(), v.end()); }
  std::vector<uint8_t>& data() { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// Reads never pass the end: a short field sets the failure flag and reads zeros.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  bool done() const { return at_ == n_; }
  uint8_t u8() { return take(1) ? p_[at_ - 1] : 0; }
  uint16_t u16() { return take(2) ? get_le16(p_ + at_ - 2) : 0; }
  uint32_t u32() { return take(4) ? get_le32(p_ + at_ - 4) : 0; }
  int32_t i32() { return int32_t(u32()); }
  int64_t i64() { return take(8) ? int64_t(get_le64(p_ + at_ - 8)) : 0; }
  std::string str(size_t max) {
    const size_t len = u16();
    if (len > max || !take(len)) return fail(), std::string();
    return std::string(reinterpret_cast<const char*>(p_ + at_ - len), len);
  }
  std::vector<uint8_t> bytes(size_t max) {
    const size_t len = u32();
    if (len > max || !take(len)) return fail(), std::vector<uint8_t>();
    return std::vector<uint8_t>(p_ + at_ - len, p_ + at_);
  }
  void fail() { ok_ = false; }

 private:
  bool take(size_t k) {
    if (!ok_ || n_ - at_ < k) {
      ok_ = false;
      return false;
    }
    at_ += k;
    return true;
  }
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
  bool ok_ = true;
};

using Ranges = std::map<int64_t, int64_t>;  // first block -> end (exclusive)

std::vector<uint8_t> EncodeMetadata(const Disc& d, const Ranges& ranges) {
  Writer w;
  w.u8(uint8_t(d.kind));
  w.u8(uint8_t(d.status));
  w.u8(d.formatted ? 1 : 0);
  w.u8(0);
  w.i32(d.capacity);
  w.str(d.catalog);
  w.bytes(d.cdTextPacks);
  w.u16(uint16_t(d.sessions.size()));
  for (const auto& s : d.sessions) {
    w.u8(s.discType);
    w.u8(s.closed ? 1 : 0);
    w.i32(s.leadOut);
  }
  w.u16(uint16_t(d.tracks.size()));
  for (const auto& t : d.tracks) {
    w.u8(uint8_t(t.session));
    w.u8(uint8_t(t.mode));
    w.u8(uint8_t((t.copyPermitted ? 1 : 0) | (t.preEmphasis ? 2 : 0) | (t.open ? 4 : 0) | (t.reserved ? 8 : 0)));
    w.i32(t.pregapStart);
    w.i32(t.start);
    w.i32(t.reservedSize);
    w.i32(t.written);
    w.str(t.isrc);
    w.u8(uint8_t(t.indexes.size()));
    for (int32_t i : t.indexes) w.i32(i);
  }
  w.u32(uint32_t(ranges.size()));
  for (const auto& [first, end] : ranges) {
    w.i64(first);
    w.i64(end - first);
  }
  return std::move(w.data());
}

// Parse and check the metadata against the header; every number is checked before use.
std::unique_ptr<Disc> DecodeMetadata(const Header& h, const uint8_t* p, size_t n, Ranges& ranges, std::string& error) {
  Reader r(p, n);
  const uint8_t kind = r.u8(), status = r.u8(), formatted = r.u8();
  r.u8();
  const int32_t capacity = r.i32();
  error = "damaged disc file metadata";
  if (!r.ok() || kind > uint8_t(MediumKind::DvdRam) || status > uint8_t(DiscStatus::Complete) || formatted > 1)
    return nullptr;
  auto d = std::make_unique<Disc>(MediumKind(kind));
  const uint32_t expectedBlock = d->IsCd() ? uint32_t(mmc::kRawSectorSize) : uint32_t(mmc::kUserDataSize);
  if (capacity <= 0 || capacity > 2 * kDvdSingleLayerCapacity || h.blockSize != expectedBlock) return nullptr;
  d->capacity = capacity;
  if (h.blockCount != uint64_t(d->RecordedBlocks())) return nullptr;
  d->status = DiscStatus(status);
  d->formatted = formatted != 0;
  d->catalog = r.str(13);
  d->cdTextPacks = r.bytes(kMaxCdText);
  if (d->cdTextPacks.size() % 18 != 0) return nullptr;
  const int sessions = r.u16();
  if (!r.ok() || sessions > kMaxTracks) return nullptr;
  const int32_t low = -d->RecordedBase();
  for (int i = 0; i < sessions; ++i) {
    Session s;
    s.number = i + 1;
    s.discType = r.u8();
    s.closed = r.u8() != 0;
    s.leadOut = r.i32();
    if (s.leadOut < 0 || s.leadOut > capacity) return nullptr;
    d->sessions.push_back(s);
  }
  const int tracks = r.u16();
  if (!r.ok() || tracks > kMaxTracks) return nullptr;
  int32_t previousStart = low;
  int previousSession = 1;
  for (int i = 0; i < tracks; ++i) {
    Track t;
    t.number = i + 1;
    t.session = r.u8();
    const uint8_t mode = r.u8(), flags = r.u8();
    t.pregapStart = r.i32();
    t.start = r.i32();
    t.reservedSize = r.i32();
    t.written = r.i32();
    t.isrc = r.str(12);
    const int indexes = r.u8();
    for (int k = 0; k < indexes && r.ok(); ++k) t.indexes.push_back(r.i32());
    if (!r.ok() || mode > uint8_t(TrackMode::Mode2Mixed) || t.session < previousSession || t.session > sessions)
      return nullptr;
    t.mode = TrackMode(mode);
    t.copyPermitted = flags & 1;
    t.preEmphasis = flags & 2;
    t.open = flags & 4;
    t.reserved = flags & 8;
    if (t.pregapStart < low || t.start < t.pregapStart || t.start < previousStart || t.start > capacity ||
        t.reservedSize < 0 || t.written < 0 || t.reservedSize > capacity - t.start || t.written > capacity - t.start)
      return nullptr;
    for (int32_t index : t.indexes)
      if (index < t.start || index > capacity) return nullptr;
    previousStart = t.start;
    previousSession = t.session;
    d->tracks.push_back(std::move(t));
  }
  for (const auto& s : d->sessions)
    if (d->FirstTrackOfSession(s.number) == 0) return nullptr;
  const uint32_t count = r.u32();
  if (!r.ok() || count > n / 16) return nullptr;
  int64_t previousEnd = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t first = r.i64(), blocks = r.i64();
    if (!r.ok() || first < previousEnd || blocks <= 0 || blocks > int64_t(h.blockCount) ||
        first > int64_t(h.blockCount) - blocks)
      return nullptr;
    ranges[first] = first + blocks;
    previousEnd = first + blocks;
  }
  if (!r.done()) return nullptr;
  error.clear();
  return d;
}

bool PreadAll(int fd, uint8_t* out, size_t size, uint64_t at) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool PwriteAll(int fd, const uint8_t* data, size_t size, uint64_t at) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

class DiscFileStore : public WritableStore {
 public:
  DiscFileStore(int fd, std::string path, Header header, Ranges ranges, bool writable)
      : fd_(fd), path_(std::move(path)), header_(header), ranges_(std::move(ranges)), writable_(writable) {}
  ~DiscFileStore() override { ::close(fd_); }

  BlockFormat format() const override {
    return header_.blockSize == uint32_t(mmc::kRawSectorSize) ? BlockFormat::Raw2352 : BlockFormat::User2048;
  }
  int64_t blockCount() const override { return int64_t(header_.blockCount); }

  bool has(int64_t index) const override {
    auto it = ranges_.upper_bound(index);
    if (it == ranges_.begin()) return false;
    --it;
    return index < it->second;
  }

  bool read(int64_t index, uint32_t count, uint8_t* out) override {
    if (index < 0 || index + count > blockCount()) return false;
    return PreadAll(fd_, out, size_t(count) * header_.blockSize, header_.dataOffset + uint64_t(index) * header_.blockSize);
  }

  bool write(int64_t index, uint32_t count, const uint8_t* data) override {
    if (!writable_ || index < 0 || count == 0 || index + count > blockCount()) return false;
    const uint64_t at = header_.dataOffset + uint64_t(index) * header_.blockSize;
    const size_t size = size_t(count) * header_.blockSize;
    if (!PwriteAll(fd_, data, size, at)) return false;
    AddRange(index, index + count);
    StartWriteback(at, size);
    return true;
  }

  void clear() override {
    ranges_.clear();
    // Give the space back; the blocks read as zeros either way.
    ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(header_.dataOffset),
                off_t(header_.blockCount * header_.blockSize));
  }

  bool commit(const Disc& disc, std::string& error) override {
    if (!writable_) {
      error = "disc file opened for reading: " + path_;
      return false;
    }
    const std::vector<uint8_t> metadata = EncodeMetadata(disc, ranges_);
    if (metadata.size() > kSlotSize) {
      error = "disc file metadata too large: " + path_;
      return false;
    }
    Header next = header_;
    next.slot = header_.slot ^ 1;
    next.metadataLength = uint32_t(metadata.size());
    next.metadataCrc = Crc(metadata.data(), metadata.size());
    // The new metadata goes to the other slot; only then does the header point at it.
    const std::vector<uint8_t> head = EncodeHeader(next);
    if (!PwriteAll(fd_, metadata.data(), metadata.size(), next.MetadataOffset()) || ::fdatasync(fd_) != 0 ||
        ::ftruncate(fd_, off_t(next.slotOffset + 2 * kSlotSize)) != 0 ||
        !PwriteAll(fd_, head.data(), head.size(), 0) || ::fdatasync(fd_) != 0) {
      error = "cannot save disc file " + path_ + ": " + std::strerror(errno);
      return false;
    }
    header_ = next;
    pendingFirst_ = UINT64_MAX;
    pendingEnd_ = 0;
    return true;
  }

 private:
  // Start writing the sectors written since the last start to the disk, without waiting for
  // it, once they make a run of kWritebackBytes: the disk works while the burn goes on, and
  // the fdatasync of the next save finds little left. Durability still comes from that save.
  void StartWriteback(uint64_t at, size_t size) {
    pendingFirst_ = std::min(pendingFirst_, at);
    pendingEnd_ = std::max(pendingEnd_, at + size);
    if (pendingEnd_ - pendingFirst_ < kWritebackBytes) return;
    ::sync_file_range(fd_, off_t(pendingFirst_), off_t(pendingEnd_ - pendingFirst_), SYNC_FILE_RANGE_WRITE);
    pendingFirst_ = UINT64_MAX;
    pendingEnd_ = 0;
  }

  void AddRange(int64_t first, int64_t end) {
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin()) {
      auto prev = std::prev(it);
      if (prev->second >= first) {
        first = prev->first;
        end = std::max(end, prev->second);
        it = ranges_.erase(prev);
      }
    }
    while (it != ranges_.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = ranges_.erase(it);
    }
    ranges_[first] = end;
  }

  int fd_;
  std::string path_;
  Header header_;
  Ranges ranges_;
  bool writable_;
  uint64_t pendingFirst_ = UINT64_MAX;  // the byte range written since the last writeback start
  uint64_t pendingEnd_ = 0;
};

}  // namespace

bool IsDiscFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t magic[8] = {};
  const bool is = PreadAll(fd, magic, sizeof magic, 0) && std::memcmp(magic, kDiscFileMagic, 8) == 0;
  ::close(fd);
  return is;
}

std::unique_ptr<Disc> ParseDiscFile(const uint8_t* data, size_t size, std::string& error) {
  Header h;
  if (!DecodeHeader(data, size, h, error)) return nullptr;
  const uint64_t at = h.MetadataOffset();
  if (at > size || size - at < h.metadataLength) {
    error = "disc file is cut short";
    return nullptr;
  }
  if (Crc(data + at, h.metadataLength) != h.metadataCrc) {
    error = "damaged disc file metadata";
    return nullptr;
  }
  Ranges ranges;
  return DecodeMetadata(h, data + at, h.metadataLength, ranges, error);
}

std::unique_ptr<Disc> ParseDiscMetadata(const uint8_t* data, size_t size, std::string& error) {
  if (size < 1 || data[0] > uint8_t(MediumKind::DvdRam)) {
    error = "damaged disc file metadata";
    return nullptr;
  }
  const Disc probe{MediumKind(data[0])};
  Header h;
  h.blockSize = uint32_t(BlockSize(probe.IsCd() ? BlockFormat::Raw2352 : BlockFormat::User2048));
  // The capacity is checked against the block count; take the one the metadata names.
  if (size >= 8) h.blockCount = uint64_t(int64_t(int32_t(get_le32(data + 4))) + probe.RecordedBase());
  Ranges ranges;
  return DecodeMetadata(h, data, size, ranges, error);
}

std::unique_ptr<Disc> OpenDiscFile(const std::string& path, bool writable, std::string& error) {
  const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  auto fail = [&](const std::string& why) -> std::unique_ptr<Disc> {
    error = why + ": " + path;
    ::close(fd);
    return nullptr;
  };
  if (::flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) return fail("disc file in use");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a disc file");
  uint8_t head[kHeaderBytes];
  Header h;
  std::string why;
  if (uint64_t(st.st_size) < kHeaderBytes || !PreadAll(fd, head, kHeaderBytes, 0)) return fail("not a disc file");
  if (!DecodeHeader(head, kHeaderBytes, h, why)) return fail(why);
  if (uint64_t(st.st_size) < h.MetadataOffset() + h.metadataLength) return fail("disc file is cut short");
  std::vector<uint8_t> metadata(h.metadataLength);
  if (!PreadAll(fd, metadata.data(), metadata.size(), h.MetadataOffset())) return fail("disc file is cut short");
  if (Crc(metadata.data(), metadata.size()) != h.metadataCrc) return fail("damaged disc file metadata");
  Ranges ranges;
  auto disc = DecodeMetadata(h, metadata.data(), metadata.size(), ranges, why);
  if (!disc) return fail(why);
  auto store = std::make_shared<DiscFileStore>(fd, path, h, std::move(ranges), writable);
  disc->AttachRecorded(store);
  return disc;
}

std::unique_ptr<Disc> CreateDiscFile(const std::string& path, MediumKind kind, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    error = "disc file in use: " + path;
    return nullptr;
  }
  auto disc = std::make_unique<Disc>(kind);
  Header h;
  h.blockSize = uint32_t(BlockSize(disc->IsCd() ? BlockFormat::Raw2352 : BlockFormat::User2048));
  h.blockCount = uint64_t(disc->RecordedBlocks());
  h.dataOffset = kDataOffset;
  h.slotOffset = h.dataOffset + h.blockCount * h.blockSize;
  h.slot = 1;  // the first save goes to slot 0
  auto store = std::make_shared<DiscFileStore>(fd, path, h, Ranges{}, true);
  disc->AttachRecorded(store);
  // Media that come formatted: DVD-RAM, and DVD+RW as drives present it once formatted.
  if (kind == MediumKind::DvdRam || kind == MediumKind::DvdPlusRw) disc->MakeFormatted();
  if (!store->commit(*disc, error)) {
    disc.reset();
    ::unlink(path.c_str());  // ours, made a moment ago
    return nullptr;
  }
  return disc;
}

}  // namespace kestrune::soft
