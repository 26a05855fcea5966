#include "authoring/iso_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "authoring/file_list.h"
#include "authoring/iso_names.h"
#include "platform/numbers.h"
#include "platform/tempfiles.h"
#include "platform/textconv.h"

namespace authoring::iso {
namespace {

constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint8_t kFlagMultiExtent = 0x80;
constexpr size_t kRecordBaseLength = 33;
constexpr size_t kRootRecordLength = 34;
constexpr uint32_t kMaxDirectories = 0xFFFF;  // path table parent numbers are 16 bits
constexpr const char kStandardId[] = "CD001";

uint32_t SectorsOf(uint64_t bytes) { return uint32_t((bytes + kSectorSize - 1) / kSectorSize); }

uint32_t FileSectors(uint64_t size) { return size == 0 ? 1 : uint32_t((size + kSectorSize - 1) / kSectorSize); }

bool OpensForReading(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

bool ScanFolder(const std::string& folder, Directory& dir, Volume& volume, uint64_t& dataSectors, uint32_t& dirCount,
                std::string& error) {
  for (const auto& entry : ListFolder(folder)) {
    std::string path = platform::JoinPath(folder, entry.name);
    if (entry.isFolder) {
      if (++dirCount > kMaxDirectories) {
        error = "the compilation holds more folders than a disc's path table can number (65535)";
        return false;
      }
      auto child = std::make_unique<Directory>();
      child->name = entry.name;
      child->parent = &dir;
      if (!ScanFolder(path, *child, volume, dataSectors, dirCount, error)) return false;
      dir.dirs.push_back(std::move(child));
    } else if (IsFileListName(entry.name)) {
      for (auto& pair : ReadFileList(path)) {
        struct stat st;
        if (pair.discName.empty() || !OpensForReading(pair.source, st)) {
          volume.skipped.push_back(pair.source);
          continue;
        }
        SourceFile file;
        file.source = std::move(pair.source);
        file.discName = std::move(pair.discName);
        file.size = uint64_t(st.st_size);
        file.modified = st.st_mtime;
        file.sectors = FileSectors(file.size);
        file.dataSector = uint32_t(dataSectors);
        dataSectors += file.sectors;
        if (dataSectors > 0xFFFFFFFFull - 0x100000) {
          error = "the compilation is larger than a disc file system can address";
          return false;
        }
        dir.files.push_back(std::move(file));
        volume.dataOrder.push_back(&dir.files.back());
      }
    }
  }
  return true;
}

void AssignNames(Directory& dir) {
  std::vector<NameRequest> requests;
  for (auto& sub : dir.dirs) requests.push_back({sub->name, true});
  for (auto& file : dir.files) requests.push_back({file.discName, false});
  auto isoIds = UniqueIsoIdentifiers(requests);
  auto jolietIds = UniqueJolietIdentifiers(requests);
  size_t i = 0;
  for (auto& sub : dir.dirs) {
    sub->isoId = isoIds[i];
    sub->jolietId = jolietIds[i++];
  }
  for (auto& file : dir.files) {
    file.isoId = isoIds[i];
    file.jolietId = jolietIds[i++];
  }
  for (auto& sub : dir.dirs) AssignNames(*sub);
}

std::vector<uint8_t> IdentifierBytes(const std::string& iso, const std::u16string& joliet, bool useJoliet) {
  std::vector<uint8_t> bytes;
  if (!useJoliet) return {iso.begin(), iso.end()};
  for (char16_t unit : joliet) {
    bytes.push_back(uint8_t(unit >> 8));
    bytes.push_back(uint8_t(unit));
  }
  return bytes;
}

// Dates are local times stamped with the local offset from Greenwich in 15-minute units,
// so that every reader shows the time the file has.
uint8_t ZoneOffset(const struct tm& t) { return uint8_t(int8_t(std::clamp<long>(t.tm_gmtoff / 900, -48, 52))); }

void PutDate(uint8_t* p, time_t when) {
  struct tm t {};
  localtime_r(&when, &t);
  p[6] = ZoneOffset(t);
  p[0] = uint8_t(std::clamp(t.tm_year, 0, 255));
  p[1] = uint8_t(t.tm_mon + 1);
  p[2] = uint8_t(t.tm_mday);
  p[3] = uint8_t(t.tm_hour);
  p[4] = uint8_t(t.tm_min);
  p[5] = uint8_t(t.tm_sec);
}

// Appends one directory record; a record never straddles a sector boundary.
void AppendRecord(std::vector<uint8_t>& out, uint32_t extent, uint32_t length, time_t when, uint8_t flags,
                  const std::vector<uint8_t>& id) {
  size_t recordLength = kRecordBaseLength + id.size();
  if (recordLength & 1) ++recordLength;
  size_t left = kSectorSize - out.size() % kSectorSize;
  if (left < recordLength) out.resize(out.size() + left, 0);
  size_t at = out.size();
  out.resize(at + recordLength, 0);
  uint8_t* r = out.data() + at;
  r[0] = uint8_t(recordLength);
  platform::WriteBoth32(r + 2, extent);
  platform::WriteBoth32(r + 10, length);
  PutDate(r + 18, when);
  r[25] = flags;
  platform::WriteBoth16(r + 28, 1);
  r[32] = uint8_t(id.size());
  std::memcpy(r + 33, id.data(), id.size());
}

struct Entry {
  const Directory* dir = nullptr;
  const SourceFile* file = nullptr;
};

// The entries of a directory in record order for one hierarchy.
std::vector<Entry> SortedEntries(const Directory& dir, bool joliet) {
  std::vector<Entry> entries;
  for (auto& sub : dir.dirs) entries.push_back({sub.get(), nullptr});
  for (auto& file : dir.files) entries.push_back({nullptr, &file});
  std::stable_sort(entries.begin(), entries.end(), [joliet](const Entry& a, const Entry& b) {
    if (joliet) {
      const auto& x = a.dir ? a.dir->jolietId : a.file->jolietId;
      const auto& y = b.dir ? b.dir->jolietId : b.file->jolietId;
      return JolietIdentifierLess(x, y);
    }
    const auto& x = a.dir ? a.dir->isoId : a.file->isoId;
    const auto& y = b.dir ? b.dir->isoId : b.file->isoId;
    return IsoIdentifierLess(x, y);
  });
  return entries;
}

uint32_t FileExtent(const Volume& volume, const SourceFile& file) {
  return volume.layout.fileDataStart + file.dataSector;
}

// The records of one directory, unpadded; its length is the directory's exact byte length.
std::vector<uint8_t> DirectoryRecords(const Volume& volume, const Directory& dir, bool joliet) {
  std::vector<uint8_t> out;
  const Directory& parent = dir.parent ? *dir.parent : dir;
  auto location = [joliet](const Directory& d) { return joliet ? d.jolietLocation : d.isoLocation; };
  auto bytes = [joliet](const Directory& d) { return joliet ? d.jolietBytes : d.isoBytes; };
  auto sectors = [joliet](const Directory& d) { return joliet ? d.jolietSectors : d.isoSectors; };
  AppendRecord(out, location(dir), bytes(dir), volume.built, kFlagDirectory, {0x00});
  AppendRecord(out, location(parent), bytes(parent), volume.built, kFlagDirectory, {0x01});
  for (const Entry& entry : SortedEntries(dir, joliet)) {
    if (entry.dir) {
      const Directory& sub = *entry.dir;
      AppendRecord(out, location(sub), sectors(sub) * kSectorSize, volume.built, kFlagDirectory,
                   IdentifierBytes(sub.isoId, sub.jolietId, joliet));
      continue;
    }
    const SourceFile& file = *entry.file;
    auto id = IdentifierBytes(file.isoId, file.jolietId, joliet);
    uint32_t extent = FileExtent(volume, file);
    if (file.size <= 0xFFFFFFFFull) {
      AppendRecord(out, extent, uint32_t(file.size), file.modified, 0, id);
      continue;
    }
    // Larger than a 32-bit length: consecutive extents, all but the last marked as continued.
    for (uint64_t done = 0; done < file.size; done += kMaxExtentBytes) {
      uint64_t part = std::min<uint64_t>(kMaxExtentBytes, file.size - done);
      bool last = done + part >= file.size;
      AppendRecord(out, extent, uint32_t(part), file.modified, last ? 0 : kFlagMultiExtent, id);
      extent += uint32_t(kMaxExtentBytes / kSectorSize);
    }
  }
  return out;
}

// Path table order: level by level; within a level by parent number, then identifier.
std::vector<Directory*> TableOrder(Directory& root, bool joliet) {
  std::vector<Directory*> order{&root};
  for (size_t next = 0; next < order.size(); ++next) {
    std::vector<Directory*> children;
    for (auto& sub : order[next]->dirs) children.push_back(sub.get());
    std::stable_sort(children.begin(), children.end(), [joliet](const Directory* a, const Directory* b) {
      return joliet ? JolietIdentifierLess(a->jolietId, b->jolietId) : IsoIdentifierLess(a->isoId, b->isoId);
    });
    order.insert(order.end(), children.begin(), children.end());
  }
  return order;
}

uint32_t PathTableBytes(const std::vector<Directory*>& order, bool joliet) {
  uint32_t total = 0;
  for (const Directory* dir : order) {
    size_t idLength = dir->parent ? IdentifierBytes(dir->isoId, dir->jolietId, joliet).size() : 1;
    total += uint32_t(8 + idLength + (idLength & 1));
  }
  return total;
}

void PutRootRecord(uint8_t* r, uint32_t location, uint32_t sectors, time_t when) {
  r[0] = kRootRecordLength;
  platform::WriteBoth32(r + 2, location);
  platform::WriteBoth32(r + 10, sectors * kSectorSize);
  PutDate(r + 18, when);
  r[25] = kFlagDirectory;
  platform::WriteBoth16(r + 28, 1);
  r[32] = 1;
  r[33] = 0;
}

// "YYYYMMDDHHMMSS00" and the time-zone byte.
void PutVolumeDate(uint8_t* p, time_t when) {
  struct tm t {};
  localtime_r(&when, &t);
  char text[80];
  std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d00", std::clamp(t.tm_year + 1900, 0, 9999), t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  std::memcpy(p, text, 16);
  p[16] = ZoneOffset(t);
}

void PutDescriptorStart(uint8_t* d, uint8_t type) {
  d[0] = type;
  std::memcpy(d + 1, kStandardId, 5);
  d[6] = 1;
}

void PutVolumeNumbers(uint8_t* d, const DataFileLayout& layout) {
  platform::WriteBoth32(d + 80, layout.volumeSpaceSize);
  platform::WriteBoth16(d + 120, 1);
  platform::WriteBoth16(d + 124, 1);
  platform::WriteBoth16(d + 128, uint16_t(kSectorSize));
}

}  // namespace

bool ScanCompilation(const std::string& folder, Volume& volume, std::string& error) {
  volume.root = std::make_unique<Directory>();
  volume.built = std::time(nullptr);
  uint64_t dataSectors = 0;
  uint32_t dirCount = 1;
  if (!ScanFolder(folder, *volume.root, volume, dataSectors, dirCount, error)) return false;
  volume.layout.fileDataSectors = uint32_t(dataSectors);
  volume.layout.directoryCount = dirCount;
  volume.layout.fileCount = uint32_t(volume.dataOrder.size());
  return true;
}

bool LayOut(Volume& volume, std::string& error) {
  DataFileLayout& layout = volume.layout;
  AssignNames(*volume.root);
  volume.isoTable = TableOrder(*volume.root, false);
  volume.jolietTable = TableOrder(*volume.root, true);
  // Directory extents follow the path table order, so every directory lies after its parent
  // and a reader that streams the image front to back meets them in order.
  volume.allocationOrder = volume.isoTable;
  // Record lengths never depend on addresses: measure every directory first.
  for (Directory* dir : volume.allocationOrder) {
    dir->isoBytes = uint32_t(DirectoryRecords(volume, *dir, false).size());
    dir->jolietBytes = uint32_t(DirectoryRecords(volume, *dir, true).size());
    dir->isoSectors = SectorsOf(dir->isoBytes);
    dir->jolietSectors = SectorsOf(dir->jolietBytes);
  }
  uint64_t sector = kFirstDirectorySector;
  for (Directory* dir : volume.allocationOrder) {
    dir->isoLocation = uint32_t(sector);
    sector += dir->isoSectors;
  }
  for (Directory* dir : volume.allocationOrder) {
    dir->jolietLocation = uint32_t(sector);
    sector += dir->jolietSectors;
  }
  layout.isoPathTableSize = PathTableBytes(volume.isoTable, false);
  layout.jolietPathTableSize = PathTableBytes(volume.jolietTable, true);
  layout.isoLPathTable = uint32_t(sector);
  sector += SectorsOf(layout.isoPathTableSize);
  layout.isoMPathTable = uint32_t(sector);
  sector += SectorsOf(layout.isoPathTableSize);
  layout.jolietLPathTable = uint32_t(sector);
  sector += SectorsOf(layout.jolietPathTableSize);
  layout.jolietMPathTable = uint32_t(sector);
  sector += SectorsOf(layout.jolietPathTableSize);
  layout.fileDataStart = uint32_t(sector);
  sector += layout.fileDataSectors;
  if (sector > 0xFFFFFFFFull) {
    error = "the compilation is larger than a disc file system can address";
    return false;
  }
  layout.volumeSpaceSize = uint32_t(sector);
  layout.headerSectorCount = layout.fileDataStart - kSystemAreaSectors;
  const Directory& root = *volume.root;
  layout.isoRootLocation = root.isoLocation;
  layout.isoRootSize = root.isoSectors;
  layout.jolietRootLocation = root.jolietLocation;
  layout.jolietRootSize = root.jolietSectors;
  return true;
}

std::vector<uint8_t> DirectoryExtent(const Volume& volume, const Directory& dir, bool joliet) {
  std::vector<uint8_t> out = DirectoryRecords(volume, dir, joliet);
  out.resize(size_t(SectorsOf(out.size())) * kSectorSize, 0);
  return out;
}

std::vector<uint8_t> PathTable(const Volume& volume, bool joliet, bool bigEndian) {
  const auto& order = joliet ? volume.jolietTable : volume.isoTable;
  std::unordered_map<const Directory*, uint16_t> numbers;
  std::vector<uint8_t> out;
  for (const Directory* dir : order) {
    numbers[dir] = uint16_t(numbers.size() + 1);
    auto id = dir->parent ? IdentifierBytes(dir->isoId, dir->jolietId, joliet) : std::vector<uint8_t>{0x00};
    uint16_t parent = dir->parent ? numbers.at(dir->parent) : 1;
    uint32_t location = joliet ? dir->jolietLocation : dir->isoLocation;
    size_t at = out.size();
    out.resize(at + 8 + id.size() + (id.size() & 1), 0);
    uint8_t* r = out.data() + at;
    r[0] = uint8_t(id.size());
    if (bigEndian) {
      platform::WriteBE32(r + 2, location);
      platform::WriteBE16(r + 6, parent);
    } else {
      platform::WriteLE32(r + 2, location);
      platform::WriteLE16(r + 6, parent);
    }
    std::memcpy(r + 8, id.data(), id.size());
  }
  return out;
}

std::vector<uint8_t> PrimaryDescriptor(const Volume& volume, const std::string& label) {
  const DataFileLayout& layout = volume.layout;
  std::vector<uint8_t> d(kSectorSize, 0);
  PutDescriptorStart(d.data(), 1);
  std::memset(d.data() + 8, ' ', 32);
  std::memcpy(d.data() + 40, label.data(), std::min<size_t>(label.size(), 32));
  PutVolumeNumbers(d.data(), layout);
  platform::WriteBoth32(d.data() + 132, layout.isoPathTableSize);
  platform::WriteLE32(d.data() + 140, layout.isoLPathTable);
  platform::WriteBE32(d.data() + 148, layout.isoMPathTable);
  PutRootRecord(d.data() + 156, layout.isoRootLocation, layout.isoRootSize, volume.built);
  std::memset(d.data() + 190, ' ', 574 - 190);
  std::memcpy(d.data() + 574, "TORVIK", 6);
  std::memset(d.data() + 703, ' ', 813 - 703);
  PutVolumeDate(d.data() + 813, volume.built);
  PutVolumeDate(d.data() + 830, volume.built);
  std::memset(d.data() + 847, '0', 16);
  std::memset(d.data() + 864, '0', 16);
  d[881] = 1;
  return d;
}

std::vector<uint8_t> SupplementaryDescriptor(const Volume& volume, const std::string& label) {
  const DataFileLayout& layout = volume.layout;
  std::vector<uint8_t> d(kSectorSize, 0);
  PutDescriptorStart(d.data(), 2);
  for (int i = 0; i < 15; ++i) d[8 + 2 * i + 1] = ' ';
  // The volume identifier holds 16 UCS-2 characters: a longer label is cut to them.
  std::u16string units = ToUtf16Lossy(label);
  if (units.size() > 16) {
    units.resize(16);
    if (units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  }
  for (size_t i = 0; i < units.size(); ++i) platform::WriteBE16(d.data() + 40 + 2 * i, units[i]);
  PutVolumeNumbers(d.data(), layout);
  d[88] = 0x25;
  d[89] = 0x2F;
  d[90] = 0x45;
  platform::WriteBoth32(d.data() + 132, layout.jolietPathTableSize);
  platform::WriteLE32(d.data() + 140, layout.jolietLPathTable);
  platform::WriteBE32(d.data() + 148, layout.jolietMPathTable);
  PutRootRecord(d.data() + 156, layout.jolietRootLocation, layout.jolietRootSize, volume.built);
  // Without its file structure version, readers that check descriptors refuse the volume.
  d[881] = 1;
  return d;
}

std::vector<uint8_t> TerminatorDescriptor() {
  std::vector<uint8_t> d(kSectorSize, 0);
  PutDescriptorStart(d.data(), 255);
  return d;
}

}  // namespace authoring::iso
