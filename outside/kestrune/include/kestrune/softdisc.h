#pragma once
// The disc held by a software drive: its medium, sessions, tracks and sector contents.
//
// Sector contents come from SectorStore objects ("give me blocks n.. of this store"): a disc
// built in code, a plain ISO file, an image reader or the written area of a software writer
// all plug in the same way. A disc maps ranges of its addresses (Extents) onto stores;
// addresses no extent covers read as zero sectors of their track's mode.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::soft {

enum class MediumKind : uint8_t {
  CdRom, CdR, CdRw, DvdRom, DvdR, DvdRwSequential, DvdRwRestricted, DvdPlusR, DvdPlusRw, DvdRam,
};

uint16_t ProfileOf(MediumKind kind);
bool IsCd(MediumKind kind);
bool IsWritable(MediumKind kind);
bool IsRewritable(MediumKind kind);
// Written block by block anywhere once formatted (DVD+RW, DVD-RAM, restricted-overwrite DVD-RW).
bool IsRandomWritable(MediumKind kind);
// Sectors a blank medium of this kind holds: 359,849 on an 80-minute CD, 2,295,104 on a
// single-layer DVD.
int32_t CapacityOf(MediumKind kind);
// "cdrom", "cdr", "cdrw", "dvdrom", "dvdr", "dvdrw", "dvdrwro", "dvdplusr", "dvdplusrw", "dvdram".
const char* KindName(MediumKind kind);
bool KindFromName(const std::string& name, MediumKind& kind);

inline constexpr int32_t kCd80Capacity = 359849;
inline constexpr int32_t kDvdSingleLayerCapacity = 2295104;

enum class TrackMode : uint8_t {
  Audio,
  Mode1,
  Mode2Form1,
  Mode2Form2,
  Mode2Mixed,  // CD-ROM XA track whose sectors say their own form in the subheader
};
bool IsDataMode(TrackMode mode);
bool IsMode2(TrackMode mode);

// How a store keeps one block.
enum class BlockFormat : uint8_t {
  User2048,    // user data only (ISO images, DVD, mode 1 / form 1 data)
  Mode2_2336,  // subheader twice + 2324 bytes (form chosen by the subheader)
  Raw2352,     // whole raw sector as read from the disc (audio, or sync + header + ...)
};
int BlockSize(BlockFormat format);

// A source of numbered, fixed-size blocks. Implementations must be safe to read from one
// thread at a time per drive; reads must never touch memory outside `out`.
class SectorStore {
 public:
  virtual ~SectorStore() = default;
  virtual BlockFormat format() const = 0;
  virtual int64_t blockCount() const = 0;
  // Read `count` blocks starting at `index` into out (count * BlockSize(format()) bytes).
  // False when the range lies outside the store or the medium behind it fails.
  virtual bool read(int64_t index, uint32_t count, uint8_t* out) = 0;
  // A sparse store (a writer's disc) answers false for blocks never written.
  virtual bool has(int64_t index) const { return index >= 0 && index < blockCount(); }
};

// Blocks held in memory (tests build small discs with it).
class MemoryStore : public SectorStore {
 public:
  MemoryStore(BlockFormat format, std::vector<uint8_t> bytes);
  BlockFormat format() const override { return format_; }
  int64_t blockCount() const override;
  bool read(int64_t index, uint32_t count, uint8_t* out) override;

 private:
  BlockFormat format_;
  std::vector<uint8_t> bytes_;
};

// Blocks made on demand by a function of their index (large test discs, benchmarks).
class GeneratedStore : public SectorStore {
 public:
  using Generator = std::function<void(int64_t index, uint8_t* block)>;
  GeneratedStore(BlockFormat format, int64_t blocks, Generator generator);
  BlockFormat format() const override { return format_; }
  int64_t blockCount() const override { return blocks_; }
  bool read(int64_t index, uint32_t count, uint8_t* out) override;

 private:
  BlockFormat format_;
  int64_t blocks_;
  Generator generator_;
};

// A file of fixed-size blocks from a byte offset on, read with pread (never loaded whole).
// A plain ISO image is a FileStore of User2048 blocks from offset 0.
class FileStore : public SectorStore {
 public:
  // Opens the file read-only; on failure error holds the reason and the store is not valid().
  FileStore(const std::string& path, BlockFormat format, uint64_t offset, std::string& error);
  ~FileStore() override;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;
  bool valid() const { return fd_ >= 0; }
  BlockFormat format() const override { return format_; }
  int64_t blockCount() const override { return blocks_; }
  bool read(int64_t index, uint32_t count, uint8_t* out) override;

 private:
  int fd_ = -1;
  BlockFormat format_;
  uint64_t offset_;
  int64_t blocks_ = 0;
};

class Disc;

// A store a recorder writes into. Blocks never written are absent (has() is false).
class WritableStore : public SectorStore {
 public:
  virtual bool write(int64_t index, uint32_t count, const uint8_t* data) = 0;
  // Forget every block (blanking).
  virtual void clear() = 0;
  // Make the disc's state and the written blocks durable (a disc file saves its metadata).
  virtual bool commit(const Disc& disc, std::string& error) = 0;
};

// Written blocks kept in memory (software writers without a disc file).
class MemoryWritableStore : public WritableStore {
 public:
  MemoryWritableStore(BlockFormat format, int64_t blocks);
  BlockFormat format() const override { return format_; }
  int64_t blockCount() const override { return blocks_; }
  bool read(int64_t index, uint32_t count, uint8_t* out) override;
  bool has(int64_t index) const override;
  bool write(int64_t index, uint32_t count, const uint8_t* data) override;
  void clear() override;
  bool commit(const Disc&, std::string&) override { return true; }

 private:
  static constexpr int64_t kChunkBlocks = 64;
  BlockFormat format_;
  int64_t blocks_;
  struct Chunk {
    std::vector<uint8_t> bytes;
    uint64_t present = 0;  // one bit per block
  };
  std::vector<std::unique_ptr<Chunk>> chunks_;
};

// A range of disc addresses whose contents come from a store.
struct Extent {
  int32_t lba = 0;
  int32_t count = 0;
  std::shared_ptr<SectorStore> store;
  int64_t storeIndex = 0;  // block of the store at address lba
};

enum class DiscStatus : uint8_t { Blank = 0, Appendable = 1, Complete = 2 };

struct Track {
  int number = 1;
  int session = 1;
  TrackMode mode = TrackMode::Mode1;
  int32_t pregapStart = 0;          // index 0 (equal to start when there is no pregap)
  int32_t start = 0;                // index 1
  std::vector<int32_t> indexes;     // starts of index 2, 3, ...
  bool copyPermitted = false;
  bool preEmphasis = false;
  std::string isrc;                 // 12 characters or empty
  // Recording state (software writers).
  bool open = false;                // still being written (track at once)
  bool reserved = false;            // reserved with a fixed size
  int32_t reservedSize = 0;
  int32_t written = 0;              // sectors written from start on (open tracks)

  // The CONTROL nibble of the TOC: 4 for data (plus 1 if incremental), 2 copy permitted,
  // 1 pre-emphasis.
  uint8_t Control() const;
};

struct Session {
  int number = 1;
  uint8_t discType = 0x00;   // 00h CD-DA / CD-ROM, 20h CD-ROM XA
  int32_t leadOut = 0;       // lead-out start (valid once closed)
  bool closed = true;
};

// What one CD-TEXT block holds (block 0, language English, character set ISO 8859-1).
// Entry 0 is the disc, entry n is track n.
struct CdTextEntry {
  std::string title, performer, songwriter, composer, arranger, message, isrc;
};

class Disc {
 public:
  explicit Disc(MediumKind kind);

  MediumKind kind;
  DiscStatus status = DiscStatus::Blank;
  int32_t capacity = 0;                 // last possible lead-out start (sectors on the medium)
  bool formatted = false;               // random-writable media after FORMAT UNIT
  std::vector<Session> sessions;
  std::vector<Track> tracks;            // disc order, numbers from 1
  std::string catalog;                  // media catalog number, 13 digits or empty
  std::vector<uint8_t> cdTextPacks;     // 18-byte CD-TEXT packs of the first lead-in
  std::vector<Extent> extents;          // sorted by address, not overlapping
  // Where a recorder's writes go: block (address + RecordedBase()) of this store, mapped as
  // an extent over the whole medium. Null on discs that cannot be written.
  std::shared_ptr<WritableStore> recorded;

  bool IsCd() const { return soft::IsCd(kind); }
  int FirstTrackOfSession(int session) const;  // track number, 0 when none
  int LastTrackOfSession(int session) const;
  // The track a sector belongs to for reading: a pregap belongs to the track it leads into.
  const Track* TrackAt(int32_t lba) const;
  const Track* FindTrack(int number) const;
  // Where a track's size ends: the next track's start (its pregap included), or the lead-out
  // of its session, or (open track) its written end.
  int32_t TrackEnd(const Track& track) const;
  int32_t TrackSize(const Track& track) const { return TrackEnd(track) - track.start; }
  // End of the recorded area: lead-out of the last closed session or the end of written data.
  int32_t RecordedEnd() const;
  // Where the next track would start (or the next session), or -1 when nothing can be added.
  int32_t NextWritableAddress() const;
  int32_t FreeBlocks() const;

  // The store behind an address, if any; sets the store index and how many following
  // addresses the same extent covers.
  const Extent* ExtentAt(int32_t lba, int64_t& storeIndex, int32_t& run) const;
  // Put a store behind [lba, lba+count), replacing what was there.
  void MapExtent(Extent extent);

  // First address a recorder can write: -150 on CD (a session at once starts with the first
  // track's pregap), 0 on DVD; block 0 of the recorded store.
  int32_t RecordedBase() const { return IsCd() ? 150 : 0; }
  // Blocks the recorded store needs for this medium.
  int64_t RecordedBlocks() const { return int64_t(capacity) + RecordedBase(); }
  // Attach a recorded store and map it over the medium.
  void AttachRecorded(std::shared_ptr<WritableStore> store);
  // Back to a blank medium (recorded blocks forgotten).
  void MakeBlank();
  // A random-writable medium after formatting: one closed session, one track over it all.
  void MakeFormatted();
};

// A blank medium of this kind held in memory, ready for a recorder (DVD-RAM and DVD+RW
// come formatted).
std::unique_ptr<Disc> BlankDisc(MediumKind kind);

// Our disc file: a software recorder's medium kept on disk. Layout: a header block, the
// sector area (sparse: block n of the recorded store at dataOffset + n * blockSize), and
// two alternating metadata slots after it; the header names the current slot and its CRC,
// so a save that dies half way leaves the previous state intact.
inline constexpr char kDiscFileMagic[8] = {'T', 'V', 'K', 'D', 'I', 'S', 'C', '1'};
bool IsDiscFile(const std::string& path);
// Make a new disc file holding a blank medium; fails if the file exists.
std::unique_ptr<Disc> CreateDiscFile(const std::string& path, MediumKind kind, std::string& error);
// Open a disc file (for writing, or shared for reading). A damaged or cut file gives an error.
std::unique_ptr<Disc> OpenDiscFile(const std::string& path, bool writable, std::string& error);
// Parse a disc file held in memory (used by the fuzz target and tests); no sector data.
std::unique_ptr<Disc> ParseDiscFile(const uint8_t* data, size_t size, std::string& error);
// Parse one metadata copy as it lies in a disc file's slot, the header taken as matching the
// medium it names (the fuzz target reaches the metadata parser this way).
std::unique_ptr<Disc> ParseDiscMetadata(const uint8_t* data, size_t size, std::string& error);

// Write the medium out as a plain image: 2048-byte user data of every address from 0 to the
// recorded end (addresses without user data, such as audio or gaps, as zeros), or raw 2352-byte
// sectors (CD only).
bool ExportImage(Disc& disc, const std::string& path, bool raw, std::string& error);

// Building discs in code.
struct TrackLayout {
  TrackMode mode = TrackMode::Mode1;
  int32_t length = 0;         // sectors from index 1 to the end of the track
  int32_t pregap = -1;        // index 0 sectors before index 1; -1 the usual layout
  std::shared_ptr<SectorStore> data;  // blocks for index 1 on (null: zero sectors)
  int64_t dataIndex = 0;
  std::vector<int32_t> indexOffsets;  // index 2, 3, ... relative to index 1
  std::string isrc;
  bool copyPermitted = false;
  bool preEmphasis = false;
};
struct SessionLayout {
  std::vector<TrackLayout> tracks;
  int discType = -1;  // -1: 20h when the session has a mode 2 track, else 00h
};
struct DiscLayout {
  MediumKind kind = MediumKind::CdRom;
  std::vector<SessionLayout> sessions;
  bool closeLastSession = true;  // false leaves the disc appendable
  bool finalized = true;         // false: appendable even with the last session closed
  std::string catalog;
  std::vector<CdTextEntry> cdText;  // empty: none
};
// Lay sessions and tracks out as on a real disc (session 2 starts 11,400 sectors after
// session 1's lead-out, later sessions 6,900). Throws std::invalid_argument on a bad layout.
std::unique_ptr<Disc> BuildDisc(const DiscLayout& layout);

// One CD-TEXT block holds at most 256 packs (their sequence numbers are one byte), three of
// them the size information.
inline constexpr size_t kMaxCdTextPacks = 256;
// CD-TEXT packs (with CRC) for the entries; entry 0 the disc. Empty when the texts need more
// packs than one block holds.
std::vector<uint8_t> EncodeCdText(const std::vector<CdTextEntry>& entries);
// CRC of one pack's first 16 bytes as stored in bytes 16-17.
uint16_t CdTextCrc(const uint8_t* pack16);

// A plain image of 2048-byte sectors as a one-track data disc (CD-ROM or DVD-ROM).
std::unique_ptr<Disc> DiscFromIso(const std::string& path, MediumKind kind, std::string& error);
// A blank, formatted DVD-RAM whose written sectors go into a new plain image file at path
// (sector n at byte n x 2048; the file is made by the first write). Its capacity is the
// room left on the file system. nullptr with a reason when the file exists already or its
// folder cannot take it.
std::unique_ptr<Disc> ImageWriterDisc(const std::string& path, std::string& error);
// A clone image (.tvl, with its numbered parts) as the disc it was made from.
std::unique_ptr<Disc> DiscFromCloneImage(const std::string& path, std::string& error);
bool IsCloneImagePath(const std::string& path);

// Sector reading as a drive does it (used by the software drive and by image exporters).
enum class ReadResult { Ok, OutOfRange, IllegalMode, ReadError };
// 2048-byte user data of count sectors (mode 1, form 1; DVD). Audio and form 2 answer IllegalMode.
ReadResult ReadUserData(Disc& disc, int32_t lba, uint32_t count, uint8_t* out);
// One raw 2352-byte sector (CD), encoded from the stored block when needed.
ReadResult ReadRawSector(Disc& disc, int32_t lba, uint8_t* raw);
// count raw sectors into out (count * 2352 bytes).
ReadResult ReadRawSectors(Disc& disc, int32_t lba, uint32_t count, uint8_t* out);

}  // namespace kestrune::soft
