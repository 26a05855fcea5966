#pragma once
// The track list libcdio's cd-info gives for an image file, and the same list as a reading
// drive holding the image answers it, so that tests can hold the two side by side.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kestrune/devcmd.h"
#include "test_support.h"

namespace cdinfo {

// One row: track number (170 for the lead-out), start address, and the kind as cd-info names
// it: "audio", "data" (mode 1), "XA" (mode 2) or "leadout".
struct Row {
  int number = 0;
  long start = 0;
  std::string kind;
  bool operator==(const Row&) const = default;
};

inline std::string Describe(const std::vector<Row>& rows) {
  std::string text;
  for (const auto& r : rows) text += std::to_string(r.number) + " " + std::to_string(r.start) + " " + r.kind + "\n";
  return text;
}

// option: "--cue-file", "--nrg-file" or "-i". Empty with the reason in error when cd-info fails
// or prints no track list.
inline std::vector<Row> Read(const std::string& option, const std::filesystem::path& image, std::string& error) {
  auto run = testsupport::Run("cd-info --no-cddb --no-header --no-device-info --no-analyze --quiet " + option + " " +
                              testsupport::ShellQuote(image));
  std::vector<Row> rows;
  std::istringstream in(run.out);
  std::string line;
  bool inList = false;
  while (std::getline(in, line)) {
    if (line.rfind("CD-ROM Track List", 0) == 0) {
      inList = true;
      continue;
    }
    if (!inList) continue;
    int number;
    char msf[16], kind[16];
    long lsn;
    if (std::sscanf(line.c_str(), " %d: %15s %ld %15s", &number, msf, &lsn, kind) != 4) continue;
    rows.push_back({number, lsn, kind});
    if (number == 170) break;
  }
  if (rows.empty()) error = "cd-info gave no track list (exit " + std::to_string(run.exitCode) + "): " + run.out + run.err;
  return rows;
}

// The same rows from a reading drive: the TOC's tracks, each track's data mode from its track
// information, and the disc's lead-out.
inline std::vector<Row> FromDrive(CDevCmdROM& drive) {
  std::vector<Row> rows;
  SessionInfo sessions;
  if (drive.GetSessionInfo(sessions) != 0 || sessions.GetSessionNum() == 0) return rows;
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& toc = sessions[s];
    for (int n = toc.GetFirstTrackNo(); n >= 1 && n <= toc.GetLastTrackNo(); ++n) {
      const TocData::_Data* entry = toc.GetTrackData(n);
      if (!entry) continue;
      std::string kind = "audio";
      if (entry->is_data_track()) {
        TRACK_INFO info;
        kind = drive.ReadTrackInfo(info, 1, n) == 0 && info.DataMode() == 2 ? "XA" : "data";
      }
      rows.push_back({n, entry->GetStartPos(), kind});
    }
  }
  rows.push_back({170, sessions[sessions.GetSessionNum() - 1].GetLeadOutStartPosEx(), "leadout"});
  return rows;
}

}  // namespace cdinfo
