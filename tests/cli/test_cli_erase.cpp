// torvik-cli erase: every rewritable medium holding a finished data disc is erased and then
// takes a new burn that reads back identical; write-once media and readers are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine_discs.h"
#include "iso_fixture.h"
#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"
#include "kestrune/softdrive.h"
#include "test_support.h"

namespace fs = std::filesystem;
using isofixture::Q;
using isofixture::Tool;
using isofixture::WriteText;
using testsupport::TempDir;

namespace {

namespace mmc = kestrune::mmc;

std::string Cli(const TempDir& dir) {
  return "XDG_CONFIG_HOME=" + Q(dir / "config") + " TORVIK_TIME_SCALE=0.01 " + testsupport::ShellQuote(TORVIK_CLI);
}

std::string Writer(const std::string& kind, const fs::path& disc) { return "--drive " + Q("writer:" + kind + ":" + disc.string()); }

// A drive over a software writer's disc file, as the writer left it.
std::unique_ptr<CDevCmdRW> Open(const std::string& description) {
  std::string error;
  auto transport = kestrune::soft::MakeSoftDrive(description, error);
  EXPECT_NE(transport, nullptr) << error;
  if (!transport) return nullptr;
  return std::make_unique<CDevCmdRW>(std::move(transport), 3);
}

// The disc's first sectors are the image's, byte for byte.
void ExpectDiscHolds(const fs::path& disc, const fs::path& image) {
  auto reader = Open("reader:" + disc.string());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(enginetest::CompareWithImage(*reader, image.string()), "");
}

}  // namespace

TEST(CliErase, EveryRewritableMediumErasedTakesANewBurn) {
  TempDir dir;
  isofixture::MakeFixtureTree(dir / "old");
  WriteText(dir / "new" / "fresh.txt", "the second burn\n");
  isofixture::WriteRandomFile(dir / "new" / "data.bin", 300000, 7);
  auto made = Tool(Cli(dir) + " mkiso " + Q(dir / "new") + " -o " + Q(dir / "new.iso"));
  ASSERT_EQ(made.exitCode, 0) << made.err;
  auto madeOld = Tool(Cli(dir) + " mkiso " + Q(dir / "old") + " -o " + Q(dir / "old.iso"));
  ASSERT_EQ(madeOld.exitCode, 0) << madeOld.err;

  struct Case {
    std::string name, kind;
    bool restricted;  // a DVD-RW formatted for restricted overwrite first
    std::string how;
  };
  const Case cases[] = {
      {"CD-RW", "cdrw", false, "minimal blank"},
      {"DVD-RW sequential", "dvdrw", false, "minimal blank"},
      {"DVD-RW restricted overwrite", "dvdrw", true, "minimal blank"},
      {"DVD+RW", "dvdplusrw", false, "formatted and wiped"},
      {"DVD-RAM", "dvdram", false, "wiped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path disc = dir / (c.name + ".tvdisc");
    const std::string drive = Writer(c.kind, disc);
    if (c.restricted) {
      // Formatted for restricted overwrite, the data disc's sectors written in place.
      auto writer = Open("writer:dvdrw:" + disc.string());
      ASSERT_NE(writer, nullptr);
      ASSERT_EQ(writer->FormatUnit(), 0u);
      while (writer->TestUnitReady() != 0) {
      }
      ASSERT_EQ(writer->GetMediumType(), mmc::kProfileDvdRwRestricted);
      const auto old = testsupport::ReadFileBytes(dir / "old.iso");
      for (size_t at = 0; at < old.size(); at += 32 * mmc::kUserDataSize) {
        const unsigned long n = std::min<size_t>(32, (old.size() - at) / mmc::kUserDataSize);
        ASSERT_EQ(writer->Write(long(at / mmc::kUserDataSize), old.data() + at, n * mmc::kUserDataSize, n), 0u);
      }
      ASSERT_EQ(writer->SynCache(), 0u);
    } else {
      auto first = Tool(Cli(dir) + " " + drive + " burn --data " + Q(dir / "old") + " D");
      ASSERT_EQ(first.exitCode, 0) << first.err;
    }
    auto refused = Tool(Cli(dir) + " " + drive + " burn --image " + Q(dir / "new.iso") + " D");
    ASSERT_NE(refused.exitCode, 0) << "a written disc takes no burn before it is erased";

    auto erased = Tool(Cli(dir) + " " + drive + " erase D");
    ASSERT_EQ(erased.exitCode, 0) << erased.err;
    EXPECT_NE(erased.out.find("the disc in D: is blank (" + c.how + ")"), std::string::npos) << erased.out;
    EXPECT_NE(erased.err.find("%"), std::string::npos) << "progress on the terminal: " << erased.err;

    auto second = Tool(Cli(dir) + " " + drive + " burn --image " + Q(dir / "new.iso") + " D");
    ASSERT_EQ(second.exitCode, 0) << second.err;
    ExpectDiscHolds(disc, dir / "new.iso");
  }
}

TEST(CliErase, FullBlankOfACdRw) {
  TempDir dir;
  WriteText(dir / "tree" / "a.txt", "a\n");
  const fs::path disc = dir / "cdrw.tvdisc";
  ASSERT_EQ(Tool(Cli(dir) + " " + Writer("cdrw", disc) + " burn --data " + Q(dir / "tree") + " D").exitCode, 0);
  auto erased = Tool(Cli(dir) + " " + Writer("cdrw", disc) + " erase D: --full");
  ASSERT_EQ(erased.exitCode, 0) << erased.err;
  EXPECT_NE(erased.out.find("whole disc blanked"), std::string::npos) << erased.out;
  auto writer = Open("writer:cdrw:" + disc.string());
  ASSERT_NE(writer, nullptr);
  DISC_INFO info;
  ASSERT_EQ(writer->ReadDiscInfo(info), 0u);
  EXPECT_TRUE(info.IsBlank());
}

TEST(CliErase, WriteOnceAndReadOnlyMediaAreRefused) {
  TempDir dir;
  WriteText(dir / "tree" / "a.txt", "a\n");
  auto made = Tool(Cli(dir) + " mkiso " + Q(dir / "tree") + " -o " + Q(dir / "a.iso"));
  ASSERT_EQ(made.exitCode, 0) << made.err;
  for (const std::string kind : {"cdr", "dvdr", "dvdplusr"}) {
    SCOPED_TRACE(kind);
    const fs::path disc = dir / (kind + ".tvdisc");
    ASSERT_EQ(Tool(Cli(dir) + " " + Writer(kind, disc) + " burn --image " + Q(dir / "a.iso") + " D").exitCode, 0);
    const auto written = fs::last_write_time(disc);
    auto erased = Tool(Cli(dir) + " " + Writer(kind, disc) + " erase D");
    EXPECT_NE(erased.exitCode, 0);
    EXPECT_NE(erased.err.find("This disc can't be erased!"), std::string::npos) << erased.err;
    EXPECT_EQ(fs::last_write_time(disc), written) << "the disc is left as it was";
    ExpectDiscHolds(disc, dir / "a.iso");
  }
  auto reader = Tool(Cli(dir) + " --drive " + Q("reader:" + (dir / "a.iso").string()) + " erase D");
  EXPECT_NE(reader.exitCode, 0);
  EXPECT_NE(reader.err.find("This device can't support erase!"), std::string::npos) << reader.err;
  auto usage = Tool(Cli(dir) + " erase");
  EXPECT_NE(usage.exitCode, 0);
  EXPECT_NE(usage.err.find("usage: erase LETTER [--full]"), std::string::npos) << usage.err;
}
