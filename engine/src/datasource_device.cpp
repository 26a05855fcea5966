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
  trackStart_ = static_cast<int32_t>(kestrune::get_be32(trackInfo_.data + 8));
  trackLength_ = kestrune::get_be32(trackInfo_.data + 24);
  readAddress_ = trackStart_;
  return true;
}

void DataSource_Device::CloseSession() {}

void DataSource_Device::CloseTrack() {
  trackStart_ = 0;
  trackLength_ = 0;
  readAddress_ = 0;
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

unsigned char DataSource_Device::GetTrackMode() { return trackInfo_.data[5] & 0x0F; }

MODE_FORM DataSource_Device::GetTrackModeForm() {
  uint8_t dataMode = trackInfo_.data[6] & 0x0F;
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

long DataSource_Device::GetSectorData(uint8_t* destination, int length) {
  if (destination == nullptr && length == 0) return 1;
  if (destination == nullptr || length < 0 || drive_ == nullptr) return 1;
  std::memset(destination, 0, static_cast<size_t>(length));
  uint8_t work[kRaw] = {};
  bool audio = GetTrackMode() < kAudioLimit;
  unsigned long rc;
  if (notCd_) rc = drive_->ReadCD_10(work, kUser, 1, readAddress_);
  else if (audio) rc = drive_->ReadCD_AudioTrack(work, kRaw, 1, readAddress_);
  else rc = drive_->ReadCD_All(work, kRaw, 1, readAddress_);
  ++readAddress_;  // a failed sector is passed over, so the next call reads the one after it
  if (rc != 0) return static_cast<long>(rc);

  if (notCd_) {
    if (length == kUser) std::memcpy(destination, work, kUser);
    else if (length == kRaw) std::memcpy(destination + kNotCdUserOffset, work, kUser);
    return 0;
  }
  if (audio) {
    std::memcpy(destination, work, static_cast<size_t>(std::min(length, kRaw)));
    return 0;
  }
  if (length == kRaw) {
    std::memcpy(destination, work, kRaw);
    return 0;
  }
  if (length != kUser) return 0;
  uint8_t dataMode = trackInfo_.data[6] & 0x0F;
  if (dataMode == 1) std::memcpy(destination, work + kMode1UserOffset, kUser);
  else if (dataMode == 2) std::memcpy(destination, work + kMode2UserOffset, kUser);
  else return 1;
  return 0;
}

void DataSource_Device::GetSessionInfo(SessionInfo& out) { out = sessions_; }

void DataSource_Device::SetStartAdd(long) {}

DataSource* DataSource_Device::CloneSource() { return new DataSource_Device(drive_); }

unsigned long DataSource_Device::GetTrackStartAdd() {
  return kestrune::get_be32(trackInfo_.data + 8);
}
