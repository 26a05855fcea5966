// Every test process runs with its own configuration, data and cache folders, so no test ever
// reads or changes the settings or software-drive discs of the user running it. torvik-cli
// processes started by tests inherit the same folders.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

class IsolatedHome {
 public:
  IsolatedHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvik-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      auto folder = root_ / name;
      std::filesystem::create_directories(folder);
      ::setenv(name, folder.c_str(), 1);
    }
    ::setenv("HOME", root_.c_str(), 1);
  }
  ~IsolatedHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
};

const IsolatedHome isolatedHome;

}  // namespace
