// Where the settings live when the environment names no home: the user's own home from the
// password database, never a folder other users share.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/settings.h"

namespace {

// Sets or clears an environment variable for one scope.
class EnvValue {
 public:
  EnvValue(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvValue() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SettingsHome, NeverInASharedFolder) {
  const struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::filesystem::path own = std::filesystem::path(entry->pw_dir) / ".config" / "Quelmark" / "Torvik.conf";
  EnvValue noXdg("XDG_CONFIG_HOME", nullptr);
  struct Case {
    const char* what;
    const char* home;
  };
  for (const Case& c : {Case{"HOME unset", nullptr}, Case{"HOME empty", ""}, Case{"HOME relative", "somewhere"}}) {
    SCOPED_TRACE(c.what);
    EnvValue home("HOME", c.home);
    const auto file = platform::DefaultSettingsFile();
    EXPECT_EQ(file, own);
    const auto shared = std::filesystem::temp_directory_path();
    EXPECT_NE(file.string().rfind(shared.string(), 0), 0u) << file;
  }
  {
    EnvValue home("HOME", "/home/someone");
    EnvValue relativeXdg("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(platform::DefaultSettingsFile(), std::filesystem::path("/home/someone/.config/Quelmark/Torvik.conf"));
  }
}

}  // namespace
