#include "platform/settings.h"

#include "platform/atomic_file.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <span>
#include <sstream>
#include <system_error>

namespace platform {
namespace {

std::mutex& StoreMutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  return std::filesystem::temp_directory_path();
}

std::filesystem::path DefaultFile() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) base = xdg;
  else base = HomeFolder() / ".config";
  return base / "Quelmark" / "Torvik.conf";
}

// The file holds one "[Torvik]" section of name=value lines.
using Values = std::map<std::string, std::string>;
constexpr const char* kSection = "[Torvik]";

Values Load(const std::filesystem::path& file) {
  Values values;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '[' || line[0] == '#' || line[0] == ';') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

bool Save(const std::filesystem::path& file, const Values& values) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // Written beside the file under a name of this process's own and renamed over it, so a
  // crash never leaves half a settings file and two processes never write one temporary.
  std::string text = std::string(kSection) + '\n';
  for (const auto& [name, value] : values) text += name + '=' + value + '\n';
  return WriteFileAtomically(file.string(), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

Settings& Settings::Instance() {
  static Settings settings;
  return settings;
}

Settings::Settings() : file_(DefaultFile()) {}

void Settings::SetFile(const std::filesystem::path& file) {
  std::lock_guard lock(StoreMutex());
  file_ = file;
}

std::filesystem::path Settings::File() const {
  std::lock_guard lock(StoreMutex());
  return file_;
}

std::optional<std::string> Settings::GetString(const std::string& name) const {
  std::lock_guard lock(StoreMutex());
  auto values = Load(file_);
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::optional<unsigned long> Settings::GetNumber(const std::string& name) const {
  auto text = GetString(name);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  unsigned long value = std::strtoul(text->c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

bool Settings::SetString(const std::string& name, const std::string& value) {
  if (name.find_first_of("=\n\r") != std::string::npos || value.find_first_of("\n\r") != std::string::npos)
    return false;
  std::lock_guard lock(StoreMutex());
  auto values = Load(file_);
  values[name] = value;
  return Save(file_, values);
}

bool Settings::SetNumber(const std::string& name, unsigned long value) {
  return SetString(name, std::to_string(value));
}

bool Settings::Remove(const std::string& name) {
  std::lock_guard lock(StoreMutex());
  auto values = Load(file_);
  if (values.erase(name) == 0) return true;
  return Save(file_, values);
}

std::filesystem::path UserDataFolder() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) base = xdg;
  else base = HomeFolder() / ".local" / "share";
  auto folder = base / "Quelmark" / "Torvik";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

}  // namespace platform
