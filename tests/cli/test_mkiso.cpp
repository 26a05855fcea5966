#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "iso_fixture.h"
#include "test_support.h"

namespace fs = std::filesystem;
using isofixture::Q;
using isofixture::Tool;
using isofixture::WriteText;
using testsupport::TempDir;

namespace {

std::string Cli() { return testsupport::ShellQuote(TORVIK_CLI); }

std::map<std::string, std::string> Extract(const fs::path& iso, const fs::path& into) {
  fs::create_directories(into);
  auto r = Tool("bsdtar -xf " + Q(iso) + " -C " + Q(into));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return isofixture::TreeContents(into);
}

}  // namespace

TEST(Mkiso, SourcesToImageAndProjectBackToTheSameImage) {
  TempDir dir;
  isofixture::MakeFixtureTree(dir / "tree");
  WriteText(dir / "loose.txt", "loose file at the root\n");
  auto iso = dir / "out.iso";
  auto project = dir / "saved.tvd";
  auto run = Tool(Cli() + " mkiso --label Holiday2026 --save-project " + Q(project) + " " + Q(dir / "tree") + " " +
                  Q(dir / "loose.txt") + " -o " + Q(iso));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("writing: 100%"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "out.iso.part"));
  EXPECT_EQ(fs::file_size(iso) % (16 * 2048), 0u);

  auto info = Tool("isoinfo -d -i " + Q(iso));
  EXPECT_NE(info.out.find("Volume id: Holiday2026"), std::string::npos) << info.out;
  auto extracted = Extract(iso, dir / "x1");
  auto expected = isofixture::TreeContents(dir / "tree");
  std::map<std::string, std::string> tree;
  for (auto& [rel, content] : extracted)
    if (rel.rfind("tree/", 0) == 0 && rel != "tree/") tree[rel.substr(5)] = content;
  EXPECT_EQ(tree, expected);
  EXPECT_EQ(extracted["loose.txt"], "loose file at the root\n");

  auto again = dir / "again.iso";
  auto fromProject = Tool(Cli() + " mkiso --project " + Q(project) + " -o " + Q(again));
  ASSERT_EQ(fromProject.exitCode, 0) << fromProject.err;
  EXPECT_EQ(Extract(again, dir / "x2"), extracted);
  EXPECT_EQ(fs::file_size(again), fs::file_size(iso));
  auto list1 = Tool("isoinfo -l -i " + Q(iso));
  auto list2 = Tool("isoinfo -l -i " + Q(again));
  EXPECT_EQ(list1.out, list2.out) << "the same layout from the project";
}

TEST(Mkiso, Mp3DiscTakesOnlyMp3FilesAndGetsItsPlaylist) {
  TempDir dir;
  WriteText(dir / "music" / "a.mp3", "first");
  WriteText(dir / "music" / "Album" / "b.MP3", "second");
  WriteText(dir / "music" / "Album" / "cover.jpg", "not music");
  auto iso = dir / "mp3.iso";
  auto run = Tool(Cli() + " mkiso --mp3 " + Q(dir / "music" / "a.mp3") + " " + Q(dir / "music" / "Album") + " -o " + Q(iso));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(Tool("isoinfo -d -i " + Q(iso)).out.find("Volume id: Do3ZU"), std::string::npos);
  auto files = Extract(iso, dir / "x");
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"Album/", ""},
                                                       {"Album/b.MP3", "second"},
                                                       {"Playlist.M3U", "\\Album\\b.MP3\r\na.mp3\r\n"},
                                                       {"a.mp3", "first"}}));
}

TEST(Mkiso, EmptyCompilationImage) {
  TempDir dir;
  fs::create_directories(dir / "nothing");
  auto iso = dir / "empty.iso";
  auto run = Tool(Cli() + " mkiso " + Q(dir / "nothing") + " -o " + Q(iso));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(fs::file_size(iso), 608u * 2048);
}

TEST(Mkiso, BadInputFailsClearlyAndWritesNothing) {
  TempDir dir;
  WriteText(dir / "one" / "same.txt", "1");
  WriteText(dir / "two" / "same.txt", "2");
  auto iso = dir / "out.iso";
  struct Case {
    std::string args, message;
  } cases[] = {
      {Q(dir / "missing") + " -o " + Q(iso), "no such file or folder"},
      {Q(dir / "one"), "no output file"},
      {"-o " + Q(iso), "nothing to put on the disc"},
      {Q(dir / "one" / "same.txt") + " " + Q(dir / "two" / "same.txt") + " -o " + Q(iso), "already exist"},
      {"--project " + Q(dir / "none.tvd") + " -o " + Q(iso), "not a data disc project"},
      {"--bogus -o " + Q(iso), "unknown option"},
      {"-o " + Q(dir / "no" / "such" / "dir" / "x.iso") + " " + Q(dir / "one"), "cannot create"},
  };
  for (const auto& c : cases) {
    auto run = Tool(Cli() + " mkiso " + c.args);
    EXPECT_NE(run.exitCode, 0) << c.args;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << "\n" << run.err;
    EXPECT_FALSE(fs::exists(iso)) << c.args;
  }
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "one" / "same.txt").size(), 1u) << "sources untouched";
}

// The image is written beside OUT under a name of its own: whatever already lies at
// "OUT.part" (here a link to another file of the user's) is neither followed nor replaced,
// and a run that cannot finish leaves the old OUT whole.
TEST(Mkiso, OutputIsReplacedOnlyWhenWhole) {
  TempDir dir;
  WriteText(dir / "tree" / "a.txt", std::string(300000, 'a'));
  auto iso = dir / "out.iso";
  WriteText(dir / "victim.txt", "mine\n");
  fs::create_symlink(dir / "victim.txt", dir / "out.iso.part");
  auto run = Tool(Cli() + " mkiso " + Q(dir / "tree") + " -o " + Q(iso));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "victim.txt"), (std::vector<uint8_t>{'m', 'i', 'n', 'e', '\n'}));
  EXPECT_TRUE(fs::is_symlink(dir / "out.iso.part"));
  EXPECT_FALSE(fs::is_symlink(iso));
  auto whole = testsupport::ReadFileBytes(iso);

  // A file limit well below the image (a full disk): the run fails, out.iso stays as it was.
  auto limited = Tool("ulimit -f 200; " + Cli() + " mkiso " + Q(dir / "tree") + " -o " + Q(iso));
  EXPECT_NE(limited.exitCode, 0);
  EXPECT_EQ(testsupport::ReadFileBytes(iso), whole);
}
