// torvik-cli ls and extract on images made by genisoimage and mkudffs, in software reading
// drives given with --drive reader:FILE.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

void MakeTree(const fs::path& root) {
  fs::create_directories(root / "docs" / "deeper");
  testsupport::WriteFileBytes(root / "README.TXT", {'h', 'i', '\n'});
  std::vector<uint8_t> big(150000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + i / 2048);
  testsupport::WriteFileBytes(root / "docs" / "big.bin", big);
  testsupport::WriteFileBytes(root / "docs" / "deeper" / "n.txt", {'n'});
}

std::string Cli(const std::string& image, const std::string& args) {
  return std::string(TORVIK_CLI) + " --drive " + ShellQuote("reader:" + image) + " " + args;
}

std::vector<std::vector<std::string>> Lines(const std::string& out) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream split(line);
    while (std::getline(split, field, '\t')) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

struct Image {
  testsupport::TempDir dir;
  std::string path;
};

std::unique_ptr<Image> Genisoimage(const std::string& options) {
  auto image = std::make_unique<Image>();
  MakeTree(image->dir / "src");
  image->path = (image->dir / "disc.iso").string();
  auto r = testsupport::Run("genisoimage -quiet " + options + " -o " + ShellQuote(image->path) + " " +
                            ShellQuote((image->dir / "src").string()));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return image;
}

}  // namespace

TEST(CliLs, ListsFoldersFirstWithJolietOrUdfNames) {
  struct Case {
    const char* options;
    std::vector<std::string> rootNames;
  };
  const Case cases[] = {
      {"", {"DOCS", "README.TXT"}},
      {"-J", {"docs", "README.TXT"}},
      {"-J -udf", {"docs", "README.TXT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto image = Genisoimage(c.options);
    auto r = testsupport::Run(Cli(image->path, "ls D"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    ASSERT_EQ(lines[0].size(), 4u);
    EXPECT_EQ(lines[0][0], "Folder");
    EXPECT_EQ(lines[0][3], c.rootNames[0]);
    EXPECT_EQ(lines[1][0], "File");
    EXPECT_EQ(lines[1][1], "3");
    EXPECT_EQ(lines[1][3], c.rootNames[1]);
    EXPECT_NE(lines[1][2].find('-'), std::string::npos);  // "%d-%d-%d %d:%d:%d"
    EXPECT_NE(lines[1][2].find(':'), std::string::npos);

    std::string docs = "/" + c.rootNames[0];
    r = testsupport::Run(Cli(image->path, "ls D " + docs));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][0], "Folder");
    EXPECT_EQ(lines[1][1], "150000");
  }
}

TEST(CliLs, Errors) {
  auto image = Genisoimage("-J");
  auto r = testsupport::Run(Cli(image->path, "ls D /nothing"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no such file or folder on the disc: /nothing"), std::string::npos) << r.err;
  r = testsupport::Run(Cli(image->path, "ls Q"));
  EXPECT_NE(r.exitCode, 0);
  r = testsupport::Run(Cli(image->path, "ls D /README.TXT"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("not a folder"), std::string::npos) << r.err;
}

TEST(CliLs, EmptyUdfVolume) {
  testsupport::TempDir dir;
  auto path = (dir / "udf.img").string();
  auto made = testsupport::Run("mkudffs -b 2048 --media-type=dvd --udfrev=2.01 " + ShellQuote(path) + " 4000");
  ASSERT_EQ(made.exitCode, 0) << made.err;
  auto r = testsupport::Run(Cli(path, "ls D /"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(CliExtract, FilesAndFoldersByteForByte) {
  for (const char* options : {"-J", "-J -udf", ""}) {
    SCOPED_TRACE(options);
    auto image = Genisoimage(options);
    bool joliet = std::string(options).find("-J") != std::string::npos;
    std::string docs = joliet ? "docs" : "DOCS";
    std::string big = joliet ? "big.bin" : "BIG.BIN";
    fs::create_directories(image->dir / "out");
    auto out = (image->dir / "out").string();

    auto r = testsupport::Run(Cli(image->path, "extract D /" + docs + "/" + big + " " + ShellQuote(out)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testsupport::ReadFileBytes(image->dir / "out" / big), testsupport::ReadFileBytes(image->dir / "src/docs/big.bin"));

    r = testsupport::Run(Cli(image->path, "extract D /" + docs + " " + ShellQuote(out)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testsupport::ReadFileBytes(image->dir / "out" / docs / big),
              testsupport::ReadFileBytes(image->dir / "src/docs/big.bin"));

    // The folder exists now: refused without --overwrite; with it the disc's files are
    // written into it and the user's own file there is kept (a merge, never a removal).
    testsupport::WriteFileBytes(image->dir / "out" / docs / "mine.txt", {'m'});
    testsupport::WriteFileBytes(image->dir / "out" / docs / big, {'o', 'l', 'd'});
    r = testsupport::Run(Cli(image->path, "extract D /" + docs + " " + ShellQuote(out)));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(docs + ": the folder already exists; left as it is"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("replaced only with --overwrite"), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::ReadFileBytes(image->dir / "out" / docs / big), (std::vector<uint8_t>{'o', 'l', 'd'}));
    r = testsupport::Run(Cli(image->path, "extract D /" + docs + " " + ShellQuote(out) + " --overwrite"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testsupport::ReadFileBytes(image->dir / "out" / docs / "mine.txt"), (std::vector<uint8_t>{'m'}));
    EXPECT_EQ(testsupport::ReadFileBytes(image->dir / "out" / docs / big),
              testsupport::ReadFileBytes(image->dir / "src/docs/big.bin"));
    EXPECT_TRUE(fs::exists(image->dir / "out" / docs / (joliet ? "deeper" : "DEEPER")));

    // A file that exists locally is replaced only with --overwrite.
    r = testsupport::Run(Cli(image->path, "extract D /README.TXT " + ShellQuote(out)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = testsupport::Run(Cli(image->path, "extract D /README.TXT " + ShellQuote(out)));
    EXPECT_EQ(r.exitCode, 1);
    r = testsupport::Run(Cli(image->path, "extract D /README.TXT " + ShellQuote(out) + " --overwrite"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testsupport::ReadFileBytes(image->dir / "out" / "README.TXT"), (std::vector<uint8_t>{'h', 'i', '\n'}));
  }
}

// The folder named as DEST is never removed, whatever the options: the disc's root is saved
// into it beside what it holds (extract D / ~ --overwrite once deleted the home folder).
TEST(CliExtract, WholeDiscIntoAnExistingFolderKeepsItsFiles) {
  auto image = Genisoimage("-J -udf");
  auto out = (image->dir / "whole").string();
  auto r = testsupport::Run(Cli(image->path, "extract D / " + ShellQuote(out)));
  EXPECT_EQ(r.exitCode, 1);  // DEST must be an existing folder
  fs::create_directories(fs::path(out) / "Documents");
  testsupport::WriteFileBytes(fs::path(out) / "Documents" / "letter.txt", {'l'});
  testsupport::WriteFileBytes(fs::path(out) / ".profile", {'p'});
  for (const char* options : {"", " --overwrite"}) {
    SCOPED_TRACE(options);
    r = testsupport::Run(Cli(image->path, "extract D / " + ShellQuote(out) + options));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testsupport::ReadFileBytes(fs::path(out) / "docs/deeper/n.txt"), (std::vector<uint8_t>{'n'}));
    EXPECT_EQ(testsupport::ReadFileBytes(fs::path(out) / "Documents" / "letter.txt"), (std::vector<uint8_t>{'l'}));
    EXPECT_EQ(testsupport::ReadFileBytes(fs::path(out) / ".profile"), (std::vector<uint8_t>{'p'}));
    // The second run finds everything there: without --overwrite each collision is refused.
    r = testsupport::Run(Cli(image->path, "extract D / " + ShellQuote(out)));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("already exists; left as it is"), std::string::npos) << r.err;
    fs::remove_all(fs::path(out) / "docs");
    fs::remove(fs::path(out) / "README.TXT");
  }
}
