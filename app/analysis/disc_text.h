#pragma once
// Names and dates as discs store them, turned into our text (UTF-8 is the "ANSI" text).
#include <cstddef>
#include <cstdint>
#include <string>

namespace analysis {

// Big-endian UTF-16 (Joliet and UDF 16-bit names), count bytes; unpaired surrogates and NULs
// become U+FFFD so that nothing is lost silently.
std::string Utf16BeToUtf8(const uint8_t* bytes, size_t count);
// 8-bit names (UDF compression code 8): each byte is the character of that code point.
std::string Latin1ToUtf8(const uint8_t* bytes, size_t count);
// "%d-%d-%d %d:%d:%d" without leading zeros.
std::string FormatDateTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace analysis
