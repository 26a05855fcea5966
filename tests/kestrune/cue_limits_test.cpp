// Cue sheets from elsewhere: FILE lines may not reach out of the sheet's folder unless the
// user named the file, a line is measured while it is read, and CD-TEXT longer than one
// block is refused instead of wrapping its pack numbers.
#include <gtest/gtest.h>

#include <fstream>

#include "kestrune/imagefile.h"
#include "kestrune/softdisc.h"
#include "test_support.h"

using namespace kestrune;

namespace {

void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string Sheet(const std::string& fileName) {
  return "FILE \"" + fileName + "\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
}

TEST(CueLimits, FilePathsThatLeaveTheFolderNeedTheUsersWord) {
  testsupport::TempDir dir;
  const auto sheets = dir / "sheets", outside = dir / "private";
  std::filesystem::create_directories(sheets / "sub");
  std::filesystem::create_directories(outside);
  const std::vector<uint8_t> data(20 * 2048, 0x5A);
  testsupport::WriteFileBytes(outside / "secret.iso", data);
  testsupport::WriteFileBytes(sheets / "sub" / "inside.iso", data);
  const std::string absolute = (outside / "secret.iso").string();

  struct Case {
    const char* what;
    std::string fileLine;
    std::vector<std::string> named;
    bool opens;
  };
  const Case cases[] = {
      {"absolute path", absolute, {}, false},
      {"climbing with ..", "../private/secret.iso", {}, false},
      {"climbing inside a path", "sub/../../private/secret.iso", {}, false},
      {"absolute path the user named", absolute, {absolute}, true},
      {".. to a file the user named", "../private/secret.iso", {absolute}, true},
      {"a folder below the sheet's", "sub/inside.iso", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto cue = sheets / "disc.cue";
    WriteText(cue, Sheet(c.fileLine));
    std::string error;
    auto disc = image::OpenCue(cue.string(), error, c.named);
    if (c.opens) {
      EXPECT_NE(disc, nullptr) << error;
    } else {
      EXPECT_EQ(disc, nullptr);
      EXPECT_NE(error.find(cue.string() + ":1: "), std::string::npos) << error;
      EXPECT_NE(error.find("outside the cue sheet's folder"), std::string::npos) << error;
    }
  }

  // A sheet made on another machine, naming its file by an absolute path: the file of that
  // name beside the sheet is used.
  testsupport::WriteFileBytes(sheets / "secret.iso", data);
  WriteText(sheets / "moved.cue", Sheet(absolute));
  std::string error;
  auto disc = image::OpenCue((sheets / "moved.cue").string(), error);
  ASSERT_NE(disc, nullptr) << error;
}

TEST(CueLimits, LinesAreMeasuredWhileRead) {
  // A "sheet" without any line end never ends: it is refused at its first line's limit.
  std::string error;
  EXPECT_EQ(image::OpenCue("/dev/zero", error), nullptr);
  EXPECT_NE(error.find("/dev/zero:1: line too long"), std::string::npos) << error;

  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "a.iso", std::vector<uint8_t>(20 * 2048, 1));
  const std::string remark = "REM " + std::string(4096 - 4, 'x') + "\r\n";
  WriteText(dir / "limit.cue", remark + Sheet("a.iso"));
  auto disc = image::OpenCue((dir / "limit.cue").string(), error);
  EXPECT_NE(disc, nullptr) << error;
  WriteText(dir / "over.cue", "REM " + std::string(4096 - 3, 'x') + "\n" + Sheet("a.iso"));
  EXPECT_EQ(image::OpenCue((dir / "over.cue").string(), error), nullptr);
  EXPECT_NE(error.find("over.cue:1: line too long"), std::string::npos) << error;
}

TEST(CueLimits, CdTextLongerThanOneBlockIsRefused) {
  // 99 tracks of 80-character titles need far more than 256 packs.
  std::vector<soft::CdTextEntry> entries(100);
  for (auto& entry : entries) entry.title = std::string(80, 'T');
  EXPECT_TRUE(soft::EncodeCdText(entries).empty());
  entries.resize(3);
  const auto packs = soft::EncodeCdText(entries);
  ASSERT_FALSE(packs.empty());
  EXPECT_LE(packs.size() / 18, soft::kMaxCdTextPacks);

  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "audio.bin", std::vector<uint8_t>(99 * 75 * 2352, 0));
  std::string sheet = "FILE \"audio.bin\" BINARY\n";
  for (int t = 1; t <= 99; ++t) {
    char lines[64];
    std::snprintf(lines, sizeof lines, "  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:00\n", t, (t - 1) / 60, (t - 1) % 60);
    sheet += lines;
    sheet += "    TITLE \"" + std::string(80, 'T') + "\"\n";
  }
  WriteText(dir / "long.cue", sheet);
  std::string error;
  EXPECT_EQ(image::OpenCue((dir / "long.cue").string(), error), nullptr);
  EXPECT_NE(error.find("CD-TEXT"), std::string::npos) << error;
}

}  // namespace
