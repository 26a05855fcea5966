#pragma once
// For fuzz targets whose readers take a path: a folder of this process's own in the
// temporary folder (removed at exit), and one input written into a file there.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

inline std::filesystem::path& InputFolderPath() {
  static std::filesystem::path folder;
  return folder;
}

inline void RemoveInputFolder() {
  std::error_code ec;
  std::filesystem::remove_all(InputFolderPath(), ec);
}

inline const std::filesystem::path& InputFolder(const char* target) {
  static const bool made = [target] {
    const auto path = std::filesystem::temp_directory_path() / (std::string(target) + "." + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    InputFolderPath() = path;
    std::atexit(RemoveInputFolder);
    return true;
  }();
  (void)made;
  return InputFolderPath();
}

// The input as the file `name` in the folder; its path.
inline std::filesystem::path WriteInput(const char* target, const char* name, const uint8_t* data, size_t size) {
  const auto path = InputFolder(target) / name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace fuzzsupport
