// torvik-cli clone and copy, through software drives: a disc read into a clone image, copies
// on the fly, from a clone image file, through --via, and the refusals with their messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "kestrune/devcmd.h"
#include "kestrune/softdrive.h"
#include "pellucor/datasource_clonefile.h"
#include "engine_discs.h"
#include "test_support.h"

using testsupport::ShellQuote;

namespace {

class CliCopy : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  testsupport::RunResult Cli(const std::string& args) const {
    return testsupport::Run("XDG_CONFIG_HOME=" + ShellQuote(Path("config")) + " TORVIK_TIME_SCALE=0.01 " +
                            ShellQuote(TORVIK_CLI) + " " + args);
  }

  // A clone image of a disc built in code, made in this process.
  std::string ImageOf(std::unique_ptr<kestrune::soft::Disc> disc, const std::string& name) const {
    enginetest::Drive reader = enginetest::MakeReader(std::move(disc));
    const std::string image = Path(name);
    DataSource_CloneFile clone(image);
    const int size = reader.cmd->GetMediumType() == 0x10 ? 2048 : 2352;
    EXPECT_EQ(clone.GeneFile(reader.cmd.get(), size), 0u);
    return image;
  }

  // A drive holding the disc a software writer left in its file.
  static std::unique_ptr<CDevCmdROM> Load(const std::string& description) {
    std::string error;
    auto transport = kestrune::soft::MakeSoftDrive(description, error);
    EXPECT_NE(transport, nullptr) << error;
    if (!transport) return nullptr;
    return std::make_unique<CDevCmdROM>(std::move(transport), 3);
  }

  testsupport::TempDir dir_;
};

}  // namespace

TEST_F(CliCopy, MultiSessionMixedModeDiscThroughEveryRoute) {
  enginetest::Drive original = enginetest::MakeReader(enginetest::MixedModeMultiSession());
  const std::string source = ImageOf(enginetest::MixedModeMultiSession(), "source.tvl");

  // A reading drive loaded with the clone image clones to the same image again.
  auto cloned = Cli("--drive " + ShellQuote("reader:" + source) + " clone D " + ShellQuote(Path("again.tvl")));
  ASSERT_EQ(cloned.exitCode, 0) << cloned.err;
  EXPECT_NE(cloned.err.find(" sectors"), std::string::npos) << cloned.err;
  EXPECT_EQ(testsupport::ReadFileBytes(source), testsupport::ReadFileBytes(Path("again.tvl")));

  struct Route {
    std::string name, args;
  };
  const Route routes[] = {
      {"on the fly", "--drive " + ShellQuote("reader:" + source) + " --drive " +
                         ShellQuote("writer:cdr:" + Path("fly.disc")) + " copy D E --speed 8"},
      {"from the image file", "--drive " + ShellQuote("writer:cdrw:" + Path("file.disc")) + " copy " +
                                  ShellQuote(source) + " D:"},
      {"through --via", "--drive " + ShellQuote("reader:" + source) + " --drive " +
                            ShellQuote("writer:cdr:" + Path("via.disc")) + " copy D E --via " +
                            ShellQuote(Path("via.tvl"))},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    auto run = Cli(route.args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Copy disc over!"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("session 2/2"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(std::filesystem::exists(Path("via.tvl")));
  for (const char* disc : {"fly.disc", "file.disc", "via.disc"}) {
    auto copy = Load(std::string("reader:") + Path(disc));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(enginetest::CompareDiscs(*original.cmd, *copy), "") << disc;
  }
}

TEST_F(CliCopy, DvdRomOntoADvdR) {
  enginetest::Drive original = enginetest::MakeReader(enginetest::DvdRom(400));
  const std::string source = ImageOf(enginetest::DvdRom(400), "dvd.tvl");
  auto run = Cli("--drive " + ShellQuote("reader:" + source) + " --drive " +
                 ShellQuote("writer:dvdr:" + Path("dvd.disc")) + " copy D E");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // 400 sectors go out in 13 blocks of 32: the padding of the last block is no progress.
  const std::regex shown(R"((\d+)%)");
  for (std::sregex_iterator at(run.err.begin(), run.err.end(), shown), end; at != end; ++at)
    EXPECT_LE(std::stoi((*at)[1].str()), 100) << run.err;
  auto copy = Load("reader:" + Path("dvd.disc"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(enginetest::CompareDiscs(*original.cmd, *copy), "");
}

TEST_F(CliCopy, RefusalsCarryTheirMessages) {
  const std::string audio = ImageOf(enginetest::BuildCd({{{kestrune::soft::TrackMode::Audio, 80}}}), "audio.tvl");
  const std::string data = ImageOf(enginetest::DvdRom(100), "data.tvl");
  // A DVD takes only data discs.
  auto dvd = Cli("--drive " + ShellQuote("writer:dvdr:" + Path("a.disc")) + " copy " + ShellQuote(audio) + " D");
  EXPECT_NE(dvd.exitCode, 0);
  EXPECT_NE(dvd.err.find("AUDIO disc can't be recorded to DVD disc!"), std::string::npos) << dvd.err;
  // A disc already written is not written over.
  auto first = Cli("--drive " + ShellQuote("writer:dvdr:" + Path("b.disc")) + " copy " + ShellQuote(data) + " D");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  auto again = Cli("--drive " + ShellQuote("writer:dvdr:" + Path("b.disc")) + " copy " + ShellQuote(data) + " D");
  EXPECT_NE(again.exitCode, 0);
  EXPECT_NE(again.err.find("not blank"), std::string::npos) << again.err;
  // Not a clone image.
  testsupport::WriteFileBytes(Path("junk.tvl"), std::vector<uint8_t>(40000, 7));
  auto junk = Cli("--drive " + ShellQuote("writer:cdr:" + Path("c.disc")) + " copy " + ShellQuote(Path("junk.tvl")) + " D");
  EXPECT_NE(junk.exitCode, 0);
  EXPECT_NE(junk.err.find("this file is invalid tvl file!"), std::string::npos) << junk.err;
  auto missing = Cli("--drive " + ShellQuote("writer:cdr:" + Path("c.disc")) + " copy " + ShellQuote(Path("none.tvl")) + " D");
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_NE(missing.err.find("the file don't exist!"), std::string::npos) << missing.err;
  // A reader is no target; a bad speed is no speed.
  auto reader = Cli("--drive " + ShellQuote("reader:" + data) + " --drive " + ShellQuote("reader:" + data) + " copy D E");
  EXPECT_NE(reader.exitCode, 0);
  EXPECT_NE(reader.err.find("is not a writer"), std::string::npos) << reader.err;
  auto speed = Cli("--drive " + ShellQuote("writer:cdr:" + Path("c.disc")) + " copy " + ShellQuote(data) + " D --speed x");
  EXPECT_NE(speed.exitCode, 0);
  // The clone command keeps an existing file.
  auto keep = Cli("--drive " + ShellQuote("reader:" + data) + " clone D " + ShellQuote(audio));
  EXPECT_NE(keep.exitCode, 0);
  EXPECT_NE(keep.err.find("File already exist"), std::string::npos) << keep.err;
}

TEST_F(CliCopy, SourceLargerThanTheWriterDiscIsRefused) {
  // A sparse image of 400,000 zero sectors: more than an 80-minute CD-R holds.
  const std::string big = Path("big.iso");
  { testsupport::WriteFileBytes(big, {}); }
  std::filesystem::resize_file(big, 400000ull * 2048);
  auto run = Cli("--drive " + ShellQuote("reader:dvdrom:" + big) + " --drive " +
                 ShellQuote("writer:cdr:" + Path("small.disc")) + " copy D E");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("the Capacity of this disc is not enough! please retry!"), std::string::npos) << run.err;
}

// Sectors the source disc no longer gives: the image or the copy is kept (zeros in their
// place), the run says how many and where, and it does not end as a success.
TEST_F(CliCopy, UnreadableSectorsKeepTheResultAndFailTheRun) {
  const std::string source = ImageOf(enginetest::DvdRom(400), "worn.tvl");
  const std::string worn = ShellQuote("reader:unreadable=100-104:" + source);
  auto cloned = Cli("--drive " + worn + " clone D " + ShellQuote(Path("worn-again.tvl")));
  EXPECT_EQ(cloned.exitCode, 3) << cloned.err;
  EXPECT_NE(cloned.err.find("5 sectors could not be read and are stored as zeros (the image is kept): 100-104"),
            std::string::npos)
      << cloned.err;
  EXPECT_TRUE(std::filesystem::exists(Path("worn-again.tvl")));

  struct Route {
    std::string name, args, where;
  };
  const Route routes[] = {
      {"on the fly", "--drive " + worn + " --drive " + ShellQuote("writer:dvdr:" + Path("fly.disc")) + " copy D E",
       "5 sectors of the source could not be read"},
      {"through --via", "--drive " + worn + " --drive " + ShellQuote("writer:dvdr:" + Path("via.disc")) +
                            " copy D E --via " + ShellQuote(Path("via.tvl")),
       ": 100-104"},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    auto run = Cli(route.args);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.out.find("Copy disc over!"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(route.where), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the copy is incomplete"), std::string::npos) << run.err;
  }
  EXPECT_NE(Load("reader:" + Path("fly.disc")), nullptr) << "the copy is kept";
}

// A clone that cannot finish (here a file limit far below the image, as a full disk) leaves
// the image made before as it was.
TEST_F(CliCopy, FailedCloneKeepsTheOldImage) {
  const std::string source = ImageOf(enginetest::DvdRom(400), "disc.tvl");
  auto first = Cli("--drive " + ShellQuote("reader:" + source) + " clone D " + ShellQuote(Path("mine.tvl")));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const auto before = testsupport::ReadFileBytes(Path("mine.tvl"));
  auto limited = testsupport::Run("ulimit -f 100; XDG_CONFIG_HOME=" + ShellQuote(Path("config")) + " " +
                                  ShellQuote(TORVIK_CLI) + " --drive " + ShellQuote("reader:" + source) +
                                  " clone D " + ShellQuote(Path("mine.tvl")) + " --overwrite");
  EXPECT_NE(limited.exitCode, 0);
  EXPECT_EQ(testsupport::ReadFileBytes(Path("mine.tvl")), before);
}
