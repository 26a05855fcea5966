#include "test_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("torvik-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
    if (ec) throw std::runtime_error("cannot create a temporary folder: " + ec.message());
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Straight into the vector: disc files of software writers run to hundreds of megabytes, and
// a byte at a time takes minutes in the sanitizer build. A file that grows meanwhile is read
// to its end.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& file) {
  std::vector<uint8_t> bytes;
  std::ifstream in(file, std::ios::binary);
  if (!in) return bytes;
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  size_t have = 0;
  for (size_t want = std::max<size_t>(ec ? 0 : size, 1 << 16);; want = 2 * have) {
    bytes.resize(want);
    in.read(reinterpret_cast<char*>(bytes.data() + have), static_cast<std::streamsize>(want - have));
    have += static_cast<size_t>(in.gcount());
    if (have < want || in.peek() == std::ifstream::traits_type::eof()) break;
  }
  bytes.resize(have);
  return bytes;
}

void WriteFileBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  // The folders on the way are made: a file silently not written would leave a test
  // proving nothing (a compilation of files that were never there).
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

RunResult Run(const std::string& commandLine) {
  TempDir dir;
  auto outFile = dir / "out";
  auto errFile = dir / "err";
  std::string full = commandLine + " >" + ShellQuote(outFile) + " 2>" + ShellQuote(errFile) + " </dev/null";
  int status = std::system(full.c_str());
  RunResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto out = ReadFileBytes(outFile);
  auto err = ReadFileBytes(errFile);
  result.out.assign(out.begin(), out.end());
  result.err.assign(err.begin(), err.end());
  return result;
}

bool WithFileSizeLimit(uint64_t limitBytes, const std::function<bool()>& body) {
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    struct rlimit limit{rlim_t(limitBytes), rlim_t(limitBytes)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
