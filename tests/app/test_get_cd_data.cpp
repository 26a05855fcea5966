// Saving files and folders from discs in software drives, compared byte for byte with what
// went onto the disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "analysis/analy_udf.h"
#include "analysis/iso_reader.h"
#include "copy/get_cd_data.h"
#include "copy/safe_name.h"
#include "disc_fs_support.h"
#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "test_support.h"
#include "udf_fixture.h"

namespace fs = std::filesystem;
namespace mmc = kestrune::mmc;
using testsupport::ShellQuote;

namespace {

struct Disc {
  testsupport::TempDir dir;
  std::string image;
};

// genisoimage with the options given, over the usual source tree.
std::unique_ptr<Disc> MakeDisc(const std::string& options) {
  auto disc = std::make_unique<Disc>();
  discfs::MakeSourceTree(disc->dir / "src");
  disc->image = (disc->dir / "disc.iso").string();
  discfs::RunTool("genisoimage -quiet " + options + " -o " + ShellQuote(disc->image) + " " +
                  ShellQuote((disc->dir / "src").string()));
  return disc;
}

uint32_t IsoRoot(CDevCmdROM& drive, bool& joliet) {
  analysis::DriveSectorSource source(drive);
  analysis::IsoReader reader(source, 1);
  EXPECT_TRUE(reader.FindVolume(0));
  joliet = reader.Joliet();
  return reader.RootLocation();
}

uint32_t UdfRoot(CDevCmdROM& drive) {
  CAnaly_UDF udf;
  EXPECT_TRUE(udf.Open(&drive, 0));
  return udf.GetRootSector();
}

}  // namespace

TEST(GetCDData, SavesWholeFoldersOfEveryVolumeKind) {
  struct Case {
    const char* options;
    int fileSystem;
  };
  for (const Case& c : {Case{"-J", 1}, Case{"-J -udf", 2}, Case{"-J -udf", 1}}) {
    SCOPED_TRACE(std::string(c.options) + " as " + std::to_string(c.fileSystem));
    auto disc = MakeDisc(c.options);
    auto drive = discfs::ReaderDrive(disc->image);
    bool joliet = false;
    uint32_t root = c.fileSystem == 1 ? IsoRoot(*drive.drive, joliet) : UdfRoot(*drive.drive);
    CGetCDData saver;
    saver.Prepare(*drive.drive);
    auto target = (disc->dir / "out").string();
    ASSERT_TRUE(saver.SaveFolder(1, root, target, c.fileSystem, joliet, false));
    EXPECT_TRUE(saver.IsFinished());
    EXPECT_TRUE(saver.GetFailures().empty());
    discfs::ExpectSameTree(disc->dir / "src", target);
  }
}

TEST(GetCDData, FileInItsOwnThread) {
  auto disc = MakeDisc("-J");
  auto drive = discfs::ReaderDrive(disc->image);
  bool joliet;
  analysis::DriveSectorSource source(*drive.drive);
  analysis::IsoReader reader(source, 1);
  ASSERT_TRUE(reader.FindVolume(0));
  joliet = reader.Joliet();
  std::vector<analysis::IsoEntry> docs, root;
  ASSERT_TRUE(reader.ReadDirectory(reader.RootLocation(), 0, root));
  auto docsEntry = std::find_if(root.begin(), root.end(), [](auto& e) { return e.name == "docs"; });
  ASSERT_TRUE(reader.ReadDirectory(docsEntry->location, 0, docs));
  auto big = std::find_if(docs.begin(), docs.end(), [](auto& e) { return e.name == "big.bin"; });
  ASSERT_NE(big, docs.end());

  CGetCDData saver;
  saver.Prepare(*drive.drive);
  auto target = (disc->dir / "copy.bin;1").string();
  ASSERT_TRUE(saver.SaveFile(1, big->location, big->size, target, 1, joliet, true));
  saver.Wait();
  EXPECT_TRUE(saver.IsFinished());
  EXPECT_EQ(saver.GetProgress(), 100);
  EXPECT_EQ(saver.GetCurrentName(), (disc->dir / "copy.bin").string());  // ";1" cut off
  EXPECT_EQ(testsupport::ReadFileBytes(disc->dir / "copy.bin"), testsupport::ReadFileBytes(disc->dir / "src/docs/big.bin"));

  // Nothing starts without a target, or at location 0.
  EXPECT_FALSE(saver.SaveFile(1, big->location, big->size, "", 1, joliet, false));
  EXPECT_FALSE(saver.SaveFolder(1, 0, target, 1, joliet, false));
}

// The folder the user picked is never asked about nor removed: the disc's root goes into it
// beside what it holds. A disc folder meeting a local folder of its name inside it is asked
// about as ever, and Yes replaces that one folder.
TEST(GetCDData, DestinationIsKeptAndSameNamedFolderIsAsked) {
  auto disc = MakeDisc("-J");
  auto drive = discfs::ReaderDrive(disc->image);
  bool joliet;
  uint32_t root = IsoRoot(*drive.drive, joliet);
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    auto target = disc->dir / (yes ? "yes" : "no");
    fs::create_directories(target / "docs");
    testsupport::WriteFileBytes(target / "mine.txt", {'k'});
    testsupport::WriteFileBytes(target / "docs" / "old.txt", {'o'});
    CGetCDData saver;
    std::vector<std::string> asked;
    saver.SetFolderQuestion([&](const std::string& question) {
      asked.push_back(question);
      return yes;
    });
    saver.Prepare(*drive.drive);
    ASSERT_TRUE(saver.SaveFolderInto(1, root, target.string(), "", 1, joliet, false));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "The folder already exist, cover the folder : docs ?");
    EXPECT_EQ(testsupport::ReadFileBytes(target / "mine.txt"), (std::vector<uint8_t>{'k'}));
    EXPECT_EQ(testsupport::ReadFileBytes(target / "README.TXT"), testsupport::ReadFileBytes(disc->dir / "src/README.TXT"));
    if (yes) {
      discfs::ExpectSameTree(disc->dir / "src" / "docs", target / "docs");  // that folder replaced completely
    } else {
      EXPECT_TRUE(fs::exists(target / "docs" / "old.txt"));  // left alone, nothing of the disc's added
      EXPECT_FALSE(fs::exists(target / "docs" / "big.bin"));
    }
  }
}

// A disc folder saved by name into the destination: a new folder there, or the collision rule.
TEST(GetCDData, FolderIntoDestinationByCollisionRule) {
  auto disc = MakeDisc("-J");
  auto drive = discfs::ReaderDrive(disc->image);
  bool joliet;
  analysis::DriveSectorSource source(*drive.drive);
  analysis::IsoReader reader(source, 1);
  ASSERT_TRUE(reader.FindVolume(0));
  std::vector<analysis::IsoEntry> entries;
  ASSERT_TRUE(reader.ReadDirectory(IsoRoot(*drive.drive, joliet), 0, entries));
  auto docs = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "docs"; });
  ASSERT_NE(docs, entries.end());
  struct Case {
    CGetCDData::Collision collision;
    bool written;  // the disc's files reach the existing folder
  };
  for (const Case& c : {Case{CGetCDData::Collision::Refuse, false}, Case{CGetCDData::Collision::Merge, true}}) {
    auto target = disc->dir / (c.written ? "merge" : "refuse");
    fs::create_directories(target / "docs");
    testsupport::WriteFileBytes(target / "docs" / "big.bin", {'o'});
    testsupport::WriteFileBytes(target / "docs" / "mine.txt", {'m'});
    fs::create_symlink(disc->dir / "src" / "README.TXT", target / "docs" / "deeper");  // never followed
    CGetCDData saver;
    saver.SetCollision(c.collision);
    saver.Prepare(*drive.drive);
    ASSERT_TRUE(saver.SaveFolderInto(1, docs->location, target.string(), "docs", 1, joliet, false));
    EXPECT_EQ(testsupport::ReadFileBytes(target / "docs" / "mine.txt"), (std::vector<uint8_t>{'m'}));
    EXPECT_TRUE(fs::is_symlink(target / "docs" / "deeper"));
    EXPECT_EQ(testsupport::ReadFileBytes(disc->dir / "src" / "README.TXT").size(), 6u);
    EXPECT_EQ(testsupport::ReadFileBytes(target / "docs" / "big.bin"),
              c.written ? testsupport::ReadFileBytes(disc->dir / "src/docs/big.bin") : std::vector<uint8_t>{'o'});
    EXPECT_FALSE(saver.GetFailures().empty());  // the link (and, refused, the folder) are reported
  }
}

TEST(GetCDData, FolderThatCannotBeCreated) {
  auto disc = MakeDisc("-J");
  auto drive = discfs::ReaderDrive(disc->image);
  bool joliet;
  uint32_t root = IsoRoot(*drive.drive, joliet);
  testsupport::WriteFileBytes(disc->dir / "plain-file", {'x'});
  CGetCDData saver;
  std::vector<std::pair<int, std::string>> messages;
  saver.SetMessage([&](int id, const std::string& text) { messages.emplace_back(id, text); });
  saver.Prepare(*drive.drive);
  ASSERT_TRUE(saver.SaveFolder(1, root, (disc->dir / "plain-file" / "out").string(), 1, joliet, false));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, 25);
  EXPECT_EQ(messages[0].second, "Write file is failed!");
  EXPECT_EQ(testsupport::ReadFileBytes(disc->dir / "plain-file"), std::vector<uint8_t>{'x'});
}

// Names from the disc never reach outside the chosen folder nor overwrite one another.
TEST(GetCDData, DangerousNamesStayInside) {
  udffixture::Builder b;
  auto sub = b.AddDirectory();
  b.Link(b.Root(), "..", b.AddFile({'1'}));
  b.Link(b.Root(), "../../escape.txt", b.AddFile({'2'}));
  b.Link(b.Root(), "a\\b", b.AddFile({'3'}));
  b.Link(b.Root(), "", b.AddFile({'4'}));
  b.Link(b.Root(), "bell\x07name", b.AddFile({'5'}));
  b.Link(b.Root(), "same", b.AddFile({'6'}));
  b.Link(b.Root(), "same", b.AddFile({'7'}));
  b.Link(b.Root(), ".", sub);
  b.Link(sub, "inner.txt", b.AddFile({'8'}));
  b.Link(sub, "up", b.Root());  // and a loop for good measure
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "fixture.img", b.Build());
  testsupport::WriteFileBytes(dir / "escape.txt", {'o', 'k'});
  fs::create_directories(dir / "deep" / "er");
  auto drive = discfs::ReaderDrive(dir / "fixture.img");
  CGetCDData saver;
  saver.Prepare(*drive.drive);
  auto target = dir / "deep" / "er" / "out";
  ASSERT_TRUE(saver.SaveFolder(1, UdfRoot(*drive.drive), target.string(), 2, false, false));

  std::map<std::string, std::string> saved;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "deep")) {
    if (entry.is_regular_file())
      saved[fs::relative(entry.path(), target).string()] =
          std::string(1, static_cast<char>(testsupport::ReadFileBytes(entry.path()).at(0)));
  }
  std::map<std::string, std::string> expected{
      {"_..", "1"},         {".._.._escape.txt", "2"}, {"a_b", "3"},           {"_", "4"},
      {"bell_name", "5"},   {"same", "6"},             {"same~2", "7"},        {"_./inner.txt", "8"},
  };
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "escape.txt"), (std::vector<uint8_t>{'o', 'k'}));
  EXPECT_EQ(saver.GetRenamed().size(), 7u);  // six unsafe names and the second "same"
  ASSERT_EQ(saver.GetFailures().size(), 1u);  // the loop, left out
  EXPECT_NE(saver.GetFailures()[0].find("refers back"), std::string::npos);
}

TEST(GetCDData, EmbeddedAndSpreadUdfFiles) {
  udffixture::Builder b;
  udffixture::FileOptions inEntry;
  inEntry.embedded = true;
  auto tiny = discfs::Pattern(100, 4);
  int tinyId = b.AddFile(tiny, inEntry);
  b.Link(b.Root(), "tiny.bin", tinyId);
  udffixture::FileOptions spreadOptions;
  spreadOptions.pieceBlocks = 40;  // more than one read run per piece
  spreadOptions.continuation = true;
  auto spread = discfs::Pattern(200 * 2048 + 5, 5);
  b.Link(b.Root(), "spread.bin", b.AddFile(spread, spreadOptions));
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "fixture.img", b.Build());
  auto drive = discfs::ReaderDrive(dir / "fixture.img");
  CAnaly_UDF udf;
  ASSERT_TRUE(udf.Open(drive.drive.get(), 0));
  std::vector<CAnaly_UDF::Child> root;
  ASSERT_TRUE(udf.ReadDirectory(udf.GetRootSector(), root));
  CGetCDData saver;
  saver.Prepare(*drive.drive);
  ASSERT_TRUE(saver.SaveFile(1, root[0].entrySector, 100, (dir / "tiny.bin").string(), 2, false, false));
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "tiny.bin"), tiny);
  ASSERT_TRUE(saver.SaveFolder(1, udf.GetRootSector(), (dir / "all").string(), 2, false, false));
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "all" / "spread.bin"), spread);
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "all" / "tiny.bin"), tiny);
}

// Cancelling during a file: that file goes, the files finished before it stay.
TEST(GetCDData, CancelKeepsFinishedFiles) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "src");
  testsupport::WriteFileBytes(dir / "src" / "a_first.bin", discfs::Pattern(64 * 2048, 1));
  testsupport::WriteFileBytes(dir / "src" / "b_second.bin", discfs::Pattern(256 * 2048, 2));
  testsupport::WriteFileBytes(dir / "src" / "c_third.bin", discfs::Pattern(8 * 2048, 3));
  auto image = (dir / "disc.iso").string();
  discfs::RunTool("genisoimage -quiet -J -o " + ShellQuote(image) + " " + ShellQuote((dir / "src").string()));

  CGetCDData saver;
  std::atomic<long> cancelAt{-1};
  auto drive = discfs::ReaderDrive(image, [&](std::span<const uint8_t> cdb) {
    if (cdb[0] != mmc::kRead10 && cdb[0] != mmc::kReadCd) return;
    long lba = static_cast<long>(kestrune::get_be32(cdb.data() + 2));
    if (cancelAt >= 0 && lba >= cancelAt) saver.Cancel();
  });
  analysis::DriveSectorSource source(*drive.drive);
  analysis::IsoReader reader(source, 1);
  ASSERT_TRUE(reader.FindVolume(0));
  std::vector<analysis::IsoEntry> root;
  ASSERT_TRUE(reader.ReadDirectory(reader.RootLocation(), 0, root));
  ASSERT_EQ(root[1].name, "b_second.bin");
  cancelAt = root[1].location + 100;  // well inside the second file

  saver.Prepare(*drive.drive);
  ASSERT_TRUE(saver.SaveFolder(1, reader.RootLocation(), (dir / "out").string(), 1, true, true));
  saver.Wait();
  EXPECT_TRUE(saver.IsFinished());
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "out" / "a_first.bin"), discfs::Pattern(64 * 2048, 1));
  EXPECT_FALSE(fs::exists(dir / "out" / "b_second.bin"));
  EXPECT_FALSE(fs::exists(dir / "out" / "c_third.bin"));
  // A cancelled saver starts nothing more until it is prepared again.
  EXPECT_FALSE(saver.SaveFolder(1, reader.RootLocation(), (dir / "again").string(), 1, true, false));
}

// File data comes in runs of 32 sectors; around a sector that cannot be read, one sector
// at a time, and the damage is reported instead of passing for a good copy.
TEST(GetCDData, ReadRunsAndUnreadableSector) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "src");
  testsupport::WriteFileBytes(dir / "src" / "data.bin", discfs::Pattern(100 * 2048, 6));
  auto image = (dir / "disc.iso").string();
  discfs::RunTool("genisoimage -quiet -o " + ShellQuote(image) + " " + ShellQuote((dir / "src").string()));
  auto drive = discfs::ReaderDrive(image);
  analysis::DriveSectorSource source(*drive.drive);
  analysis::IsoReader reader(source, 1);
  ASSERT_TRUE(reader.FindVolume(0));
  std::vector<analysis::IsoEntry> root;
  ASSERT_TRUE(reader.ReadDirectory(reader.RootLocation(), 0, root));
  ASSERT_EQ(root.size(), 1u);
  uint32_t start = root[0].location;

  CGetCDData saver;
  saver.Prepare(*drive.drive);
  drive.soft->ClearLog();
  ASSERT_TRUE(saver.SaveFile(1, start, root[0].size, (dir / "good.bin").string(), 1, false, false));
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "good.bin"), discfs::Pattern(100 * 2048, 6));
  std::vector<uint16_t> counts;
  for (const auto& command : drive.soft->CommandLog())
    if (command.Is(mmc::kRead10)) counts.push_back(kestrune::get_be16(command.cdb.data() + 7));
  EXPECT_EQ(counts, (std::vector<uint16_t>{32, 32, 32, 4}));

  kestrune::soft::FaultRule fault;
  fault.opcode = mmc::kRead10;
  fault.firstLba = fault.lastLba = start + 40;
  fault.times = -1;
  fault.key = mmc::kSenseMediumError;
  fault.asc = mmc::kAscUnrecoveredReadError;
  drive.soft->AddFault(fault);
  drive.soft->ClearLog();
  ASSERT_TRUE(saver.SaveFile(1, start, root[0].size, (dir / "bad.bin").string(), 1, false, false));
  auto bad = testsupport::ReadFileBytes(dir / "bad.bin");
  auto good = discfs::Pattern(100 * 2048, 6);
  EXPECT_EQ(bad, std::vector<uint8_t>(good.begin(), good.begin() + 40 * 2048));
  ASSERT_EQ(saver.GetFailures().size(), 1u);
  EXPECT_NE(saver.GetFailures()[0].find(std::to_string(start + 40)), std::string::npos);
  counts.clear();
  for (const auto& command : drive.soft->CommandLog())
    if (command.Is(mmc::kRead10)) counts.push_back(kestrune::get_be16(command.cdb.data() + 7));
  EXPECT_EQ(counts, (std::vector<uint16_t>{32, 32, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(SafeName, Table) {
  struct Case {
    const char* disc;
    const char* local;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"}, {"..", "_.."},        {".", "_."},       {"", "_"},
      {"a/b", "a_b"},             {"a\\b", "a_b"},      {"tab\there", "tab_here"},
      {"..hidden", "..hidden"},   {"x..y", "x..y"},
  };
  for (const auto& c : cases) EXPECT_EQ(copydata::SafeLocalName(c.disc), c.local) << c.disc;
  EXPECT_EQ(copydata::SafeLocalName(std::string(300, 'n')).size(), 255u);
  copydata::FolderNames names;
  EXPECT_EQ(names.Take("x"), "x");
  EXPECT_EQ(names.Take("x"), "x~2");
  EXPECT_EQ(names.Take("x"), "x~3");
}
