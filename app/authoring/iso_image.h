#pragma once
// The data disc's file system laid out in memory before a byte is written: the directory
// tree scanned from the compilation folder, unique names in both hierarchies, sorted records,
// directory extents in path table order, path tables, file data places. Then the writers of the
// descriptors, the directory pieces and the path table pieces.
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "authoring/data_file.h"

namespace authoring::iso {

constexpr uint32_t kSectorSize = 2048;
constexpr uint32_t kSystemAreaSectors = 16;
// Descriptors, terminator and eight zero sectors: the metadata starts at sector 27.
constexpr uint32_t kDescriptorAreaSectors = 11;
constexpr uint32_t kFirstDirectorySector = kSystemAreaSectors + kDescriptorAreaSectors;
// A file larger than a 32-bit length is recorded as extents of this many bytes (a whole
// number of sectors) and a last, shorter one.
constexpr uint64_t kMaxExtentBytes = 0xFFFFF800u;

struct SourceFile {
  std::string source;
  std::string discName;
  uint64_t size = 0;
  time_t modified = 0;
  uint32_t dataSector = 0;  // relative to the file-data area
  uint32_t sectors = 0;
  std::string isoId;
  std::u16string jolietId;
};

struct Directory {
  std::string name;      // "" for the root
  Directory* parent = nullptr;
  std::vector<std::unique_ptr<Directory>> dirs;
  std::deque<SourceFile> files;
  std::string isoId;
  std::u16string jolietId;
  // Exact byte lengths, sizes in sectors and locations of the two extents.
  uint32_t isoBytes = 0, jolietBytes = 0;
  uint32_t isoSectors = 0, jolietSectors = 0;
  uint32_t isoLocation = 0, jolietLocation = 0;
};

struct Volume {
  std::unique_ptr<Directory> root;
  std::vector<const SourceFile*> dataOrder;
  std::vector<std::string> skipped;
  std::vector<Directory*> allocationOrder;  // every directory after its parent
  std::vector<Directory*> isoTable, jolietTable;  // path table order
  DataFileLayout layout;
  time_t built = 0;
};

// Reads the compilation folder; false when the tree is too large for the format.
bool ScanCompilation(const std::string& folder, Volume& volume, std::string& error);
// Names, order, extents and path tables; false when the volume does not fit the format.
bool LayOut(Volume& volume, std::string& error);

// The directory extents of one hierarchy, in allocation order, each padded to its sectors.
std::vector<uint8_t> DirectoryExtent(const Volume& volume, const Directory& dir, bool joliet);
// One path table (L: little-endian numbers, M: big-endian).
std::vector<uint8_t> PathTable(const Volume& volume, bool joliet, bool bigEndian);
std::vector<uint8_t> PrimaryDescriptor(const Volume& volume, const std::string& label);
std::vector<uint8_t> SupplementaryDescriptor(const Volume& volume, const std::string& label);
std::vector<uint8_t> TerminatorDescriptor();

}  // namespace authoring::iso
