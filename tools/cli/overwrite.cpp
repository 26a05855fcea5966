// The rule of every command that writes a named file: an existing one is replaced only when
// the user said --overwrite.
#include <algorithm>
#include <filesystem>

#include "command.h"

namespace cli {

bool TakeOverwrite(std::vector<std::string>& args) {
  auto end = std::remove(args.begin(), args.end(), std::string("--overwrite"));
  const bool found = end != args.end();
  args.erase(end, args.end());
  return found;
}

std::string RefuseExisting(const std::string& path, bool overwrite) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (!std::filesystem::exists(status)) return {};
  if (std::filesystem::is_directory(status)) return path + " is a folder";
  if (!overwrite) return path + " exists; not replaced (use --overwrite)";
  return {};
}

}  // namespace cli
