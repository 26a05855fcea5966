// torvik-cli info, caps and sector on software drives holding images that genisoimage,
// mkudffs and sox made, and on blank writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sector_dump_reference.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

constexpr size_t kUser = 2048;
constexpr size_t kRaw = 2352;

std::string Cli(const std::string& drive, const std::string& args) {
  return std::string(TORVIK_CLI) + " --drive " + ShellQuote(drive) + " " + args;
}

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class CliAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "src" / "docs");
    testsupport::WriteFileBytes(dir_ / "src" / "README.TXT", {'h', 'i', '\n'});
    testsupport::WriteFileBytes(dir_ / "src" / "docs" / "a.bin", std::vector<uint8_t>(70000, 7));
  }
  std::string Tool(const std::string& command) {
    auto r = testsupport::Run(command);
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.err;
    return r.out;
  }
  std::string Genisoimage(const std::string& name, const std::string& options) {
    const std::string out = (dir_ / name).string();
    Tool("genisoimage -quiet " + options + " -o " + ShellQuote(out) + " " + ShellQuote((dir_ / "src").string()));
    return out;
  }
  testsupport::TempDir dir_;
};

TEST_F(CliAnalysis, InfoTellsTracksAndFileSystems) {
  const std::string udf = (dir_ / "udf.img").string();
  Tool("dd if=/dev/zero of=" + ShellQuote(udf) + " bs=2048 count=3000 2>/dev/null");
  Tool("mkudffs -b 2048 --media-type=hd " + ShellQuote(udf) + " >/dev/null");
  struct Case {
    std::string image;
    std::string fileSystem;
  };
  const Case cases[] = {
      {Genisoimage("plain.iso", ""), "ISO"},
      {Genisoimage("joliet.iso", "-J"), "ISO"},
      {Genisoimage("udf.iso", "-J -udf"), "UDF&ISO"},
      {udf, "UDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    auto r = testsupport::Run(Cli("reader:" + c.image, "info D"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto sectors = fs::file_size(c.image) / kUser;
    EXPECT_EQ(Lines(r.out), std::vector<std::string>({"session\t1", "track\t1\t1\tDATA\t" + c.fileSystem + "\t0",
                                                      "leadout\t" + std::to_string(sectors)}));
  }
}

TEST_F(CliAnalysis, InfoTellsCdTextCatalogAndIsrcs) {
  Tool("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + ShellQuote((dir_ / "a.raw").string()) + " synth 1 sine 440");
  Tool("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + ShellQuote((dir_ / "b.raw").string()) + " synth 1 sine 660");
  const std::string cue = (dir_ / "audio.cue").string();
  std::ofstream(cue) << "CATALOG 1234567890123\nTITLE \"Two Tones\"\nPERFORMER \"Sox Band\"\n"
                        "FILE \"a.raw\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"First Tone\"\n    PERFORMER \"Alice\"\n"
                        "    ISRC GBAYE0000001\n    INDEX 01 00:00:00\n"
                        "FILE \"b.raw\" BINARY\n  TRACK 02 AUDIO\n    TITLE \"Second Tone\"\n    INDEX 01 00:00:00\n";
  auto r = testsupport::Run(Cli("reader:" + cue, "info D"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = Lines(r.out);
  EXPECT_EQ(lines[0], "session\t1");
  EXPECT_EQ(lines[1], "track\t1\t1\tAUDIO\t-\t0");
  EXPECT_EQ(lines[2], "track\t1\t2\tAUDIO\t-\t75");
  EXPECT_EQ(lines[3], "leadout\t150");
  for (const char* line : {"text\t0\tTITLE\tTwo Tones", "text\t0\tARTIST\tSox Band", "text\t1\tTITLE\tFirst Tone",
                           "text\t1\tARTIST\tAlice", "text\t2\tTITLE\tSecond Tone", "mcn\t1234567890123",
                           "isrc\t1\tGBAYE0000001"})
    EXPECT_TRUE(Has(lines, line)) << line << "\n" << r.out;
  EXPECT_FALSE(Has(lines, "text\t2\tARTIST\t"));
}

TEST_F(CliAnalysis, InfoOnABlankDiscAndCapabilities) {
  auto r = testsupport::Run(Cli("writer:cdrw:" + (dir_ / "rw.tvdisc").string(), "info D"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Blank Disc\n");

  r = testsupport::Run(Cli("writer:cdrw:" + (dir_ / "rw.tvdisc").string(), "caps D"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 29u);
  EXPECT_EQ(lines[0], "\t<General Features>");
  EXPECT_EQ(lines[10], "\t");
  for (const char* line : {"Yes\tCD_R ReadSupport", "Yes\tCD_RW ReadSupport", "No\tDVD+R READSupport",
                           "No\tDVD-RW READSupport", "Yes\tCD_R WriteSupport", "Yes\tCD_RW WriteSupport",
                           "No\tDVD+RW WRITESupport", "No\tDVD-R WRITESupport", "No\tDVD_RAM WRITESupport"})
    EXPECT_TRUE(Has(lines, line)) << line;
}

TEST_F(CliAnalysis, SectorDumpsAsTheViewerDoes) {
  const std::string iso = Genisoimage("joliet.iso", "-J");
  const auto image = testsupport::ReadFileBytes(iso);
  auto r = testsupport::Run(Cli("reader:" + iso, "sector D 16"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out), testsupport::ReferenceSectorDump(image.data() + 16 * kUser, kUser));

  r = testsupport::Run(Cli("reader:" + iso, "sector D 17 --raw"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2 + kRaw / 16);
  EXPECT_EQ(lines[2].substr(0, 42), "   0|  00 FF FF FF FF FF FF FF FF FF FF 00");
  // The user data follows the 16-byte head.
  const auto user = testsupport::ReferenceSectorDump(image.data() + 17 * kUser, kUser);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(lines[3 + i].substr(4), user[2 + i].substr(4));

  struct Bad {
    std::string drive, args;
  };
  const Bad bad[] = {
      {"reader:dvdrom:" + iso, "sector D 16 --raw"},
      {"reader:" + iso, "sector D " + std::to_string(image.size() / kUser + 5)},
      {"reader:" + iso, "sector D -1"},
      {"reader:" + iso, "sector D 16 17"},
  };
  for (const Bad& b : bad) {
    r = testsupport::Run(Cli(b.drive, b.args));
    EXPECT_NE(r.exitCode, 0) << b.args;
    EXPECT_TRUE(r.out.empty()) << b.args;
    EXPECT_NE(r.err.find("torvik-cli: "), std::string::npos) << b.args;
  }
  r = testsupport::Run(Cli("reader:dvdrom:" + iso, "sector D 16"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out), testsupport::ReferenceSectorDump(image.data() + 16 * kUser, kUser));
}

}  // namespace
