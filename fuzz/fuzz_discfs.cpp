// The disc file-system readers on any bytes: the input, cut into 2048-byte sectors, is
// repeated over the whole address space, so that every descriptor, directory and length
// the readers follow lands on fuzzed data. Nothing may crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/analy_udf.h"
#include "analysis/folder_view.h"
#include "analysis/iso_reader.h"
#include "kestrune/bytes.h"

namespace {

constexpr size_t kSector = 2048;

class RepeatedSource : public analysis::SectorSource {
 public:
  RepeatedSource(const uint8_t* data, size_t size) : sectors_(size / kSector), data_(data) {}
  bool Ready() override { return sectors_ > 0; }
  bool ReadUserData(uint32_t lba, uint32_t count, uint8_t* out) override {
    if (++reads_ > kMaxReads) return false;  // keeps one input's run short
    for (uint32_t i = 0; i < count; ++i)
      std::memcpy(out + i * kSector, data_ + ((uint64_t(lba) + i) % sectors_) * kSector, kSector);
    return true;
  }
  bool ReadCdUserData(uint32_t lba, uint32_t count, uint8_t* out) override { return ReadUserData(lba, count, out); }
  bool ReadRaw(uint32_t, uint32_t, uint8_t*) override { return false; }
  bool ReadTrackInfo(unsigned track, TRACK_INFO& info) override {
    if (track != 1) return false;
    std::memset(info.data, 0, sizeof info.data);
    info.data[7] = 1;
    kestrune::set_be32(info.data + 12, 600);
    return true;
  }

 private:
  static constexpr uint64_t kMaxReads = 20000;
  size_t sectors_;
  const uint8_t* data_;
  uint64_t reads_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSector) return 0;
  {
    RepeatedSource source(data, size);
    CAnaly_UDF udf;
    if (udf.Open(source, 0)) {
      analysis::MemoryFolderTree tree;
      auto item = tree.InsertItem("DATA TRACK 1(UDF)", 4, 4, 0);
      udf.FillFolderTree(tree, item);
      analysis::MemoryFolderList list;
      udf.ListFolder(list, udf.GetRootSector());
      std::vector<CAnaly_UDF::Child> children;
      udf.ReadDirectory(udf.GetRootSector(), children);
      for (const auto& child : children) {
        CAnaly_UDF::EntryData entry;
        if (udf.ReadEntry(child.entrySector, entry))
          udf.ReadFileData(entry, [](const uint8_t*, size_t) { return true; });
      }
    }
  }
  {
    RepeatedSource source(data, size);
    analysis::IsoReader iso(source, 1);
    if (iso.FindVolume(0)) {
      analysis::MemoryFolderTree tree;
      auto item = tree.InsertItem("DATA TRACK 1(ISO)", 4, 4, 0);
      iso.FillFolderTree(tree, item);
      analysis::MemoryFolderList list;
      iso.ListFolder(list, iso.RootLocation());
      std::vector<analysis::IsoEntry> entries;
      iso.ReadDirectory(iso.RootLocation(), iso.RootLength(), entries);
      for (const auto& entry : entries)
        if (!entry.directory) iso.ReadFile(entry.extents, entry.size, [](const uint8_t*, size_t) { return true; });
    }
  }
  return 0;
}
