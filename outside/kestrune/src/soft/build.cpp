// Laying discs out in code and from plain images, and CD-TEXT packs.
#include <stdexcept>

#include "kestrune/mmc.h"
#include "kestrune/softdisc.h"

namespace kestrune::soft {

namespace {

uint8_t SessionDiscType(const SessionLayout& s) {
  if (s.discType >= 0) return uint8_t(s.discType);
  for (const auto& t : s.tracks)
    if (IsMode2(t.mode)) return 0x20;
  return 0x00;
}

int32_t DefaultPregap(const Disc& disc, TrackMode mode, bool firstOfSession) {
  if (!disc.IsCd() || firstOfSession || disc.tracks.empty()) return 0;
  const TrackMode previous = disc.tracks.back().mode;
  // Audio follows audio without a gap; any data track on either side gets two seconds.
  return (IsDataMode(previous) || IsDataMode(mode)) ? mmc::kLeadInOffset : 0;
}

}  // namespace

std::unique_ptr<Disc> BuildDisc(const DiscLayout& layout) {
  auto disc = std::make_unique<Disc>(layout.kind);
  const bool cd = disc->IsCd();
  int32_t position = 0;
  for (size_t s = 0; s < layout.sessions.size(); ++s) {
    const SessionLayout& sessionLayout = layout.sessions[s];
    if (sessionLayout.tracks.empty()) throw std::invalid_argument("a session needs a track");
    Session session;
    session.number = int(s) + 1;
    session.discType = SessionDiscType(sessionLayout);
    if (s > 0) {
      const int32_t gap = !cd ? 0 : s == 1 ? mmc::kFirstSessionLeadInOut : mmc::kLaterSessionLeadInOut;
      position = disc->sessions.back().leadOut + gap;
    }
    for (size_t i = 0; i < sessionLayout.tracks.size(); ++i) {
      const TrackLayout& ts = sessionLayout.tracks[i];
      if (ts.length <= 0) throw std::invalid_argument("a track needs sectors");
      if (!cd && ts.mode != TrackMode::Mode1) throw std::invalid_argument("DVD tracks hold 2048-byte data");
      if (disc->tracks.size() >= 99) throw std::invalid_argument("more than 99 tracks");
      Track t;
      t.number = int(disc->tracks.size()) + 1;
      t.session = session.number;
      t.mode = ts.mode;
      const bool first = i == 0;
      int32_t pregap = ts.pregap >= 0 ? ts.pregap : DefaultPregap(*disc, ts.mode, first);
      if (first && s > 0 && cd) {
        // The first track's two-second pregap lies inside the gap between sessions.
        t.start = position;
        t.pregapStart = position - mmc::kLeadInOffset;
      } else {
        t.pregapStart = position;
        t.start = position + pregap;
      }
      for (int32_t offset : ts.indexOffsets) t.indexes.push_back(t.start + offset);
      t.isrc = ts.isrc;
      t.copyPermitted = ts.copyPermitted;
      t.preEmphasis = ts.preEmphasis;
      if (ts.data) {
        const int64_t available = ts.data->blockCount() - ts.dataIndex;
        const int32_t mapped = int32_t(std::min<int64_t>(available, ts.length));
        if (mapped > 0) disc->MapExtent({t.start, mapped, ts.data, ts.dataIndex});
      }
      position = t.start + ts.length;
      disc->tracks.push_back(t);
    }
    session.leadOut = position;
    disc->sessions.push_back(session);
  }
  // A pressed disc holds what it holds; a recordable one only what its medium takes.
  if (position > disc->capacity) {
    if (IsWritable(layout.kind)) throw std::invalid_argument("the tracks do not fit on the medium");
    disc->capacity = position;
  }
  if (!disc->tracks.empty()) {
    const bool open = !layout.closeLastSession;
    disc->sessions.back().closed = !open;
    disc->status = (open || !layout.finalized) && IsWritable(layout.kind) ? DiscStatus::Appendable : DiscStatus::Complete;
    if (!IsWritable(layout.kind)) disc->status = DiscStatus::Complete;
    if (open) {
      Track& last = disc->tracks.back();
      last.written = disc->sessions.back().leadOut - last.start;
    }
  }
  disc->catalog = layout.catalog;
  if (!layout.cdText.empty()) {
    disc->cdTextPacks = EncodeCdText(layout.cdText);
    if (disc->cdTextPacks.empty()) throw std::invalid_argument("the CD-TEXT needs more packs than one block holds");
  }
  return disc;
}

std::unique_ptr<Disc> DiscFromIso(const std::string& path, MediumKind kind, std::string& error) {
  auto store = std::make_shared<FileStore>(path, BlockFormat::User2048, 0, error);
  if (!store->valid()) return nullptr;
  if (store->blockCount() <= 0) {
    error = "not an image file: " + path;
    return nullptr;
  }
  DiscLayout layout;
  layout.kind = kind;
  TrackLayout track;
  track.mode = TrackMode::Mode1;
  track.length = int32_t(std::min<int64_t>(store->blockCount(), INT32_MAX / 2));
  track.data = store;
  layout.sessions.push_back({{track}, -1});
  try {
    return BuildDisc(layout);
  } catch (const std::invalid_argument& e) {
    error = path + ": " + e.what();
    return nullptr;
  }
}

// CD-TEXT: the CRC of a pack is CRC-16 (x^16+x^12+x^5+1) over its 16 bytes, inverted.
uint16_t CdTextCrc(const uint8_t* pack) {
  uint16_t crc = 0;
  for (int i = 0; i < 16; ++i) {
    crc ^= uint16_t(pack[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return uint16_t(~crc);
}

std::vector<uint8_t> EncodeCdText(const std::vector<CdTextEntry>& entries) {
  constexpr uint8_t kPackTitle = 0x80, kPackSizeInfo = 0x8F;
  constexpr size_t kPackBytes = 18, kSizeInfoPacks = 3;
  std::vector<uint8_t> packs;
  int packCounts[16] = {};
  uint8_t sequence = 0;
  const int lastTrack = int(entries.size()) - 1;
  auto field = [](const CdTextEntry& e, int type) -> const std::string& {
    switch (type) {
      case 0: return e.title;
      case 1: return e.performer;
      case 2: return e.songwriter;
      case 3: return e.composer;
      case 4: return e.arranger;
      case 5: return e.message;
      default: return e.isrc;
    }
  };
  const int kTypes[] = {0, 1, 2, 3, 4, 5, 14};  // 80h..85h, and 8Eh for the codes
  for (int type : kTypes) {
    bool any = false;
    for (const auto& e : entries) any = any || !field(e, type).empty();
    if (!any) continue;
    // The texts of every track, each ended by a NUL, cut into 12-byte pieces.
    std::vector<uint8_t> text;
    std::vector<int> owner;  // track of each byte
    std::vector<int> offset; // character position inside its track's text
    for (int track = 0; track <= lastTrack; ++track) {
      const std::string& s = field(entries[size_t(track)], type);
      for (size_t i = 0; i <= s.size(); ++i) {
        text.push_back(i < s.size() ? uint8_t(s[i]) : 0);
        owner.push_back(track);
        offset.push_back(int(i));
      }
    }
    for (size_t at = 0; at < text.size(); at += 12) {
      uint8_t pack[18] = {};
      pack[0] = uint8_t(kPackTitle + type);
      pack[1] = uint8_t(owner[at]);
      pack[2] = sequence++;
      pack[3] = uint8_t(std::min(offset[at], 15));  // block 0, single-byte characters
      for (size_t i = 0; i < 12 && at + i < text.size(); ++i) pack[4 + i] = text[at + i];
      const uint16_t crc = CdTextCrc(pack);
      pack[16] = uint8_t(crc >> 8);
      pack[17] = uint8_t(crc);
      packs.insert(packs.end(), pack, pack + 18);
      ++packCounts[type];
      // Sequence numbers and pack counts are single bytes: more would wrap and garble them.
      if (packs.size() / kPackBytes + kSizeInfoPacks > kMaxCdTextPacks) return {};
    }
  }
  // Three size-information packs close the block.
  packCounts[15] = 3;
  uint8_t info[36] = {};
  info[0] = 0x00;                  // ISO 8859-1
  info[1] = 1;                     // first track
  info[2] = uint8_t(lastTrack < 1 ? 1 : lastTrack);
  info[3] = 0;                     // no copyright flags
  for (int i = 0; i < 16; ++i) info[4 + i] = uint8_t(packCounts[i]);
  info[20] = uint8_t(sequence + 2);  // last sequence number of block 0
  info[28] = 0x09;                 // English
  for (int p = 0; p < 3; ++p) {
    uint8_t pack[18] = {};
    pack[0] = kPackSizeInfo;
    pack[1] = uint8_t(p);
    pack[2] = sequence++;
    for (int i = 0; i < 12; ++i) pack[4 + i] = info[p * 12 + i];
    const uint16_t crc = CdTextCrc(pack);
    pack[16] = uint8_t(crc >> 8);
    pack[17] = uint8_t(crc);
    packs.insert(packs.end(), pack, pack + 18);
  }
  return packs;
}

}  // namespace kestrune::soft
