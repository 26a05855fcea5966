#pragma once
// The clone image file (extension tvl): what a disc copy through the hard disk keeps of a
// disc. One place knows its layout; the burn engine writes and reads images through it, and
// a software reading drive loads one as its disc.
//
// Layout (little-endian numbers): byte 0 the disc type (CD_TYPE), byte 1 the number of
// continuation parts (written last); at 256 the first 1840 bytes of the drive's full TOC
// answer (READ TOC format 2 with its 4-byte header); at 4353 the session count n, 1, n; at
// 4417 the session table (64-byte entries: number, track count, first, last track); at 6465
// the track table (64-byte entries in disc order: track number, start and end offset
// (8 bytes each), sector size (4 bytes, 0 read as 2352)); sector data from 32768 on, every
// track back to back. The data continues in parts named after the image with 1, 2, ...
// appended; offsets count the base file and its parts as one stream.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrune/tocdata.h"

namespace kestrune::clone {

inline constexpr size_t kHeaderSize = 32768;
inline constexpr size_t kDiscTypeOffset = 0;
inline constexpr size_t kPartCountOffset = 1;
inline constexpr size_t kFullTocOffset = 256;
inline constexpr size_t kFullTocBytes = 1840;
inline constexpr size_t kSessionCountOffset = 4353;
inline constexpr size_t kSessionTableOffset = 4417;
inline constexpr size_t kSessionTableBytes = 2048;
inline constexpr size_t kTrackTableOffset = 6465;
inline constexpr size_t kTrackTableBytes = 6336;
inline constexpr size_t kEntryBytes = 64;
inline constexpr int kMaxTracks = 99;
// A new part begins before a file would grow beyond this.
inline constexpr uint64_t kPartSizeLimit = 1073741824;
// More sectors than any CD or DVD holds: a track table claiming more is damaged, and sums of
// sector counts and addresses stay far inside 32 bits.
inline constexpr uint64_t kMaxSectors = uint64_t(1) << 24;

struct SessionEntry {
  uint8_t number = 0;
  uint8_t trackCount = 0;
  uint8_t firstTrack = 0;
  uint8_t lastTrack = 0;
};

struct TrackEntry {
  uint8_t number = 0;
  uint64_t start = 0;       // stream offset of the track's first sector
  uint64_t end = 0;         // start + sectors x sector size
  int32_t sectorSize = 0;   // as stored; SectorSize() reads 0 as 2352
  int32_t SectorSize() const;
  uint64_t Sectors() const;
};

// Everything the first 32768 bytes say.
struct Header {
  uint8_t discType = 0;
  uint8_t partCount = 0;
  std::array<uint8_t, kFullTocBytes> fullToc{};
  std::vector<SessionEntry> sessions;
  // Entry k of the track table (track k + 1 on a disc numbered from 1).
  std::array<TrackEntry, kMaxTracks> tracks{};
  // The sessions of the stored full TOC.
  SessionInfo Sessions() const;
};

// A full TOC answer (READ TOC format 2, with its 4-byte header) holding these sessions: what
// an image keeps of a disc whose drive gives no full TOC (DVD media).
std::vector<uint8_t> FullTocAnswer(const SessionInfo& sessions);

// The path of part `part` of an image (0 is the image itself).
std::string PartPath(const std::string& image, int part);

// The 32768 header bytes for the given contents.
std::vector<uint8_t> BuildHeader(const Header& header);
// Read the header of an image: false (with a reason) when the path is empty, the file cannot
// be opened, it is not longer than 32767 bytes, or its tables cannot describe a disc (see
// CheckHeader).

bool ReadHeader(const std::string& image, Header& header, std::string* error = nullptr);
// The tables of a header describe a disc every reader can follow: its tracks numbered from 1
// without gaps across the sessions, each with its entry (entry k for track k + 1) holding
// data inside the sector stream, and no more sectors or addresses than a disc has. False with
// a reason otherwise.
bool CheckHeader(const Header& header, std::string* error = nullptr);

// Reads the sector stream of an image (the base file and parts 1 to partCount as one stream
// of bytes; files of higher part numbers are left over from other images and not read).
// It keeps the file it last read from open, so reading sector after sector opens each part
// once.
class PartStream {
 public:
  explicit PartStream(std::string image = {}, int partCount = 0);
  ~PartStream();
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;

  void SetImage(const std::string& image, int partCount);
  // Read n bytes at stream offset; bytes past the end of the last part read as zeros.
  // Answers the number of bytes that came from the files.
  size_t Read(uint64_t offset, uint8_t* destination, size_t n);
  // The part holding stream offset and the offset within it (past the end: the last part).
  void Locate(uint64_t offset, int& part, uint64_t& inPart);
  // Total bytes of the base file and its parts.
  uint64_t Length();

 private:
  void ScanParts();
  bool OpenPart(int part);

  std::string image_;
  int partCount_ = 0;
  bool scanned_ = false;
  std::vector<uint64_t> partStarts_;  // stream offset where each part begins
  std::vector<uint64_t> partSizes_;
  int openPart_ = -1;
  std::FILE* file_ = nullptr;
  uint64_t filePos_ = 0;  // position of file_, so sequential reads need no seek
};

}  // namespace kestrune::clone
