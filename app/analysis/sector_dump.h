#pragma once
// The sector viewer's reading and its dump: one sector of a disc as a column head, a dash
// line and lines of 16 bytes in hexadecimal with their characters. The sector page and
// torvik-cli sector show the same lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrune/devcmd.h"

namespace analysis {

inline constexpr size_t kSectorBufferBytes = 2352;

struct SectorRead {
  bool ok = false;
  size_t shownBytes = 0;         // 2048 or 2352
  bool allModeEnabled = true;    // a CD (or a drive that tells no medium): raw sectors allowed
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kSectorBufferBytes, 0);  // cleared before the read
};

// Read sector lba the viewer's way: a DVD (any medium but a CD) with READ(10); a CD raw
// (2352 bytes) in all mode, else its user data through READ CD, then READ(10).
SectorRead ReadSectorForView(CDevCmdROM& drive, long lba, bool allMode);
// Only whether all mode is possible for the drive's medium.
bool AllModeAllowed(CDevCmdROM& drive);

// The dump's lines: the head, 74 dashes, then one line per 16 bytes.
std::vector<std::string> SectorDumpLines(const uint8_t* bytes, size_t count);

}  // namespace analysis
