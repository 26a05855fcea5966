#include <algorithm>
#include <cstring>

#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "pellucor/datasource.h"

namespace {

namespace mmc = kestrune::mmc;

constexpr int kUser = mmc::kUserDataSize;
constexpr int kRaw = mmc::kRawSectorSize;
constexpr uint8_t kAudioLimit = 4;            // CONTROL below 4: an audio track
constexpr int kMode1UserOffset = 16;          // after sync and header
constexpr int kMode2UserOffset = 24;          // after sync, header and the two subheaders
constexpr int kNotCdUserOffset = 16;
constexpr int kHeaderModeByte = 15;
constexpr int kSubmodeByte = 18;
constexpr uint8_t kSubmodeForm2 = 0x20;
constexpr uint8_t kAddressTrackNumber = 1;

bool IsCdMedium(unsigned short profile) {
  return profile == mmc::kProfileNone || mmc::IsCdProfile(profile);
}

}  // namespace

DataSource_Device::DataSource_Device(CDevCmdROM* drive) : drive_(drive), trackInfo_(), notCd_(false) {
  if (drive_ == nullptr) return;
  if (drive_->GetSessionInfo(sessions_) != 0) sessions_.init();
}

DataSource_Device::~DataSource_Device() = default;

bool DataSource_Device::OpenSession(int session) {
  if (session < 1 || session > sessions_.GetSessionNum()) return false;
  openSession_ = session;
  return true;
}

bool DataSource_Device::OpenTrack(int track) {
  if (drive_ == nullptr) return false;
  aheadCount_ = 0;
  singleUntil_ = 0;
  notCd_ = !IsCdMedium(drive_->GetMediumType());
  trackStart_ = 0;
  trackLength_ = 0;
  readAddress_ = 0;
  openTrack_ = track;
  if (openSession_ < 1 || openSession_ > sessions_.GetSessionNum()) return false;
  const TocData& session = sessions_[openSession_ - 1];
  TocData::_Data entry;
  if (session.GetLastTrackNo() < track || !session.GetTrackData(track, entry)) return false;
  if (drive_->ReadTrackInfoEx(trackInfo_, kAddressTrackNumber, static_cast<unsigned long>(track)) != 0) return false;
  trackStart_ = static_cast<int32_t>(trackInfo_.TrackStart());
  trackLength_ = trackInfo_.TrackSize();
  readAddress_ = trackStart_;
  aheadCount_ = 0;
  singleUntil_ = 0;
  return true;
}

void DataSource_Device::CloseSession() {}

void DataSource_Device::CloseTrack() {
  trackStart_ = 0;
  trackLength_ = 0;
  readAddress_ = 0;
  aheadCount_ = 0;
  singleUntil_ = 0;
}

int DataSource_Device::GetFirstTrackNo(int session) {
  if (session < 1 || session > sessions_.GetSessionNum()) return 0;
  return sessions_[session - 1].GetFirstTrackNo();
}

int DataSource_Device::GetLastTrackNo(int session) {
  if (session < 1 || session > sessions_.GetSessionNum()) return 0;
  return sessions_[session - 1].GetLastTrackNo();
}

CD_TYPE DataSource_Device::GetDiscType() { return drive_ ? drive_->GetDiscType() : CD_UNKNOWN; }

int DataSource_Device::GetSessionNum() { return sessions_.GetSessionNum(); }

int DataSource_Device::GetTrackNum() {
  if (openSession_ < 1 || openSession_ > sessions_.GetSessionNum()) return 0;
  return sessions_[openSession_ - 1].GetTrackNum();
}

unsigned char DataSource_Device::GetTrackMode() { return trackInfo_.Control(); }

MODE_FORM DataSource_Device::GetTrackModeForm() {
  uint8_t dataMode = trackInfo_.DataMode();
  if (dataMode == 1) return MODE1;
  if (dataMode != 2) return MODE_UNKNOWN;
  if (GetTrackMode() < kAudioLimit) return MODE1;
  if (drive_ == nullptr) return MODE_UNKNOWN;
  uint8_t raw[kRaw] = {};
  if (drive_->ReadCD_All(raw, kRaw, 1, trackStart_ + 1) != 0) return MODE_UNKNOWN;
  if (raw[kHeaderModeByte] != 2) return MODE1;
  return (raw[kSubmodeByte] & kSubmodeForm2) ? MODE2_FORM2 : MODE2_FORM1;
}

long DataSource_Device::GetTrackLength() { return trackLength_; }

unsigned long DataSource_Device::ReadOne(uint8_t* work, int32_t address, bool audio) {
  if (notCd_) return drive_->ReadCD_10(work, kUser, 1, address);
  if (audio) return drive_->ReadCD_AudioTrack(work, kRaw, 1, address);
  return drive_->ReadCD_All(work, kRaw, 1, address);
}

long DataSource_Device::GetSectorData(uint8_t* destination, int length) {
  if (destination == nullptr && length == 0) return 1;
  if (destination == nullptr || length < 0) return 1;
  if (drive_ == nullptr) {
    std::memset(destination, 0, static_cast<size_t>(length));
    return 1;
  }
  const size_t size = static_cast<size_t>(length);
  // The destination holds the bytes copied below and zeros everywhere else.
  auto deliver = [&](size_t at, const uint8_t* from, size_t bytes) {
    std::memset(destination, 0, std::min(at, size));
    if (bytes > 0 && at + bytes <= size) {
      std::memcpy(destination + at, from, bytes);
      std::memset(destination + at + bytes, 0, size - at - bytes);
    }
  };
  uint8_t work[kRaw];
  const uint8_t* sector = work;
  bool audio = GetTrackMode() < kAudioLimit;
  const int sectorSize = notCd_ ? kUser : kRaw;
  const int32_t address = readAddress_;
  ++readAddress_;  // a failed sector is passed over, so the next call reads the one after it
  unsigned long rc = 0;
  if (address >= aheadFirst_ && address < aheadFirst_ + aheadCount_) {
    sector = ahead_.data() + static_cast<size_t>(address - aheadFirst_) * sectorSize;
  } else {
    // Read the rest of the track ahead in one command, unless a run here failed already.
    const int64_t trackEnd = int64_t(trackStart_) + trackLength_;
    const int32_t run = static_cast<int32_t>(std::clamp<int64_t>(trackEnd - address, 0, kReadAhead));
    aheadCount_ = 0;
    if (run > 1 && address >= singleUntil_) {
      ahead_.resize(static_cast<size_t>(run) * sectorSize);
      if (notCd_) rc = drive_->ReadCD_10(ahead_.data(), ahead_.size(), run, address);
      else if (audio) rc = drive_->ReadCD_AudioTrack(ahead_.data(), ahead_.size(), run, address);
      else rc = drive_->ReadCD_All(ahead_.data(), ahead_.size(), run, address);
      if (rc == 0) {
        aheadFirst_ = address;
        aheadCount_ = run;
        sector = ahead_.data();
      } else {
        singleUntil_ = address + run;
      }
    }
    if (aheadCount_ == 0) {
      std::memset(work, 0, sizeof work);
      rc = ReadOne(work, address, audio);
    }
  }
  if (rc != 0) {
    deliver(size, nullptr, 0);
    return static_cast<long>(rc);
  }

  if (notCd_) {
    if (length == kUser) deliver(0, sector, kUser);
    else if (length == kRaw) deliver(kNotCdUserOffset, sector, kUser);
    else deliver(size, nullptr, 0);
    return 0;
  }
  if (audio) {
    deliver(0, sector, static_cast<size_t>(std::min(length, kRaw)));
    return 0;
  }
  if (length == kRaw) {
    deliver(0, sector, kRaw);
    return 0;
  }
  const uint8_t dataMode = trackInfo_.DataMode();
  if (length == kUser && dataMode == 1) {
    deliver(0, sector + kMode1UserOffset, kUser);
  } else if (length == kUser && dataMode == 2) {
    deliver(0, sector + kMode2UserOffset, kUser);
  } else {
    deliver(size, nullptr, 0);
    if (length == kUser) return 1;
  }
  return 0;
}

void DataSource_Device::GetSessionInfo(SessionInfo& out) { out = sessions_; }

void DataSource_Device::SetStartAdd(long) {}

DataSource* DataSource_Device::CloneSource() { return new DataSource_Device(drive_); }

unsigned long DataSource_Device::GetTrackStartAdd() {
  return trackInfo_.TrackStart();
}
