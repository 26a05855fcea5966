// torvik-cli burn --image with images of mode 2 tracks and of mixed mode: onto a software CD-R
// the written disc has the image's track list and every raw sector; a DVD refuses them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cd_images.h"
#include "engine_discs.h"
#include "iso_fixture.h"
#include "kestrune/devcmd.h"
#include "kestrune/softdrive.h"
#include "test_support.h"

namespace fs = std::filesystem;
using isofixture::Q;
using isofixture::Tool;
using testsupport::TempDir;

namespace {

std::string Cli(const TempDir& dir) {
  return "XDG_CONFIG_HOME=" + Q(dir / "config") + " " + testsupport::ShellQuote(TORVIK_CLI);
}

std::string Writer(const std::string& kind, const fs::path& disc) { return "--drive writer:" + kind + ":" + disc.string(); }

std::unique_ptr<CDevCmdROM> Reader(const fs::path& file) {
  std::string error;
  auto drive = kestrune::soft::MakeSoftDrive("reader:" + file.string(), error);
  EXPECT_TRUE(drive) << error;
  if (!drive) return nullptr;
  return std::make_unique<CDevCmdROM>(std::move(drive), 3);
}

}  // namespace

TEST(CliBurnImage, XaAndMixedModeImagesGoOntoACdUnchanged) {
  TempDir dir;
  struct Case {
    fs::path image;
    int tracks;
  };
  const Case cases[] = {{cdimages::XaCue(dir.path()), 2}, {cdimages::MixedNrg(dir.path()), 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image.filename().string());
    const fs::path disc = dir / (c.image.filename().string() + ".tvdisc");
    auto run = Tool(Cli(dir) + " " + Writer("cdr", disc) + " burn --speed 8 --image " + Q(c.image) + " D");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("burned " + std::to_string(c.tracks) + " tracks"), std::string::npos) << run.err;
    auto image = Reader(c.image);
    auto written = Reader(disc);
    ASSERT_TRUE(image && written);
    EXPECT_EQ(enginetest::CompareDiscs(*image, *written), "");
  }
}

TEST(CliBurnImage, ModeTwoImagesAreRefusedByADvdWithTheirReason) {
  TempDir dir;
  const fs::path image = cdimages::XaCue(dir.path());
  for (const std::string kind : {"dvdr", "dvdplusrw"}) {
    SCOPED_TRACE(kind);
    const fs::path disc = dir / (kind + ".tvdisc");
    auto run = Tool(Cli(dir) + " " + Writer(kind, disc) + " burn --image " + Q(image) + " D");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("only a CD-R or CD-RW can take"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("burning:"), std::string::npos) << run.err;
  }
  auto toImage = Tool(Cli(dir) + " burn --image " + Q(image) + " " + Q("image:" + (dir / "out.iso").string()));
  EXPECT_NE(toImage.exitCode, 0);
  EXPECT_NE(toImage.err.find("only a CD-R or CD-RW can take"), std::string::npos) << toImage.err;
  EXPECT_FALSE(fs::exists(dir / "out.iso"));
  EXPECT_FALSE(fs::exists(dir / "out.iso.part"));
}
