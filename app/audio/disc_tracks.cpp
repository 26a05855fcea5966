#include "audio/disc_tracks.h"

#include <cstring>
#include <memory>

#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"

namespace mmc = kestrune::mmc;

namespace audio {

namespace {

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t more = 0;
    if (c < 0x80) more = 0;
    else if ((c & 0xE0) == 0xC0 && c >= 0xC2) more = 1;
    else if ((c & 0xF0) == 0xE0) more = 2;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4) more = 3;
    else return false;
    if (i + more >= text.size()) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// The end of a track that the table of contents gives no lead-out for: the next session's
// first track, else nothing (0).
long NextSessionStart(const SessionInfo& sessions, int session) {
  if (session + 1 >= sessions.GetSessionNum()) return 0;
  const TocData& next = sessions[session + 1];
  const TocData::_Data* first = next.GetTrackData(next.GetFirstTrackNo());
  return first ? first->GetStartPos() : 0;
}

}  // namespace

std::string CdTextToUtf8(const char* text, size_t capacity) {
  std::string raw(text, strnlen(text, capacity));
  if (IsUtf8(raw)) return raw;
  std::string utf8;
  for (unsigned char c : raw) {
    if (c < 0x80) {
      utf8 += char(c);
    } else {
      utf8 += char(0xC0 | (c >> 6));
      utf8 += char(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

std::string DefaultTrackTitle(int number) { return "TRACK" + std::to_string(number); }

DiscTracks ReadDiscTracks(CDevCmdROM* drive) {
  DiscTracks disc;
  if (drive == nullptr || drive->TestUnitReady() != 0) return disc;
  auto text = std::make_unique<FS_CDTEXT_INFO>();
  const bool haveText = drive->GetCDText(*text) == 0;
  SessionInfo sessions;
  if (drive->GetSessionInfo(sessions) != 0 || sessions.GetSessionNum() == 0) return disc;
  if (haveText) {
    disc.album = CdTextToUtf8(text->track[0].title, sizeof text->track[0].title);
    disc.albumPerformer = CdTextToUtf8(text->track[0].artist, sizeof text->track[0].artist);
  }
  bool endFromNothing = false;  // the last track's end had no lead-out to go by
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& session = sessions[s];
    for (int t = session.GetFirstTrackNo(); t >= 1 && t <= session.GetLastTrackNo(); ++t) {
      const TocData::_Data* entry = session.GetTrackData(t);
      if (entry == nullptr || entry->is_data_track()) continue;
      const long start = entry->GetStartPos();
      long next = 0;
      if (t < session.GetLastTrackNo() && session.GetTrackData(t + 1)) next = session.GetTrackData(t + 1)->GetStartPos();
      else next = session.GetLeadOutStartPosEx();
      if (next == 0) next = NextSessionStart(sessions, s);
      if (start < 0) continue;
      DiscTrack track;
      track.number = t;
      track.startPos = uint32_t(start);
      track.endPos = next > start ? uint32_t(next - 1) : uint32_t(start);
      endFromNothing = next <= start;
      if (haveText && t < 100) {
        track.title = CdTextToUtf8(text->track[t].title, sizeof text->track[t].title);
        track.performer = CdTextToUtf8(text->track[t].artist, sizeof text->track[t].artist);
      }
      if (track.title.empty()) track.title = DefaultTrackTitle(t);
      if (track.performer.empty()) track.performer = disc.albumPerformer;
      disc.tracks.push_back(track);
    }
  }
  if (disc.tracks.empty()) return disc;

  // A CD-R or CD-RW still being recorded: its last track ends where the next write would go.
  auto* writer = dynamic_cast<CDevCmdRW*>(drive);
  if (writer == nullptr || !mmc::IsWritableCdProfile(writer->GetMediumType())) return disc;
  DISC_INFO info;
  if (writer->ReadDiscInfo(info) != 0 || (info.data[2] & mmc::kDiscStatusMask) == mmc::kDiscStatusComplete) return disc;
  unsigned long address = 0;
  if (writer->GetNextWriteAdd(address) != 0) return disc;
  DiscTrack& last = disc.tracks.back();
  // Only a track that is still open (no lead-out after it) or that the address cuts short:
  // the address of an appendable disc with a closed session lies past its lead-out.
  if (address == 0 || address - 1 < last.startPos) return disc;
  if (!endFromNothing && address - 1 >= last.endPos) return disc;
  last.endPos = uint32_t(address - 1);
  disc.recording = true;
  return disc;
}

}  // namespace audio
