#include "kestrune/tocdata.h"

#include <stdexcept>

namespace {
constexpr uint8_t kPointFirstTrack = 0xA0;
constexpr uint8_t kPointLastTrack = 0xA1;
constexpr uint8_t kPointLeadOut = 0xA2;
constexpr long kFramesPerMinute = 4500;
constexpr long kFramesPerSecond = 75;
constexpr long kLeadInOffset = 150;
constexpr long kNinetyMinutes = 405000;
constexpr long kNegativeOffset = 450150;  // 90:00:00 stands for -45150
constexpr size_t kDescriptorSize = 11;
}  // namespace

const char* CdTypeText(CD_TYPE type) {
  switch (type) {
    case CD_AUDIO: return "AUDIO disc";
    case CD_DATA: return "DATA disc";
    case CD_MIXMODE: return "MIXMODE disc";
    case CD_EXTRA: return "CDEXTRA disc";
    case CD_ROMXA: return "CDROMXA disc";
    case CD_MULTISESSION: return "MULTISESSION disc";
    default: return "UNKNOWN disc";
  }
}

long TimeToAddress(uint8_t minutes, uint8_t seconds, uint8_t frames, uint8_t hour) {
  if (minutes == 0xFF && seconds == 0xFF && frames == 0xFF) return kNoAddress;
  if (minutes == 0 && seconds == 0 && frames == 0 && hour == 0) return 0;
  long within = minutes * kFramesPerMinute + seconds * kFramesPerSecond + frames;
  if (hour != 0) return hour * kNinetyMinutes + within - kLeadInOffset;
  if (minutes < 90) return within - kLeadInOffset;
  return within - kNegativeOffset;
}

void AddressToTime(long address, uint8_t& minutes, uint8_t& seconds, uint8_t& frames) {
  long frameCount;
  if (address >= -kLeadInOffset) {
    frameCount = (address + kLeadInOffset) % kNinetyMinutes;
  } else if (address >= -45150) {
    frameCount = address + kNegativeOffset;
  } else {
    minutes = seconds = frames = 0;
    return;
  }
  minutes = static_cast<uint8_t>(frameCount / kFramesPerMinute);
  seconds = static_cast<uint8_t>(frameCount % kFramesPerMinute / kFramesPerSecond);
  frames = static_cast<uint8_t>(frameCount % kFramesPerSecond);
}

TocData::_Data& TocData::at(int i) {
  if (i < 0 || i >= size()) throw std::out_of_range("invalid vector<T> subscript");
  return entries_[i];
}

const TocData::_Data& TocData::at(int i) const {
  if (i < 0 || i >= size()) throw std::out_of_range("invalid vector<T> subscript");
  return entries_[i];
}

int TocData::GetFirstTrackNo() const {
  for (const auto& e : entries_)
    if (e[2] == kPointFirstTrack) return e[7];
  int first = 0;
  for (const auto& e : entries_)
    if (e[2] >= 1 && e[2] <= 99 && (first == 0 || e[2] < first)) first = e[2];
  return first;
}

int TocData::GetLastTrackNo() const {
  for (const auto& e : entries_)
    if (e[2] == kPointLastTrack) return e[7];
  int last = 0;
  for (const auto& e : entries_)
    if (e[2] >= 1 && e[2] <= 99 && e[2] > last) last = e[2];
  return last;
}

int TocData::GetTrackNum() const {
  int count = 0;
  for (const auto& e : entries_)
    if (e[2] >= 1 && e[2] <= 99) ++count;
  return count;
}

bool TocData::GetTrackData(int track, _Data& out) const {
  if (const _Data* entry = GetTrackData(track)) {
    out = *entry;
    return true;
  }
  return false;
}

const TocData::_Data* TocData::GetTrackData(int track) const {
  if (track < 1 || track > 99) return nullptr;
  for (const auto& e : entries_)
    if (e[2] == track) return &e;
  return nullptr;
}

long TocData::GetLeadOutStartPosEx() const {
  for (const auto& e : entries_)
    if (e[2] == kPointLeadOut) return e.GetStartPos();
  return 0;
}

uint8_t TocData::GetDiscType() const {
  for (const auto& e : entries_)
    if (e[2] == kPointFirstTrack) return e[8];
  return 0;
}

SessionInfo::SessionInfo(const uint8_t* fullToc, long length) {
  if (fullToc == nullptr || length <= 0) return;
  // Each descriptor is 11 bytes: the session number, then the 10 bytes of an entry. Entries
  // are grouped into sessions by that number, in the order the sessions first appear.
  for (long offset = 0; offset + static_cast<long>(kDescriptorSize) <= length; offset += kDescriptorSize) {
    const uint8_t* d = fullToc + offset;
    int sessionNo = d[0];
    if (sessionNo == 0) continue;
    TocData::_Data entry;
    for (int i = 0; i < 10; ++i) entry[i] = d[1 + i];
    TocData* session = nullptr;
    for (auto& s : sessions_)
      if (s.GetSessNo() == sessionNo) session = &s;
    if (session == nullptr) {
      sessions_.emplace_back(sessionNo);
      session = &sessions_.back();
    }
    session->add(entry);
  }
}

TocData& SessionInfo::operator[](int i) {
  if (i < 0 || i >= GetSessionNum()) throw std::out_of_range("invalid deque<T> subscript");
  return sessions_[i];
}

const TocData& SessionInfo::operator[](int i) const {
  if (i < 0 || i >= GetSessionNum()) throw std::out_of_range("invalid deque<T> subscript");
  return sessions_[i];
}
