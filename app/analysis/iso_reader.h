#pragma once
// The ISO 9660 side of disc analysis and file saving: the volume descriptor search from a
// track start (with Joliet detection), the folder walk into a tree, the folder listing, and
// the reading of a file's extents, over raw 2352-byte reads or 2048-byte reads.
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "analysis/folder_view.h"
#include "analysis/sector_source.h"

namespace analysis {

struct IsoExtent {
  uint32_t location = 0;
  uint32_t length = 0;
};

// One directory record, or several merged when a file is recorded in several extents.
struct IsoEntry {
  std::string name;            // shown name: Joliet names converted, ";1" cut off for files
  bool directory = false;
  uint32_t location = 0;       // first extent
  uint64_t size = 0;           // all extents together
  std::vector<IsoExtent> extents;
  uint8_t date[7] = {};        // years since 1900, month, day, hour, minute, second, zone
  std::string TimeText() const;
};

class IsoReader {
 public:
  // Directory sectors one walk of the folders may read: far more than the folders of any
  // disc hold, so that a damaged or hostile disc whose folders name one another (each a
  // different place, each claiming megabytes of records) cannot keep a walk going for hours.
  static constexpr uint64_t kMaxWalkSectors = 65536;
  // Folders one walk adds to a tree: as many as a volume can number (its path table numbers
  // folders with 16 bits).
  static constexpr size_t kMaxWalkFolders = 65535;

  // modeKind: 1 mode-1 data, 2 CD-ROM XA data (user data at byte 24 of a raw sector).
  explicit IsoReader(SectorSource& source, int modeKind = 1) : source_(source), modeKind_(modeKind) {}

  // Look for the volume from a track start: the Joliet supplementary descriptor first, else
  // the primary one. False when neither is there.
  bool FindVolume(uint32_t trackStart);
  bool Joliet() const { return joliet_; }
  void SetJoliet(bool joliet) { joliet_ = joliet; }
  int ModeKind() const { return modeKind_; }
  uint32_t RootLocation() const { return rootLocation_; }
  uint32_t RootLength() const { return rootLength_; }

  // The records of the directory at location (the directory itself and its parent left out).
  // length 0: the length of the directory's own first record, else one sector. Its sectors
  // count against the walk's budget; false when that is spent before the directory is read.
  bool ReadDirectory(uint32_t location, uint32_t length, std::vector<IsoEntry>& entries);
  // A new walk: the budget of directory sectors starts again.
  void BeginWalk() { walkSectorsLeft_ = kMaxWalkSectors; }
  // Item data of item becomes the root's location; the folder hierarchy is added under it.
  void FillFolderTree(FolderTree& tree, FolderTree::Item item);
  // Columns "NAME", "TIME", "TYPE", "SIZE", "POS", "len" and one row per entry.
  void ListFolder(FolderList& list, uint32_t location);
  // Stream size bytes of a file's extents to sink, up to 32 sectors a command.
  ReadResult ReadFile(const std::vector<IsoExtent>& extents, uint64_t size, const DataSink& sink,
                      const std::atomic<bool>* stop = nullptr, uint32_t* failedSector = nullptr);

 private:
  struct SectorLayout {
    size_t offset = 0;
    size_t size = 0;
  };
  SectorLayout LayoutOf(const uint8_t* sector, bool raw) const;
  bool ReadDescriptor(uint32_t lba, uint8_t* out);
  void FillChildren(FolderTree& tree, FolderTree::Item parent, uint32_t location, uint32_t length,
                    std::set<uint32_t>& visited, size_t depth);

  SectorSource& source_;
  int modeKind_;
  bool joliet_ = false;
  uint32_t rootLocation_ = 0;
  uint32_t rootLength_ = 0;
  uint64_t walkSectorsLeft_ = kMaxWalkSectors;
};

}  // namespace analysis
