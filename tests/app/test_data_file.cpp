#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>

#include "authoring/compilation_tree.h"
#include "authoring/data_file.h"
#include "authoring/file_manager.h"
#include "authoring/iso_image.h"
#include "authoring/iso_names.h"
#include "iso_fixture.h"
#include "platform/numbers.h"
#include "platform/textconv.h"
#include "test_support.h"

namespace fs = std::filesystem;
using isofixture::Q;
using isofixture::Tool;
using isofixture::WriteText;
using testsupport::TempDir;

namespace {

constexpr size_t kSector = 2048;

// A compilation assembled the way the data page does it, saved as a project.
struct Disc {
  TempDir dir;
  fs::path folder = dir / "comp";
  fs::path project = dir / "disc.tvd";
  fs::path iso = dir / "disc.iso";
  authoring::MemoryCompilationTree tree;
  CFileManager manager;
  CDataFile image;

  explicit Disc(const std::string& label = "DataCD") {
    fs::create_directories(folder);
    WriteText(folder / "file.ls", "");
    tree.InsertRoot(label);
    manager.SetCompilationFolder(folder.string());
  }
  void Add(const fs::path& source) { manager.AddPath(tree, tree.Root(), source.string()); }
  bool Create() {
    if (manager.SaveProject(folder.string(), project.string(), tree.Text(tree.Root())) != 1) return false;
    return image.Create(project.string(), 0, 0, folder.string());
  }
  // Delivers count sectors (all by default) into the image file.
  std::vector<uint8_t> Deliver(uint32_t count = 0) {
    if (count == 0) count = image.GetSectorCount();
    std::vector<uint8_t> bytes(size_t(count) * kSector, 0);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(image.ReadSector(bytes.data() + i * kSector, kSector), 0);
    testsupport::WriteFileBytes(iso, bytes);
    return bytes;
  }
};

std::vector<uint8_t> SectorOf(const std::vector<uint8_t>& image, uint32_t sector) {
  return {image.begin() + long(sector * kSector), image.begin() + long((sector + 1) * kSector)};
}

struct Record {
  uint32_t extent, length;
  uint8_t flags;
  std::vector<uint8_t> id;
  size_t offset;
};

// The records of a directory extent, checking that none straddles a sector.
std::vector<Record> ReadDirectory(const std::vector<uint8_t>& image, uint32_t sector, uint32_t sectors) {
  std::vector<Record> records;
  for (uint32_t s = 0; s < sectors; ++s) {
    size_t base = size_t(sector + s) * kSector;
    for (size_t at = 0; at < kSector && image[base + at] != 0;) {
      const uint8_t* r = image.data() + base + at;
      EXPECT_LE(at + r[0], kSector) << "a record straddles a sector boundary";
      records.push_back({platform::ReadLE32(r + 2), platform::ReadLE32(r + 10), r[25],
                         std::vector<uint8_t>(r + 33, r + 33 + r[32]), s * kSector + at + r[0]});
      EXPECT_EQ(platform::ReadBE32(r + 6), records.back().extent);
      EXPECT_EQ(platform::ReadBE32(r + 14), records.back().length);
      at += r[0];
    }
  }
  return records;
}

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

}  // namespace

TEST(DataFile, EmptyCompilationLayout) {
  Disc disc;
  ASSERT_TRUE(disc.Create()) << disc.image.GetError();
  const DataFileLayout& l = disc.image.GetLayout();
  EXPECT_EQ(l.isoRootLocation, 27u);
  EXPECT_EQ(l.isoRootSize, 1u);
  EXPECT_EQ(l.jolietRootLocation, 28u);
  EXPECT_EQ(l.jolietRootSize, 1u);
  EXPECT_EQ(l.isoLPathTable, 29u);
  EXPECT_EQ(l.isoMPathTable, 30u);
  EXPECT_EQ(l.jolietLPathTable, 31u);
  EXPECT_EQ(l.jolietMPathTable, 32u);
  EXPECT_EQ(l.isoPathTableSize, 10u);
  EXPECT_EQ(l.jolietPathTableSize, 10u);
  EXPECT_EQ(l.volumeSpaceSize, 33u);
  EXPECT_EQ(l.headerSectorCount, 17u);
  EXPECT_EQ(disc.image.GetSectorCount(), 608u);
  auto image = disc.Deliver();

  for (uint32_t s : {0u, 15u, 19u, 26u, 33u, 607u}) EXPECT_EQ(SectorOf(image, s), std::vector<uint8_t>(kSector, 0)) << s;
  auto pvd = SectorOf(image, 16);
  EXPECT_EQ(pvd[0], 1);
  EXPECT_EQ(std::string(pvd.begin() + 1, pvd.begin() + 6), "CD001");
  EXPECT_EQ(std::string(pvd.begin() + 40, pvd.begin() + 46), "DataCD");
  EXPECT_EQ(pvd[46], 0) << "the label is not padded";
  EXPECT_EQ(platform::ReadLE32(&pvd[80]), 33u);
  EXPECT_EQ(platform::ReadBE32(&pvd[84]), 33u);
  EXPECT_EQ(platform::ReadLE32(&pvd[132]), 10u);
  EXPECT_EQ(platform::ReadLE32(&pvd[140]), 29u);
  EXPECT_EQ(platform::ReadBE32(&pvd[148]), 30u);
  EXPECT_EQ(pvd[156], 34);
  EXPECT_EQ(platform::ReadLE32(&pvd[158]), 27u);
  EXPECT_EQ(platform::ReadLE32(&pvd[166]), 2048u);
  EXPECT_EQ(std::string(pvd.begin() + 574, pvd.begin() + 580), "TORVIK");
  EXPECT_EQ(std::string(pvd.begin() + 847, pvd.begin() + 863), std::string(16, '0'));
  EXPECT_EQ(pvd[881], 1);
  auto svd = SectorOf(image, 17);
  EXPECT_EQ(svd[0], 2);
  EXPECT_EQ((std::vector<uint8_t>(svd.begin() + 88, svd.begin() + 91)), (std::vector<uint8_t>{0x25, 0x2F, 0x45}));
  EXPECT_EQ(svd[41], 'D');
  EXPECT_EQ(platform::ReadLE32(&svd[140]), 31u);
  EXPECT_EQ(platform::ReadLE32(&svd[158]), 28u);
  auto terminator = SectorOf(image, 18);
  EXPECT_EQ(terminator[0], 255);
  EXPECT_EQ(std::string(terminator.begin() + 1, terminator.begin() + 6), "CD001");

  for (uint32_t root : {27u, 28u}) {
    auto records = ReadDirectory(image, root, 1);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, std::vector<uint8_t>{0});
    EXPECT_EQ(records[1].id, std::vector<uint8_t>{1});
    EXPECT_EQ(records[0].length, 68u);
    EXPECT_EQ(records[0].extent, root);
    EXPECT_EQ(records[1].extent, root) << "the root is its own parent";
  }
  EXPECT_EQ((std::vector<uint8_t>(image.begin() + 29 * kSector, image.begin() + 29 * kSector + 12)),
            (std::vector<uint8_t>{1, 0, 27, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ((std::vector<uint8_t>(image.begin() + 30 * kSector, image.begin() + 30 * kSector + 10)),
            (std::vector<uint8_t>{1, 0, 0, 0, 0, 27, 0, 1, 0, 0}));
  EXPECT_EQ((std::vector<uint8_t>(image.begin() + 31 * kSector, image.begin() + 31 * kSector + 10)),
            (std::vector<uint8_t>{1, 0, 28, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ((std::vector<uint8_t>(image.begin() + 32 * kSector, image.begin() + 32 * kSector + 10)),
            (std::vector<uint8_t>{1, 0, 0, 0, 0, 28, 0, 1, 0, 0}));

  auto info = Tool("isoinfo -d -i " + Q(disc.iso));
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_NE(info.out.find("Volume size is: 33"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Joliet with UCS level 3 found"), std::string::npos);
  EXPECT_EQ(info.err.find("Warning"), std::string::npos) << info.err;
}

TEST(DataFile, ZeroLengthFileTakesOneSector) {
  Disc disc;
  WriteText(disc.dir / "src" / "empty", "");
  WriteText(disc.dir / "src" / "after", "after");
  disc.Add(disc.dir / "src" / "empty");
  disc.Add(disc.dir / "src" / "after");
  ASSERT_TRUE(disc.Create());
  EXPECT_EQ(disc.image.GetLayout().fileDataSectors, 2u);
  auto image = disc.Deliver();
  auto records = ReadDirectory(image, disc.image.GetLayout().isoRootLocation, 1);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(std::string(records[2].id.begin(), records[2].id.end()), "after");
  EXPECT_EQ(std::string(records[3].id.begin(), records[3].id.end()), "empty");
  EXPECT_EQ(records[3].length, 0u);
  EXPECT_EQ(records[3].extent, disc.image.GetLayout().fileDataStart);
  EXPECT_EQ(records[2].extent, records[3].extent + 1);
  EXPECT_EQ(std::string(image.begin() + long(records[2].extent * kSector), image.begin() + long(records[2].extent * kSector + 5)), "after");
}

TEST(IsoNames, PrimaryIdentifierShapes) {
  struct Case {
    const char* name;
    bool folder;
    const char* id;
  } cases[] = {
      {"Notes.txt", false, "Notes.txt"},
      {"LongFileName.text", false, "LongFi~1.tex"},
      {"README", false, "README"},
      {"Documents9", false, "Docume~1"},
      {"archive.tar.gz", false, "archiv~1.gz"},
      {"Notes.text", false, "Notes.tex"},
      {"My.Folder.Name", true, "My.Fol~1"},
      {"Ünïcødé ñame.flac", false, "Ünïc~1.fla"},
      {"日本語のファイル名.txt", false, "日本~1.txt"},
      {"ab.日本語", false, "ab.日"},
  };
  for (const auto& c : cases) EXPECT_EQ(authoring::IsoIdentifier(c.name, c.folder), c.id) << c.name;
}

TEST(IsoNames, PrimaryIdentifiersAreUniqueInTheirDirectory) {
  std::vector<authoring::NameRequest> entries = {
      {"LongNameB.txt", false}, {"LongNameA.txt", false}, {"README", false},   {"readme", false},
      {"LongNa~1.txt", false},  {"Photos", true},         {"Photos", false},   {"Notes.text", false},
      {"Notes.tex", false},     {"日本語のファイル名1.txt", false}, {"日本語のファイル名2.txt", false},
  };
  for (int i = 0; i < 12; ++i) entries.push_back({"Collection number " + std::to_string(i) + ".mp3", false});
  auto ids = authoring::UniqueIsoIdentifiers(entries);
  std::set<std::string> folded;
  for (auto id : ids) {
    EXPECT_LE(id.size(), 12u) << id;
    std::string upper = id;
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(folded.insert(upper).second) << "duplicate " << id;
    EXPECT_TRUE(platform::Utf8ToUtf16(id).has_value()) << "a character was split in " << id;
  }
  EXPECT_EQ(ids[4], "LongNa~1.txt") << "a real name keeps its identifier";
  EXPECT_EQ(ids[1], "LongNa~2.txt");
  EXPECT_EQ(ids[0], "LongNa~3.txt");
  EXPECT_EQ(ids[2], "README");
  EXPECT_EQ(ids[3], "readme~1");
  EXPECT_EQ(ids[8], "Notes.tex");
  EXPECT_EQ(ids[7], "Notes~1.tex");
  std::set<std::string> collection(ids.begin() + 11, ids.end());
  std::set<std::string> expected = {"Colle~10.mp3", "Colle~11.mp3", "Colle~12.mp3"};
  for (int n = 1; n <= 9; ++n) expected.insert("Collec~" + std::to_string(n) + ".mp3");
  EXPECT_EQ(collection, expected) << "past ~9 the base gives up a byte to keep the 8.3 shape";
}

TEST(IsoNames, JolietNamesAreCutKeepingTheExtensionAndStayUnique) {
  std::string base(120, 'x');
  std::vector<authoring::NameRequest> entries = {
      {base + "one.flac", false}, {base + "two.flac", false}, {std::string(103, 'y'), false},
      {"short.txt", false},       {"Short.TXT", false},       {std::string(110, 'z'), true},
  };
  auto ids = authoring::UniqueJolietIdentifiers(entries);
  std::set<std::u16string> seen;
  for (auto& id : ids) {
    EXPECT_LE(id.size(), authoring::kMaxJolietUnits);
    EXPECT_TRUE(seen.insert(id).second);
  }
  EXPECT_EQ(ids[0].substr(ids[0].size() - 5), u".flac");
  EXPECT_EQ(ids[1].substr(ids[1].size() - 5), u".flac");
  EXPECT_EQ(ids[2].size(), 103u) << "103 units fit unchanged";
  EXPECT_EQ(ids[4], u"Short.TXT");
  EXPECT_EQ(ids[3], u"short~1.txt") << "names differing only in case would clash on many readers";
  EXPECT_EQ(ids[5].size(), 103u);
}

TEST(DataFile, SupplementaryDescriptorKeepsEveryFieldWithALongLabel) {
  authoring::iso::Volume volume;
  std::string error;
  TempDir dir;
  WriteText(dir / "file.ls", "");
  ASSERT_TRUE(authoring::iso::ScanCompilation(dir.path().string(), volume, error));
  ASSERT_TRUE(authoring::iso::LayOut(volume, error));
  auto svd = authoring::iso::SupplementaryDescriptor(volume, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  std::u16string label;
  for (int i = 0; i < 16; ++i) label += char16_t(platform::ReadBE16(&svd[40 + 2 * i]));
  EXPECT_EQ(label, u"ABCDEFGHIJKLMNOP");
  EXPECT_EQ(platform::ReadLE32(&svd[80]), 33u);
  EXPECT_EQ(svd[88], 0x25);
  EXPECT_EQ(platform::ReadLE32(&svd[140]), volume.layout.jolietLPathTable);
  EXPECT_EQ(svd[156], 34);
}

TEST(DataFile, ThirteenCharacterLabelReachesBothDescriptors) {
  Disc disc("ABCDEFGHIJKLMNOP");
  ASSERT_TRUE(disc.Create());
  EXPECT_EQ(disc.image.GetLabel(), "ABCDEFGHIJKLM");
  disc.Deliver();
  auto info = Tool("isoinfo -d -i " + Q(disc.iso));
  EXPECT_NE(info.out.find("Volume id: ABCDEFGHIJKLM\n"), std::string::npos) << info.out;
  auto joliet = Tool("xorriso -indev " + Q(disc.iso) + " -pvd_info");
  EXPECT_NE(joliet.out.find("ABCDEFGHIJKLM"), std::string::npos) << joliet.out << joliet.err;
}

TEST(DataFile, FixtureTreeReadsBackWithOutsideTools) {
  Disc disc("Fixture");
  fs::path src = disc.dir / "Fixture Tree";
  isofixture::MakeFixtureTree(src);
  disc.Add(src);
  ASSERT_TRUE(disc.Create()) << disc.image.GetError();
  EXPECT_TRUE(disc.image.GetSkippedFiles().empty());
  auto image = disc.Deliver();
  EXPECT_TRUE(disc.image.GetChangedFiles().empty());
  EXPECT_EQ(disc.image.GetCurrentFile(), "");

  auto info = Tool("isoinfo -d -i " + Q(disc.iso));
  EXPECT_NE(info.out.find("Volume id: Fixture"), std::string::npos);
  EXPECT_NE(info.out.find("Volume size is: " + std::to_string(disc.image.GetLayout().volumeSpaceSize)), std::string::npos);
  EXPECT_EQ(info.err.find("Warning"), std::string::npos) << info.err;

  auto primary = Tool("isoinfo -l -i " + Q(disc.iso));
  ASSERT_EQ(primary.exitCode, 0) << primary.err;
  for (const char* id : {"LongNa~1.txt", "LongNa~2.txt", "LongFi~1.tex", "README", "Docume~1", "archiv~1.gz",
                         "Notes.txt", "Fixtur~1", "emptydir", "deepest"})
    EXPECT_NE(primary.out.find(std::string(" ") + id + " \n"), std::string::npos) << id << "\n" << primary.out;
  auto joliet = Tool("isoinfo -J -l -i " + Q(disc.iso));
  ASSERT_EQ(joliet.exitCode, 0) << joliet.err;
  EXPECT_NE(joliet.out.find("LongNameA.txt"), std::string::npos);
  EXPECT_NE(joliet.out.find("Directory listing of /Fixture Tree/sub/deeper/deepest/"), std::string::npos);

  // Every path of the source tree, through the Joliet names.
  std::set<std::string> expectedPaths = {"'/'", "'/Fixture Tree'"};
  for (auto& [rel, content] : isofixture::TreeContents(src)) {
    std::string path = rel.back() == '/' ? rel.substr(0, rel.size() - 1) : rel;
    expectedPaths.insert("'/Fixture Tree/" + path + "'");
  }
  auto found = Tool("xorriso -indev " + Q(disc.iso) + " -find /");
  ASSERT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(Lines(found.out), expectedPaths) << found.err;

  auto expected = isofixture::TreeContents(src);
  fs::path by7z = disc.dir / "7z";
  auto x7 = Tool("7z x -y -o" + Q(by7z) + " " + Q(disc.iso));
  ASSERT_EQ(x7.exitCode, 0) << x7.out << x7.err;
  EXPECT_EQ(isofixture::TreeContents(by7z / "Fixture Tree"), expected);
  fs::path byTar = disc.dir / "bsdtar";
  fs::create_directories(byTar);
  auto xt = Tool("bsdtar -xf " + Q(disc.iso) + " -C " + Q(byTar));
  ASSERT_EQ(xt.exitCode, 0) << xt.err;
  EXPECT_EQ(isofixture::TreeContents(byTar / "Fixture Tree"), expected);

  // The primary hierarchy alone reaches every file too, each under its unique 8.3 name.
  fs::path primaryOnly = disc.dir / "primary";
  fs::create_directories(primaryOnly);
  auto xp = Tool("bsdtar --options iso9660:!joliet -xf " + Q(disc.iso) + " -C " + Q(primaryOnly));
  ASSERT_EQ(xp.exitCode, 0) << xp.err;
  auto primaryTree = isofixture::TreeContents(primaryOnly / "Fixtur~1");
  size_t files = 0;
  for (auto& [rel, content] : expected) files += rel.back() != '/';
  size_t primaryFiles = 0;
  for (auto& [rel, content] : primaryTree) primaryFiles += rel.back() != '/';
  EXPECT_EQ(primaryFiles, files);
  EXPECT_EQ(primaryTree["LongNa~1.txt"], expected["LongNameA.txt"]);
  EXPECT_EQ(primaryTree["LongNa~2.txt"], expected["LongNameB.txt"]);
}

TEST(DataFile, RecordsAndPathTablesAreSorted) {
  Disc disc;
  fs::path src = disc.dir / "src";
  // Three levels; names given in an order unlike the sorted one.
  for (const char* dir : {"zeta/b/deep/x", "zeta/a", "Alpha/m", "beta", "Alpha/c/under"}) fs::create_directories(src / dir);
  for (const char* file : {"zeta/one.txt", "Alpha/two.txt", "beta/three.txt", "Alpha/c/under/four.txt"})
    WriteText(src / file, file);
  for (auto& entry : fs::directory_iterator(src)) disc.Add(entry.path());
  ASSERT_TRUE(disc.Create());
  auto image = disc.Deliver();
  const auto& l = disc.image.GetLayout();

  struct PathRecord {
    std::string id;
    uint32_t extent;
    uint16_t parent;
  };
  std::vector<PathRecord> table;
  for (size_t at = l.isoLPathTable * kSector; at < l.isoLPathTable * kSector + l.isoPathTableSize;) {
    const uint8_t* r = image.data() + at;
    table.push_back({std::string(r + 8, r + 8 + r[0]), platform::ReadLE32(r + 2), platform::ReadLE16(r + 6)});
    at += 8 + r[0] + (r[0] & 1);
  }
  std::vector<std::string> ids;
  std::vector<uint16_t> parents;
  for (auto& r : table) {
    ids.push_back(r.id);
    parents.push_back(r.parent);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{std::string(1, '\0'), "Alpha", "beta", "zeta", "c", "m", "a", "b", "under",
                                            "deep", "x"}));
  EXPECT_EQ(parents, (std::vector<uint16_t>{1, 1, 1, 1, 2, 2, 4, 4, 5, 8, 10}));
  // Every directory lies after its parent, and the tables agree with the records.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_GT(table[i].extent, table[table[i].parent - 1].extent);
  auto rootRecords = ReadDirectory(image, l.isoRootLocation, l.isoRootSize);
  std::vector<std::string> rootIds;
  for (size_t i = 2; i < rootRecords.size(); ++i) rootIds.emplace_back(rootRecords[i].id.begin(), rootRecords[i].id.end());
  EXPECT_EQ(rootIds, (std::vector<std::string>{"Alpha", "beta", "zeta"}));
  EXPECT_EQ(rootRecords[2].extent, table[1].extent);
  // The big-endian table holds the same records.
  const uint8_t* m = image.data() + l.isoMPathTable * kSector;
  EXPECT_EQ(platform::ReadBE32(m + 2), l.isoRootLocation);
  EXPECT_EQ(platform::ReadBE32(m + 10 + 2), table[1].extent);
  // The same image twice, byte for byte apart from the build time.
  EXPECT_EQ(Tool("isoinfo -l -i " + Q(disc.iso)).exitCode, 0);
}

TEST(DataFile, DirectoryLargerThanOneSector) {
  Disc disc;
  fs::path src = disc.dir / "many";
  for (int i = 0; i < 80; ++i) WriteText(src / ("a long file name for the record " + std::to_string(i) + ".text"), "x");
  disc.Add(src);
  ASSERT_TRUE(disc.Create());
  auto image = disc.Deliver();
  auto root = ReadDirectory(image, disc.image.GetLayout().jolietRootLocation, 1);
  ASSERT_EQ(root.size(), 3u);
  uint32_t sectors = root[2].length / kSector;
  EXPECT_GE(sectors, 3u);
  auto records = ReadDirectory(image, root[2].extent, sectors);
  ASSERT_EQ(records.size(), 82u);
  EXPECT_EQ(records[0].length, records.back().offset) << "\".\" holds the offset past the last record";
  EXPECT_GT(records[0].length, (sectors - 1) * kSector);
}

TEST(DataFile, ChangedAndVanishedFilesKeepTheirSectors) {
  Disc disc;
  fs::path src = disc.dir / "src";
  isofixture::WriteRandomFile(src / "a.bin", 10000, 11);
  isofixture::WriteRandomFile(src / "b.bin", 5000, 12);
  isofixture::WriteRandomFile(src / "c.bin", 3000, 13);
  isofixture::WriteRandomFile(src / "d.bin", 4096, 14);
  auto original = isofixture::TreeContents(src);
  disc.Add(src);
  ASSERT_TRUE(disc.Create());
  fs::resize_file(src / "a.bin", 100);
  fs::remove(src / "b.bin");
  isofixture::WriteRandomFile(src / "c.bin", 9000, 15);
  auto grown = testsupport::ReadFileBytes(src / "c.bin");

  bool sawCurrent = false;
  uint32_t count = disc.image.GetSectorCount();
  std::vector<uint8_t> bytes(size_t(count) * kSector, 0);
  uint32_t failedSectors = 0;
  for (uint32_t i = 0; i < count; ++i) {
    int rc = disc.image.ReadSector(bytes.data() + i * kSector, kSector);
    if (rc != 0) {
      EXPECT_EQ(rc, CDataFile::kReadSectorFailed);
      ++failedSectors;
    }
    if (disc.image.GetCurrentFile() == (src / "d.bin").string()) sawCurrent = true;
  }
  testsupport::WriteFileBytes(disc.iso, bytes);
  EXPECT_TRUE(sawCurrent);
  // The shortened and the vanished file fail every sector they lack data for (a.bin from its
  // first sector on, b.bin all three); the grown one delivers whole sectors and does not fail.
  EXPECT_EQ(failedSectors, 5u + 3u);
  auto failed = disc.image.GetFailedFiles();
  std::sort(failed.begin(), failed.end());
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0], (src / "a.bin").string() + ": it became shorter while it was read");
  EXPECT_EQ(failed[1], (src / "b.bin").string() + ": No such file or directory");
  EXPECT_EQ(disc.image.GetReadFailure(), failed[0]);
  auto changed = disc.image.GetChangedFiles();
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<std::string>{(src / "a.bin").string(), (src / "b.bin").string(),
                                               (src / "c.bin").string()}));

  fs::path out = disc.dir / "x";
  ASSERT_EQ(Tool("7z x -y -o" + Q(out) + " " + Q(disc.iso)).exitCode, 0);
  auto back = isofixture::TreeContents(out / "src");
  EXPECT_EQ(back["d.bin"], original["d.bin"]) << "the file after the changed ones is in place";
  EXPECT_EQ(back["a.bin"], original["a.bin"].substr(0, 100) + std::string(9900, '\0'));
  EXPECT_EQ(back["b.bin"], std::string(5000, '\0'));
  EXPECT_EQ(back["c.bin"], std::string(grown.begin(), grown.begin() + 3000));
}

TEST(DataFile, FilesOfFourGibibytesAndMoreGetSeveralExtents) {
  Disc disc;
  fs::path src = disc.dir / "src";
  fs::create_directories(src);
  const uint64_t size = (uint64_t(1) << 32) + 5000;
  {
    int fd = ::open((src / "huge.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);  // sparse: costs no space
    ::close(fd);
  }
  WriteText(src / "small.txt", "small");
  disc.Add(src);
  ASSERT_TRUE(disc.Create());
  const auto& l = disc.image.GetLayout();
  // Only the metadata is delivered; the image file is then extended without data.
  auto head = disc.Deliver(l.fileDataStart);
  ASSERT_EQ(::truncate(disc.iso.c_str(), off_t(uint64_t(disc.image.GetSectorCount()) * kSector)), 0);

  for (uint32_t root : {l.isoRootLocation, l.jolietRootLocation}) {
    auto rootRecords = ReadDirectory(head, root, 1);
    auto records = ReadDirectory(head, rootRecords[2].extent, 1);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[2].flags, 0x80);
    EXPECT_EQ(records[2].length, 0xFFFFF800u);
    EXPECT_EQ(records[3].flags, 0);
    EXPECT_EQ(records[3].length, size - 0xFFFFF800u);
    EXPECT_EQ(records[3].extent, records[2].extent + 0xFFFFF800u / kSector);
    EXPECT_EQ(records[2].id, records[3].id);
    EXPECT_EQ(records[4].extent, records[2].extent + uint32_t((size + kSector - 1) / kSector));
  }
  auto listing = Tool("xorriso -indev " + Q(disc.iso) + " -find /src -name huge.bin -exec lsdl");
  EXPECT_NE(listing.out.find(std::to_string(size)), std::string::npos) << listing.out << listing.err;
  auto primary = Tool("isoinfo -l -i " + Q(disc.iso));
  EXPECT_NE(primary.out.find("4294965248"), std::string::npos) << primary.out;
  EXPECT_NE(primary.out.find(std::to_string(size - 0xFFFFF800u)), std::string::npos);
}

TEST(DataFile, CreateFailsOnAMissingProjectOrFolder) {
  Disc disc;
  EXPECT_FALSE(disc.image.Create((disc.dir / "missing.tvd").string(), 0, 0, disc.folder.string()));
  EXPECT_FALSE(disc.image.GetError().empty());
  ASSERT_EQ(disc.manager.SaveProject(disc.folder.string(), disc.project.string(), "x"), 1);
  EXPECT_FALSE(disc.image.Create(disc.project.string(), 0, 0, (disc.dir / "nothing").string()));
}

TEST(DataFile, UnreadableSourcesAreLeftOut) {
  Disc disc;
  WriteText(disc.dir / "src" / "kept.txt", "kept");
  WriteText(disc.dir / "src" / "gone.txt", "gone");
  disc.Add(disc.dir / "src");
  fs::remove(disc.dir / "src" / "gone.txt");
  ASSERT_TRUE(disc.Create());
  EXPECT_EQ(disc.image.GetSkippedFiles(), std::vector<std::string>{(disc.dir / "src" / "gone.txt").string()});
  EXPECT_EQ(disc.image.GetLayout().fileCount, 1u);
}

TEST(DataFile, SecondCreateStartsOver) {
  Disc disc;
  WriteText(disc.dir / "src" / "a.txt", "a");
  disc.Add(disc.dir / "src" / "a.txt");
  ASSERT_TRUE(disc.Create());
  std::vector<uint8_t> sector(kSector);
  for (int i = 0; i < 40; ++i) disc.image.ReadSector(sector.data(), kSector);
  ASSERT_TRUE(disc.Create());
  auto image = disc.Deliver();
  EXPECT_EQ(SectorOf(image, 16)[0], 1) << "delivery starts again at sector 0";
  EXPECT_EQ(image[disc.image.GetLayout().fileDataStart * kSector], 'a');
}

TEST(DataFile, EverySectorIsWrittenWholeWhateverTheBufferHeld) {
  // The same compilation delivered twice, into cleared buffers and into buffers full of
  // leftovers: the images are equal, including the tails of files, a file that shrank, one
  // that vanished and the zero sectors past the volume (a burned track is longer).
  Disc clean, dirty;
  fs::path src = clean.dir / "src";
  isofixture::WriteRandomFile(src / "a.bin", 10000, 21);
  isofixture::WriteRandomFile(src / "b.bin", 5000, 22);
  isofixture::WriteRandomFile(src / "c.bin", 2049, 23);
  WriteText(src / "sub" / "d.txt", "tail");
  clean.Add(src);
  dirty.Add(src);
  // Both images carry the second they were built in: build them again until that is one second.
  for (int tries = 0;; ++tries) {
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(clean.Create());
    ASSERT_TRUE(dirty.Create());
    if (std::time(nullptr) == before) break;
    ASSERT_LT(tries, 10);
  }
  fs::resize_file(src / "a.bin", 100);
  fs::remove(src / "b.bin");
  const uint32_t count = clean.image.GetSectorCount() + 40;
  std::vector<uint8_t> expected(size_t(count) * kSector, 0), got(size_t(count) * kSector, 0xA5);
  for (uint32_t i = 0; i < count; ++i) {
    clean.image.ReadSector(expected.data() + i * kSector, kSector);
    dirty.image.ReadSector(got.data() + i * kSector, kSector);
  }
  EXPECT_TRUE(got == expected);
  const uint32_t fileData = clean.image.GetLayout().fileDataStart;
  EXPECT_EQ(SectorOf(got, 0), std::vector<uint8_t>(kSector, 0));
  EXPECT_EQ(SectorOf(got, count - 1), std::vector<uint8_t>(kSector, 0));
  EXPECT_NE(SectorOf(got, fileData), std::vector<uint8_t>(kSector, 0));
}
