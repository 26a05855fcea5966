#pragma once
// The parts of a skin read from files, without Qt: the colour file "RGB.txt" and the rule
// for skin names (a name read from the settings must stay inside the skins' folder).
#include <cstdint>
#include <filesystem>
#include <string>

namespace shell {

// Colours are kept as red | green << 8 | blue << 16.
inline constexpr uint32_t MakeColorRef(uint32_t red, uint32_t green, uint32_t blue) {
  return (red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16;
}
inline constexpr const char* kDefaultSkinName = "Skin1";

// Read "RGB.txt": three lines, red, green and blue, each a decimal number of which only the
// low 8 bits count. False (colour untouched) when the file is missing or has fewer lines.
bool ReadSkinColorFile(const std::filesystem::path& file, uint32_t& color);

// A skin's name is the name of one folder in the skins' folder: not empty, no "/", "\" or
// zero byte, not "." or "..".
bool IsSkinName(const std::string& name);

}  // namespace shell
