#include "analysis/disc_file_system.h"

#include <algorithm>

#include "analysis/file_system_of_item.h"
#include "kestrune/bytes.h"

namespace analysis {

namespace {
constexpr int kJudgeIso = 1;
constexpr int kJudgeUdf = 2;
constexpr int kJudgeBoth = 3;

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path + "/") {
    if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}
}  // namespace

DiscFileSystem::DiscFileSystem(CDevCmdROM& drive) : drive_(drive) {}
DiscFileSystem::~DiscFileSystem() = default;

bool DiscFileSystem::Open(std::string& error) {
  if (drive_.TestUnitReady() != 0) {
    error = "the drive has no readable disc";
    return false;
  }
  source_ = std::make_unique<DriveSectorSource>(drive_);
  // The first data track, and the data mode kind (the last data track decides).
  bool found = false;
  SessionInfo sessions;
  if (drive_.GetSessionInfo(sessions) == 0) {
    for (int s = 0; s < sessions.GetSessionNum(); ++s) {
      const TocData& session = sessions[s];
      for (int t = session.GetFirstTrackNo(); t >= 1 && t <= session.GetLastTrackNo(); ++t) {
        const TocData::_Data* track = session.GetTrackData(t);
        if (!track || !track->is_data_track()) continue;
        if (!found) trackStart_ = static_cast<uint32_t>(std::max(0L, track->GetStartPos()));
        found = true;
      }
    }
    modeKind_ = DataModeKindOf(sessions);
  }
  if (!found) {
    // Media without a CD table of contents: the first track's start.
    TRACK_INFO info;
    trackStart_ = source_->ReadTrackInfo(1, info) ? info.TrackStart() : 0;
  }
  int judged = drive_.JudgeFileSystem(static_cast<long>(trackStart_));
  if (judged == kJudgeUdf || judged == kJudgeBoth || judged != kJudgeIso) {
    udfOpen_ = udf_.Open(*source_, trackStart_);
    if (udfOpen_) return true;
  }
  iso_ = std::make_unique<IsoReader>(*source_, modeKind_);
  if (iso_->FindVolume(trackStart_)) return true;
  error = "no ISO 9660 or UDF file system on the disc's first data track";
  return false;
}

DiscEntry DiscFileSystem::Root() const {
  DiscEntry root;
  root.directory = true;
  if (udfOpen_) {
    root.location = udf_.GetRootSector();
  } else if (iso_) {
    root.location = iso_->RootLocation();
    root.size = iso_->RootLength();
    root.extents.push_back({iso_->RootLocation(), iso_->RootLength()});
  }
  return root;
}

bool DiscFileSystem::ReadFolder(const DiscEntry& folder, std::vector<DiscEntry>& entries) {
  entries.clear();
  if (udfOpen_) {
    std::vector<CAnaly_UDF::Child> children;
    if (!udf_.ReadDirectory(folder.location, children)) return false;
    for (const auto& child : children) {
      DiscEntry entry;
      entry.name = child.name;
      entry.directory = child.directory;
      entry.location = child.entrySector;
      CAnaly_UDF::EntryData data;
      if (udf_.ReadEntry(child.entrySector, data)) {
        entry.size = data.size;
        entry.time = data.TimeText();
      }
      entries.push_back(std::move(entry));
    }
  } else {
    std::vector<IsoEntry> records;
    uint32_t length = folder.extents.empty() ? 0 : folder.extents.front().length;
    if (!iso_ || !iso_->ReadDirectory(folder.location, length, records)) return false;
    for (auto& record : records) {
      DiscEntry entry;
      entry.name = record.name;
      entry.directory = record.directory;
      entry.size = record.size;
      entry.time = record.TimeText();
      entry.location = record.location;
      entry.extents = record.extents;
      entries.push_back(std::move(entry));
    }
  }
  std::stable_partition(entries.begin(), entries.end(), [](const DiscEntry& e) { return e.directory; });
  return true;
}

bool DiscFileSystem::Find(const std::string& path, DiscEntry& entry, std::string& error) {
  entry = Root();
  std::string walked;
  for (const std::string& part : SplitPath(path)) {
    if (!entry.directory) {
      error = "not a folder on the disc: " + walked;
      return false;
    }
    std::vector<DiscEntry> entries;
    if (!ReadFolder(entry, entries)) {
      error = "cannot read the folder " + (walked.empty() ? "/" : walked) + " from the disc";
      return false;
    }
    walked += "/" + part;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const DiscEntry& e) { return e.name == part; });
    if (it == entries.end()) {
      error = "no such file or folder on the disc: " + walked;
      return false;
    }
    entry = *it;
  }
  return true;
}

bool DiscFileSystem::List(const std::string& path, std::vector<DiscEntry>& entries, std::string& error) {
  DiscEntry folder;
  if (!Find(path, folder, error)) return false;
  if (!folder.directory) {
    error = "not a folder on the disc: " + path;
    return false;
  }
  if (!ReadFolder(folder, entries)) {
    error = "cannot read the folder " + path + " from the disc";
    return false;
  }
  return true;
}

}  // namespace analysis
