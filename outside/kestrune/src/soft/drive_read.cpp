// Reading commands: disc and track information, the TOC in its formats, capacity, READ(10)
// and READ CD.
#include <algorithm>

#include "drive_internal.h"
#include "kestrune/sector.h"

namespace kestrune::soft {

namespace {

constexpr uint8_t kAdrQ = 0x10;       // ADR 1 in the high nibble
constexpr uint8_t kAdrMode5 = 0x50;   // ADR 5: B0 pointer of an appendable disc
constexpr uint8_t kPointFirstTrack = 0xA0, kPointLastTrack = 0xA1, kPointLeadOut = 0xA2, kPointNextArea = 0xB0;
constexpr uint8_t kLeadOutTrack = 0xAA;

// The sessions the disc's TOC shows: closed ones.
int ClosedSessions(const Disc& d) {
  int n = 0;
  for (const auto& s : d.sessions)
    if (s.closed) n = s.number;
  return n;
}

void PutMsf(uint8_t* at, int32_t lba) {
  sector::AddressToMsf(lba, at[0], at[1], at[2]);
}

uint8_t DataMode(const Track& t) { return IsMode2(t.mode) ? 2 : 1; }

// TRACK INFORMATION of a recorded (or open) track.
std::vector<uint8_t> TrackInformation(const Disc& d, const Track& t) {
  std::vector<uint8_t> a(48, 0);
  set_be16(&a[0], uint16_t(a.size() - 2));
  a[2] = uint8_t(t.number);
  a[3] = uint8_t(t.session);
  a[5] = t.Control();
  const bool open = t.open || (t.reserved && t.written < t.reservedSize);
  a[6] = uint8_t((open && t.written == 0 ? 0x40 : 0) | DataMode(t));  // blank, data mode
  if (t.reserved) a[6] |= 0x80;
  int32_t nwa = -1;
  if (open) nwa = t.start + t.written;
  if (IsRandomWritable(d.kind) && d.formatted) nwa = -1;
  a[7] = nwa >= 0 ? 0x01 : 0x00;
  set_be32(&a[8], uint32_t(t.start));
  set_be32(&a[12], uint32_t(nwa >= 0 ? nwa : 0));
  const int32_t end = t.reserved ? t.start + t.reservedSize : d.TrackEnd(t);
  set_be32(&a[16], uint32_t(open ? end - nwa : 0));
  set_be32(&a[24], uint32_t(t.open ? d.capacity - t.start : end - t.start));
  const int32_t lastRecorded = t.start + (t.open || t.reserved ? t.written : end - t.start) - 1;
  if (lastRecorded >= t.start) {
    a[7] |= 0x02;
    set_be32(&a[28], uint32_t(lastRecorded));
  }
  return a;
}

// The track that would come next on an appendable or blank disc (the "invisible" track).
std::vector<uint8_t> InvisibleTrackInformation(const Disc& d) {
  std::vector<uint8_t> a(48, 0);
  set_be16(&a[0], uint16_t(a.size() - 2));
  const int number = int(d.tracks.size()) + 1;
  const bool newSession = d.tracks.empty() || d.sessions.back().closed;
  const int session = newSession ? int(d.sessions.size()) + (d.tracks.empty() ? 0 : 1) : d.sessions.back().number;
  a[2] = uint8_t(number);
  a[3] = uint8_t(std::max(1, session));
  a[5] = d.IsCd() ? 0x04 : 0x07;   // data, incremental on DVD
  a[6] = 0x40 | 0x0F;              // blank, data mode not yet known
  const int32_t nwa = d.NextWritableAddress();
  a[7] = 0x01;
  set_be32(&a[8], uint32_t(nwa));
  set_be32(&a[12], uint32_t(nwa));
  set_be32(&a[16], uint32_t(d.FreeBlocks()));
  set_be32(&a[24], uint32_t(d.FreeBlocks()));
  return a;
}

bool Appendable(const Disc& d) { return d.status != DiscStatus::Complete && d.NextWritableAddress() >= 0; }

CommandResult TocFormat0(Context& c, const Disc& d, bool msf, uint8_t firstWanted) {
  const int sessions = ClosedSessions(d);
  int last = 0;
  for (const auto& t : d.tracks)
    if (t.session <= sessions) last = t.number;
  if (last == 0) return InvalidField();
  if (firstWanted > last && firstWanted != kLeadOutTrack) return InvalidField();
  std::vector<uint8_t> a(4, 0);
  a[2] = uint8_t(d.tracks.front().number);
  a[3] = uint8_t(last);
  for (const auto& t : d.tracks) {
    if (t.number > last || t.number < firstWanted) continue;
    uint8_t e[8] = {0, uint8_t(kAdrQ | t.Control()), uint8_t(t.number), 0};
    PutAddress(e + 4, t.start, msf);
    a.insert(a.end(), e, e + 8);
  }
  uint8_t e[8] = {0, uint8_t(kAdrQ | d.FindTrack(last)->Control()), kLeadOutTrack, 0};
  PutAddress(e + 4, d.sessions[size_t(sessions - 1)].leadOut, msf);
  a.insert(a.end(), e, e + 8);
  set_be16(&a[0], uint16_t(a.size() - 2));
  return Reply(c, a, get_be16(&c.cdb[7]));
}

CommandResult TocFormat1(Context& c, const Disc& d, bool msf) {
  const int sessions = ClosedSessions(d);
  if (sessions == 0) return InvalidField();
  const Track* first = d.FindTrack(d.FirstTrackOfSession(sessions));
  std::vector<uint8_t> a(12, 0);
  set_be16(&a[0], 10);
  a[2] = 1;
  a[3] = uint8_t(sessions);
  a[5] = uint8_t(kAdrQ | first->Control());
  a[6] = uint8_t(first->number);
  PutAddress(&a[8], first->start, msf);
  return Reply(c, a, get_be16(&c.cdb[7]));
}

void FullTocEntry(std::vector<uint8_t>& a, int session, uint8_t adrControl, uint8_t point, const uint8_t p[3],
                  const uint8_t time[3] = nullptr, uint8_t zero = 0) {
  const uint8_t e[11] = {uint8_t(session), adrControl, 0, point,
                         uint8_t(time ? time[0] : 0), uint8_t(time ? time[1] : 0), uint8_t(time ? time[2] : 0),
                         zero, p[0], p[1], p[2]};
  a.insert(a.end(), e, e + 11);
}

CommandResult TocFormat2(Context& c, const Disc& d, uint8_t firstSession) {
  const int sessions = ClosedSessions(d);
  if (sessions == 0) return InvalidField();
  std::vector<uint8_t> a(4, 0);
  a[2] = 1;
  a[3] = uint8_t(sessions);
  for (int s = std::max<int>(1, firstSession); s <= sessions; ++s) {
    const Session& session = d.sessions[size_t(s - 1)];
    const Track* first = d.FindTrack(d.FirstTrackOfSession(s));
    const Track* last = d.FindTrack(d.LastTrackOfSession(s));
    if (!first || !last) continue;
    const uint8_t a0[3] = {uint8_t(first->number), session.discType, 0};
    FullTocEntry(a, s, kAdrQ | first->Control(), kPointFirstTrack, a0);
    const uint8_t a1[3] = {uint8_t(last->number), 0, 0};
    FullTocEntry(a, s, kAdrQ | last->Control(), kPointLastTrack, a1);
    uint8_t a2[3];
    PutMsf(a2, session.leadOut);
    FullTocEntry(a, s, kAdrQ | last->Control(), kPointLeadOut, a2);
    for (int n = first->number; n <= last->number; ++n) {
      const Track& t = *d.FindTrack(n);
      uint8_t p[3];
      PutMsf(p, t.start);
      FullTocEntry(a, s, kAdrQ | t.Control(), uint8_t(t.number), p);
    }
    if (s == sessions && Appendable(d)) {
      // B0: where the next session's program area may start, and the last possible lead-out.
      uint8_t next[3], outer[3];
      PutMsf(next, d.NextWritableAddress() - mmc::kLeadInOffset);
      PutMsf(outer, d.capacity);
      FullTocEntry(a, s, kAdrMode5 | last->Control(), kPointNextArea, outer, next, 1);
    }
  }
  set_be16(&a[0], uint16_t(a.size() - 2));
  return Reply(c, a, get_be16(&c.cdb[7]));
}

CommandResult TocFormat5(Context& c, const Disc& d) {
  std::vector<uint8_t> a(4 + d.cdTextPacks.size(), 0);
  std::copy(d.cdTextPacks.begin(), d.cdTextPacks.end(), a.begin() + 4);
  set_be16(&a[0], uint16_t(a.size() - 2));
  return Reply(c, a, get_be16(&c.cdb[7]));
}

// Fields of one raw sector that READ CD returns, appended to out.
struct Fields {
  bool sync, header, subheader, user, edcEcc;
  int c2;        // bytes of C2 information
  int subchannel;
};

size_t AppendFields(const uint8_t* raw, bool audio, const Fields& f, uint8_t* out) {
  size_t n = 0;
  auto copy = [&](int from, int size) {
    std::memcpy(out + n, raw + from, size_t(size));
    n += size_t(size);
  };
  if (audio) {
    if (f.user) copy(0, mmc::kRawSectorSize);
  } else {
    const sector::Kind kind = sector::Identify(raw);
    const bool mode2 = kind == sector::Kind::Mode2Form1 || kind == sector::Kind::Mode2Form2 ||
                       kind == sector::Kind::Mode2Formless;
    if (f.sync) copy(0, sector::kSyncSize);
    if (f.header) copy(sector::kHeaderOffset, 4);
    if (kind == sector::Kind::Mode2Formless) {
      if (f.user) copy(sector::kSubheaderOffset, mmc::kMode2FormlessSize);
    } else if (mode2) {
      if (f.subheader) copy(sector::kSubheaderOffset, 8);
      if (kind == sector::Kind::Mode2Form1) {
        if (f.user) copy(sector::kMode2DataOffset, mmc::kUserDataSize);
        if (f.edcEcc) copy(sector::kForm1EdcOffset, mmc::kRawSectorSize - sector::kForm1EdcOffset);
      } else if (f.user) {
        copy(sector::kMode2DataOffset, mmc::kRawSectorSize - sector::kMode2DataOffset);  // data + EDC
      }
    } else {
      if (f.user) copy(sector::kMode1DataOffset, mmc::kUserDataSize);
      if (f.edcEcc) copy(sector::kMode1EdcOffset, mmc::kRawSectorSize - sector::kMode1EdcOffset);
    }
  }
  std::memset(out + n, 0, size_t(f.c2 + f.subchannel));
  return n + size_t(f.c2 + f.subchannel);
}

bool TypeMatches(uint8_t expected, const Track& t, const uint8_t* raw) {
  if (expected == mmc::kReadCdAnyType) return true;
  if (expected == mmc::kReadCdCdda) return t.mode == TrackMode::Audio;
  if (t.mode == TrackMode::Audio) return false;
  const sector::Kind kind = sector::Identify(raw);
  switch (expected) {
    case mmc::kReadCdMode1: return kind == sector::Kind::Mode1;
    case mmc::kReadCdMode2Formless: return IsMode2(t.mode);
    case mmc::kReadCdMode2Form1: return kind == sector::Kind::Mode2Form1;
    case mmc::kReadCdMode2Form2: return kind == sector::Kind::Mode2Form2;
    default: return false;
  }
}

CommandResult ReadFailure(ReadResult r) {
  switch (r) {
    case ReadResult::OutOfRange: return Sense(mmc::kSenseIllegalRequest, mmc::kAscLbaOutOfRange);
    case ReadResult::IllegalMode: return Sense(mmc::kSenseIllegalRequest, mmc::kAscIllegalModeForTrack);
    default: return Sense(mmc::kSenseMediumError, mmc::kAscUnrecoveredReadError);
  }
}

}  // namespace

CommandResult HandleReadDiscInformation(Context& c) {
  const Disc& d = *c.disc;
  std::vector<uint8_t> a(34, 0);
  set_be16(&a[0], 32);
  const bool blank = d.tracks.empty();
  const bool lastOpen = !blank && !d.sessions.back().closed;
  uint8_t lastSessionState = 0;  // empty
  if (d.status == DiscStatus::Complete) lastSessionState = 3;
  else if (lastOpen) lastSessionState = 1;
  a[2] = uint8_t((IsRewritable(d.kind) ? 0x10 : 0) | lastSessionState << 2 | uint8_t(d.status));
  a[3] = uint8_t(d.tracks.empty() ? 1 : d.tracks.front().number);  // first track on the disc
  int sessions = int(d.sessions.size());
  int firstInLast = d.FirstTrackOfSession(sessions), lastInLast = d.LastTrackOfSession(sessions);
  if (blank) {
    sessions = 1;
    firstInLast = lastInLast = 1;
  } else if (d.status != DiscStatus::Complete && !lastOpen) {
    // The empty session that comes next counts, with its invisible track.
    ++sessions;
    firstInLast = lastInLast = int(d.tracks.size()) + 1;
  } else if (lastOpen && d.tracks.back().open == false && Appendable(d)) {
    lastInLast = int(d.tracks.size()) + 1;
  }
  a[4] = uint8_t(sessions);
  a[5] = uint8_t(firstInLast);
  a[6] = uint8_t(lastInLast);
  a[7] = 0x20;  // unrestricted use
  if (d.kind == MediumKind::DvdPlusRw) a[7] |= d.formatted ? 0x03 : 0x00;
  a[8] = d.sessions.empty() ? 0 : d.sessions.front().discType;
  a[9] = uint8_t(sessions >> 8);
  a[10] = uint8_t(firstInLast >> 8);
  a[11] = uint8_t(lastInLast >> 8);
  if (Appendable(d)) {
    const int32_t nwa = d.NextWritableAddress();
    const int32_t leadIn = d.IsCd() && !blank ? nwa - mmc::kLeadInOffset - mmc::kLeadInLength : nwa;
    PutAddress(&a[16], leadIn, d.IsCd());
    PutAddress(&a[20], d.capacity, d.IsCd());
  } else {
    std::fill(a.begin() + 16, a.begin() + 24, 0xFF);
  }
  return Reply(c, a, get_be16(&c.cdb[7]));
}

CommandResult HandleReadToc(Context& c) {
  const Disc& d = *c.disc;
  const bool msf = c.cdb[1] & 0x02;
  uint8_t format = c.cdb[2] & 0x0F;
  if (format == 0) format = c.cdb[9] >> 6;  // the older place of the format field
  if (!d.IsCd() && format != mmc::kTocFormatToc && format != mmc::kTocFormatSessionInfo) return InvalidField();
  switch (format) {
    case mmc::kTocFormatToc: return TocFormat0(c, d, msf, c.cdb[6]);
    case mmc::kTocFormatSessionInfo: return TocFormat1(c, d, msf);
    case mmc::kTocFormatFullToc: return TocFormat2(c, d, c.cdb[6]);
    case mmc::kTocFormatCdText: return TocFormat5(c, d);
    default: return InvalidField();
  }
}

CommandResult HandleReadTrackInformation(Context& c) {
  const Disc& d = *c.disc;
  const uint8_t type = c.cdb[1] & 0x03;
  const uint32_t address = get_be32(&c.cdb[2]);
  const size_t allocation = get_be16(&c.cdb[7]);
  constexpr uint8_t kByLba = 0, kByTrack = 1, kBySession = 2;
  constexpr uint32_t kInvisibleTrack = 0xFF;
  const bool appendable = Appendable(d);
  const Track* track = nullptr;
  if (type == kByLba) {
    track = d.TrackAt(int32_t(address));
    if (!track && appendable && int32_t(address) >= d.NextWritableAddress())
      return Reply(c, InvisibleTrackInformation(d), allocation);
  } else if (type == kByTrack) {
    if (address == 0) return InvalidField();
    const uint32_t nextNumber = d.tracks.empty() ? 1 : uint32_t(d.tracks.back().number) + 1;
    if (address == kInvisibleTrack || address == nextNumber) {
      if (!appendable || (!d.tracks.empty() && d.tracks.back().open)) {
        if (address == kInvisibleTrack && !d.tracks.empty()) track = &d.tracks.back();
      } else {
        return Reply(c, InvisibleTrackInformation(d), allocation);
      }
    } else {
      track = d.FindTrack(int(address));
    }
  } else if (type == kBySession) {
    if (address == d.sessions.size() + 1 && appendable && (d.tracks.empty() || d.sessions.back().closed))
      return Reply(c, InvisibleTrackInformation(d), allocation);
    if (address >= 1 && address <= d.sessions.size()) track = d.FindTrack(d.FirstTrackOfSession(int(address)));
  } else {
    return InvalidField();
  }
  if (!track) return InvalidField();
  return Reply(c, TrackInformation(d, *track), allocation);
}

CommandResult HandleReadCapacity(Context& c) {
  const Disc& d = *c.disc;
  int32_t end = d.RecordedEnd();
  if (IsRandomWritable(d.kind) && d.formatted) end = d.capacity;
  std::vector<uint8_t> a(8, 0);
  set_be32(&a[0], uint32_t(std::max(end, 1) - 1));
  set_be32(&a[4], mmc::kUserDataSize);
  return Reply(c, a, a.size());
}

CommandResult HandleRead10(Context& c) {
  const int32_t lba = int32_t(get_be32(&c.cdb[2]));
  const uint32_t count = get_be16(&c.cdb[7]);
  if (count == 0) return Good();
  if (size_t(count) * mmc::kUserDataSize > c.buffer.size()) return InvalidField();
  const ReadResult r = ReadUserData(*c.disc, lba, count, c.buffer.data());
  if (r != ReadResult::Ok) return ReadFailure(r);
  CommandResult result;
  result.residual = uint32_t(c.buffer.size() - size_t(count) * mmc::kUserDataSize);
  return result;
}

CommandResult HandleReadCd(Context& c) {
  Disc& d = *c.disc;
  if (!d.IsCd()) return Sense(mmc::kSenseIllegalRequest, mmc::kAscIncompatibleMedium);
  const uint8_t expected = (c.cdb[1] >> 2) & 0x07;
  const int32_t lba = int32_t(get_be32(&c.cdb[2]));
  const uint32_t count = get_be24(&c.cdb[6]);
  const uint8_t flags = c.cdb[9];
  Fields f{};
  f.sync = flags & mmc::kReadCdSync;
  f.header = flags & 0x20;
  f.subheader = flags & 0x40;
  f.user = flags & mmc::kReadCdUserData;
  f.edcEcc = flags & mmc::kReadCdEdcEcc;
  const uint8_t c2 = (flags >> 1) & 0x03;
  f.c2 = c2 == 1 ? 294 : c2 == 2 ? 296 : 0;
  const uint8_t sub = c.cdb[10] & 0x07;
  f.subchannel = sub == 1 ? 96 : sub == 2 ? 16 : sub == 4 ? 96 : 0;
  if (expected > mmc::kReadCdMode2Form2) return InvalidField();
  if (lba < -mmc::kLeadInOffset) return Sense(mmc::kSenseIllegalRequest, mmc::kAscLbaOutOfRange);
  // Whole raw sectors go straight into the host's buffer; other field choices are cut from them.
  const bool whole = flags == mmc::kReadCdAllFields && f.c2 == 0 && f.subchannel == 0;
  if (whole && size_t(count) * mmc::kRawSectorSize > c.buffer.size()) return InvalidField();
  std::vector<uint8_t> scratch(whole ? 0 : mmc::kRawSectorSize);
  size_t at = 0;
  for (uint32_t i = 0; i < count;) {
    const Track* track = d.TrackAt(lba + int32_t(i));
    if (!track) return Sense(mmc::kSenseIllegalRequest, mmc::kAscLbaOutOfRange);
    if (whole) {
      // The rest of this track in one go.
      const int32_t left = d.TrackEnd(*track) - (lba + int32_t(i));
      const uint32_t n = uint32_t(std::max<int32_t>(1, std::min<int64_t>(left, count - i)));
      uint8_t* out = c.buffer.data() + size_t(i) * mmc::kRawSectorSize;
      const ReadResult r = ReadRawSectors(d, lba + int32_t(i), n, out);
      if (r != ReadResult::Ok) return ReadFailure(r);
      for (uint32_t k = 0; k < n && expected != mmc::kReadCdAnyType; ++k) {
        const Track* own = d.TrackAt(lba + int32_t(i + k));
        if (!own || !TypeMatches(expected, *own, out + size_t(k) * mmc::kRawSectorSize))
          return Sense(mmc::kSenseIllegalRequest, mmc::kAscIllegalModeForTrack);
      }
      i += n;
      at += size_t(n) * mmc::kRawSectorSize;
      continue;
    }
    const ReadResult r = ReadRawSector(d, lba + int32_t(i), scratch.data());
    if (r != ReadResult::Ok) return ReadFailure(r);
    if (!TypeMatches(expected, *track, scratch.data()))
      return Sense(mmc::kSenseIllegalRequest, mmc::kAscIllegalModeForTrack);
    uint8_t fields[mmc::kRawSectorSize + 512];
    const size_t n = AppendFields(scratch.data(), track->mode == TrackMode::Audio, f, fields);
    if (at + n > c.buffer.size()) return InvalidField();
    std::memcpy(c.buffer.data() + at, fields, n);
    at += n;
    ++i;
  }
  CommandResult result;
  result.residual = uint32_t(c.buffer.size() - at);
  return result;
}

}  // namespace kestrune::soft
