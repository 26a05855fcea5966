#pragma once
// A disc's file system by paths, for torvik-cli and the tests: UDF where the first data
// track holds UDF, else ISO 9660 (with Joliet names when the volume has them).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analy_udf.h"
#include "analysis/iso_reader.h"
#include "kestrune/devcmd.h"

namespace analysis {

struct DiscEntry {
  std::string name;
  bool directory = false;
  uint64_t size = 0;
  std::string time;              // "%d-%d-%d %d:%d:%d"
  uint32_t location = 0;         // ISO: first extent; UDF: absolute sector of the file entry
  std::vector<IsoExtent> extents;  // ISO only
};

class DiscFileSystem {
 public:
  explicit DiscFileSystem(CDevCmdROM& drive);
  ~DiscFileSystem();

  bool Open(std::string& error);
  // 1 ISO 9660, 2 UDF (as CGetCDData takes it).
  int FileSystem() const { return udfOpen_ ? 2 : 1; }
  int ModeKind() const { return modeKind_; }
  bool Joliet() const { return iso_ ? iso_->Joliet() : false; }
  uint32_t TrackStart() const { return trackStart_; }

  // The entries of the folder at path ("/" or "" is the root), folders first.
  bool List(const std::string& path, std::vector<DiscEntry>& entries, std::string& error);
  // The entry at path; the root is a folder with an empty name.
  bool Find(const std::string& path, DiscEntry& entry, std::string& error);

 private:
  bool ReadFolder(const DiscEntry& folder, std::vector<DiscEntry>& entries);
  DiscEntry Root() const;

  CDevCmdROM& drive_;
  std::unique_ptr<DriveSectorSource> source_;
  std::unique_ptr<IsoReader> iso_;
  CAnaly_UDF udf_;
  bool udfOpen_ = false;
  int modeKind_ = 1;
  uint32_t trackStart_ = 0;
};

}  // namespace analysis
