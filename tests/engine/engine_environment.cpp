// Every engine test reads its settings from a file of its own, so that a user's
// "WriteType" never diverts a test burn into a file.
#include <gtest/gtest.h>

#include <memory>

#include "platform/settings.h"
#include "test_support.h"

namespace {

class SettingsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<testsupport::TempDir>();
    platform::Settings::Instance().SetFile(dir_->path() / "Torvik.conf");
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<testsupport::TempDir> dir_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

}  // namespace
