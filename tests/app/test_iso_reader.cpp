// The ISO 9660 reading of the analysis page on images made by genisoimage and xorriso, and
// on images patched by hand where no tool goes (loops, several extents, dangerous names).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "analysis/file_system_of_item.h"
#include "analysis/folder_view.h"
#include "analysis/iso_reader.h"
#include "disc_fs_support.h"
#include "kestrune/bytes.h"
#include "test_support.h"

namespace fs = std::filesystem;
using analysis::IsoEntry;
using analysis::IsoReader;
using analysis::MemoryFolderList;
using analysis::MemoryFolderTree;

namespace {

constexpr size_t kBlock = 2048;

std::string MakeIso(const testsupport::TempDir& dir, const std::string& tool, const std::string& name) {
  if (!fs::exists(dir / "src")) discfs::MakeSourceTree(dir / "src");
  std::string image = (dir / name).string();
  std::string src = testsupport::ShellQuote((dir / "src").string());
  discfs::RunTool(tool == "xorriso"
                      ? "xorriso -outdev " + testsupport::ShellQuote(image) + " -joliet on -map " + src + " / >/dev/null 2>&1"
                      : tool + " -quiet -o " + testsupport::ShellQuote(image) + " " + src);
  return image;
}

const IsoEntry* Named(const std::vector<IsoEntry>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// The byte offset of the directory record named name (as recorded) in the image.
size_t FindRecord(const std::vector<uint8_t>& image, uint32_t directory, const std::string& recorded) {
  const uint8_t* d = image.data() + size_t(directory) * kBlock;
  for (size_t at = 0; at < kBlock && d[at] != 0; at += d[at])
    if (d[at + 32] == recorded.size() && std::memcmp(d + at + 33, recorded.data(), recorded.size()) == 0)
      return size_t(directory) * kBlock + at;
  return 0;
}

uint32_t PrimaryRoot(const std::vector<uint8_t>& image) { return kestrune::get_le32(image.data() + 16 * kBlock + 158); }

void SetBoth32(uint8_t* p, uint32_t v) {
  kestrune::set_le32(p, v);
  kestrune::set_be32(p + 4, v);
}

}  // namespace

TEST(IsoReader, VolumesOfOutsideTools) {
  struct Case {
    const char* tool;
    bool joliet;
    const char* longName;
  };
  const Case cases[] = {
      {"genisoimage", false, "LONG_NAM.TXT"},
      {"genisoimage -J", true, "Long Name \xC3\xA9t\xC3\xA9 2024.txt"},
      {"xorriso", true, "Long Name \xC3\xA9t\xC3\xA9 2024.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    testsupport::TempDir dir;
    auto drive = discfs::ReaderDrive(MakeIso(dir, c.tool, "disc.iso"));
    analysis::DriveSectorSource source(*drive.drive);
    IsoReader reader(source, 1);
    ASSERT_TRUE(reader.FindVolume(0));
    EXPECT_EQ(reader.Joliet(), c.joliet);

    MemoryFolderTree tree;
    auto track = tree.InsertItem("DATA TRACK 1(ISO)", 4, 4, 0);
    reader.FillFolderTree(tree, track);
    EXPECT_EQ(tree.GetItemData(track), reader.RootLocation());
    std::string docsName = c.joliet ? "docs" : "DOCS";
    auto docs = tree.ChildNamed(track, docsName);
    ASSERT_NE(docs, 0u);
    EXPECT_NE(tree.ChildNamed(docs, c.joliet ? "deeper" : "DEEPER"), 0u);

    MemoryFolderList list;
    reader.ListFolder(list, reader.RootLocation());
    EXPECT_EQ(list.Columns(), (std::vector<std::string>{"NAME", "TIME", "TYPE", "SIZE", "POS", "len"}));
    list.SortByColumn("TYPE");  // as the page does: files before folders
    std::vector<std::string> names;
    for (size_t r = 0; r < list.Rows().size(); ++r) names.push_back(list.Rows()[r].texts[0]);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(list.Text(0, "TYPE"), "File");
    EXPECT_EQ(list.Text(4, "TYPE"), "Folder");
    EXPECT_NE(std::find(names.begin(), names.end(), "README.TXT"), names.end());  // ";1" cut off
    EXPECT_NE(std::find(names.begin(), names.end(), c.longName), names.end());
    for (size_t r = 0; r < list.Rows().size(); ++r) {
      if (list.Rows()[r].texts[0] != "README.TXT") continue;
      EXPECT_EQ(list.Text(r, "SIZE"), "6");
      EXPECT_GE(list.Rows()[r].data, analysis::kFirstFileRowData);
      std::vector<uint8_t> bytes;
      std::vector<IsoEntry> root;
      ASSERT_TRUE(reader.ReadDirectory(reader.RootLocation(), reader.RootLength(), root));
      const IsoEntry* readme = Named(root, "README.TXT");
      ASSERT_NE(readme, nullptr);
      EXPECT_EQ(std::to_string(readme->location), list.Text(r, "POS"));
      EXPECT_EQ(readme->TimeText(), list.Text(r, "TIME"));
      ASSERT_EQ(reader.ReadFile(readme->extents, readme->size, [&](const uint8_t* d, size_t n) {
        bytes.insert(bytes.end(), d, d + n);
        return true;
      }), analysis::ReadResult::Ok);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello\n");
    }
  }
}

TEST(IsoReader, DateTextWithoutLeadingZeros) {
  IsoEntry entry;
  const uint8_t date[7] = {99, 5, 3, 14, 5, 9, 0};
  std::memcpy(entry.date, date, sizeof date);
  EXPECT_EQ(entry.TimeText(), "1999-5-3 14:5:9");
}

// A Joliet descriptor whose escape bytes are zero is not Joliet: the primary names are used.
TEST(IsoReader, SupplementaryDescriptorWithoutEscapes) {
  testsupport::TempDir dir;
  auto path = MakeIso(dir, "genisoimage -J", "disc.iso");
  auto image = testsupport::ReadFileBytes(path);
  for (uint32_t s = 17; s < 26; ++s) {
    uint8_t* d = image.data() + s * kBlock;
    if (d[0] == 2 && std::memcmp(d + 1, "CD001", 5) == 0) std::memset(d + 88, 0, 3);
  }
  testsupport::WriteFileBytes(dir / "patched.iso", image);
  auto drive = discfs::ReaderDrive(dir / "patched.iso");
  analysis::DriveSectorSource source(*drive.drive);
  IsoReader reader(source, 1);
  ASSERT_TRUE(reader.FindVolume(0));
  EXPECT_FALSE(reader.Joliet());
  std::vector<IsoEntry> root;
  ASSERT_TRUE(reader.ReadDirectory(reader.RootLocation(), reader.RootLength(), root));
  EXPECT_NE(Named(root, "DOCS"), nullptr);
}

// Hand-made: a folder whose record points back at the root, and a file recorded in two
// extents that are not in disc order.
TEST(IsoReader, LoopAndMultiExtent) {
  testsupport::TempDir dir;
  auto path = MakeIso(dir, "genisoimage", "disc.iso");
  auto image = testsupport::ReadFileBytes(path);
  uint32_t root = PrimaryRoot(image);
  // DOCS/DEEPER points back at the root.
  size_t docs = FindRecord(image, root, "DOCS");
  ASSERT_NE(docs, 0u);
  uint32_t docsLocation = kestrune::get_le32(image.data() + docs + 2);
  size_t deeper = FindRecord(image, docsLocation, "DEEPER");
  ASSERT_NE(deeper, 0u);
  SetBoth32(image.data() + deeper + 2, root);
  // DOCS/BIG.BIN;1 becomes two records: its last sector first, then the rest.
  size_t big = FindRecord(image, docsLocation, "BIG.BIN;1");
  ASSERT_NE(big, 0u);
  uint32_t location = kestrune::get_le32(image.data() + big + 2);
  uint32_t size = kestrune::get_le32(image.data() + big + 10);
  uint32_t sectors = (size + kBlock - 1) / kBlock;
  uint8_t length = image[big];
  std::vector<uint8_t> record(image.begin() + big, image.begin() + big + length);
  size_t end = big;  // records after BIG.BIN move down by one record's length
  const uint8_t* d = image.data() + size_t(docsLocation) * kBlock;
  while (end - size_t(docsLocation) * kBlock < kBlock && image[end] != 0) end += image[end];
  ASSERT_LE(end + length, size_t(docsLocation + 1) * kBlock);
  (void)d;
  std::copy_backward(image.begin() + big, image.begin() + end, image.begin() + end + length);
  uint8_t* first = image.data() + big;
  std::copy(record.begin(), record.end(), first);
  SetBoth32(first + 2, location + sectors - 1);
  SetBoth32(first + 10, kBlock);
  first[25] |= 0x80;  // more extents follow
  uint8_t* second = first + length;
  SetBoth32(second + 2, location);
  SetBoth32(second + 10, size - static_cast<uint32_t>(kBlock));
  testsupport::WriteFileBytes(dir / "patched.iso", image);

  auto original = testsupport::ReadFileBytes(dir / "src" / "docs" / "big.bin");
  std::vector<uint8_t> expected(original.begin() + (sectors - 1) * kBlock, original.end());
  expected.resize(kBlock, 0);  // the last sector's slack comes along, as the records say
  expected.insert(expected.end(), original.begin(), original.begin() + (size - kBlock));

  auto drive = discfs::ReaderDrive(dir / "patched.iso");
  analysis::DriveSectorSource source(*drive.drive);
  IsoReader reader(source, 1);
  ASSERT_TRUE(reader.FindVolume(0));
  MemoryFolderTree tree;
  auto track = tree.InsertItem("DATA TRACK 1(ISO)", 4, 4, 0);
  reader.FillFolderTree(tree, track);  // ends although DEEPER loops
  auto docsItem = tree.ChildNamed(track, "DOCS");
  ASSERT_NE(docsItem, 0u);
  EXPECT_TRUE(tree.Children(docsItem).empty());

  std::vector<IsoEntry> entries;
  ASSERT_TRUE(reader.ReadDirectory(docsLocation, 0, entries));
  const IsoEntry* bigEntry = Named(entries, "BIG.BIN");
  ASSERT_NE(bigEntry, nullptr);
  ASSERT_EQ(bigEntry->extents.size(), 2u);
  EXPECT_EQ(bigEntry->size, size);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(reader.ReadFile(bigEntry->extents, bigEntry->size, [&](const uint8_t* p, size_t n) {
    bytes.insert(bytes.end(), p, p + n);
    return true;
  }), analysis::ReadResult::Ok);
  EXPECT_EQ(bytes, expected);
}

TEST(IsoReader, FileSystemOfItemReadsSessionAndTrack) {
  EXPECT_EQ(analysis::NumberAfterSpace("DATA TRACK 1(ISO)", 2), 1);
  EXPECT_EQ(analysis::NumberAfterSpace("Session 12", 1), 12);
  EXPECT_EQ(analysis::NumberAfterSpace("Session", 1), -1);

  testsupport::TempDir dir;
  auto drive = discfs::ReaderDrive(MakeIso(dir, "genisoimage -J", "disc.iso"));
  SessionInfo sessions;
  ASSERT_EQ(drive.drive->GetSessionInfo(sessions), 0u);
  MemoryFolderTree tree;
  auto session = tree.InsertItem("Session 1", 0, 1, 0);
  auto track = tree.InsertItem("DATA TRACK 1(ISO)", 4, 4, session);
  analysis::DriveSectorSource source(*drive.drive);
  IsoReader reader(source, 1);
  ASSERT_TRUE(reader.FindVolume(0));
  reader.FillFolderTree(tree, track);
  auto docs = tree.ChildNamed(track, "docs");
  auto deeper = tree.ChildNamed(docs, "deeper");
  EXPECT_EQ(analysis::FileSystemOfItem(tree, deeper, sessions, *drive.drive), 1);
  EXPECT_EQ(analysis::FileSystemOfItem(tree, track, sessions, *drive.drive), 1);
  auto other = tree.InsertItem("Session 2", 0, 1, 0);
  auto missing = tree.InsertItem("DATA TRACK 2(ISO)", 4, 4, other);
  tree.SetItemData(missing, 99);
  EXPECT_EQ(analysis::FileSystemOfItem(tree, missing, sessions, *drive.drive), 0);
}

// A CD-ROM XA disc whose file lies in form-2 sectors of 2324 bytes: the file is saved with
// 2324 bytes a sector until its recorded length.
TEST(IsoReader, ModeTwoFormTwoFile) {
  namespace soft = kestrune::soft;
  testsupport::TempDir dir;
  fs::create_directories(dir / "src");
  auto content = discfs::Pattern(10 * 2324 + 99, 11);
  testsupport::WriteFileBytes(dir / "src" / "VIDEO.DAT", content);
  auto path = (dir / "xa.iso").string();
  discfs::RunTool("genisoimage -quiet -o " + testsupport::ShellQuote(path) + " " +
                  testsupport::ShellQuote((dir / "src").string()));
  auto iso = testsupport::ReadFileBytes(path);
  size_t record = FindRecord(iso, PrimaryRoot(iso), "VIDEO.DAT;1");
  ASSERT_NE(record, 0u);
  uint32_t location = kestrune::get_le32(iso.data() + record + 2);
  uint32_t formTwoSectors = static_cast<uint32_t>((content.size() + 2323) / 2324);

  constexpr size_t kBlock2336 = 2336;
  size_t sectors = iso.size() / kBlock;
  std::vector<uint8_t> blocks(sectors * kBlock2336, 0);
  for (size_t s = 0; s < sectors; ++s) {
    uint8_t* b = blocks.data() + s * kBlock2336;
    bool formTwo = s >= location && s < location + formTwoSectors;
    uint8_t submode = formTwo ? 0x20 : 0x08;
    b[2] = b[6] = submode;
    if (formTwo) {
      size_t at = (s - location) * 2324;
      std::copy(content.begin() + at, content.begin() + std::min(content.size(), at + 2324), b + 8);
    } else {
      std::copy(iso.begin() + s * kBlock, iso.begin() + (s + 1) * kBlock, b + 8);
    }
  }
  soft::DiscLayout layout;
  layout.kind = soft::MediumKind::CdRom;
  soft::TrackLayout track;
  track.mode = soft::TrackMode::Mode2Mixed;
  track.length = static_cast<int32_t>(sectors);
  track.data = std::make_shared<soft::MemoryStore>(soft::BlockFormat::Mode2_2336, blocks);
  layout.sessions.push_back({{track}, 0x20});
  auto drive = discfs::DriveWithDisc(soft::BuildDisc(layout));

  analysis::DriveSectorSource source(*drive.drive);
  IsoReader reader(source, 2);
  ASSERT_TRUE(reader.FindVolume(0));
  std::vector<IsoEntry> root;
  ASSERT_TRUE(reader.ReadDirectory(reader.RootLocation(), 0, root));
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].name, "VIDEO.DAT");
  std::vector<uint8_t> bytes;
  ASSERT_EQ(reader.ReadFile(root[0].extents, root[0].size, [&](const uint8_t* p, size_t n) {
    bytes.insert(bytes.end(), p, p + n);
    return true;
  }), analysis::ReadResult::Ok);
  EXPECT_EQ(bytes, content);
}

// Folders that name one another, each at a place of its own and each claiming 64 MiB of
// records: the visited set alone lets the walk read every folder almost to the end of the
// disc. The walk stops at its budget of directory sectors; a listing afterwards still works.
TEST(IsoReader, FolderWalkHasABudget) {
  constexpr uint32_t kSectors = 3000, kFirstFolder = 20, kRecordsPerSector = 60;
  std::vector<uint8_t> image(size_t(kSectors) * kBlock, 0);
  auto record = [&](uint8_t* r, uint32_t location) {
    r[0] = 34;
    SetBoth32(r + 2, location);
    SetBoth32(r + 10, 64u << 20);
    r[25] = 0x02;  // folder
    r[32] = 1;
    r[33] = 'A';
  };
  uint8_t* pvd = image.data() + 16 * kBlock;
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  record(pvd + 156, kFirstFolder);
  uint8_t* terminator = image.data() + 17 * kBlock;
  terminator[0] = 255;
  std::memcpy(terminator + 1, "CD001", 5);
  for (uint32_t s = kFirstFolder; s < kSectors; ++s)
    for (uint32_t i = 0; i < kRecordsPerSector; ++i)
      record(image.data() + size_t(s) * kBlock + 34 * i,
             kFirstFolder + ((s * kRecordsPerSector + i) * 7919u) % (kSectors - kFirstFolder));
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "folders.iso", image);

  uint64_t reads = 0;
  auto drive = discfs::ReaderDrive(dir / "folders.iso", [&](std::span<const uint8_t> cdb) {
    if (cdb[0] == 0xBE || cdb[0] == 0x28) ++reads;
  });
  analysis::DriveSectorSource source(*drive.drive);
  IsoReader reader(source, 1);
  ASSERT_TRUE(reader.FindVolume(0));
  MemoryFolderTree tree;
  auto track = tree.InsertItem("DATA TRACK 1(ISO)", 4, 4, 0);
  reader.FillFolderTree(tree, track);
  // At most a raw read and a 2048-byte read for each sector of the budget.
  EXPECT_LE(reads, 2 * IsoReader::kMaxWalkSectors + 16) << tree.size();
  EXPECT_LE(tree.size(), IsoReader::kMaxWalkFolders + 1);

  MemoryFolderList list;
  reader.ListFolder(list, kFirstFolder);
  EXPECT_FALSE(list.Rows().empty());
}
