#pragma once
// The sector viewer's dump written out here from its layout, for the tests to compare the
// page's and torvik-cli's dumps with: the head with the column numbers 0 to F, 74 dashes,
// then per 16 bytes the offset ("%4X"), the bytes in two upper-case digits and the bytes as
// characters (below 31 and from 128 on as spaces).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> ReferenceSectorDump(const uint8_t* bytes, size_t count) {
  std::vector<std::string> lines;
  std::string head = "    |   ";
  for (int k = 0; k < 16; ++k) {
    char digit[4];
    std::snprintf(digit, sizeof digit, "%X", k);
    head += digit;
    head += k < 15 ? "  " : "";
  }
  head += "  | ";
  lines.push_back(head);
  lines.push_back(std::string(74, '-'));
  for (size_t at = 0; at < count; at += 16) {
    char offset[8];
    std::snprintf(offset, sizeof offset, "%4X", static_cast<unsigned>(at));
    std::string line = std::string(offset) + "|  ";
    for (int k = 0; k < 16; ++k) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%2X", bytes[at + k]);
      if (hex[0] == ' ') hex[0] = '0';
      line += hex;
      line += k < 15 ? " " : "";
    }
    line += "  |";
    for (int k = 0; k < 16; ++k) {
      const uint8_t b = bytes[at + k];
      line += (b < 31 || b >= 128) ? ' ' : static_cast<char>(b);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace testsupport
