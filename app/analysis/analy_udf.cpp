#include "analysis/analy_udf.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <set>

#include "analysis/disc_text.h"
#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "platform/textconv.h"

using kestrune::get_le16;
using kestrune::get_le32;
using kestrune::get_le64;

namespace {

constexpr size_t kBlock = kestrune::mmc::kUserDataSize;

// Descriptor tag identifiers.
constexpr uint16_t kTagPartition = 5;
constexpr uint16_t kTagLogicalVolume = 6;
constexpr uint16_t kTagAnchor = 2;
constexpr uint16_t kTagTerminating = 8;
constexpr uint16_t kTagIntegrity = 9;
constexpr uint16_t kTagFileSet = 256;
constexpr uint16_t kTagFileIdentifier = 257;
constexpr uint16_t kTagAllocationExtent = 258;
constexpr uint16_t kTagIndirectEntry = 259;
constexpr uint16_t kTagFileEntry = 261;
constexpr uint16_t kTagExtendedFileEntry = 266;

// ICB file types.
constexpr uint8_t kFileTypeUnspecified = 0;
constexpr uint8_t kFileTypeUnallocatedSpace = 1;
constexpr uint8_t kFileTypeIndirect = 3;
constexpr uint8_t kFileTypeDirectory = 4;
constexpr uint8_t kFileTypeLastData = 10;
constexpr uint8_t kFileTypeVat20 = 248;

// Allocation descriptor kinds (ICB flags & 7) and extent kinds (top bits of a length).
constexpr int kShortAd = 0;
constexpr int kLongAd = 1;
constexpr int kExtendedAd = 2;
constexpr int kEmbedded = 3;
constexpr uint32_t kExtentRecorded = 0;
constexpr uint32_t kExtentNext = 3;
constexpr uint32_t kExtentLengthMask = 0x3FFFFFFF;

// File entry layouts: (information length, time, L_EA, L_AD, allocation descriptors).
struct EntryLayout {
  size_t infoLength, time, lengthEa, lengthAd, descriptors;
};
constexpr EntryLayout kFileEntryLayout{56, 96, 168, 172, 176};
constexpr EntryLayout kExtendedEntryLayout{56, 116, 208, 212, 216};

constexpr size_t kIcbFileType = 27;
constexpr size_t kIcbFlags = 34;

// File identifier descriptor fields.
constexpr size_t kFidCharacteristics = 18;
constexpr size_t kFidIdentifierLength = 19;
constexpr size_t kFidIcbBlock = 24;
constexpr size_t kFidIcbPartition = 28;
constexpr size_t kFidImplementationUseLength = 36;
constexpr size_t kFidFixedPart = 38;
constexpr uint8_t kFidDirectory = 0x02;
constexpr uint8_t kFidDeleted = 0x04;
constexpr uint8_t kFidParent = 0x08;

// Limits that keep damaged length fields from making us read or hold without bound.
constexpr size_t kMaxDirectoryBytes = 64u << 20;
constexpr size_t kMaxVatBytes = 64u << 20;
constexpr size_t kMaxPieces = 1u << 20;
constexpr size_t kMaxContinuations = 4096;
// Blocks of one entry translated through a virtual or sparable map: more than the largest
// disc holds.
constexpr uint64_t kMaxTranslatedBlocks = uint64_t(1) << 24;
constexpr size_t kAedHeader = 24;   // allocation extent descriptor: tag, previous, length
constexpr int kMaxIndirections = 16;
constexpr size_t kMaxTreeDepth = 256;
constexpr uint32_t kVdsSearch = 16;   // descriptors looked at when an extent gives no length
constexpr uint32_t kVdsMax = 64;
constexpr uint32_t kVatSearch = 17;   // sectors before the next writable address
constexpr unsigned kMaxTracks = 99;

const char kVat15Identifier[] = "*UDF Virtual Alloc Tbl";

// A file descriptor closed when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  ~FileDescriptor() { reset(-1); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

uint16_t TagOf(const uint8_t* sector) { return get_le16(sector); }

bool Contains(const uint8_t* bytes, size_t count, const char* text) {
  size_t n = std::strlen(text);
  if (n > count) return false;
  for (size_t i = 0; i + n <= count; ++i)
    if (std::memcmp(bytes + i, text, n) == 0) return true;
  return false;
}

}  // namespace

std::string CAnaly_UDF::EntryData::TimeText() const {
  return analysis::FormatDateTime(get_le16(time + 2), time[4], time[5], time[6], time[7], time[8]);
}

CAnaly_UDF::CAnaly_UDF() = default;

CAnaly_UDF::CAnaly_UDF(CDevCmdROM* drive) : drive_(drive) {}

CAnaly_UDF::~CAnaly_UDF() {
  if (!tableFile_.empty()) {
    std::error_code ec;
    std::filesystem::remove(tableFile_, ec);
  }
}

bool CAnaly_UDF::Open(CDevCmdROM* drive, uint32_t sessionStart) {
  open_ = false;
  drive_ = drive;
  if (!drive) return false;
  driveSource_ = std::make_unique<analysis::DriveSectorSource>(*drive);
  source_ = driveSource_.get();
  if (!source_->Ready()) return false;
  open_ = Recognise(sessionStart);
  return open_;
}

bool CAnaly_UDF::Open(analysis::SectorSource& source, uint32_t sessionStart) {
  open_ = false;
  driveSource_.reset();
  source_ = &source;
  if (!source_->Ready()) return false;
  open_ = Recognise(sessionStart);
  return open_;
}

bool CAnaly_UDF::ReadSector(uint32_t sector, uint8_t* out) {
  return source_ && source_->ReadUserData(sector, 1, out);
}

bool CAnaly_UDF::FindAnchor(uint32_t sessionStart, uint8_t* anchor) {
  constexpr uint32_t kFirstAnchor = 256, kSecondAnchor = 512;
  if (ReadSector(sessionStart + kFirstAnchor, anchor) && TagOf(anchor) == kTagAnchor) return true;
  // The second place must hold an anchor too: anything else would send us reading garbage.
  return ReadSector(sessionStart + kSecondAnchor, anchor) && TagOf(anchor) == kTagAnchor;
}

bool CAnaly_UDF::Recognise(uint32_t sessionStart) {
  maps_.clear();
  vat_.clear();
  entryPartition_.clear();
  partitionKind_ = kPlain;
  uint8_t anchor[kBlock];
  if (!FindAnchor(sessionStart, anchor)) return false;
  uint32_t mainLength = get_le32(anchor + 16), main = get_le32(anchor + 20);
  uint32_t reserveLength = get_le32(anchor + 24), reserve = get_le32(anchor + 28);
  if (main == 0) return false;

  uint8_t pd[kBlock], lvd[kBlock];
  std::vector<std::pair<uint16_t, uint32_t>> starts;
  if (!ReadVolumeDescriptors(main, mainLength, pd, lvd, starts) &&
      (reserve == 0 || !ReadVolumeDescriptors(reserve, reserveLength, pd, lvd, starts)))
    return false;
  ReadRevision(lvd, main, reserve);

  partitionStart_ = get_le32(pd + 188);
  if (partitionStart_ == 0) return false;
  constexpr size_t kLogicalBlockSize = 212;
  if (get_le32(lvd + kLogicalBlockSize) != kBlock) return false;
  if (!ReadPartitionMaps(lvd, starts)) return false;

  if (partitionKind_ == kVirtual && !LoadVat(partitionStart_)) return false;

  // File set descriptor (long_ad in the logical volume contents use), then its root ICB.
  uint32_t fsdBlock = get_le32(lvd + 252);
  uint16_t fsdPartition = get_le16(lvd + 256);
  uint32_t fsdSector;
  uint8_t fsd[kBlock];
  if (!Translate(fsdPartition, fsdBlock, fsdSector) || !ReadSector(fsdSector, fsd)) return false;
  if (TagOf(fsd) != kTagFileSet) return false;
  rootBlock_ = get_le32(fsd + 404);
  rootPartitionRef_ = get_le16(fsd + 408);
  if (!Translate(rootPartitionRef_, rootBlock_, rootSector_)) return false;
  entryPartition_[rootSector_] = rootPartitionRef_;
  return true;
}

bool CAnaly_UDF::ReadVolumeDescriptors(uint32_t first, uint32_t length, uint8_t* pd, uint8_t* lvd,
                                       std::vector<std::pair<uint16_t, uint32_t>>& starts) {
  uint32_t count = length >= kBlock ? std::min<uint32_t>(length / kBlock, kVdsMax) : kVdsSearch;
  bool havePd = false, haveLvd = false;
  uint32_t pdSequence = 0, lvdSequence = 0;
  uint8_t sector[kBlock];
  starts.clear();
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadSector(first + i, sector)) continue;
    uint16_t tag = TagOf(sector);
    uint32_t sequence = get_le32(sector + 16);
    if (tag == kTagTerminating) break;
    if (tag == kTagPartition) {
      starts.emplace_back(get_le16(sector + 22), get_le32(sector + 188));
      // The prevailing descriptor has the highest sequence number.
      if (!havePd || sequence > pdSequence) {
        std::memcpy(pd, sector, kBlock);
        pdSequence = sequence;
        havePd = true;
      }
    } else if (tag == kTagLogicalVolume && (!haveLvd || sequence > lvdSequence)) {
      std::memcpy(lvd, sector, kBlock);
      lvdSequence = sequence;
      haveLvd = true;
    }
  }
  return havePd && haveLvd;
}

void CAnaly_UDF::ReadRevision(const uint8_t* lvd, uint32_t main, uint32_t reserve) {
  uint8_t sector[kBlock];
  auto fromIntegrity = [&](const uint8_t* lvid) {
    uint32_t partitions = get_le32(lvid + 72);
    if (partitions > 200) return false;
    size_t at = 124 + 8 * size_t(partitions);
    uint16_t revision = get_le16(lvid + at);
    if (revision == 0x0150 || revision == 0x0102 || revision == 0x0101) revisionClass_ = 0;
    else if (revision == 0x0200) revisionClass_ = 1;
    else if (revision == 0x0201) revisionClass_ = 2;
    return true;
  };
  // The integrity sequence the logical volume names, then the two descriptor sequences.
  uint32_t integrity = get_le32(lvd + 436);
  if (integrity != 0 && ReadSector(integrity, sector) && TagOf(sector) == kTagIntegrity &&
      fromIntegrity(sector))
    return;
  for (uint32_t base : {main, reserve}) {
    if (base == 0) continue;
    for (uint32_t i = 0; i <= kVdsSearch; ++i)
      if (ReadSector(base + i, sector) && TagOf(sector) == kTagIntegrity && fromIntegrity(sector)) return;
  }
}

bool CAnaly_UDF::ReadPartitionMaps(const uint8_t* lvd, const std::vector<std::pair<uint16_t, uint32_t>>& starts) {
  constexpr size_t kMapsAt = 440;
  uint32_t tableLength = std::min<uint32_t>(get_le32(lvd + 264), kBlock - kMapsAt);
  uint32_t mapCount = get_le32(lvd + 268);
  auto startOf = [&](uint16_t number) {
    for (const auto& [n, start] : starts)
      if (n == number) return start;
    return partitionStart_;
  };
  bool sawTypeTwo = false;
  size_t pos = kMapsAt, end = kMapsAt + tableLength;
  while (maps_.size() < mapCount && pos + 2 <= end) {
    uint8_t type = lvd[pos], length = lvd[pos + 1];
    if (length < 6 || pos + length > end) break;
    PartitionMap map;
    if (type == 1) {
      map.partitionNumber = get_le16(lvd + pos + 4);
    } else if (type == 2 && length >= 64) {
      const uint8_t* identifier = lvd + pos + 4;
      map.partitionNumber = get_le16(lvd + pos + 38);
      if (Contains(identifier, 32, "Virtual")) map.kind = kVirtual;
      else if (Contains(identifier, 32, "Sparable")) map.kind = kSparable;
      else return false;  // metadata partitions and others: not a volume we can read right
      if (!sawTypeTwo) partitionKind_ = map.kind;
      sawTypeTwo = true;
      if (map.kind == kSparable) LoadSparingTables(map, lvd + pos);
    } else {
      break;
    }
    map.start = startOf(map.partitionNumber);
    maps_.push_back(std::move(map));
    pos += length;
  }
  if (maps_.empty()) {
    PartitionMap plain;
    plain.start = partitionStart_;
    maps_.push_back(plain);
  }
  return true;
}

void CAnaly_UDF::LoadSparingTables(PartitionMap& map, const uint8_t* mapBytes) {
  map.packetLength = get_le16(mapBytes + 40);
  uint8_t tables = mapBytes[42];
  if (map.packetLength == 0 || (map.packetLength & (map.packetLength - 1)) != 0) return;
  uint8_t sector[kBlock];
  for (uint8_t t = 0; t < tables && t < 4; ++t) {
    uint32_t location = get_le32(mapBytes + 48 + 4 * t);
    if (!ReadSector(location, sector)) continue;
    constexpr size_t kEntriesAt = 56, kEntryBytes = 8;
    if (!Contains(sector + 16, 32, "Sparing Table")) continue;
    size_t entries = std::min<size_t>(get_le16(sector + 48), (kBlock - kEntriesAt) / kEntryBytes);
    for (size_t i = 0; i < entries; ++i) {
      uint32_t original = get_le32(sector + kEntriesAt + kEntryBytes * i);
      uint32_t mapped = get_le32(sector + kEntriesAt + kEntryBytes * i + 4);
      if (original < 0xFFFFFFF0u) map.spared[original] = mapped;
    }
    return;  // the tables are copies of one another
  }
}

bool CAnaly_UDF::Translate(uint16_t partitionRef, uint32_t block, uint32_t& absSector) const {
  if (partitionRef >= maps_.size()) return false;
  const PartitionMap& map = maps_[partitionRef];
  uint64_t sector;
  if (map.kind == kVirtual) {
    uint32_t logical;
    if (!LookupVirtualBlock(block, logical)) return false;
    sector = uint64_t(map.start) + logical;
  } else if (map.kind == kSparable && map.packetLength != 0) {
    uint32_t packet = block & ~uint32_t(map.packetLength - 1);
    auto it = map.spared.find(packet);
    sector = it != map.spared.end() ? uint64_t(it->second) + (block - packet) : uint64_t(map.start) + block;
  } else {
    sector = uint64_t(map.start) + block;
  }
  if (sector > 0xFFFFFFFFu) return false;
  absSector = static_cast<uint32_t>(sector);
  return true;
}

bool CAnaly_UDF::LookupVirtualBlock(uint32_t virtualBlock, uint32_t& logicalBlock) const {
  constexpr uint32_t kUnused = 0xFFFFFFFFu;
  if (virtualBlock >= vat_.size() || vat_[virtualBlock] == kUnused) return false;
  logicalBlock = vat_[virtualBlock];
  return true;
}

bool CAnaly_UDF::AddPieces(uint16_t partitionRef, uint32_t block, uint64_t bytes, bool recorded,
                           EntryData& entry, uint64_t& translationBudget) const {
  if (bytes == 0) return true;
  if (!recorded) {
    entry.pieces.push_back({bytes, 0, false});
    return entry.pieces.size() <= kMaxPieces;
  }
  if (partitionRef >= maps_.size()) return false;
  bool blockWise = maps_[partitionRef].kind != kPlain;
  uint64_t blocks = (bytes + kBlock - 1) / kBlock;
  // Every block translated counts against the entry's budget: extents of a damaged disc could
  // otherwise ask for billions of lookups.
  const uint64_t translations = blockWise ? blocks : 1;
  if (translations > translationBudget) return false;
  translationBudget -= translations;
  // A virtual or sparable extent may land anywhere block by block: map each block, and merge
  // neighbours back into runs.
  for (uint64_t b = 0; b < (blockWise ? blocks : 1); ++b) {
    uint32_t sector;
    if (!Translate(partitionRef, block + static_cast<uint32_t>(b), sector)) return false;
    uint64_t pieceBytes = blockWise ? std::min<uint64_t>(kBlock, bytes - b * kBlock) : bytes;
    Piece* last = entry.pieces.empty() ? nullptr : &entry.pieces.back();
    if (blockWise && last && last->recorded && last->bytes % kBlock == 0 &&
        uint64_t(last->absSector) + last->bytes / kBlock == sector) {
      last->bytes += pieceBytes;
    } else {
      entry.pieces.push_back({pieceBytes, sector, true});
    }
    if (entry.pieces.size() > kMaxPieces) return false;
  }
  return true;
}

bool CAnaly_UDF::ReadAllocationDescriptors(const uint8_t* ads, uint32_t length, int adType,
                                           uint16_t partitionRef, EntryData& entry) {
  const size_t step = adType == kShortAd ? 8 : adType == kLongAd ? 16 : 20;
  // The list may go on in allocation extent descriptors, each naming the next. Followed in a
  // loop, never by recursion: a damaged disc may chain thousands of them or point one back at
  // itself. An extent met before, or more of them than any real file needs, ends the walk.
  std::vector<uint8_t> aed(kBlock);
  std::set<uint32_t> visited;
  uint64_t translationBudget = kMaxTranslatedBlocks;
  for (;;) {
    bool continued = false;
    for (size_t at = 0; at + step <= length; at += step) {
      const uint8_t* ad = ads + at;
      uint32_t rawLength = get_le32(ad);
      uint32_t kind = rawLength >> 30;
      uint32_t bytes = rawLength & kExtentLengthMask;
      if (bytes == 0) break;
      uint32_t block;
      uint16_t reference = partitionRef;
      if (adType == kShortAd) {
        block = get_le32(ad + 4);
      } else if (adType == kLongAd) {
        block = get_le32(ad + 4);
        reference = get_le16(ad + 8);
      } else {
        block = get_le32(ad + 12);
        reference = get_le16(ad + 16);
      }
      if (kind == kExtentNext) {
        uint32_t sector;
        if (visited.size() >= kMaxContinuations || !Translate(reference, block, sector) ||
            !visited.insert(sector).second || !ReadSector(sector, aed.data()) ||
            TagOf(aed.data()) != kTagAllocationExtent)
          return false;
        ads = aed.data() + kAedHeader;
        length = std::min<uint32_t>(get_le32(aed.data() + 20), kBlock - kAedHeader);
        continued = true;
        break;  // the rest of this list (if any) is not part of the file
      }
      if (!AddPieces(reference, block, bytes, kind == kExtentRecorded, entry, translationBudget)) return false;
    }
    if (!continued) return true;
  }
}

bool CAnaly_UDF::ReadEntry(uint32_t entrySector, EntryData& entry) {
  entry = EntryData();
  uint8_t sector[kBlock];
  auto known = entryPartition_.find(entrySector);
  entry.partitionRef = known != entryPartition_.end() ? known->second : rootPartitionRef_;
  for (int hop = 0;; ++hop) {
    if (!ReadSector(entrySector, sector)) return false;
    if (TagOf(sector) != kTagIndirectEntry) break;
    // An indirect entry names the entry that replaces it.
    uint32_t block = get_le32(sector + 40);
    uint16_t reference = get_le16(sector + 44);
    if (hop >= kMaxIndirections || !Translate(reference, block, entrySector)) return false;
    entry.partitionRef = reference;
  }
  uint16_t tag = TagOf(sector);
  if (tag != kTagFileEntry && tag != kTagExtendedFileEntry) return false;
  entry.extended = tag == kTagExtendedFileEntry;
  const EntryLayout& layout = entry.extended ? kExtendedEntryLayout : kFileEntryLayout;
  entry.fileType = sector[kIcbFileType];
  int adType = get_le16(sector + kIcbFlags) & 7;
  entry.size = get_le64(sector + layout.infoLength);
  std::memcpy(entry.time, sector + layout.time, sizeof entry.time);
  uint64_t lengthEa = get_le32(sector + layout.lengthEa), lengthAd = get_le32(sector + layout.lengthAd);
  if (layout.descriptors + lengthEa + lengthAd > kBlock) return false;
  const uint8_t* ads = sector + layout.descriptors + lengthEa;
  if (adType == kEmbedded) {
    entry.embedded = true;
    entry.inlineData.assign(ads, ads + lengthAd);
    entry.size = std::min<uint64_t>(entry.size, lengthAd);
    return true;
  }
  if (adType > kExtendedAd) return false;
  return ReadAllocationDescriptors(ads, static_cast<uint32_t>(lengthAd), adType, entry.partitionRef, entry);
}

CAnaly_UDF::DataResult CAnaly_UDF::ReadFileData(const EntryData& entry, const DataSink& sink,
                                                const std::atomic<bool>* stop, uint32_t* failedSector) {
  if (entry.embedded) {
    if (stop && stop->load()) return DataResult::Cancelled;
    if (entry.size && !sink(entry.inlineData.data(), static_cast<size_t>(entry.size))) return DataResult::SinkFailed;
    return DataResult::Ok;
  }
  uint64_t remaining = entry.size;
  static const uint8_t kZeros[kBlock] = {};
  for (const Piece& piece : entry.pieces) {
    if (remaining == 0) break;
    uint64_t take = std::min(piece.bytes, remaining);
    if (!piece.recorded) {
      for (uint64_t done = 0; done < take;) {
        if (stop && stop->load()) return DataResult::Cancelled;
        size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, take - done));
        if (!sink(kZeros, n)) return DataResult::SinkFailed;
        done += n;
      }
      remaining -= take;
      continue;
    }
    DataResult result = DataResult::Ok;
    uint64_t left = take;
    auto read = [this](uint32_t lba, uint32_t count, uint8_t* out) { return source_->ReadUserData(lba, count, out); };
    auto toSink = [&](uint32_t, const uint8_t* bytes) {
      if (stop && stop->load()) {
        result = DataResult::Cancelled;
        return false;
      }
      size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, left));
      if (!sink(bytes, n)) {
        result = DataResult::SinkFailed;
        return false;
      }
      left -= n;
      return true;
    };
    uint64_t sectors = (take + kBlock - 1) / kBlock;
    if (!analysis::ReadInRuns(read, kBlock, piece.absSector, sectors, toSink, failedSector))
      return DataResult::ReadFailed;
    if (result != DataResult::Ok) return result;
    remaining -= take;
  }
  // Allocation descriptors that cover less than the recorded length: the file is incomplete.
  return remaining == 0 ? DataResult::Ok : DataResult::Incomplete;
}

bool CAnaly_UDF::ReadDirectoryBytes(uint32_t entrySector, std::vector<uint8_t>& bytes) {
  bytes.clear();
  EntryData entry;
  if (!ReadEntry(entrySector, entry) || entry.size > kMaxDirectoryBytes) return false;
  bytes.reserve(static_cast<size_t>(entry.size));
  auto sink = [&bytes](const uint8_t* data, size_t count) {
    bytes.insert(bytes.end(), data, data + count);
    return true;
  };
  return ReadFileData(entry, sink) == DataResult::Ok;
}

bool CAnaly_UDF::ReadDirectory(uint32_t entrySector, std::vector<Child>& children) {
  children.clear();
  std::vector<uint8_t> bytes;
  if (!ReadDirectoryBytes(entrySector, bytes)) return false;
  size_t at = 0;
  while (at + kFidFixedPart <= bytes.size()) {
    const uint8_t* fid = bytes.data() + at;
    if (TagOf(fid) != kTagFileIdentifier) break;
    uint8_t characteristics = fid[kFidCharacteristics];
    size_t identifierLength = fid[kFidIdentifierLength];
    size_t implementationUse = get_le16(fid + kFidImplementationUseLength);
    size_t total = kFidFixedPart + implementationUse + identifierLength;
    if (at + total > bytes.size()) break;
    size_t next = at + ((total + 3) & ~size_t(3));
    bool skip = identifierLength == 0 || (characteristics & (kFidParent | kFidDeleted)) != 0;
    if (!skip) {
      uint32_t block = get_le32(fid + kFidIcbBlock);
      uint16_t reference = get_le16(fid + kFidIcbPartition);
      Child child;
      if (!Translate(reference, block, child.entrySector)) return true;  // the walk ends here
      const uint8_t* identifier = fid + kFidFixedPart + implementationUse;
      child.name = DecodeName(identifier[0], identifier + 1, identifierLength - 1);
      child.directory = (characteristics & kFidDirectory) != 0;
      entryPartition_[child.entrySector] = reference;
      children.push_back(std::move(child));
    }
    at = next;
  }
  return true;
}

void CAnaly_UDF::DecodeName(uint8_t code, char* destination, size_t destinationSize, const uint8_t* bytes,
                            size_t count) {
  if (!destination || destinationSize == 0) return;
  constexpr uint8_t kCode8 = 8, kCode16 = 16;
  if (code != kCode8 && code != kCode16) return;
  std::string text = DecodeName(code, bytes, count);
  // Cut at a character boundary so that the destination always holds whole characters.
  const size_t n = platform::Utf8Prefix(text, destinationSize - 1).size();
  std::memcpy(destination, text.data(), n);
  destination[n] = '\0';
}

std::string CAnaly_UDF::DecodeName(uint8_t code, const uint8_t* bytes, size_t count) {
  // 254 and 255 are the 8- and 16-bit forms UDF 2.00 uses for names of deleted entries.
  if (code == 8 || code == 254) return analysis::Latin1ToUtf8(bytes, count);
  if (code == 16 || code == 255) return analysis::Utf16BeToUtf8(bytes, count);
  return {};
}

bool CAnaly_UDF::GetFileExtent(uint32_t entrySector, uint32_t& location, uint32_t& length) {
  location = 0;
  length = 0;
  uint8_t sector[kBlock];
  if (!ReadSector(entrySector, sector)) return false;
  uint16_t tag = TagOf(sector);
  const EntryLayout& layout = tag == kTagExtendedFileEntry ? kExtendedEntryLayout : kFileEntryLayout;
  uint8_t type = sector[kIcbFileType];
  int adType = get_le16(sector + kIcbFlags) & 7;
  uint32_t lengthEa = std::min<uint32_t>(get_le32(sector + layout.lengthEa), kBlock - layout.descriptors - 20);
  const uint8_t* ad = sector + layout.descriptors + lengthEa;
  auto firstDescriptor = [&](const uint8_t* d) {
    if (adType == kShortAd || adType == kLongAd) {
      length = get_le32(d) & kExtentLengthMask;
      location = get_le32(d + 4);
    } else if (adType == kExtendedAd) {
      length = get_le32(d) & kExtentLengthMask;
      location = get_le32(d + 12);
    }
  };
  if (type <= kFileTypeLastData && adType == kEmbedded) {
    location = entrySector;
    length = get_le32(sector + layout.lengthAd);
  } else if (type == kFileTypeUnspecified || (type >= kFileTypeDirectory && type <= kFileTypeLastData)) {
    firstDescriptor(ad);
  } else if (type == kFileTypeUnallocatedSpace) {
    firstDescriptor(sector + 40);
  } else if (type == kFileTypeIndirect) {
    length = get_le32(sector + 36);
    location = get_le32(sector + 40);
  }
  return true;
}

void CAnaly_UDF::GetEntryInfo(uint32_t entrySector, std::string& time, std::string& size) {
  time.clear();
  size.clear();
  EntryData entry;
  if (!ReadEntry(entrySector, entry)) return;
  uint8_t type = entry.fileType;
  if (type != kFileTypeUnspecified && (type < kFileTypeDirectory || type > kFileTypeLastData)) return;
  size = std::to_string(entry.size);
  time = entry.TimeText();
}

int CAnaly_UDF::FillFolderTree(analysis::FolderTree& tree, analysis::FolderTree::Item item) {
  if (!source_ || !item) return 1;
  tree.SetItemData(item, rootSector_);
  std::set<uint32_t> visited{rootSector_};
  FillChildren(tree, item, rootSector_, visited, 0);
  return 0;
}

void CAnaly_UDF::FillChildren(analysis::FolderTree& tree, analysis::FolderTree::Item parent,
                              uint32_t entrySector, std::set<uint32_t>& visited, size_t depth) {
  std::vector<Child> children;
  ReadDirectory(entrySector, children);
  for (const Child& child : children) {
    if (!child.directory) continue;
    // A folder met before (an ancestor, or one reached twice) would make the walk endless
    // or let it grow without bound.
    if (!visited.insert(child.entrySector).second) continue;
    auto item = tree.InsertItem(child.name, analysis::kImageFolder, analysis::kImageOpenFolder, parent);
    tree.SetItemData(item, child.entrySector);
    if (depth + 1 < kMaxTreeDepth) FillChildren(tree, item, child.entrySector, visited, depth + 1);
  }
}

void CAnaly_UDF::ListFolder(analysis::FolderList& list, uint32_t entrySector) {
  list.DeleteAllItems();
  list.DeleteAllColumns();
  constexpr int kWidth = 100;
  int column = 0;
  for (const char* heading : {"Name", "TIME", "TYPE", "SIZE", "POS"}) list.InsertColumn(column++, heading, kWidth);
  std::vector<Child> children;
  if (!ReadDirectory(entrySector, children)) return;
  uint32_t folders = 0, files = analysis::kFirstFileRowData;
  for (const Child& child : children) {
    int row = list.InsertItem(0, child.name, child.directory ? analysis::kImageFolder : analysis::kImageFile);
    list.SetItemData(row, child.directory ? folders++ : files++);
    std::string time, size;
    GetEntryInfo(child.entrySector, time, size);
    list.SetItemText(row, 1, time);
    list.SetItemText(row, 2, child.directory ? "Folder" : "File");
    if (!child.directory) list.SetItemText(row, 3, size);
    list.SetItemText(row, 4, std::to_string(static_cast<int>(child.entrySector)));
  }
}

// ---- the virtual allocation table ----

bool CAnaly_UDF::FindVatEntry(uint32_t physicalMap, EntryData& vatEntry, uint32_t& vatSector) {
  // Where writing stopped: the next writable address of an open track, or the end of a
  // track that is closed. The VAT is the last thing written, so the latest place first.
  std::vector<uint32_t> ends;
  TRACK_INFO info;
  for (unsigned track = 1; track <= kMaxTracks; ++track) {
    if (!source_->ReadTrackInfo(track, info)) break;
    uint32_t nwa = info.NextWritable();
    if (info.NextWritableValid() && nwa > 0) ends.push_back(nwa);
    uint32_t trackEnd = info.TrackStart() + info.TrackSize();
    if (trackEnd > 0) ends.push_back(trackEnd);
  }
  std::sort(ends.rbegin(), ends.rend());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  uint8_t sector[kBlock];
  for (uint32_t end : ends) {
    for (uint32_t back = 1; back <= kVatSearch && back <= end; ++back) {
      uint32_t at = end - back;
      if (!ReadSector(at, sector)) continue;
      uint16_t tag = TagOf(sector);
      if (tag != kTagFileEntry && tag != kTagExtendedFileEntry) continue;
      uint8_t type = sector[kIcbFileType];
      if (type != kFileTypeVat20 && type != kFileTypeUnspecified) continue;
      entryPartition_[at] = static_cast<uint16_t>(physicalMap);
      if (!ReadEntry(at, vatEntry)) continue;
      vatSector = at;
      return true;
    }
  }
  return false;
}

bool CAnaly_UDF::LoadVat(uint32_t base) {
  (void)base;
  vat_.clear();
  // The table file: a name of our own in the temporary folder, reserved by creating the file
  // in the same step (O_EXCL), so that no one can slip a file or a link in between; a link of
  // that name is never followed.
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  if (ec) return false;
  std::mt19937 random(static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
  std::string name;
  FileDescriptor table;
  for (int tries = 0; tries < 1000 && !table.valid(); ++tries) {
    char number[32];
    std::snprintf(number, sizeof number, "%d.dat", static_cast<int>(random() & 0x7FFFFFFF));
    name = (folder / ("VATtmp" + std::string(number))).string();
    table.reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!table.valid() && errno != EEXIST) return false;
  }
  if (!table.valid()) return false;
  if (!tableFile_.empty()) std::filesystem::remove(tableFile_, ec);
  tableFile_ = name;

  uint32_t physicalMap = 0;
  for (uint32_t i = 0; i < maps_.size(); ++i)
    if (maps_[i].kind == kPlain) {
      physicalMap = i;
      break;
    }
  EntryData entry;
  uint32_t vatSector = 0;
  if (!FindVatEntry(physicalMap, entry, vatSector)) return false;
  if (entry.size > kMaxVatBytes) return false;

  // The VAT's data from all of its extents.
  std::vector<uint8_t> data;
  auto sink = [&data](const uint8_t* bytes, size_t count) {
    data.insert(data.end(), bytes, bytes + count);
    return true;
  };
  if (ReadFileData(entry, sink) != DataResult::Ok) return false;

  size_t first = 0, last = data.size();
  if (entry.fileType == kFileTypeVat20) {
    constexpr size_t kHeader = 152;
    if (data.size() < kHeader) return false;
    first = kHeader + get_le16(data.data() + 2);
  } else {
    // UDF 1.50: the entries, then the identifier and the previous VAT's place (36 bytes).
    constexpr size_t kTrailer = 36;
    if (data.size() < kTrailer || !Contains(data.data() + data.size() - kTrailer, kTrailer, kVat15Identifier))
      return false;
    last = data.size() - kTrailer;
  }
  if (first > last) return false;
  for (size_t at = first; at + 4 <= last; at += 4) vat_.push_back(get_le32(data.data() + at));

  const uint8_t* bytes = data.data() + first;
  size_t left = (last - first) & ~size_t(3);
  while (left > 0) {
    const ssize_t wrote = ::write(table.get(), bytes, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    left -= static_cast<size_t>(wrote);
  }
  return true;
}
