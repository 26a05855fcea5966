// The disc's structure: READ TOC/PMA/ATIP, READ TRACK INFORMATION (with its answer built from
// the full TOC when a drive refuses the command), sessions, disc type and CD-TEXT.
#include <algorithm>
#include <cstring>
#include <vector>

#include "devcmd_internal.h"
#include "kestrune/answers.h"
#include "kestrune/bytes.h"
#include "kestrune/devcmd.h"

using namespace kestrune;
using namespace kestrune::detail;

namespace {

constexpr size_t kTocHeaderSize = 4;
constexpr size_t kLargestAnswer = 0xFFFF;
constexpr uint8_t kOldFormatShift = 6;     // byte 9 bits 6-7: the format field of older drives
constexpr uint8_t kLastOldFormat = mmc::kTocFormatFullToc;
constexpr uint8_t kTimeBit = 0x02;         // MSF addresses
constexpr uint8_t kDiscTypeXa = 0x20;
constexpr uint8_t kControlData = 0x04;
constexpr uint8_t kDataModeUnknown = 0x0F;
constexpr uint8_t kAddressLba = 0, kAddressTrack = 1, kAddressSession = 2;
constexpr uint16_t kTrackInfoLength = sizeof(TRACK_INFO) - 2;

unsigned long TwoByteLength(const uint8_t* h) { return get_be16(h) + 2u; }

std::array<uint8_t, 10> TocCdb(uint8_t format, uint8_t track, bool newField, bool oldField, bool time) {
  auto cdb = Cdb<10>(mmc::kReadTocPmaAtip);
  if (time) cdb[1] = kTimeBit;
  if (newField) cdb[2] = format & 0x0F;
  cdb[6] = track;
  if (oldField && format <= kLastOldFormat) cdb[9] = static_cast<uint8_t>(format << kOldFormatShift);
  return cdb;
}

bool IsRefusedOpcode(const SenseData_tag& s) {
  return s.key == mmc::kSenseIllegalRequest && s.asc == mmc::kAscInvalidOpcode;
}

// A start address as PHOUR (low nibble of byte 6), PMIN, PSEC, PFRAME of an entry.
void PutAddress(TocData::_Data& entry, long lba) {
  constexpr long kHour = 405000, kMinute = mmc::kSectorsPerMinute, kSecond = mmc::kSectorsPerSecond;
  long frames = std::max(0L, lba + mmc::kLeadInOffset);
  entry[6] = static_cast<uint8_t>(std::min(frames / kHour, 15L));
  frames -= entry[6] * kHour;
  entry[7] = static_cast<uint8_t>(frames / kMinute);
  entry[8] = static_cast<uint8_t>(frames % kMinute / kSecond);
  entry[9] = static_cast<uint8_t>(frames % kSecond);
}

TocData::_Data Entry(uint8_t adrControl, uint8_t point) {
  TocData::_Data entry;
  entry[0] = adrControl;
  entry[2] = point;
  return entry;
}

// Sessions from the plain TOC (format 0) when a drive has no full TOC for the medium, as DVD
// drives often do: one entry per track, the session of each from its track information.
bool SessionsFromPlainToc(CDevCmdROM& drive, SessionInfo& sessions) {
  constexpr size_t kDescriptor = 8;
  constexpr uint8_t kLeadOutTrack = 0xAA, kAdrQ = 0x10;
  constexpr uint8_t kPointFirst = 0xA0, kPointLast = 0xA1, kPointLeadOut = 0xA2;
  std::vector<uint8_t> answer(kLargestAnswer);
  if (drive.ReadToc(answer.data(), answer.size(), mmc::kTocFormatToc, 0) != 0) return false;
  size_t valid = std::min<size_t>(get_be16(answer.data()) + 2u, answer.size());
  struct Found {
    int number, session;
    uint8_t control;
    long start, end;
  };
  std::vector<Found> tracks;
  long discLeadOut = -1;
  for (size_t at = kTocHeaderSize; at + kDescriptor <= valid; at += kDescriptor) {
    const uint8_t* d = &answer[at];
    long lba = static_cast<int32_t>(get_be32(d + 4));
    if (d[2] == kLeadOutTrack) {
      discLeadOut = lba;
    } else if (d[2] >= 1 && d[2] <= 99) {
      Found t{d[2], 1, static_cast<uint8_t>(d[1] & 0x0F), lba, -1};
      TRACK_INFO info;
      if (drive.ReadTrackInfo(info, kAddressTrack, d[2]) == 0) {
        if (info.SessionNumber() != 0) t.session = info.SessionNumber();
        t.end = t.start + static_cast<long>(info.TrackSize());
      }
      tracks.push_back(t);
    }
  }
  if (tracks.empty() || discLeadOut < 0) return false;
  sessions.init();
  for (size_t i = 0; i < tracks.size();) {
    size_t last = i;
    while (last + 1 < tracks.size() && tracks[last + 1].session == tracks[i].session) ++last;
    TocData session(tracks[i].session);
    TocData::_Data first = Entry(kAdrQ | tracks[i].control, kPointFirst);
    first[7] = static_cast<uint8_t>(tracks[i].number);
    session.add(first);
    TocData::_Data lastEntry = Entry(kAdrQ | tracks[last].control, kPointLast);
    lastEntry[7] = static_cast<uint8_t>(tracks[last].number);
    session.add(lastEntry);
    TocData::_Data leadOut = Entry(kAdrQ | tracks[last].control, kPointLeadOut);
    bool lastSession = last + 1 == tracks.size();
    PutAddress(leadOut, lastSession || tracks[last].end < 0 ? discLeadOut : tracks[last].end);
    session.add(leadOut);
    for (size_t t = i; t <= last; ++t) {
      TocData::_Data entry = Entry(kAdrQ | tracks[t].control, static_cast<uint8_t>(tracks[t].number));
      PutAddress(entry, tracks[t].start);
      session.add(entry);
    }
    sessions.push(session);
    i = last + 1;
  }
  return true;
}

}  // namespace

unsigned long CDevCmdROM::ReadToc(uint8_t* buffer, unsigned long bytes, uint8_t format, uint8_t track) {
  // Both format fields: some drives honour only the older one in byte 9. The full TOC is
  // asked with the TIME bit: its points are times, and drives that follow the bit (QEMU's,
  // for one) answer logical addresses in the time fields without it.
  auto cdb = TocCdb(format, track, true, true, format == mmc::kTocFormatFullToc);
  return ReadAnswer("READ TOC/PMA/ATIP", cdb, 7, buffer, bytes, kTocHeaderSize, TwoByteLength, kShortTimeout);
}

unsigned long CDevCmdROM::ReadTocEx(uint8_t* buffer, unsigned long bytes, uint8_t format, uint8_t track) {
  // The other spellings drives have been seen to want: the old field alone, the new field
  // alone, and MSF addressing.
  const bool variants[][3] = {{false, true, false}, {true, false, false}, {true, true, true}};
  unsigned long rc = 1;
  for (const auto& v : variants) {
    auto cdb = TocCdb(format, track, v[0], v[1], v[2]);
    rc = ReadAnswer("READ TOC/PMA/ATIP", cdb, 7, buffer, bytes, kTocHeaderSize, TwoByteLength, kShortTimeout);
    if (rc == 0) return 0;
    SenseData_tag s = GetSenseData();
    if (s.key == mmc::kSenseNotReady) return rc;  // no disc: no spelling will help
  }
  return rc;
}

unsigned long CDevCmdROM::ReadTrackInfo(TRACK_INFO& info, uint8_t addressType, unsigned long address) {
  auto cdb = Cdb<10>(mmc::kReadTrackInformation);
  cdb[1] = addressType & 0x03;
  set_be32(&cdb[2], static_cast<uint32_t>(address));
  return ReadAnswer("READ TRACK INFORMATION", cdb, 7, info.data, sizeof(info.data), 4, TwoByteLength, kShortTimeout);
}

unsigned long CDevCmdROM::ReadTrackInfoEx(TRACK_INFO& info, uint8_t addressType, unsigned long address) {
  unsigned long rc = ReadTrackInfo(info, addressType, address);
  if (rc == 0 || !IsRefusedOpcode(GetSenseData())) return rc;
  // The drive does not know the command: answer from the full TOC as the drive would.
  std::memset(info.data, 0, sizeof(info.data));
  SessionInfo sessions;
  if (GetSessionInfo(sessions) != 0) return rc;
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& session = sessions[s];
    int first = session.GetFirstTrackNo(), last = session.GetLastTrackNo();
    for (int t = first; t >= 1 && t <= last; ++t) {
      const TocData::_Data* entry = session.GetTrackData(t);
      if (entry == nullptr) continue;
      long start = entry->GetStartPos();
      const TocData::_Data* next = session.GetTrackData(t + 1);
      long end = next && t < last ? next->GetStartPos() : session.GetLeadOutStartPosEx();
      bool match = (addressType == kAddressTrack && static_cast<unsigned long>(t) == address) ||
                   (addressType == kAddressSession && static_cast<unsigned long>(session.GetSessNo()) == address &&
                    t == first) ||
                   (addressType == kAddressLba && static_cast<long>(address) >= start &&
                    static_cast<long>(address) < end);
      if (!match) continue;
      info.SetAnswerLength(kTrackInfoLength);
      info.SetTrackNumber(static_cast<uint8_t>(t));
      info.SetSessionNumber(static_cast<uint8_t>(session.GetSessNo()));
      uint8_t control = (*entry)[0] & 0x0F;
      info.SetControl(control);
      uint8_t mode = kDataModeUnknown;
      if (control & kControlData) {
        // The data header tells the mode; without READ CD the disc type byte has to do.
        uint8_t raw[mmc::kRawSectorSize] = {};
        auto cdb = Cdb<12>(mmc::kReadCd);
        set_be32(&cdb[2], static_cast<uint32_t>(start));
        set_be24(&cdb[6], 1);
        cdb[9] = 0xF8;
        if (Execute("READ CD", cdb, Direction::FromDevice, raw, kReadTimeout) == 0 &&
            (raw[15] == 1 || raw[15] == 2))
          mode = raw[15];
        else
          mode = session.GetDiscType() == kDiscTypeXa ? 2 : 1;
      }
      info.SetDataMode(mode);
      info.SetTrackStart(static_cast<uint32_t>(start));
      info.SetTrackSize(static_cast<uint32_t>(std::max(0L, end - start)));
      return 0;
    }
  }
  return rc;
}

unsigned long CDevCmdROM::GetSessionInfo(SessionInfo& sessions) {
  sessions.init();
  std::vector<uint8_t> answer(kLargestAnswer);
  unsigned long valid = 0;
  unsigned long rc = ReadToc(answer.data(), answer.size(), mmc::kTocFormatFullToc, 0);
  if (rc != 0 && GetSenseData().key != mmc::kSenseNotReady)
    rc = ReadTocEx(answer.data(), answer.size(), mmc::kTocFormatFullToc, 0);
  if (rc == 0) {
    valid = std::min<unsigned long>(get_be16(answer.data()) + 2u, answer.size());
    sessions = SessionsFromFullToc(answer.data(), valid);
    if (sessions.GetSessionNum() > 0) return 0;
    rc = Refuse("READ TOC/PMA/ATIP");
  }
  if (GetSenseData().key == mmc::kSenseNotReady) return rc;
  SenseData_tag fullTocSense = GetSenseData();
  std::string fullTocCommand = GetLastCommandName();
  if (SessionsFromPlainToc(*this, sessions)) return 0;
  sessions.init();
  // Report why the full TOC could not be had.
  KeepOutcome(fullTocCommand, fullTocSense, true);
  return rc;
}

CD_TYPE CDevCmdROM::GetDiscType() {
  SessionInfo sessions;
  if (GetSessionInfo(sessions) != 0) return CD_UNKNOWN;
  auto kinds = [](const TocData& session, bool& audio, bool& data) {
    for (int t = session.GetFirstTrackNo(); t >= 1 && t <= session.GetLastTrackNo(); ++t)
      if (const TocData::_Data* e = session.GetTrackData(t)) (e->is_data_track() ? data : audio) = true;
  };
  bool audio = false, data = false;
  if (sessions.GetSessionNum() > 1) {
    // CD-EXTRA: audio in the first session, data after it.
    bool firstAudio = false, firstData = false, laterAudio = false, laterData = false;
    kinds(sessions[0], firstAudio, firstData);
    for (int s = 1; s < sessions.GetSessionNum(); ++s) kinds(sessions[s], laterAudio, laterData);
    if (firstAudio && !firstData && laterData && !laterAudio) return CD_EXTRA;
    return CD_MULTISESSION;
  }
  kinds(sessions[0], audio, data);
  if (audio && data) return CD_MIXMODE;
  if (audio) return CD_AUDIO;
  if (data) return sessions[0].GetDiscType() == kDiscTypeXa ? CD_ROMXA : CD_DATA;
  return CD_UNKNOWN;
}

unsigned long CDevCmdROM::GetCDText(FS_CDTEXT_INFO& text) {
  std::memset(static_cast<void*>(&text), 0, sizeof(text));
  std::vector<uint8_t> answer(kLargestAnswer);
  unsigned long valid = 0;
  auto cdb = TocCdb(mmc::kTocFormatCdText, 0, true, false, false);
  unsigned long rc = ReadAnswer("READ TOC/PMA/ATIP", cdb, 7, answer.data(), answer.size(), kTocHeaderSize,
                                TwoByteLength, kShortTimeout, &valid);
  if (rc != 0) return rc;
  return CdTextFromAnswer(answer.data(), valid, text) > 0 ? 0 : Refuse("READ TOC/PMA/ATIP");
}

namespace {

constexpr size_t kSubChannelHeaderSize = 4;
constexpr size_t kSubChannelCodeAnswer = 24;  // header, format, control, track, 13 or 12 code bytes, frame
constexpr uint8_t kCodeValid = 0x80;
constexpr size_t kCodeOffset = 9;
constexpr size_t kCatalogLength = 13, kIsrcLength = 12;

unsigned long SubChannelLength(const uint8_t* h) { return get_be16(h + 2) + unsigned(kSubChannelHeaderSize); }

}  // namespace

unsigned long CDevCmdROM::ReadSubChannelCode(uint8_t format, int track, std::string& code) {
  code.clear();
  auto cdb = Cdb<10>(mmc::kReadSubChannel);
  cdb[2] = mmc::kSubQ;
  cdb[3] = format;
  cdb[6] = static_cast<uint8_t>(track);
  uint8_t answer[kSubChannelCodeAnswer] = {};
  unsigned long valid = 0;
  unsigned long rc = ReadAnswer("READ SUB-CHANNEL", cdb, 7, answer, sizeof answer, kSubChannelHeaderSize,
                                SubChannelLength, kShortTimeout, &valid);
  if (rc != 0) return rc;
  const size_t length = format == mmc::kSubChannelCatalog ? kCatalogLength : kIsrcLength;
  if (valid < kCodeOffset + length || !(answer[kCodeOffset - 1] & kCodeValid)) return 0;
  const char* text = reinterpret_cast<const char*>(answer + kCodeOffset);
  if (std::all_of(text, text + length, [](char c) { return c > ' ' && c < 0x7F; })) code.assign(text, length);
  return 0;
}

unsigned long CDevCmdROM::ReadMediaCatalog(std::string& catalog) {
  return ReadSubChannelCode(mmc::kSubChannelCatalog, 0, catalog);
}

unsigned long CDevCmdROM::ReadTrackIsrc(int track, std::string& isrc) {
  return ReadSubChannelCode(mmc::kSubChannelIsrc, track, isrc);
}
