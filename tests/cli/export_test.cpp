// torvik-cli export: a disc written out as an image and loaded again gives the same TOC and
// the same sectors.
#include <gtest/gtest.h>

#include <fstream>

#include "kestrune/softdisc.h"
#include "nrg_writer.h"
#include "test_support.h"

namespace {

using testsupport::ShellQuote;

testsupport::RunResult Cli(const std::filesystem::path& image, const std::string& args) {
  return testsupport::Run(std::string(TORVIK_CLI) + " --drive " + ShellQuote("reader:" + image.string()) + " " + args);
}

TEST(CliExport, ImagesRoundTrip) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "content");
  testsupport::WriteFileBytes(dir / "content" / "file.bin", std::vector<uint8_t>(100000, 0x42));
  ASSERT_EQ(testsupport::Run("genisoimage -quiet -o " + ShellQuote(dir / "data.iso") + " " + ShellQuote(dir / "content")).exitCode, 0);
  ASSERT_EQ(testsupport::Run("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + ShellQuote(dir / "tone.raw") +
                             " synth 1 sine 330").exitCode, 0);
  std::ofstream(dir / "disc.cue") << "TITLE \"Round Trip\"\n"
                                     "REM SESSION 01\nFILE \"tone.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                     "  TRACK 02 AUDIO\n    INDEX 01 00:00:40\n"
                                     "REM SESSION 02\nFILE \"data.iso\" BINARY\n  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n";

  // A multi-session disc with audio becomes a cue sheet with its BIN.
  auto exported = Cli(dir / "disc.cue", "export D " + ShellQuote(dir / "copy"));
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  auto toc = Cli(dir / "disc.cue", "toc D");
  auto tocAgain = Cli(dir / "copy.cue", "toc D");
  ASSERT_EQ(toc.exitCode, 0) << toc.err;
  EXPECT_EQ(tocAgain.out, toc.out);
  EXPECT_NE(toc.out.find("leadout\t2\t"), std::string::npos) << toc.out;
  auto cueText = testsupport::ReadFileBytes(dir / "copy.cue");
  EXPECT_NE(std::string(cueText.begin(), cueText.end()).find("REM SESSION 02"), std::string::npos);
  for (const char* range : {"0 75", "11475 60"}) {
    std::string args = std::string("read D ") + range + " --raw";
    auto a = Cli(dir / "disc.cue", args), b = Cli(dir / "copy.cue", args);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(a.out, b.out) << range;
  }

  // One data track of 2048-byte sectors becomes a plain ISO, byte for byte.
  ASSERT_EQ(Cli(dir / "data.iso", "export D " + ShellQuote(dir / "plain")).exitCode, 0);
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "plain.iso"), testsupport::ReadFileBytes(dir / "data.iso"));

  // An existing file is never replaced.
  auto again = Cli(dir / "data.iso", "export D " + ShellQuote(dir / "plain"));
  EXPECT_NE(again.exitCode, 0);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
}

}  // namespace

namespace {

std::string Text(const std::filesystem::path& file) {
  auto bytes = testsupport::ReadFileBytes(file);
  return {bytes.begin(), bytes.end()};
}

TEST(CliExport, CatalogIsrcAndFlagsRoundTrip) {
  testsupport::TempDir dir;
  ASSERT_EQ(testsupport::Run("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + ShellQuote(dir / "tone.raw") +
                             " synth 1 sine 330").exitCode, 0);
  std::ofstream(dir / "disc.cue") << "CATALOG 4006381333931\nFILE \"tone.raw\" BINARY\n"
                                     "  TRACK 01 AUDIO\n    FLAGS DCP PRE\n    ISRC USRC17607839\n    INDEX 01 00:00:00\n"
                                     "  TRACK 02 AUDIO\n    INDEX 01 00:00:40\n";
  auto exported = Cli(dir / "disc.cue", "export D " + ShellQuote(dir / "copy"));
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const std::string cue = Text(dir / "copy.cue");
  EXPECT_NE(cue.find("CATALOG 4006381333931\n"), std::string::npos) << cue;
  EXPECT_NE(cue.find("TRACK 01 AUDIO\n    FLAGS DCP PRE\n    ISRC USRC17607839\n"), std::string::npos) << cue;
  // Track 2 carries neither flags nor an ISRC.
  const std::string track2 = cue.substr(cue.find("TRACK 02"));
  EXPECT_EQ(track2.find("FLAGS"), std::string::npos) << cue;
  EXPECT_EQ(track2.find("ISRC"), std::string::npos) << cue;

  // Loaded again, the copy gives the same TOC and exports to the same sheet.
  auto toc = Cli(dir / "disc.cue", "toc D"), tocAgain = Cli(dir / "copy.cue", "toc D");
  ASSERT_EQ(toc.exitCode, 0) << toc.err;
  EXPECT_EQ(tocAgain.out, toc.out);
  auto second = Cli(dir / "copy.cue", "export D " + ShellQuote(dir / "again"));
  ASSERT_EQ(second.exitCode, 0) << second.err;
  std::string again = Text(dir / "again.cue");
  const std::string copyName = "\"copy.bin\"", againName = "\"again.bin\"";
  again.replace(again.find(againName), againName.size(), copyName);
  EXPECT_EQ(again, cue);
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "again.bin"), testsupport::ReadFileBytes(dir / "copy.bin"));
}

TEST(CliExport, NrgImagesExportAndBadOnesAreRefused) {
  testsupport::TempDir dir;
  ASSERT_EQ(testsupport::Run("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + ShellQuote(dir / "tone.raw") +
                             " synth 1 sine 330").exitCode, 0);
  nrgtest::Image image;
  image.catalog = "4006381333931";
  nrgtest::Track audio;
  audio.data = testsupport::ReadFileBytes(dir / "tone.raw");
  audio.control = 0x2;
  audio.isrc = "USRC17607839";
  image.sessions.push_back({{audio}});
  testsupport::WriteFileBytes(dir / "disc.nrg", nrgtest::Write(image));
  auto exported = Cli(dir / "disc.nrg", "export D " + ShellQuote(dir / "copy"));
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const std::string cue = Text(dir / "copy.cue");
  EXPECT_NE(cue.find("CATALOG 4006381333931\n"), std::string::npos) << cue;
  EXPECT_NE(cue.find("FLAGS DCP\n    ISRC USRC17607839\n"), std::string::npos) << cue;
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "copy.bin"), audio.data);
  auto toc = Cli(dir / "disc.nrg", "toc D"), tocAgain = Cli(dir / "copy.cue", "toc D");
  ASSERT_EQ(toc.exitCode, 0) << toc.err;
  EXPECT_EQ(tocAgain.out, toc.out);

  // A damaged image: the reason, with its offset, and a failing exit.
  auto bytes = nrgtest::Write(image);
  kestrune::set_be64(&bytes[bytes.size() - 8], bytes.size() + 100);
  testsupport::WriteFileBytes(dir / "bad.nrg", bytes);
  auto bad = Cli(dir / "bad.nrg", "toc D");
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_NE(bad.err.find("bad.nrg: offset "), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("outside the file"), std::string::npos) << bad.err;
}

// CD-TEXT from a disc may hold line breaks and quotes: in the exported sheet they stay inside
// their value, so that no text becomes a line of its own.
TEST(CliExport, CdTextLineBreaksStayInsideTheirValue) {
  testsupport::TempDir dir;
  ASSERT_EQ(testsupport::Run("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + ShellQuote(dir / "tone.raw") +
                             " synth 1 sine 330").exitCode, 0);
  nrgtest::Image image;
  nrgtest::Track audio;
  audio.data = testsupport::ReadFileBytes(dir / "tone.raw");
  image.sessions.push_back({{audio}});
  image.cdText = kestrune::soft::EncodeCdText(
      {{"Album\r\nFILE \"/etc/passwd\" BINARY", "Band", "", "", "", "", ""},
       {"Song\nTRACK 02 AUDIO\tend", "Say \"hi\"", "", "", "", "", ""}});
  testsupport::WriteFileBytes(dir / "disc.nrg", nrgtest::Write(image));
  auto exported = Cli(dir / "disc.nrg", "export D " + ShellQuote(dir / "copy"));
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const std::string cue = Text(dir / "copy.cue");
  EXPECT_NE(cue.find("TITLE \"Album  FILE '/etc/passwd' BINARY\"\n"), std::string::npos) << cue;
  EXPECT_NE(cue.find("    TITLE \"Song TRACK 02 AUDIO end\"\n"), std::string::npos) << cue;
  EXPECT_NE(cue.find("    PERFORMER \"Say 'hi'\"\n"), std::string::npos) << cue;
  EXPECT_EQ(cue.find("\r"), std::string::npos) << cue;
  // The sheet loads again as the same one-track disc.
  auto toc = Cli(dir / "disc.nrg", "toc D"), tocAgain = Cli(dir / "copy.cue", "toc D");
  ASSERT_EQ(tocAgain.exitCode, 0) << tocAgain.err;
  EXPECT_EQ(tocAgain.out, toc.out);
}

}  // namespace
