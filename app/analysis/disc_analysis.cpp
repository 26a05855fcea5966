#include "analysis/disc_analysis.h"

#include <cstdio>
#include <cstring>

#include "analysis/disc_text.h"
#include "analysis/file_system_of_item.h"
#include "analysis/iso_reader.h"
#include "kestrune/answers.h"
#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "platform/textconv.h"

namespace analysis {

namespace mmc = kestrune::mmc;

namespace {

constexpr unsigned long kTocBytes = 2048;
constexpr uint8_t kAddressTrackNumber = 1;

// Full-TOC descriptor as the made-up TOC writes it.
constexpr size_t kTocHead = 4;
constexpr size_t kDescriptorBytes = 11;
constexpr uint8_t kAdrControlData = 0x14;
constexpr uint8_t kPointFirstTrack = 0xA0;
constexpr uint8_t kPointLastTrack = 0xA1;
constexpr uint8_t kPointLeadOut = 0xA2;
constexpr long kFramesPerSecond = 75;
constexpr long kFramesPerMinute = 60 * kFramesPerSecond;
constexpr long kFramesPerHour = 90 * kFramesPerMinute;  // an hour step of the TOC counts 90 minutes
constexpr long kLeadInOffset = 150;
constexpr long kLeadInBase = 450150;
constexpr long kEarliestLeadIn = -45150;

constexpr int kCdTextRows = 6;
constexpr int kLastCdTextTrack = 99;

std::string Format(const char* format, long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<int>(value));
  return text;
}

// The number that follows word in text (spaces skipped); -1 when there is none.
int NumberAfter(const std::string& text, const std::string& word) {
  size_t at = text.find(word);
  if (at == std::string::npos) return -1;
  at += word.size();
  while (at < text.size() && text[at] == ' ') ++at;
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return -1;
  long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && value < 100000; ++at) value = value * 10 + (text[at] - '0');
  return static_cast<int>(value);
}

void PutDescriptor(std::vector<uint8_t>& toc, int index, uint8_t point, uint8_t zero, uint8_t pmin, uint8_t psec,
                   uint8_t pframe) {
  uint8_t* d = toc.data() + kTocHead + kDescriptorBytes * index;
  d[0] = 1;  // session 1
  d[1] = kAdrControlData;
  d[2] = 0;  // TNO
  d[3] = point;
  d[7] = zero;
  d[8] = pmin;
  d[9] = psec;
  d[10] = pframe;
}

// An address as the hour, minute, second and frame of a full-TOC time.
void AddressToHourTime(long address, uint8_t& hour, uint8_t& minutes, uint8_t& seconds, uint8_t& frames) {
  long frameCount = 0;
  hour = 0;
  if (address >= -kLeadInOffset) {
    frameCount = address + kLeadInOffset;
    hour = static_cast<uint8_t>(frameCount / kFramesPerHour);
    frameCount %= kFramesPerHour;
  } else if (address >= kEarliestLeadIn) {
    frameCount = address + kLeadInBase;
  }
  minutes = static_cast<uint8_t>(frameCount / kFramesPerMinute);
  seconds = static_cast<uint8_t>(frameCount % kFramesPerMinute / kFramesPerSecond);
  frames = static_cast<uint8_t>(frameCount % kFramesPerSecond);
}

}  // namespace

const char* FileSystemTag(int judgement) {
  switch (judgement) {
    case kFileSystemIso: return "(ISO)";
    case kFileSystemUdf: return "(UDF)";
    case kFileSystemUdfAndIso: return "(UDF&ISO)";
    default: return "";
  }
}

bool MakeUpDvdToc(CDevCmdROM& drive, const DISC_INFO& info, std::vector<uint8_t>& toc) {
  toc.assign(kTocBytes, 0);
  if (drive.ReadToc(toc.data(), kTocBytes, mmc::kTocFormatFullToc, 0) == 0 &&
      kestrune::SessionsFromFullToc(toc.data(), toc.size()).GetSessionNum() > 0)
    return true;
  const unsigned first = info.FirstTrack() ? info.FirstTrack() : 1;
  TRACK_INFO track;
  if (drive.ReadTrackInfo(track, kAddressTrackNumber, first) != 0) return false;
  const long leadOut = static_cast<long>(track.TrackStart()) + static_cast<long>(track.TrackSize());
  toc.assign(kTocHead + 4 * kDescriptorBytes, 0);
  kestrune::set_be16(toc.data(), static_cast<uint16_t>(2 + 4 * kDescriptorBytes));  // 46
  toc[2] = 1;
  toc[3] = 1;
  PutDescriptor(toc, 0, kPointFirstTrack, 0, 1, 0, 0);
  PutDescriptor(toc, 1, kPointLastTrack, 0, 1, 0, 0);
  uint8_t hour, minutes, seconds, frames;
  AddressToHourTime(leadOut, hour, minutes, seconds, frames);
  PutDescriptor(toc, 2, kPointLeadOut, hour, minutes, seconds, frames);
  PutDescriptor(toc, 3, 1, 0, 0, 2, 0);  // track 1 at 00:02:00, address 0
  return true;
}

void DiscAnalysis::Build(CDevCmdROM& drive, FolderTree& tree, bool folders) {
  drive_ = &drive;
  source_ = std::make_unique<DriveSectorSource>(drive);
  sessions_.init();
  tracks_.clear();
  volumes_.clear();
  modeKind_ = 1;
  joliet_ = false;
  lastJudgement_ = kFileSystemNone;
  blank_ = false;
  leadOut_ = 0;
  if (drive.TestUnitReady() != 0) return;

  const uint16_t medium = drive.GetMediumType();
  DISC_INFO info;
  const bool haveInfo = drive.ReadDiscInfo(info) == 0;
  const bool written = haveInfo && !info.IsBlank();
  const bool cd = medium == mmc::kProfileNone || mmc::IsCdProfile(medium);
  bool known = false;
  std::vector<uint8_t> toc;
  if (written && !cd) {
    known = MakeUpDvdToc(drive, info, toc);
  } else {
    known = drive.GetSessionInfo(sessions_) == 0 && sessions_.GetSessionNum() > 0;
    // A blank disc has no track to make a TOC from: its first track is the empty one to
    // be written.
    if (!known && !(haveInfo && !written)) known = MakeUpDvdToc(drive, info, toc);
  }
  if (known && !toc.empty()) {
    sessions_ = kestrune::SessionsFromFullToc(toc.data(), toc.size());
    known = sessions_.GetSessionNum() > 0;
  }
  if (!known) {
    sessions_.init();
    blank_ = true;
    tree.InsertItem(kBlankDisc, kImageFolder, kImageOpenFolder, 0);
    return;
  }

  modeKind_ = DataModeKindOf(sessions_);
  for (int n = 1; n <= sessions_.GetSessionNum(); ++n) {
    FolderTree::Item item = tree.InsertItem(Format(kSessionFormat, n), kImageFolder, kImageOpenFolder, 0);
    tree.SetItemData(item, 0);
    AddTracks(drive, tree, item, n, folders);
  }
  leadOut_ = sessions_.back().GetLeadOutStartPosEx();
  FolderTree::Item leadOut = tree.InsertItem(Format(kLeadOutFormat, leadOut_), kImageFolder, kImageOpenFolder, 0);
  tree.SetItemData(leadOut, 0);
}

void DiscAnalysis::AddTracks(CDevCmdROM& drive, FolderTree& tree, FolderTree::Item sessionItem, int session,
                             bool folders) {
  const TocData& toc = sessions_[session - 1];
  const int first = toc.GetFirstTrackNo();
  for (int t = first; t >= 1 && t <= toc.GetLastTrackNo(); ++t) {
    const TocData::_Data* entry = toc.GetTrackData(t);
    if (!entry) continue;
    AnalysedTrack track;
    track.session = session;
    track.number = t;
    track.audio = entry->is_audio_track();
    track.start = entry->GetStartPos();
    if (track.audio) {
      track.itemText = Format("AUDIO TRACK %d", t);
      tree.InsertItem(track.itemText, kImageAudioTrack, kImageAudioTrack, sessionItem);
    } else if (t != first) {
      track.itemText = Format("DATA TRACK %d", t);
      tree.InsertItem(track.itemText, kImageDataTrack, kImageDataTrack, sessionItem);
    } else {
      SessionVolume volume;
      volume.trackStart = static_cast<uint32_t>(std::max(0L, track.start));
      volume.judgement = drive.JudgeFileSystem(static_cast<long>(volume.trackStart));
      track.judgement = volume.judgement;
      track.itemText = Format("DATA TRACK %d", t) + FileSystemTag(volume.judgement);
      FolderTree::Item item = tree.InsertItem(track.itemText, kImageDataTrack, kImageDataTrack, sessionItem);
      tree.SetItemData(item, 0);
      if (volume.judgement == kFileSystemNone || volume.judgement == kFileSystemIso) {
        IsoReader reader(*source_, modeKind_);
        if (reader.FindVolume(volume.trackStart)) {
          volume.joliet = joliet_ = reader.Joliet();
          if (folders) reader.FillFolderTree(tree, item);
          else tree.SetItemData(item, reader.RootLocation());
        }
      } else {
        // A UDF volume that cannot be read keeps its track item without folders; the
        // session's other tracks are still shown.
        auto udf = std::make_unique<CAnaly_UDF>();
        if (udf->Open(*source_, volume.trackStart)) {
          if (folders) udf->FillFolderTree(tree, item);
          else tree.SetItemData(item, udf->GetRootSector());
          volume.udf = std::move(udf);
        }
      }
      lastJudgement_ = volume.judgement;
      volumes_[session] = std::move(volume);
    }
    tracks_.push_back(std::move(track));
  }
}

const SessionVolume* DiscAnalysis::Volume(int session) const {
  auto it = volumes_.find(session);
  return it == volumes_.end() ? nullptr : &it->second;
}

int DiscAnalysis::SessionOfItem(const FolderTree& tree, FolderTree::Item item) {
  for (int guard = 0; item && guard < 4096; ++guard) {
    std::string text = tree.GetItemText(item);
    if (text.find("Session") != std::string::npos) return NumberAfterSpace(text, 1);
    item = tree.GetParentItem(item);
  }
  return 0;
}

bool DiscAnalysis::ShowItem(const FolderTree& tree, FolderTree::Item item, FolderList& list,
                            const FS_CDTEXT_INFO& text) {
  if (!item || !drive_) return false;
  const uint32_t data = tree.GetItemData(item);
  const std::string itemText = tree.GetItemText(item);
  if (data == 0) {
    list.DeleteAllItems();
    if (itemText.find(kAudioTrack) != std::string::npos) {
      list.DeleteAllColumns();
      list.InsertColumn(0, "CDTEXT Item", 100);
      list.InsertColumn(1, "CDTEXT Info", 100);
      const int track = NumberAfter(itemText, kAudioTrack);
      if (track >= 1 && track <= kLastCdTextTrack) {
        int row = 0;
        for (const auto& [label, value] : CdTextRows(text, track)) {
          int at = list.InsertItem(row++, label, -1);
          list.SetItemText(at, 1, value);
        }
      }
    }
  }
  const int fileSystem = FileSystemOfItem(tree, item, sessions_, *drive_);
  const SessionVolume* volume = Volume(SessionOfItem(tree, item));
  if (fileSystem == kFileSystemIso) {
    IsoReader reader(*source_, modeKind_);
    reader.SetJoliet(volume ? volume->joliet : joliet_);
    reader.ListFolder(list, data);
    return true;
  }
  if (fileSystem == kFileSystemUdf || fileSystem == kFileSystemUdfAndIso) {
    if (!volume || !volume->udf) return false;
    volume->udf->ListFolder(list, data);
    return true;
  }
  return false;
}

std::string CdTextField(const char* field, size_t size) {
  const size_t length = strnlen(field, size);
  const auto* bytes = reinterpret_cast<const uint8_t*>(field);
  // CD-TEXT is 8-bit text (ISO 8859-1 on most discs); a field that is already UTF-8 stays so.
  return platform::IsValidUtf8(std::string_view(field, length)) ? std::string(field, length)
                                                                 : Latin1ToUtf8(bytes, length);
}

std::vector<std::pair<std::string, std::string>> CdTextRows(const FS_CDTEXT_INFO& text, int track) {
  std::vector<std::pair<std::string, std::string>> rows;
  if (track < 0 || track > kLastCdTextTrack) return rows;
  const FS_CDTEXT_INFO::Record& r = text.track[track];
  rows.reserve(kCdTextRows);
  rows.emplace_back("TITLE", CdTextField(r.title, sizeof r.title));
  rows.emplace_back("ARTIST", CdTextField(r.artist, sizeof r.artist));
  rows.emplace_back("szSpecialTitle", CdTextField(r.specialTitle, sizeof r.specialTitle));
  rows.emplace_back("szComposer", CdTextField(r.composer, sizeof r.composer));
  rows.emplace_back("szSongster", CdTextField(r.songwriter, sizeof r.songwriter));
  rows.emplace_back("ISRC", CdTextField(r.isrc, sizeof r.isrc));
  return rows;
}

bool AudioTrackRange(const SessionInfo& sessions, int session, int track, unsigned long& start, unsigned long& end) {
  if (session < 1 || session > sessions.GetSessionNum() || track < 1) return false;
  const TocData& toc = sessions[session - 1];
  const TocData::_Data* entry = toc.GetTrackData(track);
  if (!entry) return false;
  const long first = entry->GetStartPos();
  long last = 0;
  const TocData::_Data* next = toc.GetTrackData(track + 1);
  if (next) {
    last = next->GetStartPos() - 1;
  } else {
    last = toc.GetLeadOutStartPosEx() - 1;
    if (last == -1 && session < sessions.GetSessionNum())
      if (const TocData::_Data* later = sessions[session].GetTrackData(track + 1)) last = later->GetStartPos() - 1;
  }
  if (first < 0 || last < first) return false;
  start = static_cast<unsigned long>(first);
  end = static_cast<unsigned long>(last) + 1;  // the last sector is part of the track
  return true;
}

}  // namespace analysis
