#include "analysis/sector_dump.h"

#include <cstdio>

#include "kestrune/mmc.h"

namespace analysis {

namespace mmc = kestrune::mmc;

namespace {

constexpr size_t kBytesPerLine = 16;
constexpr size_t kDashes = 74;
constexpr size_t kBar = 4;          // "|" after the offset
constexpr size_t kHeadFirst = 8;    // the head's column numbers
constexpr size_t kHexFirst = 7;     // a line's first hexadecimal digit
constexpr size_t kStep = 3;
constexpr size_t kSecondBar = 56;
constexpr size_t kCharsFirst = 57;
constexpr uint8_t kFirstShown = 31;
constexpr uint8_t kFirstHidden = 128;

const char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

bool AllModeAllowed(CDevCmdROM& drive) {
  const uint16_t medium = drive.GetMediumType();
  return medium == mmc::kProfileNone || mmc::IsCdProfile(medium);
}

SectorRead ReadSectorForView(CDevCmdROM& drive, long lba, bool allMode) {
  SectorRead read;
  read.allModeEnabled = AllModeAllowed(drive);
  uint8_t* out = read.buffer.data();
  if (!read.allModeEnabled) {
    read.shownBytes = mmc::kUserDataSize;
    read.ok = drive.ReadCD_10(out, mmc::kUserDataSize, 1, lba) == 0;
  } else if (allMode) {
    read.shownBytes = mmc::kRawSectorSize;
    read.ok = drive.ReadCD_All(out, mmc::kRawSectorSize, 1, lba) == 0;
  } else {
    read.shownBytes = mmc::kUserDataSize;
    read.ok = drive.ReadCD_Data(out, mmc::kRawSectorSize, 1, lba) == 0;
    if (!read.ok) {
      std::fill(read.buffer.begin(), read.buffer.end(), 0);
      read.ok = drive.ReadCD_10(out, mmc::kUserDataSize, 1, lba) == 0;
    }
  }
  if (!read.ok) std::fill(read.buffer.begin(), read.buffer.end(), 0);
  return read;
}

std::vector<std::string> SectorDumpLines(const uint8_t* bytes, size_t count) {
  std::vector<std::string> lines;
  std::string head(kSecondBar + 2, ' ');
  head[kBar] = '|';
  for (size_t k = 0; k < kBytesPerLine; ++k) head[kHeadFirst + kStep * k] = kHexDigits[k];
  head[kSecondBar] = '|';
  lines.push_back(head);
  lines.push_back(std::string(kDashes, '-'));
  for (size_t offset = 0; offset < count; offset += kBytesPerLine) {
    std::string line(kCharsFirst + kBytesPerLine, ' ');
    char number[16];
    std::snprintf(number, sizeof number, "%4X", static_cast<unsigned>(offset));
    line.replace(0, 4, number, 4);
    line[kBar] = '|';
    line[kSecondBar] = '|';
    for (size_t k = 0; k < kBytesPerLine; ++k) {
      const uint8_t b = offset + k < count ? bytes[offset + k] : 0;
      line[kHexFirst + kStep * k] = kHexDigits[b >> 4];
      line[kHexFirst + kStep * k + 1] = kHexDigits[b & 0x0F];
      line[kCharsFirst + k] = b < kFirstShown || b >= kFirstHidden ? ' ' : static_cast<char>(b);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace analysis
