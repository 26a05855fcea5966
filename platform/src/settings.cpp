#include "platform/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <span>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/atomic_file.h"

namespace platform {
namespace {

std::mutex& StoreMutex() {
  static std::mutex mutex;
  return mutex;
}

// The user's home: HOME, else the password database's entry. Never a folder other users
// share (the temporary folder): settings kept there could be read or planted by anyone.
// Empty when neither knows one.
std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// A base folder from an environment variable, or the home folder's sub-folder; empty when
// there is neither (a relative XDG value is ignored, as the XDG rules ask).
std::filesystem::path BaseFolder(const char* variable, const char* underHome) {
  if (const char* xdg = std::getenv(variable); xdg && *xdg == '/') return xdg;
  const auto home = HomeFolder();
  return home.empty() ? std::filesystem::path() : home / underHome;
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

std::filesystem::path DefaultSettingsFile() {
  const auto base = BaseFolder("XDG_CONFIG_HOME", ".config");
  return base.empty() ? std::filesystem::path() : base / "Quelmark" / "Torvik.conf";
}

Settings::Settings() : file_(DefaultSettingsFile()) {}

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
  if (file_.empty()) return false;  // no home folder: nowhere of the user's own to keep it
  auto values = Load(file_);
  values[name] = value;
  return Save(file_, values);
}

bool Settings::SetNumber(const std::string& name, unsigned long value) {
  return SetString(name, std::to_string(value));
}

bool Settings::Remove(const std::string& name) {
  std::lock_guard lock(StoreMutex());
  if (file_.empty()) return false;
  auto values = Load(file_);
  if (values.erase(name) == 0) return true;
  return Save(file_, values);
}

std::filesystem::path UserDataFolder() {
  const auto base = BaseFolder("XDG_DATA_HOME", ".local/share");
  if (base.empty()) return {};
  auto folder = base / "Quelmark" / "Torvik";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

}  // namespace platform
