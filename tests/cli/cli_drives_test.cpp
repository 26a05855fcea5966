// torvik-cli drives, toc and read, run as a user runs them, against software drives.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrune/devcmd.h"
#include "kestrune/sector.h"
#include "kestrune/softdrive.h"
#include "soft_discs.h"
#include "test_support.h"


using testsupport::ShellQuote;
namespace soft = kestrune::soft;

namespace {

std::string Cli(const std::vector<std::string>& drives, const std::string& command) {
  std::string line = ShellQuote(TORVIK_CLI);
  for (const auto& d : drives) line += " --drive " + ShellQuote(d);
  return line + " " + command;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What the drive of a description says of itself, asked in this process.
std::string InquiryText(const std::string& description) {
  std::string error;
  auto drive = soft::MakeSoftDrive(description, error);
  if (!drive) return "(" + error + ")";
  CDevCmdROM rom(std::move(drive), 3);
  INQUIRYDATA data;
  if (rom.Inquiry(data) != 0) return "(no inquiry)";
  std::string text = data.IdentificationText();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

// An ISO image of a small folder, made by xorriso.
std::filesystem::path MakeIso(const testsupport::TempDir& dir) {
  std::filesystem::create_directories(dir / "content");
  std::vector<uint8_t> bytes(300000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  testsupport::WriteFileBytes(dir / "content" / "data.bin", bytes);
  auto iso = dir / "disc.iso";
  auto run = testsupport::Run("xorriso -as mkisofs -quiet -o " + ShellQuote(iso) + " " + ShellQuote(dir / "content"));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return iso;
}

}  // namespace

TEST(CliDrives, ListsEachDriveWithProfileAndStatus) {
  testsupport::TempDir dir;
  auto iso = MakeIso(dir);
  std::string writer = "writer:cdrw:" + (dir / "rw.tvdisc").string();
  std::string reader = "reader:" + iso.string();
  auto run = testsupport::Run(Cli({writer, reader}, "drives"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2u) << run.out;
  // Machine drives (if any) come first; the two software drives close the list.
  EXPECT_EQ(lines[lines.size() - 2].substr(1), "\t" + InquiryText(writer) + "\t10\tblank");
  EXPECT_EQ(lines[lines.size() - 1].substr(1), "\t" + InquiryText(reader) + "\t8\tcomplete");
  EXPECT_EQ(lines[lines.size() - 1][0], lines[lines.size() - 2][0] + 1);
}

TEST(CliDrives, DefaultWriterOnAFreshMachine) {
  // The test process runs with empty configuration and data folders of its own.
  auto run = testsupport::Run(ShellQuote(TORVIK_CLI) + " drives");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  const std::string& last = lines.back();
  EXPECT_NE(last.find("\t9\tblank"), std::string::npos) << last;
}

TEST(CliToc, DataDiscFromAnImage) {
  testsupport::TempDir dir;
  auto iso = MakeIso(dir);
  long sectors = static_cast<long>(std::filesystem::file_size(iso) / 2048);
  auto run = testsupport::Run(Cli({"reader:" + iso.string()}, "toc D"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "disc\tDATA disc\ntrack\t1\t1\tDATA\t1\t0\t" + std::to_string(sectors - 1) + "\nleadout\t1\t" +
                         std::to_string(sectors) + "\n");
  // Letters are taken in either case, with or without the colon.
  EXPECT_EQ(testsupport::Run(Cli({"reader:" + iso.string()}, "toc d:")).out, run.out);
  // The same image as a DVD: the drive has no full TOC, the listing is the same.
  auto dvd = testsupport::Run(Cli({"reader:dvdrom:" + iso.string()}, "toc D"));
  ASSERT_EQ(dvd.exitCode, 0) << dvd.err;
  EXPECT_EQ(dvd.out, run.out);
}

TEST(CliToc, Errors) {
  testsupport::TempDir dir;
  std::string writer = "writer:cdr:" + (dir / "blank.tvdisc").string();
  struct Case {
    std::vector<std::string> drives;
    std::string command, message;
  };
  auto text = dir / "readme.txt";
  testsupport::WriteFileBytes(text, std::vector<uint8_t>(1000, 'a'));
  const Case cases[] = {
      {{writer}, "toc F", "unknown drive letter: F"},
      {{writer}, "toc 7", "not a drive letter: 7"},
      {{writer}, "read Q 0 1", "unknown drive letter: Q"},
      {{writer}, "toc D", "table of contents"},
      {{"reader:" + text.string()}, "toc D", "not an image file: " + text.string()},
      {{writer}, "read D x 1", "not a sector address: x"},
  };
  for (const auto& c : cases) {
    auto run = testsupport::Run(Cli(c.drives, c.command));
    EXPECT_NE(run.exitCode, 0) << c.command;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.command << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << c.command;
  }
}

TEST(CliRead, UserDataAndRawSectors) {
  testsupport::TempDir dir;
  auto iso = MakeIso(dir);
  auto image = testsupport::ReadFileBytes(iso);
  std::string reader = "reader:" + iso.string();
  auto run = testsupport::Run(Cli({reader}, "read D 16 40"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(run.out.size(), 40u * 2048);
  EXPECT_TRUE(std::equal(run.out.begin(), run.out.end(), image.begin() + 16 * 2048,
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
  run = testsupport::Run(Cli({reader}, "read D 20 3 --raw"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(run.out.size(), 3u * 2352);
  for (int i = 0; i < 3; ++i) {
    uint8_t expected[2352];
    kestrune::sector::EncodeMode1(20 + i, image.data() + (20 + i) * 2048, expected);
    EXPECT_EQ(std::memcmp(run.out.data() + i * 2352, expected, 2352), 0) << i;
  }
  // Past the end: an error.
  long sectors = static_cast<long>(image.size() / 2048);
  run = testsupport::Run(Cli({reader}, "read D " + std::to_string(sectors - 2) + " 5"));
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("cannot read sector"), std::string::npos) << run.err;
}

// A drive that could not be opened (no permission on /dev/sr0, a missing image) has no
// letter: every command naming a drive says why, as the drives command does.
TEST(CliDrives, CommandsNamingAMissingDriveSayWhy) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "config" / "Quelmark");
  const auto missing = dir / "gone" / "missing.iso";
  std::ofstream(dir / "config" / "Quelmark" / "Torvik.conf") << "[Torvik]\nDrives=reader:" << missing.string() << "\n";
  const std::string cli = "XDG_CONFIG_HOME=" + ShellQuote(dir / "config") + " " + ShellQuote(TORVIK_CLI);
  auto drives = testsupport::Run(cli + " drives");
  for (const char* command : {" toc D", " read D 0 1"}) {
    SCOPED_TRACE(command);
    auto run = testsupport::Run(cli + command);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("unknown drive letter: D"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(missing.string()), std::string::npos) << run.err;
    EXPECT_NE(drives.err.find(missing.string()), std::string::npos) << drives.err;
  }
}
