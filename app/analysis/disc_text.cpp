#include "analysis/disc_text.h"

#include <cstdio>

namespace analysis {

static void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf16BeToUtf8(const uint8_t* bytes, size_t count) {
  constexpr uint32_t kReplacement = 0xFFFD;
  std::string out;
  size_t units = count / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t unit = uint32_t(bytes[2 * i]) << 8 | bytes[2 * i + 1];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
      uint32_t low = uint32_t(bytes[2 * i + 2]) << 8 | bytes[2 * i + 3];
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if ((unit >= 0xD800 && unit < 0xE000) || unit == 0) unit = kReplacement;
    AppendUtf8(out, unit);
  }
  return out;
}

std::string Latin1ToUtf8(const uint8_t* bytes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) AppendUtf8(out, bytes[i] == 0 ? 0xFFFD : bytes[i]);
  return out;
}

std::string FormatDateTime(int year, int month, int day, int hour, int minute, int second) {
  char text[80];
  std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", year, month, day, hour, minute, second);
  return text;
}

}  // namespace analysis
