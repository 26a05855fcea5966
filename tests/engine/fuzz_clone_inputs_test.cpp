// The clone images the fuzz target kept (fuzz_clone/), replayed: each is refused with a reason
// naming the file, or is a disc a reading drive answers for and a copy source reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"
#include "kestrune/softdisc.h"
#include "kestrune/softdrive.h"
#include "pellucor/datasource_clonefile.h"
#include "test_support.h"

namespace {

namespace mmc = kestrune::mmc;

std::vector<std::filesystem::path> KeptInputs() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(TORVIK_SOURCE_DIR) / "tests" / "engine" / "fuzz_clone"))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(CloneFuzzInputs, KeptImagesAreHandledSafely) {
  testsupport::TempDir dir;
  const auto inputs = KeptInputs();
  ASSERT_FALSE(inputs.empty());
  int loaded = 0;
  for (const auto& input : inputs) {
    const std::string name = input.filename().string();
    SCOPED_TRACE(name);
    const auto image = (dir / "image.tvl").string();
    std::filesystem::copy_file(input, image, std::filesystem::copy_options::overwrite_existing);
    std::string error;
    auto disc = kestrune::soft::DiscFromCloneImage(image, error);
    DataSource_CloneFile source(image);
    if (!disc) {
      EXPECT_NE(error.find(image), std::string::npos) << error;
      EXPECT_EQ(source.GetSessionNum(), 0);
      continue;
    }
    ++loaded;
    const auto kind = disc->kind;
    CDevCmdROM drive(std::make_unique<kestrune::soft::SoftDrive>(kestrune::soft::OptionsFor(kind), std::move(disc)), 3);
    SessionInfo sessions;
    ASSERT_EQ(drive.GetSessionInfo(sessions), 0u);
    ASSERT_EQ(source.GetSessionNum(), sessions.GetSessionNum());
    std::vector<uint8_t> sector(mmc::kRawSectorSize);
    for (int s = 1; s <= source.GetSessionNum(); ++s) {
      ASSERT_TRUE(source.OpenSession(s));
      for (int t = source.GetFirstTrackNo(s); t <= source.GetLastTrackNo(s); ++t) {
        ASSERT_TRUE(source.OpenTrack(t)) << t;
        for (long k = 0; k < std::min(source.GetTrackLength(), 2L); ++k)
          source.GetSectorData(sector.data(), mmc::kRawSectorSize);
        source.CloseTrack();
      }
      source.CloseSession();
    }
  }
  EXPECT_GT(loaded, 0);  // the seeds made by a disc copy load
}

}  // namespace
