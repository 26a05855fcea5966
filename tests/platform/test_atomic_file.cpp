#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/atomic_file.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Only the named files are in the folder: no temporary is left behind.
void ExpectOnly(const fs::path& folder, std::vector<std::string> names) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(found, names);
}

TEST(AtomicFile, ReplacesWholeAndKeepsPermissions) {
  TempDir dir;
  auto target = dir / "project.tvd";
  WriteFileBytes(target, {'o', 'l', 'd'});
  ::chmod(target.c_str(), 0640);
  {
    platform::AtomicFile file(target.string());
    ASSERT_TRUE(file.IsOpen()) << file.Error();
    EXPECT_EQ(fs::path(file.TempPath()).parent_path(), dir.path());
    ASSERT_TRUE(file.Write(std::vector<uint8_t>{'n', 'e'}));
    ASSERT_TRUE(std::fputs("w!", file.Stream()) >= 0);
    EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));  // untouched until the rename
    ASSERT_TRUE(file.Commit()) << file.Error();
  }
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{'n', 'e', 'w', '!'}));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ExpectOnly(dir.path(), {"project.tvd"});
}

TEST(AtomicFile, AbandonedOrFailedLeavesTheOldFile) {
  TempDir dir;
  auto target = dir / "keep.bin";
  WriteFileBytes(target, {'k'});
  {
    platform::AtomicFile file(target.string());
    ASSERT_TRUE(file.Write(std::vector<uint8_t>(100, 'x')));
    // No commit: the temporary goes, the old file stays.
  }
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{'k'}));
  ExpectOnly(dir.path(), {"keep.bin"});

  // A full disk part way: the old file survives whole.
  EXPECT_FALSE(testsupport::WithFileSizeLimit(4096, [&] {
    platform::AtomicFile file(target.string());
    std::vector<uint8_t> big(64 * 1024, 'y');
    return file.Write(big) && file.Commit();
  }));
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{'k'}));
  ExpectOnly(dir.path(), {"keep.bin"});

  // The same through the stream: the failure shows at the flush.
  EXPECT_FALSE(testsupport::WithFileSizeLimit(4096, [&] {
    platform::AtomicFile file(target.string());
    std::vector<char> big(64 * 1024, 'z');
    std::fwrite(big.data(), 1, big.size(), file.Stream());
    return file.Commit();
  }));
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{'k'}));
  ExpectOnly(dir.path(), {"keep.bin"});
}

TEST(AtomicFile, LinkTargetFolderAndMissingFolder) {
  TempDir dir;
  WriteFileBytes(dir / "real.txt", {'1'});
  fs::create_symlink(dir / "real.txt", dir / "link.txt");
  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomically((dir / "link.txt").string(), std::vector<uint8_t>{'2'}, &error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));  // the link stays, the file it names is replaced
  EXPECT_EQ(ReadFileBytes(dir / "real.txt"), (std::vector<uint8_t>{'2'}));

  fs::create_directory(dir / "folder");
  EXPECT_FALSE(platform::WriteFileAtomically((dir / "folder").string(), std::vector<uint8_t>{'3'}, &error));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_FALSE(platform::WriteFileAtomically((dir / "none" / "x").string(), std::vector<uint8_t>{'3'}, &error));
  EXPECT_FALSE(error.empty());
}

TEST(AtomicFile, TwoWritersOfOneTargetNeverShareATemporary) {
  TempDir dir;
  auto target = (dir / "settings.conf").string();
  platform::AtomicFile first(target);
  platform::AtomicFile second(target);
  ASSERT_TRUE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_NE(first.TempPath(), second.TempPath());
  ASSERT_TRUE(first.Write(std::vector<uint8_t>{'a'}));
  ASSERT_TRUE(second.Write(std::vector<uint8_t>{'b', 'b'}));
  ASSERT_TRUE(first.Commit());
  ASSERT_TRUE(second.Commit());
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{'b', 'b'}));  // each whole, the last wins
}

}  // namespace

#include "platform/settings.h"

namespace {

// A leftover or foreign "Torvik.conf.new" beside the settings (a folder here, a link planted
// by someone else elsewhere) neither blocks a save nor receives it.
TEST(SettingsStore, SavesBesideUnderItsOwnName) {
  TempDir dir;
  auto saved = platform::Settings::Instance().File();
  platform::Settings::Instance().SetFile(dir / "Torvik.conf");
  fs::create_directory(dir / "Torvik.conf.new");
  EXPECT_TRUE(platform::Settings::Instance().SetString("Skin", "Blue"));
  EXPECT_TRUE(platform::Settings::Instance().SetNumber("WriteType", 0));
  EXPECT_EQ(platform::Settings::Instance().GetString("Skin").value_or(""), "Blue");
  EXPECT_TRUE(fs::is_empty(dir / "Torvik.conf.new"));
  ExpectOnly(dir.path(), {"Torvik.conf", "Torvik.conf.new"});
  platform::Settings::Instance().SetFile(saved);
}

}  // namespace
