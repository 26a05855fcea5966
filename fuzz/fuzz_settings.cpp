// The files a user's settings and skins are read from: the settings store's file (every
// value the program asks for) and a skin's colour file "RGB.txt", with the skin name rule
// applied to whatever name the settings hold.
// Kept inputs: tests/app/fuzz_settings/, replayed by the program's tests.
#include <cstddef>
#include <cstdint>

#include "input_file.h"
#include "platform/settings.h"
#include "shell/core/skin_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzzsupport::WriteInput("fuzz_settings", "Torvik.conf", data, size);
  auto& settings = platform::Settings::Instance();
  settings.SetFile(file);
  for (const char* name : {"WriteType", "TempFile", "Skin", "Drives"}) {
    settings.GetString(name);
    settings.GetNumber(name);
  }
  if (auto skin = settings.GetString("Skin")) shell::IsSkinName(*skin);
  uint32_t color = 0;
  shell::ReadSkinColorFile(file, color);
  return 0;
}
