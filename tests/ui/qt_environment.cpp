// One QApplication for the whole test program, on the offscreen platform unless told
// otherwise, with the settings store in a temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "platform/settings.h"
#include "test_support.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    settingsFolder_ = std::make_unique<testsupport::TempDir>();
    platform::Settings::Instance().SetFile(settingsFolder_->path() / "Torvik.conf");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    settingsFolder_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "test_ui";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<testsupport::TempDir> settingsFolder_;
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
