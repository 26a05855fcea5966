#include "shell/core/skin_files.h"

#include <fstream>

namespace shell {

namespace {
// Longer lines hold no number a colour needs; reading stops there.
constexpr std::streamsize kMaxColorLine = 256;
}  // namespace

bool ReadSkinColorFile(const std::filesystem::path& file, uint32_t& color) {
  std::ifstream in(file);
  if (!in) return false;
  unsigned long values[3];
  for (auto& value : values) {
    std::string line;
    if (!std::getline(in, line)) return false;
    // A line that is not a number counts as 0, as a plain decimal read would give.
    try {
      value = std::stoul(line.substr(0, kMaxColorLine));
    } catch (...) {
      value = 0;
    }
  }
  color = MakeColorRef(values[0] % 256, values[1] % 256, values[2] % 256);
  return true;
}

bool IsSkinName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace shell
