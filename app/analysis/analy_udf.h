#pragma once
// CAnaly_UDF: the UDF file system (ECMA-167 with the OSTA rules of UDF 1.02 to 2.01) of one
// session of a disc, read straight from the drive with 2048-byte reads. It recognises the
// volume, tells plain, virtual (VAT) and sparable partitions apart, keeps the VAT in a table
// file, fills folder trees and lists, and gives the data of any entry to the file saver.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/folder_view.h"
#include "analysis/sector_source.h"
#include "kestrune/devcmd.h"

class CAnaly_UDF {
 public:
  // Partition kinds.
  static constexpr int kPlain = 0;
  static constexpr int kVirtual = 1;
  static constexpr int kSparable = 2;

  // A piece of an entry's data: bytes from an absolute sector, or bytes of zeros (an extent
  // allocated but not recorded, or not allocated).
  struct Piece {
    uint64_t bytes = 0;
    uint32_t absSector = 0;
    bool recorded = true;
  };
  // What a (extended) file entry says about its data.
  struct EntryData {
    uint8_t fileType = 0;
    bool extended = false;       // tag 266
    uint64_t size = 0;           // information length
    bool embedded = false;       // the data lies in the entry itself
    std::vector<uint8_t> inlineData;
    std::vector<Piece> pieces;   // every allocation descriptor, continuations followed
    uint16_t partitionRef = 0;   // partition the entry was reached in
    uint8_t time[12] = {};       // attribute date and time
    std::string TimeText() const;
  };
  // One entry of a directory (the parent and deleted entries left out).
  struct Child {
    std::string name;
    bool directory = false;
    uint32_t entrySector = 0;    // absolute sector of its file entry
  };
  using DataResult = analysis::ReadResult;
  using DataSink = analysis::DataSink;

  CAnaly_UDF();
  explicit CAnaly_UDF(CDevCmdROM* drive);
  virtual ~CAnaly_UDF();
  CAnaly_UDF(const CAnaly_UDF&) = delete;
  CAnaly_UDF& operator=(const CAnaly_UDF&) = delete;

  // Recognise the volume of the session starting at absolute sector sessionStart.
  bool Open(CDevCmdROM* drive, uint32_t sessionStart);
  bool Open(analysis::SectorSource& source, uint32_t sessionStart);

  // Give item the root's file entry sector and add the folder hierarchy under it; 1 when no
  // drive is set or no item is given, else 0.
  int FillFolderTree(analysis::FolderTree& tree, analysis::FolderTree::Item item);
  // Columns "Name", "TIME", "TYPE", "SIZE", "POS" and one row per entry of the directory.
  void ListFolder(analysis::FolderList& list, uint32_t entrySector);
  // The first allocation descriptor of the entry: location (a logical block, or the entry's
  // own sector for embedded data) and length. False when the sector cannot be read.
  bool GetFileExtent(uint32_t entrySector, uint32_t& location, uint32_t& length);
  // Time ("%d-%d-%d %d:%d:%d") and size (decimal) texts of a file or directory entry.
  void GetEntryInfo(uint32_t entrySector, std::string& time, std::string& size);
  // A file identifier's characters (after its compression code) as text; code 8 and 16.
  static void DecodeName(uint8_t code, char* destination, size_t destinationSize,
                         const uint8_t* bytes, size_t count);
  static std::string DecodeName(uint8_t code, const uint8_t* bytes, size_t count);
  // Logical block of virtual block i (virtual partitions).
  bool LookupVirtualBlock(uint32_t virtualBlock, uint32_t& logicalBlock) const;

  // The whole of an entry: every allocation descriptor, embedded data, extended entries.
  bool ReadEntry(uint32_t entrySector, EntryData& entry);
  // A directory's entries; false when its data cannot be read.
  bool ReadDirectory(uint32_t entrySector, std::vector<Child>& children);
  // Stream an entry's data (size bytes) to sink: reads of up to 32 sectors a command, zeros
  // for unrecorded extents. stop (may be null) is looked at before every sector.
  DataResult ReadFileData(const EntryData& entry, const DataSink& sink,
                          const std::atomic<bool>* stop = nullptr, uint32_t* failedSector = nullptr);

  bool IsOpen() const { return open_; }
  int GetPartitionKind() const { return partitionKind_; }
  int GetRevisionClass() const { return revisionClass_; }
  uint32_t GetPartitionStart() const { return partitionStart_; }
  uint32_t GetRootBlock() const { return rootBlock_; }
  uint32_t GetRootSector() const { return rootSector_; }
  const std::string& GetTableFile() const { return tableFile_; }
  size_t GetVatEntryCount() const { return vat_.size(); }

 private:
  struct PartitionMap {
    int kind = kPlain;
    uint16_t partitionNumber = 0;
    uint32_t start = 0;
    uint16_t packetLength = 0;                                   // sparable
    std::unordered_map<uint32_t, uint32_t> spared;               // packet start -> absolute sector
  };

  bool Recognise(uint32_t sessionStart);
  bool ReadSector(uint32_t sector, uint8_t* out);
  bool FindAnchor(uint32_t sessionStart, uint8_t* anchor);
  bool ReadVolumeDescriptors(uint32_t first, uint32_t length, uint8_t* pd, uint8_t* lvd,
                             std::vector<std::pair<uint16_t, uint32_t>>& starts);
  void ReadRevision(const uint8_t* lvd, uint32_t main, uint32_t reserve);
  bool ReadPartitionMaps(const uint8_t* lvd, const std::vector<std::pair<uint16_t, uint32_t>>& starts);
  void LoadSparingTables(PartitionMap& map, const uint8_t* mapBytes);
  bool LoadVat(uint32_t base);
  bool FindVatEntry(uint32_t physicalMap, EntryData& vatEntry, uint32_t& vatSector);
  bool Translate(uint16_t partitionRef, uint32_t block, uint32_t& absSector) const;
  bool AddPieces(uint16_t partitionRef, uint32_t block, uint64_t bytes, bool recorded, EntryData& entry,
                 uint64_t& translationBudget) const;
  bool ReadAllocationDescriptors(const uint8_t* ads, uint32_t length, int adType, uint16_t partitionRef,
                                 EntryData& entry);
  bool ReadDirectoryBytes(uint32_t entrySector, std::vector<uint8_t>& bytes);
  void FillChildren(analysis::FolderTree& tree, analysis::FolderTree::Item parent, uint32_t entrySector,
                    std::set<uint32_t>& visited, size_t depth);

  int partitionKind_ = kPlain;
  int revisionClass_ = 0;
  CDevCmdROM* drive_ = nullptr;
  uint32_t partitionStart_ = 0;
  uint32_t rootBlock_ = 0;
  std::string tableFile_;
  bool open_ = false;

  std::unique_ptr<analysis::DriveSectorSource> driveSource_;
  analysis::SectorSource* source_ = nullptr;
  std::vector<PartitionMap> maps_;
  std::vector<uint32_t> vat_;
  uint32_t rootSector_ = 0;
  uint16_t rootPartitionRef_ = 0;
  // Partition each entry sector was reached in (short allocation descriptors use it).
  std::unordered_map<uint32_t, uint16_t> entryPartition_;
};
