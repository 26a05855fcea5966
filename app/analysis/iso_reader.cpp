#include "analysis/iso_reader.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "analysis/disc_text.h"
#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "platform/textconv.h"

namespace analysis {

using kestrune::get_le32;
namespace mmc = kestrune::mmc;

namespace {

constexpr size_t kUser = mmc::kUserDataSize;
constexpr size_t kRaw = mmc::kRawSectorSize;
constexpr size_t kForm2User = mmc::kMode2Form2DataSize;
constexpr size_t kMode1DataOffset = 16;
constexpr size_t kMode2DataOffset = 24;
constexpr size_t kSubmode = 18;
constexpr uint8_t kSubmodeForm2 = 0x20;

constexpr uint32_t kFirstDescriptor = 16;
constexpr uint32_t kDescriptorsSearched = 10;
constexpr uint8_t kPrimaryDescriptor = 1;
constexpr uint8_t kSupplementaryDescriptor = 2;
constexpr uint8_t kTerminator = 255;
constexpr size_t kRootRecord = 156;

// Directory record fields.
constexpr size_t kRecordLocation = 2;
constexpr size_t kRecordDataLength = 10;
constexpr size_t kRecordDate = 18;
constexpr size_t kRecordFlags = 25;
constexpr size_t kRecordNameLength = 32;
constexpr size_t kRecordName = 33;
constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint8_t kFlagMultiExtent = 0x80;

constexpr uint64_t kMaxDirectorySectors = 32768;  // 64 MiB of records at most
constexpr size_t kMaxTreeDepth = 256;

bool IsValidUtf8(const uint8_t* p, size_t n) {
  return platform::IsValidUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

// Shown name of a record: Joliet names from big-endian UCS-2; a file's version (";1") cut off.
std::string ShownName(const uint8_t* name, size_t length, bool joliet, bool directory) {
  std::string text = joliet ? Utf16BeToUtf8(name, length & ~size_t(1))
                            : IsValidUtf8(name, length) ? std::string(reinterpret_cast<const char*>(name), length)
                                                        : Latin1ToUtf8(name, length);
  if (directory) return text;
  size_t semicolon = text.rfind(';');
  if (semicolon != std::string::npos &&
      std::all_of(text.begin() + semicolon + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    text.erase(semicolon);
    // A primary name without extension is recorded as "NAME.;1".
    if (!joliet && !text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace

std::string IsoEntry::TimeText() const {
  return FormatDateTime(date[0] + 1900, date[1], date[2], date[3], date[4], date[5]);
}

bool IsoReader::ReadDescriptor(uint32_t lba, uint8_t* out) {
  // READ CD first, as a CD drive gives it; READ(10) for drives and media without READ CD.
  return source_.ReadCdUserData(lba, 1, out) || source_.ReadUserData(lba, 1, out);
}

bool IsoReader::FindVolume(uint32_t trackStart) {
  joliet_ = false;
  rootLocation_ = rootLength_ = 0;
  uint8_t sector[kUser];
  uint8_t primary[kUser], joliet[kUser];
  bool havePrimary = false, haveJoliet = false;
  for (uint32_t i = 0; i < kDescriptorsSearched; ++i) {
    if (!ReadDescriptor(trackStart + kFirstDescriptor + i, sector)) continue;
    if (std::memcmp(sector + 1, "CD001", 5) != 0) continue;
    if (sector[0] == kTerminator) break;
    if (sector[0] == kSupplementaryDescriptor && !haveJoliet) {
      // Joliet names are announced by the escape sequences %/@, %/C or %/E; other
      // supplementary volumes (zero escapes, ISO 9660:1999) are read through the primary one.
      const uint8_t* escape = sector + 88;
      if (escape[0] == 0x25 && escape[1] == 0x2F && (escape[2] == 0x40 || escape[2] == 0x43 || escape[2] == 0x45)) {
        std::memcpy(joliet, sector, kUser);
        haveJoliet = true;
      }
    } else if (sector[0] == kPrimaryDescriptor && !havePrimary) {
      std::memcpy(primary, sector, kUser);
      havePrimary = true;
    }
  }
  if (!haveJoliet && !havePrimary) return false;
  joliet_ = haveJoliet;
  const uint8_t* chosen = haveJoliet ? joliet : primary;
  rootLocation_ = get_le32(chosen + kRootRecord + kRecordLocation);
  rootLength_ = get_le32(chosen + kRootRecord + kRecordDataLength);
  return rootLocation_ != 0;
}

IsoReader::SectorLayout IsoReader::LayoutOf(const uint8_t* sector, bool raw) const {
  if (!raw) return {0, kUser};
  // A drive that gives user data only for READ CD: no sync pattern.
  for (size_t i = 1; i <= 10; ++i)
    if (sector[i] < 0xFF) return {0, kUser};
  if (modeKind_ == 1) return {kMode1DataOffset, kUser};
  bool form2 = (sector[kSubmode] & kSubmodeForm2) != 0;
  return {kMode2DataOffset, form2 ? kForm2User : kUser};
}

bool IsoReader::ReadDirectory(uint32_t location, uint32_t length, std::vector<IsoEntry>& entries) {
  entries.clear();
  if (walkSectorsLeft_ == 0) return false;
  std::vector<uint8_t> sector(kRaw);
  bool raw = source_.ReadRaw(location, 1, sector.data());
  if (!raw && !source_.ReadUserData(location, 1, sector.data())) return false;
  SectorLayout layout = LayoutOf(sector.data(), raw);
  if (length == 0) {
    // The directory's own record tells its length when it points back here.
    const uint8_t* self = sector.data() + layout.offset;
    length = self[0] != 0 && get_le32(self + kRecordLocation) == location ? get_le32(self + kRecordDataLength)
                                                                           : static_cast<uint32_t>(layout.size);
  }
  uint64_t sectors = std::min<uint64_t>((uint64_t(length) + layout.size - 1) / layout.size, kMaxDirectorySectors);
  bool pendingMore = false;  // the last entry is a multi-extent file whose next extent follows
  for (uint64_t s = 0; s < sectors; ++s) {
    if (walkSectorsLeft_ == 0) return false;
    --walkSectorsLeft_;
    if (s > 0) {
      uint32_t lba = location + static_cast<uint32_t>(s);
      bool ok = raw ? source_.ReadRaw(lba, 1, sector.data()) : source_.ReadUserData(lba, 1, sector.data());
      if (!ok) return true;  // the walk ends here with what was read
      layout = LayoutOf(sector.data(), raw);
    }
    const uint8_t* data = sector.data() + layout.offset;
    size_t at = 0;
    while (at < layout.size) {
      const uint8_t* record = data + at;
      size_t recordLength = record[0];
      if (recordLength == 0) break;
      size_t nameLength = record[kRecordNameLength];
      if (recordLength < kRecordName || kRecordName + nameLength > recordLength || at + recordLength > layout.size)
        break;
      at += recordLength;
      // The directory itself (name 00h) and its parent (01h).
      if (nameLength == 1 && record[kRecordName] <= 1) continue;
      uint8_t flags = record[kRecordFlags];
      bool directory = (flags & kFlagDirectory) != 0;
      IsoExtent extent{get_le32(record + kRecordLocation), get_le32(record + kRecordDataLength)};
      std::string name = ShownName(record + kRecordName, nameLength, joliet_, directory);
      if (pendingMore && !entries.empty() && entries.back().name == name && !directory) {
        entries.back().extents.push_back(extent);
        entries.back().size += extent.length;
      } else {
        IsoEntry entry;
        entry.name = std::move(name);
        entry.directory = directory;
        entry.location = extent.location;
        entry.size = extent.length;
        entry.extents.push_back(extent);
        std::memcpy(entry.date, record + kRecordDate, sizeof entry.date);
        entries.push_back(std::move(entry));
      }
      pendingMore = !directory && (flags & kFlagMultiExtent) != 0;
    }
  }
  return true;
}

void IsoReader::FillFolderTree(FolderTree& tree, FolderTree::Item item) {
  if (!item || rootLocation_ == 0) return;
  BeginWalk();
  tree.SetItemData(item, rootLocation_);
  std::set<uint32_t> visited{rootLocation_};
  FillChildren(tree, item, rootLocation_, rootLength_, visited, 0);
}

void IsoReader::FillChildren(FolderTree& tree, FolderTree::Item parent, uint32_t location, uint32_t length,
                             std::set<uint32_t>& visited, size_t depth) {
  std::vector<IsoEntry> entries;
  ReadDirectory(location, length, entries);
  for (const IsoEntry& entry : entries) {
    if (!entry.directory) continue;
    // A folder met before (an ancestor, or one recorded twice) is not walked again.
    if (visited.size() > kMaxWalkFolders) return;
    if (!visited.insert(entry.location).second) continue;
    auto item = tree.InsertItem(entry.name, kImageFolder, kImageOpenFolder, parent);
    tree.SetItemData(item, entry.location);
    if (depth + 1 < kMaxTreeDepth)
      FillChildren(tree, item, entry.location, static_cast<uint32_t>(entry.size), visited, depth + 1);
  }
}

void IsoReader::ListFolder(FolderList& list, uint32_t location) {
  list.DeleteAllItems();
  list.DeleteAllColumns();
  constexpr int kWidth = 100;
  int column = 0;
  for (const char* heading : {"NAME", "TIME", "TYPE", "SIZE", "POS"}) list.InsertColumn(column++, heading, kWidth);
  list.InsertColumn(column, "len", 0);
  std::vector<IsoEntry> entries;
  BeginWalk();
  ReadDirectory(location, 0, entries);
  uint32_t folders = 0, files = kFirstFileRowData;
  for (const IsoEntry& entry : entries) {
    int row = list.InsertItem(0, entry.name, entry.directory ? kImageFolder : kImageFile);
    list.SetItemData(row, entry.directory ? folders++ : files++);
    list.SetItemText(row, 1, entry.TimeText());
    list.SetItemText(row, 2, entry.directory ? "Folder" : "File");
    if (!entry.directory) list.SetItemText(row, 3, std::to_string(entry.size));
    list.SetItemText(row, 4, std::to_string(static_cast<int>(entry.location)));
  }
}

ReadResult IsoReader::ReadFile(const std::vector<IsoExtent>& extents, uint64_t size, const DataSink& sink,
                               const std::atomic<bool>* stop, uint32_t* failedSector) {
  uint64_t remaining = size;
  ReadResult result = ReadResult::Ok;
  // Mode-1 data is the same through READ(10); CD-ROM XA sectors are read raw, for the
  // form-2 sectors' 2324 bytes.
  bool raw = modeKind_ != 1;
  bool userOnly = false;  // the last single-sector read fell back to READ(10)
  RunReader read = [&](uint32_t lba, uint32_t count, uint8_t* out) {
    userOnly = false;
    if (!raw) return source_.ReadUserData(lba, count, out);
    if (source_.ReadRaw(lba, count, out)) return true;
    if (count != 1 || !source_.ReadUserData(lba, 1, out)) return false;
    userOnly = true;
    return true;
  };
  for (const IsoExtent& extent : extents) {
    if (remaining == 0) break;
    uint64_t extentLeft = std::min<uint64_t>(extent.length, remaining);
    auto toSink = [&](uint32_t, const uint8_t* sector) {
      if (stop && stop->load()) {
        result = ReadResult::Cancelled;
        return false;
      }
      SectorLayout layout = LayoutOf(sector, raw && !userOnly);
      size_t n = static_cast<size_t>(std::min<uint64_t>(layout.size, extentLeft));
      if (!sink(sector + layout.offset, n)) {
        result = ReadResult::SinkFailed;
        return false;
      }
      extentLeft -= n;
      remaining -= n;
      return extentLeft > 0;
    };
    // Form-2 sectors carry more than 2048 bytes: ask for sectors as the 2048-byte count
    // says, and stop as soon as the extent's bytes have come.
    uint64_t sectors = (extentLeft + kUser - 1) / kUser;
    if (!ReadInRuns(read, raw ? kRaw : kUser, extent.location, sectors, toSink, failedSector))
      return ReadResult::ReadFailed;
    if (result != ReadResult::Ok) return result;
  }
  return remaining == 0 ? ReadResult::Ok : ReadResult::Incomplete;
}

}  // namespace analysis
