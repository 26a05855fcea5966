#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/tempfiles.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Points the system temporary folder at a fresh folder for one test.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    setenv("TMPDIR", dir_.path().c_str(), 1);
    platform::ResetTempNameCounters();
  }
  void TearDown() override {
    if (hadOld_) setenv("TMPDIR", saved_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  std::string In(const std::string& name) const { return (dir_.path() / name).string(); }
  TempDir dir_;
  std::string saved_;
  bool hadOld_ = false;
};

void MakeFile(const fs::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < size; ++i) out.put(char(i % 251));
}

}  // namespace

TEST(TempNameNumber, SeedsTheClassicGeneratorWithTheCounter) {
  // seed 1000: 1000 * 214013 + 2531011 = 216544011, bits 16..30 -> 3304
  EXPECT_EQ(platform::TempNameNumber(1000), 3304u);
  EXPECT_NE(platform::TempNameNumber(1000), platform::TempNameNumber(1001));
  EXPECT_LE(platform::TempNameNumber(123456), 0x7FFFu);
}

TEST_F(TempFolderTest, FirstFileNameOfARunUsesTheNumberDrawnForCounter1000) {
  EXPECT_EQ(platform::NewTempFileName(), In("Temp3304.tmp"));
  EXPECT_EQ(platform::NewTempFileName(), In("Temp" + std::to_string(platform::TempNameNumber(1001)) + ".tmp"));
}

// Every run of the program draws the same names: a name is only handed out with its file
// created, so a second process starting at the same counter never gets the same file.
TEST_F(TempFolderTest, NameIsReservedByCreatingTheFileEmpty) {
  const std::string first = platform::NewTempFileName();
  ASSERT_EQ(first, In("Temp3304.tmp"));
  EXPECT_TRUE(fs::is_regular_file(first));
  EXPECT_EQ(fs::file_size(first), 0u);
  EXPECT_EQ((fs::status(first).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  platform::ResetTempNameCounters();  // another process, at the start of its sequence
  EXPECT_EQ(platform::NewTempFileName(), In("Temp" + std::to_string(platform::TempNameNumber(1001)) + ".tmp"));
  platform::ResetTempNameCounters();
  EXPECT_EQ(platform::NewTempFileName("tvd"), In("Temp3304.tvd"));
  EXPECT_TRUE(fs::is_regular_file(In("Temp3304.tvd")));
}

TEST_F(TempFolderTest, NamesInUseAreSkipped) {
  MakeFile(In("Temp3304.tmp"), 1);
  EXPECT_EQ(platform::NewTempFileName(), In("Temp" + std::to_string(platform::TempNameNumber(1001)) + ".tmp"));
}

TEST_F(TempFolderTest, ExtensionFormHasItsOwnCounter) {
  platform::NewTempFileName();  // the .tmp counter moves, the extension counter does not
  EXPECT_EQ(platform::NewTempFileName("M3U"), In("Temp3304.M3U"));
}

TEST_F(TempFolderTest, NewFolderIsCreated) {
  std::string folder = platform::NewTempFolder();
  EXPECT_EQ(folder, In("Folder3304"));
  EXPECT_TRUE(fs::is_directory(folder));
  std::string second = platform::NewTempFolder();
  EXPECT_NE(folder, second);
  EXPECT_TRUE(fs::is_directory(second));
}

// The folder holds copies of the user's files: no other user may list or read it, whatever
// the process's umask.
TEST_F(TempFolderTest, NewFolderIsTheUsersAlone) {
  const mode_t old = ::umask(0);
  std::string folder = platform::NewTempFolder();
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempFolderTest, NewFolderSkipsExistingFolders) {
  fs::create_directory(In("Folder3304"));
  EXPECT_EQ(platform::NewTempFolder(), In("Folder" + std::to_string(platform::TempNameNumber(1001))));
}

TEST(RemoveFolder, RemovesEverythingButNeverFollowsLinks) {
  TempDir dir;
  fs::create_directories(dir / "victim/a/b/c");
  MakeFile(dir / "victim/a/file", 10);
  MakeFile(dir / "victim/a/b/c/deep", 10);
  fs::create_directories(dir / "outside");
  MakeFile(dir / "outside/keep", 10);
  fs::create_directory_symlink(dir / "outside", dir / "victim/a/link");
  EXPECT_TRUE(platform::RemoveFolder((dir / "victim").string()));
  EXPECT_FALSE(fs::exists(dir / "victim"));
  EXPECT_TRUE(fs::exists(dir / "outside/keep"));
  EXPECT_FALSE(platform::RemoveFolder((dir / "victim").string())) << "nothing left to remove";
  MakeFile(dir / "plain", 1);
  EXPECT_FALSE(platform::RemoveFolder((dir / "plain").string())) << "a file is not a folder";
  EXPECT_TRUE(fs::exists(dir / "plain"));
}

TEST(FolderExists, WithAndWithoutTrailingSlash) {
  TempDir dir;
  MakeFile(dir / "file", 1);
  EXPECT_TRUE(platform::FolderExists(dir.path().string()));
  EXPECT_TRUE(platform::FolderExists(dir.path().string() + "/"));
  EXPECT_FALSE(platform::FolderExists((dir / "file").string()));
  EXPECT_FALSE(platform::FolderExists((dir / "missing").string()));
  EXPECT_FALSE(platform::FolderExists(""));
}

TEST(JoinPath, AddsOneSlashOnlyWhenMissing) {
  EXPECT_EQ(platform::JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(platform::JoinPath("/a/", "b"), "/a/b");
}

TEST(CutBytesFromFile, Cases) {
  struct Case {
    size_t length;
    uint64_t offset, count;
    bool result;
    size_t expectedLength;
  } cases[] = {
      {105, 100, 10, true, 100},          // reaches past the end: truncated at the offset
      {105, 100, 5, true, 100},           // exactly to the end
      {300, 10, 20, true, 280},           // the rest moves down
      {200000, 1000, 70000, true, 130000},  // a tail longer than one piece
      {105, 105, 1, false, 105},          // offset at the end
      {105, 200, 1, false, 105},          // offset past the end
      {105, 10, 0, false, 105},           // nothing to cut
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / "f";
    MakeFile(path, c.length);
    auto before = testsupport::ReadFileBytes(path);
    EXPECT_EQ(platform::CutBytesFromFile(path.string(), c.offset, c.count), c.result)
        << c.length << " " << c.offset << " " << c.count;
    auto after = testsupport::ReadFileBytes(path);
    ASSERT_EQ(after.size(), c.expectedLength);
    if (c.result) {
      std::vector<uint8_t> expected(before.begin(), before.begin() + long(c.offset));
      if (c.offset + c.count < before.size()) expected.insert(expected.end(), before.begin() + long(c.offset + c.count), before.end());
      EXPECT_EQ(after, expected);
    } else {
      EXPECT_EQ(after, before);
    }
  }
  EXPECT_FALSE(platform::CutBytesFromFile("/nonexistent/file", 0, 1));
}
