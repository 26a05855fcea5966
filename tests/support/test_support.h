#pragma once
// Small helpers shared by the tests: a temporary folder removed at the end, file bytes,
// running torvik-cli.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
// Run a command line through /bin/sh, capturing standard output and error.
RunResult Run(const std::string& commandLine);
// Runs body in a child process in which no file may grow past limitBytes (writes beyond fail
// with EFBIG, as on a full disk); answers what body answered (false when the child died).
bool WithFileSizeLimit(uint64_t limitBytes, const std::function<bool()>& body);
// Quote one argument for /bin/sh.
std::string ShellQuote(const std::string& text);

}  // namespace testsupport
