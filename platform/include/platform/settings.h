#pragma once
// The settings store: the values the product keeps between runs ("WriteType", "TempFile",
// "Skin", the software drive list "Drives"). An INI file Quelmark/Torvik.conf under the
// user's configuration folder (XDG_CONFIG_HOME, else ~/.config).
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class Settings {
 public:
  // The process-wide store.
  static Settings& Instance();

  // Point the store at another file (tests use a temporary folder).
  void SetFile(const std::filesystem::path& file);
  std::filesystem::path File() const;

  std::optional<std::string> GetString(const std::string& name) const;
  std::optional<unsigned long> GetNumber(const std::string& name) const;
  // Writes are stored at once; false when the file cannot be written.
  bool SetString(const std::string& name, const std::string& value);
  bool SetNumber(const std::string& name, unsigned long value);
  bool Remove(const std::string& name);

 private:
  Settings();
  std::filesystem::path file_;
};

// The user's data folder for the product (XDG_DATA_HOME/Quelmark/Torvik, else
// ~/.local/share/Quelmark/Torvik); created when missing.
std::filesystem::path UserDataFolder();

}  // namespace platform
