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

// Where the store lives unless pointed elsewhere: XDG_CONFIG_HOME/Quelmark/Torvik.conf, else
// under the user's home (HOME, else the password database's entry). Empty when no home is
// known: then nothing is stored, rather than in a folder other users share.
std::filesystem::path DefaultSettingsFile();

// The user's data folder for the product (XDG_DATA_HOME/Quelmark/Torvik, else
// ~/.local/share/Quelmark/Torvik); created when missing. Empty when no home is known.
std::filesystem::path UserDataFolder();

}  // namespace platform
