#pragma once
// Small UDF images built by hand, for what no outside tool makes: folders that loop back,
// dangerous names, data embedded in the file entry, files spread over several extents (with
// unrecorded extents and allocation extent descriptors), extended file entries, and folders
// whose identifiers span several extents. Plain partition, 2048-byte blocks.
#include <cstdint>
#include <string>
#include <vector>

namespace udffixture {

struct FileOptions {
  bool extended = false;        // tag 266 instead of 261
  bool embedded = false;        // data inside the entry
  uint32_t pieceBlocks = 0;     // >0: recorded in extents of this many blocks, apart from each other
  bool holeAfterFirst = false;  // an allocated-but-unrecorded extent of 2 blocks after the first piece
  bool continuation = false;    // allocation descriptors go on in an allocation extent descriptor
  bool longAds = false;         // long_ad instead of short_ad
};

class Builder {
 public:
  Builder();
  // A directory (its file entry is written by Build); answers its id.
  int AddDirectory(bool extended = false, uint32_t pieceBlocks = 0);
  // A file with these bytes; answers its id.
  int AddFile(const std::vector<uint8_t>& data, const FileOptions& options = {});
  // Name an entry in a directory. name16: the name stored with 16-bit characters.
  void Link(int directory, const std::string& name, int entry, bool name16 = false);
  // Link with the identifier bytes as stored (compression code first).
  void LinkRaw(int directory, const std::vector<uint8_t>& identifier, int entry);
  int Root() const { return 0; }
  // Address file entries and the file set descriptor through a virtual partition (a VAT of
  // UDF 2.01 written last, its entries spread over several extents), as packet writing does.
  void SetVirtual() { virtual_ = true; }
  std::vector<uint8_t> Build();

 private:
  struct Entry {
    bool directory = false;
    FileOptions options;
    std::vector<uint8_t> data;
    uint32_t block = 0;  // file entry block in the partition
    std::vector<std::pair<std::vector<uint8_t>, int>> children;
  };
  uint32_t Allocate(uint32_t blocks);
  void WriteEntry(Entry& entry, std::vector<uint8_t>& image);
  std::vector<uint8_t> DirectoryBytes(int id) const;
  uint8_t* Block(std::vector<uint8_t>& image, uint32_t block);
  void WriteVat(std::vector<uint8_t>& image);

  std::vector<Entry> entries_;
  uint32_t nextBlock_ = 1;  // block 0 holds the file set descriptor
  bool virtual_ = false;
};

inline constexpr uint32_t kPartitionStart = 300;
// Virtual block numbers of a virtual-partition fixture: the file set descriptor, then entry
// n at kFirstVirtualEntry + n (past the VAT's first extent, so all of it must be read).
inline constexpr uint32_t kVirtualFileSet = 650;
inline constexpr uint32_t kFirstVirtualEntry = 700;

}  // namespace udffixture
