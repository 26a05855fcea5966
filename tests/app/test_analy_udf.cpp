// The UDF reader on volumes made by genisoimage and mkudffs and on hand-built fixtures, all
// read through software drives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "analysis/analy_udf.h"
#include "analysis/folder_view.h"
#include "copy/get_cd_data.h"
#include "disc_fs_support.h"
#include "kestrune/bytes.h"
#include "test_support.h"
#include "udf_fixture.h"

namespace fs = std::filesystem;
using analysis::MemoryFolderList;
using analysis::MemoryFolderTree;

namespace {

struct Loaded {
  testsupport::TempDir dir;
  discfs::TestDrive drive;
  CAnaly_UDF udf;
};

// Write image bytes to a file and load it into a reading drive.
std::unique_ptr<Loaded> LoadBytes(const std::vector<uint8_t>& image) {
  auto loaded = std::make_unique<Loaded>();
  testsupport::WriteFileBytes(loaded->dir / "fixture.img", image);
  loaded->drive = discfs::ReaderDrive(loaded->dir / "fixture.img");
  return loaded;
}

std::vector<uint8_t> SaveUdfFile(CAnaly_UDF& udf, uint32_t entrySector) {
  CAnaly_UDF::EntryData entry;
  EXPECT_TRUE(udf.ReadEntry(entrySector, entry));
  std::vector<uint8_t> bytes;
  auto result = udf.ReadFileData(entry, [&](const uint8_t* data, size_t count) {
    bytes.insert(bytes.end(), data, data + count);
    return true;
  });
  EXPECT_EQ(result, CAnaly_UDF::DataResult::Ok);
  return bytes;
}

const CAnaly_UDF::Child* ChildNamed(const std::vector<CAnaly_UDF::Child>& children, const std::string& name) {
  for (const auto& child : children)
    if (child.name == name) return &child;
  return nullptr;
}

}  // namespace

TEST(AnalyUdf, DecodeNameCodes) {
  struct Case {
    uint8_t code;
    std::vector<uint8_t> bytes;
    std::string text;
  };
  const Case cases[] = {
      {16, {0x00, 0x41, 0x00, 0x42}, "AB"},
      {8, {'R', 'E', 'A', 'D'}, "READ"},
      {8, {0xE9}, "\xC3\xA9"},                      // 8-bit é as UTF-8 text
      {16, {0x00, 0xE9, 0x20, 0xAC}, "\xC3\xA9\xE2\x82\xAC"},
      {7, {'X'}, ""},                               // unknown compression: nothing
  };
  for (const auto& c : cases) {
    char destination[256] = {};
    CAnaly_UDF::DecodeName(c.code, destination, sizeof destination, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(std::string(destination), c.text) << int(c.code);
  }
  // A small destination keeps whole characters only.
  char small[3] = {};
  const uint8_t e2[] = {0x00, 0xE9, 0x00, 0xE9};
  CAnaly_UDF::DecodeName(16, small, sizeof small, e2, sizeof e2);
  EXPECT_EQ(std::string(small), "\xC3\xA9");
}

TEST(AnalyUdf, BridgeDiscFromGenisoimage) {
  testsupport::TempDir dir;
  discfs::MakeSourceTree(dir / "src");
  discfs::RunTool("genisoimage -quiet -J -udf -o " + testsupport::ShellQuote((dir / "bridge.iso").string()) + " " +
                  testsupport::ShellQuote((dir / "src").string()));
  auto drive = discfs::ReaderDrive(dir / "bridge.iso");
  ASSERT_EQ(drive.drive->JudgeFileSystem(0), 3);
  CAnaly_UDF udf;
  ASSERT_TRUE(udf.Open(drive.drive.get(), 0));
  EXPECT_EQ(udf.GetPartitionKind(), CAnaly_UDF::kPlain);

  MemoryFolderTree tree;
  auto item = tree.InsertItem("DATA TRACK 1(UDF&ISO)", analysis::kImageDataTrack, analysis::kImageDataTrack, 0);
  ASSERT_EQ(udf.FillFolderTree(tree, item), 0);
  EXPECT_EQ(tree.GetItemData(item), udf.GetRootSector());
  auto docs = tree.ChildNamed(item, "docs");
  ASSERT_NE(docs, 0u);
  EXPECT_NE(tree.ChildNamed(docs, "deeper"), 0u);
  EXPECT_NE(tree.ChildNamed(item, "empty"), 0u);
  EXPECT_EQ(tree.Children(item).size(), 2u);  // folders only

  MemoryFolderList list;
  udf.ListFolder(list, tree.GetItemData(docs));
  EXPECT_EQ(list.Columns(), (std::vector<std::string>{"Name", "TIME", "TYPE", "SIZE", "POS"}));
  ASSERT_EQ(list.Rows().size(), 2u);
  // Rows are inserted at the top: the last entry met is first.
  for (size_t r = 0; r < list.Rows().size(); ++r) {
    const auto& row = list.Rows()[r];
    if (row.texts[0] == "deeper") {
      EXPECT_EQ(list.Text(r, "TYPE"), "Folder");
      EXPECT_EQ(row.data, 0u);
      EXPECT_EQ(row.image, analysis::kImageFolder);
      EXPECT_EQ(list.Text(r, "SIZE"), "");
    } else {
      EXPECT_EQ(row.texts[0], "big.bin");
      EXPECT_EQ(list.Text(r, "TYPE"), "File");
      EXPECT_EQ(row.data, analysis::kFirstFileRowData);
      EXPECT_EQ(list.Text(r, "SIZE"), std::to_string(300 * 1024 + 123));
      std::string time, size;
      udf.GetEntryInfo(static_cast<uint32_t>(std::stoul(list.Text(r, "POS"))), time, size);
      EXPECT_EQ(size, list.Text(r, "SIZE"));
      EXPECT_EQ(time, list.Text(r, "TIME"));
      EXPECT_FALSE(time.empty());
    }
  }

  std::vector<CAnaly_UDF::Child> root;
  ASSERT_TRUE(udf.ReadDirectory(udf.GetRootSector(), root));
  auto* longName = ChildNamed(root, "Long Name \xC3\xA9t\xC3\xA9 2024.txt");
  ASSERT_NE(longName, nullptr);
  EXPECT_EQ(SaveUdfFile(udf, longName->entrySector), discfs::Pattern(2048, 3));
}

// mkudffs: every media type and revision it makes, with the partition kind it gives.
TEST(AnalyUdf, EveryMkudffsVolume) {
  struct Case {
    const char* media;
    const char* revision;
    int kind;
    int revisionClass;
  };
  const Case cases[] = {
      {"hd", "1.02", CAnaly_UDF::kPlain, 0},      {"hd", "1.50", CAnaly_UDF::kPlain, 0},
      {"hd", "2.00", CAnaly_UDF::kPlain, 1},      {"hd", "2.01", CAnaly_UDF::kPlain, 2},
      {"dvd", "1.02", CAnaly_UDF::kPlain, 0},     {"dvd", "2.01", CAnaly_UDF::kPlain, 2},
      {"dvdram", "1.50", CAnaly_UDF::kPlain, 0},  {"dvdram", "2.00", CAnaly_UDF::kPlain, 1},
      {"cd", "1.02", CAnaly_UDF::kPlain, 0},      {"cd", "2.01", CAnaly_UDF::kPlain, 2},
      {"cdrw", "1.50", CAnaly_UDF::kSparable, 0}, {"cdrw", "2.00", CAnaly_UDF::kSparable, 1},
      {"cdrw", "2.01", CAnaly_UDF::kSparable, 2}, {"dvdrw", "1.50", CAnaly_UDF::kSparable, 0},
      {"dvdrw", "2.01", CAnaly_UDF::kSparable, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.media) + " " + c.revision);
    testsupport::TempDir dir;
    auto image = (dir / "udf.img").string();
    discfs::RunTool(std::string("mkudffs -b 2048 --media-type=") + c.media + " --udfrev=" + c.revision + " " +
                    testsupport::ShellQuote(image) + " 20000 >/dev/null");
    auto drive = discfs::ReaderDrive(image);
    CAnaly_UDF udf;
    ASSERT_TRUE(udf.Open(drive.drive.get(), 0));
    EXPECT_EQ(udf.GetPartitionKind(), c.kind);
    EXPECT_EQ(udf.GetRevisionClass(), c.revisionClass);
    std::string time, size;
    udf.GetEntryInfo(udf.GetRootSector(), time, size);
    EXPECT_FALSE(time.empty());
    std::vector<CAnaly_UDF::Child> children;
    EXPECT_TRUE(udf.ReadDirectory(udf.GetRootSector(), children));
    // UDF 1.50 on sparable media lists its defect area as a file of its own.
    if (c.kind == CAnaly_UDF::kSparable && std::string(c.revision) == "1.50") {
      ASSERT_EQ(children.size(), 1u);
      EXPECT_EQ(children[0].name, "Non-Allocatable Space");
    } else {
      EXPECT_TRUE(children.empty());
    }
  }
}

// A packet-written CD-R: the VAT is found from the open track's next writable address, the
// root is reached through it, and the table file holds its entries.
TEST(AnalyUdf, VirtualPartitionOnOpenCdr) {
  for (const char* revision : {"1.50", "2.00", "2.01"}) {
    SCOPED_TRACE(revision);
    testsupport::TempDir dir;
    auto image = (dir / "vat.img").string();
    discfs::RunTool(std::string("mkudffs -b 2048 --media-type=cdr --udfrev=") + revision + " " +
                    testsupport::ShellQuote(image) + " 20000 >/dev/null");
    auto drive = discfs::DriveWithDisc(discfs::OpenCdrDisc(image));
    std::string tableFile;
    {
      CAnaly_UDF udf;
      ASSERT_TRUE(udf.Open(drive.drive.get(), 0));
      EXPECT_EQ(udf.GetPartitionKind(), CAnaly_UDF::kVirtual);
      EXPECT_GE(udf.GetVatEntryCount(), 2u);
      uint32_t root;
      ASSERT_TRUE(udf.LookupVirtualBlock(1, root));
      EXPECT_EQ(udf.GetRootSector(), udf.GetPartitionStart() + root);
      tableFile = udf.GetTableFile();
      ASSERT_TRUE(fs::exists(tableFile));
      auto table = testsupport::ReadFileBytes(tableFile);
      ASSERT_EQ(table.size(), 4 * udf.GetVatEntryCount());
      EXPECT_EQ(kestrune::get_le32(table.data() + 4), root);
      std::string time, size;
      udf.GetEntryInfo(udf.GetRootSector(), time, size);
      EXPECT_FALSE(time.empty());
      uint32_t outside;
      EXPECT_FALSE(udf.LookupVirtualBlock(static_cast<uint32_t>(udf.GetVatEntryCount()), outside));
    }
    EXPECT_FALSE(fs::exists(tableFile));  // the reader removes its table file
  }
}

TEST(AnalyUdf, HandBuiltFixture) {
  udffixture::Builder b;
  auto many = b.AddDirectory(false, 1);          // identifiers spread over several extents
  auto sub = b.AddDirectory(true);               // an extended file entry
  auto embedded = discfs::Pattern(100, 7);
  udffixture::FileOptions inEntry;
  inEntry.embedded = true;
  b.Link(b.Root(), "tiny.txt", b.AddFile(embedded, inEntry));
  auto spread = discfs::Pattern(9 * 2048 + 77, 8);
  udffixture::FileOptions pieces;
  pieces.pieceBlocks = 2;
  pieces.holeAfterFirst = true;
  pieces.continuation = true;
  pieces.extended = true;
  b.Link(b.Root(), "spread.bin", b.AddFile(spread, pieces));
  udffixture::FileOptions longAds;
  longAds.longAds = true;
  longAds.pieceBlocks = 1;
  auto viaLong = discfs::Pattern(3 * 2048, 9);
  b.Link(b.Root(), "long.bin", b.AddFile(viaLong, longAds));
  b.Link(b.Root(), "many", many);
  b.Link(b.Root(), "sub", sub, true);
  for (int i = 0; i < 120; ++i) b.Link(many, "file number " + std::to_string(i), b.AddFile({uint8_t(i)}));
  b.Link(sub, "loop", b.Root());  // back to the root
  b.Link(sub, "abc", b.AddFile({'a'}));      // 3-byte identifier: padded
  b.Link(sub, "abcdef", b.AddFile({'b'}), false);

  auto loaded = LoadBytes(b.Build());
  CAnaly_UDF& udf = loaded->udf;
  ASSERT_TRUE(udf.Open(loaded->drive.drive.get(), 0));

  std::vector<CAnaly_UDF::Child> root;
  ASSERT_TRUE(udf.ReadDirectory(udf.GetRootSector(), root));
  ASSERT_EQ(root.size(), 5u);
  EXPECT_EQ(SaveUdfFile(udf, ChildNamed(root, "tiny.txt")->entrySector), embedded);
  // The hole reads as zeros, as it does on the disc.
  auto expected = spread;
  std::fill(expected.begin() + 2 * 2048, expected.begin() + 4 * 2048, 0);
  EXPECT_EQ(SaveUdfFile(udf, ChildNamed(root, "spread.bin")->entrySector), expected);
  EXPECT_EQ(SaveUdfFile(udf, ChildNamed(root, "long.bin")->entrySector), viaLong);

  // The extended entry's own layout gives its size and time.
  std::string time, size;
  udf.GetEntryInfo(ChildNamed(root, "spread.bin")->entrySector, time, size);
  EXPECT_EQ(size, std::to_string(spread.size()));
  EXPECT_EQ(time, "2021-7-14 9:5:3");

  std::vector<CAnaly_UDF::Child> manyChildren;
  ASSERT_TRUE(udf.ReadDirectory(ChildNamed(root, "many")->entrySector, manyChildren));
  ASSERT_EQ(manyChildren.size(), 120u);
  EXPECT_EQ(manyChildren.back().name, "file number 119");

  std::vector<CAnaly_UDF::Child> subChildren;
  ASSERT_TRUE(udf.ReadDirectory(ChildNamed(root, "sub")->entrySector, subChildren));
  ASSERT_EQ(subChildren.size(), 3u);
  EXPECT_EQ(subChildren[1].name, "abc");
  EXPECT_EQ(subChildren[2].name, "abcdef");

  // The loop back to the root ends the tree instead of recursing for ever.
  MemoryFolderTree tree;
  auto item = tree.InsertItem("DATA TRACK 1(UDF)", 4, 4, 0);
  ASSERT_EQ(udf.FillFolderTree(tree, item), 0);
  auto subItem = tree.ChildNamed(item, "sub");
  ASSERT_NE(subItem, 0u);
  EXPECT_EQ(tree.ChildNamed(subItem, "loop"), 0u);
  EXPECT_EQ(tree.size(), 3u);  // the track, "many", "sub"

  uint32_t location, length;
  ASSERT_TRUE(udf.GetFileExtent(ChildNamed(root, "tiny.txt")->entrySector, location, length));
  EXPECT_EQ(location, ChildNamed(root, "tiny.txt")->entrySector);
  EXPECT_EQ(length, 100u);
}

TEST(AnalyUdf, AnchorAtSecondPlace) {
  udffixture::Builder b;
  b.Link(b.Root(), "a.txt", b.AddFile({'x'}));
  auto image = b.Build();
  constexpr size_t kBlock = 2048;
  // Move the anchor from sector 256 to sector 512.
  if (image.size() < 513 * kBlock) image.resize(513 * kBlock);
  std::copy(image.begin() + 256 * kBlock, image.begin() + 257 * kBlock, image.begin() + 512 * kBlock);
  std::fill(image.begin() + 256 * kBlock, image.begin() + 257 * kBlock, 0);
  auto loaded = LoadBytes(image);
  ASSERT_TRUE(loaded->udf.Open(loaded->drive.drive.get(), 0));
  std::vector<CAnaly_UDF::Child> root;
  ASSERT_TRUE(loaded->udf.ReadDirectory(loaded->udf.GetRootSector(), root));
  ASSERT_EQ(root.size(), 1u);

  // Neither place holds an anchor: not a UDF volume.
  std::fill(image.begin() + 512 * kBlock, image.begin() + 513 * kBlock, 0);
  auto none = LoadBytes(image);
  EXPECT_FALSE(none->udf.Open(none->drive.drive.get(), 0));
  MemoryFolderTree tree;
  EXPECT_EQ(none->udf.FillFolderTree(tree, 0), 1);
}

// A VAT recorded in several extents: every entry is kept, those of the last extent too.
TEST(AnalyUdf, VatInSeveralExtents) {
  udffixture::Builder b;
  b.SetVirtual();
  auto sub = b.AddDirectory();
  auto data = discfs::Pattern(3 * 2048 + 11, 12);
  b.Link(b.Root(), "sub", sub);
  b.Link(sub, "data.bin", b.AddFile(data));
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "vat.img", b.Build());
  auto drive = discfs::DriveWithDisc(discfs::OpenCdrDisc(dir / "vat.img"));
  CAnaly_UDF udf;
  ASSERT_TRUE(udf.Open(drive.drive.get(), 0));
  EXPECT_EQ(udf.GetPartitionKind(), CAnaly_UDF::kVirtual);
  EXPECT_EQ(udf.GetVatEntryCount(), udffixture::kFirstVirtualEntry + 3);
  EXPECT_EQ(testsupport::ReadFileBytes(udf.GetTableFile()).size(), 4 * udf.GetVatEntryCount());
  // The table file is a file of the user's own, never a link, whatever the umask.
  struct stat st {};
  ASSERT_EQ(::lstat(udf.GetTableFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  std::vector<CAnaly_UDF::Child> root, subChildren;
  ASSERT_TRUE(udf.ReadDirectory(udf.GetRootSector(), root));
  ASSERT_EQ(root.size(), 1u);
  ASSERT_TRUE(udf.ReadDirectory(root[0].entrySector, subChildren));
  ASSERT_EQ(subChildren.size(), 1u);
  EXPECT_EQ(SaveUdfFile(udf, subChildren[0].entrySector), data);

  CGetCDData saver;
  saver.Prepare(*drive.drive);
  ASSERT_TRUE(saver.SaveFolder(1, udf.GetRootSector(), (dir / "out").string(), 2, false, false));
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "out" / "sub" / "data.bin"), data);
}

// Length fields of a damaged disc never make the reader allocate or read without bound.
TEST(AnalyUdf, DamagedLengthsAreRefused) {
  udffixture::Builder b;
  auto folder = b.AddDirectory();
  b.Link(b.Root(), "folder", folder);
  b.Link(b.Root(), "file", b.AddFile(discfs::Pattern(5000, 13)));
  b.Link(folder, "x", b.AddFile({'x'}));
  auto image = b.Build();
  auto loaded = LoadBytes(image);
  ASSERT_TRUE(loaded->udf.Open(loaded->drive.drive.get(), 0));
  std::vector<CAnaly_UDF::Child> root;
  ASSERT_TRUE(loaded->udf.ReadDirectory(loaded->udf.GetRootSector(), root));
  ASSERT_EQ(root.size(), 2u);

  // The folder claims a terabyte of identifiers; the file's descriptors run past its sector.
  uint8_t* folderEntry = image.data() + size_t(root[0].entrySector) * 2048;
  kestrune::set_le64(folderEntry + 56, uint64_t(1) << 40);
  uint8_t* fileEntry = image.data() + size_t(root[1].entrySector) * 2048;
  kestrune::set_le32(fileEntry + 172, 100000);
  auto damaged = LoadBytes(image);
  CAnaly_UDF& udf = damaged->udf;
  ASSERT_TRUE(udf.Open(damaged->drive.drive.get(), 0));
  std::vector<CAnaly_UDF::Child> children;
  EXPECT_FALSE(udf.ReadDirectory(root[0].entrySector, children));
  CAnaly_UDF::EntryData entry;
  EXPECT_FALSE(udf.ReadEntry(root[1].entrySector, entry));
  MemoryFolderList list;
  udf.ListFolder(list, root[0].entrySector);
  EXPECT_TRUE(list.Rows().empty());

  // Saving reports the damaged file instead of passing off an empty one as good.
  CGetCDData saver;
  saver.Prepare(*damaged->drive.drive);
  ASSERT_TRUE(saver.SaveFolder(1, udf.GetRootSector(), (damaged->dir / "out").string(), 2, false, false));
  EXPECT_EQ(saver.GetFailures().size(), 2u);
}

namespace {

// The first allocation descriptor of a file entry (plain file entry, short_ad) whose extent
// kind is `kind`; its index, or -1.
int FindShortAd(const uint8_t* entry, uint32_t kind) {
  uint32_t lengthEa = kestrune::get_le32(entry + 168), lengthAd = kestrune::get_le32(entry + 172);
  for (uint32_t at = 0; at + 8 <= lengthAd; at += 8)
    if ((kestrune::get_le32(entry + 176 + lengthEa + at) >> 30) == kind) return static_cast<int>(at / 8);
  return -1;
}

}  // namespace

// Allocation extent descriptors that chain back to themselves or to each other are followed
// once: the walk is refused instead of recursing until the stack runs out.
TEST(AnalyUdf, LoopingAllocationExtentsAreRefused) {
  udffixture::Builder b;
  udffixture::FileOptions chained;
  chained.pieceBlocks = 1;
  chained.continuation = true;
  auto data = discfs::Pattern(6 * 2048, 21);
  b.Link(b.Root(), "chained.bin", b.AddFile(data, chained));
  auto image = b.Build();
  auto good = LoadBytes(image);
  ASSERT_TRUE(good->udf.Open(good->drive.drive.get(), 0));
  std::vector<CAnaly_UDF::Child> root;
  ASSERT_TRUE(good->udf.ReadDirectory(good->udf.GetRootSector(), root));
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(SaveUdfFile(good->udf, root[0].entrySector), data);

  uint8_t* entry = image.data() + size_t(root[0].entrySector) * 2048;
  int next = FindShortAd(entry, 3);
  ASSERT_GE(next, 0);
  uint8_t* nextAd = entry + 176 + kestrune::get_le32(entry + 168) + 8 * next;
  const uint32_t aedBlock = kestrune::get_le32(nextAd + 4);
  uint8_t* aed = image.data() + size_t(udffixture::kPartitionStart + aedBlock) * 2048;
  ASSERT_EQ(kestrune::get_le16(aed), 258);

  struct Case {
    const char* what;
    bool viaSecond;  // the extent names a second one, which names the first again
  };
  for (const Case& c : {Case{"points to itself", false}, Case{"two point to each other", true}}) {
    SCOPED_TRACE(c.what);
    auto looped = image;
    uint8_t* first = looped.data() + size_t(udffixture::kPartitionStart + aedBlock) * 2048;
    // One recorded extent, then the continuation.
    kestrune::set_le32(first + 24, 2048);
    kestrune::set_le32(first + 28, 1);
    const uint32_t target = c.viaSecond ? aedBlock + 1 : aedBlock;
    kestrune::set_le32(first + 32, 2048u | (3u << 30));
    kestrune::set_le32(first + 36, target);
    kestrune::set_le32(first + 20, 16);
    if (c.viaSecond) {
      uint8_t* second = first + 2048;
      std::memcpy(second, first, 2048);
      kestrune::set_le32(second + 36, aedBlock);
    }
    auto loaded = LoadBytes(looped);
    ASSERT_TRUE(loaded->udf.Open(loaded->drive.drive.get(), 0));
    CAnaly_UDF::EntryData read;
    EXPECT_FALSE(loaded->udf.ReadEntry(root[0].entrySector, read));
    // The folder around it still lists, and the file's size is told without its data.
    MemoryFolderList list;
    loaded->udf.ListFolder(list, loaded->udf.GetRootSector());
    EXPECT_EQ(list.Rows().size(), 1u);
  }
}

// Extents of a sparable partition are translated block by block: descriptors claiming a
// gigabyte each would ask for more lookups than any disc has blocks, and are refused.
TEST(AnalyUdf, TranslationsBeyondAnyDiscAreRefused) {
  testsupport::TempDir dir;
  auto imagePath = (dir / "udf.img").string();
  discfs::RunTool("mkudffs -b 2048 --media-type=cdrw --udfrev=2.01 " + testsupport::ShellQuote(imagePath) +
                  " 20000 >/dev/null");
  auto image = testsupport::ReadFileBytes(imagePath);
  uint32_t rootSector;
  {
    auto loaded = LoadBytes(image);
    ASSERT_TRUE(loaded->udf.Open(loaded->drive.drive.get(), 0));
    ASSERT_EQ(loaded->udf.GetPartitionKind(), CAnaly_UDF::kSparable);
    rootSector = loaded->udf.GetRootSector();
  }
  // The root's entry (short_ad) gets as many recorded extents of the largest length as fit.
  uint8_t* entry = image.data() + size_t(rootSector) * 2048;
  const uint16_t tag = kestrune::get_le16(entry);
  const size_t descriptors = tag == 266 ? 216 : 176, lengthAdAt = tag == 266 ? 212 : 172;
  const size_t lengthEa = kestrune::get_le32(entry + lengthAdAt - 4);
  kestrune::set_le16(entry + 34, kestrune::get_le16(entry + 34) & ~7);  // short_ad
  const size_t count = (2048 - descriptors - lengthEa) / 8;
  for (size_t i = 0; i < count; ++i) {
    kestrune::set_le32(entry + descriptors + lengthEa + 8 * i, 0x3FFFF800u);
    kestrune::set_le32(entry + descriptors + lengthEa + 8 * i + 4, 0);
  }
  kestrune::set_le32(entry + lengthAdAt, static_cast<uint32_t>(8 * count));
  auto damaged = LoadBytes(image);
  ASSERT_TRUE(damaged->udf.Open(damaged->drive.drive.get(), 0));
  CAnaly_UDF::EntryData read;
  EXPECT_FALSE(damaged->udf.ReadEntry(rootSector, read));
}
