#include <gtest/gtest.h>

#include <filesystem>

#include "burn/burn_settings.h"
#include "iso_fixture.h"
#include "platform/settings.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

class BurnSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::Settings::Instance().File();
    platform::Settings::Instance().SetFile(dir_ / "Torvik.conf");
  }
  void TearDown() override { platform::Settings::Instance().SetFile(saved_); }
  testsupport::TempDir dir_;
  fs::path saved_;
};

}  // namespace

TEST_F(BurnSettings, WriteTypeOneSendsTheBurnToTheFileAndDeletesIt) {
  auto target = dir_ / "burned.bin";
  isofixture::WriteText(target, "stale data");
  auto& settings = platform::Settings::Instance();
  settings.SetString("WriteType", "1");
  settings.SetString("TempFile", target.string());
  auto result = burn::ReadWriteTarget();
  EXPECT_TRUE(result.toFile);
  EXPECT_EQ(result.file, target.string());
  EXPECT_FALSE(fs::exists(target)) << "each burn starts the file afresh";
}

TEST_F(BurnSettings, WriteTypeOneWithoutTempFileGivesAnEmptyPath) {
  platform::Settings::Instance().SetString("WriteType", "1");
  auto result = burn::ReadWriteTarget();
  EXPECT_TRUE(result.toFile);
  EXPECT_EQ(result.file, "");
}

TEST_F(BurnSettings, AnythingElseMeansTheDrive) {
  auto& settings = platform::Settings::Instance();
  settings.SetString("TempFile", (dir_ / "never").string());
  for (const char* value : {"0", "2", "", "one"}) {
    settings.SetString("WriteType", value);
    EXPECT_FALSE(burn::ReadWriteTarget().toFile) << value;
  }
  settings.Remove("WriteType");
  EXPECT_FALSE(burn::ReadWriteTarget().toFile);
}
