#pragma once
// The drive capability report: 29 rows of "Yes"/"No" under three headings, from the drive's
// capabilities mode page (2Ah) and two features of its GET CONFIGURATION answer. The drive
// information page and torvik-cli caps show the same rows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrune/devcmd.h"

namespace analysis {

struct CapabilityRow {
  std::string support;    // "Yes", "No", or empty for headings and blank rows
  std::string parameter;  // the row's name or heading
};

// The rows for drive; empty when the drive does not answer the capabilities page.
std::vector<CapabilityRow> CapabilityReport(CDevCmdROM& drive);
// The rows for a capabilities page (its bytes from the page code on) and the two features.
std::vector<CapabilityRow> CapabilityRows(const uint8_t* page, bool dvdPlusRw, bool dvdMinusRWrite);
// Whether a GET CONFIGURATION answer (bytes long) lists a feature descriptor with this code.
bool HasFeature(const uint8_t* answer, size_t bytes, uint16_t code);

}  // namespace analysis
