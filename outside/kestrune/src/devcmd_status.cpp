// Identification, status and drive-control commands: INQUIRY, TEST UNIT READY,
// GET CONFIGURATION, READ DISC INFORMATION, MODE SENSE/SELECT(10), PREVENT ALLOW MEDIUM
// REMOVAL, START STOP UNIT, SET CD SPEED.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "devcmd_internal.h"
#include "kestrune/bytes.h"
#include "kestrune/devcmd.h"

using namespace kestrune;
using namespace kestrune::detail;

namespace {

constexpr size_t kConfigHeaderSize = 8;
constexpr size_t kModeHeaderSize = 8;
constexpr uint8_t kRtAll = 0x00;
constexpr uint8_t kRtCurrentOnly = 0x01;
constexpr uint16_t kFeatureProfileList = 0x0000;

unsigned long ConfigLength(const uint8_t* h) { return get_be32(h) + 4; }
unsigned long TwoByteLength(const uint8_t* h) { return get_be16(h) + 2u; }

// The processes' exclusive claims on drives (LockVolumn), by transport name.
std::mutex& ClaimMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string>& Claims() {
  static std::set<std::string> claims;
  return claims;
}

}  // namespace

unsigned long CDevCmdROM::Inquiry(INQUIRYDATA& data) {
  auto cdb = Cdb<6>(mmc::kInquiry);
  std::memset(data.data, 0, sizeof(data.data));
  // The additional length (byte 4) tells the answer's size.
  return ReadAnswer("INQUIRY", cdb, 3, data.data, sizeof(data.data), 5,
                    [](const uint8_t* h) { return h[4] + 5ul; }, kShortTimeout);
}

unsigned long CDevCmdROM::TestUnitReady() {
  auto cdb = Cdb<6>(mmc::kTestUnitReady);
  return Execute("TEST UNIT READY", cdb, Direction::None, {}, kShortTimeout);
}

unsigned long CDevCmdROM::GetConfig(uint8_t* buffer, unsigned long bytes) {
  auto cdb = Cdb<10>(mmc::kGetConfiguration);
  cdb[1] = kRtAll;
  set_be16(&cdb[2], kFeatureProfileList);
  return ReadAnswer("GET CONFIGURATION", cdb, 7, buffer, bytes, kConfigHeaderSize, ConfigLength, kShortTimeout);
}

unsigned short CDevCmdROM::GetMediumType() {
  auto cdb = Cdb<10>(mmc::kGetConfiguration);
  cdb[1] = kRtCurrentOnly;
  set_be16(&cdb[2], kFeatureProfileList);
  uint8_t header[kConfigHeaderSize] = {};
  set_be16(&cdb[7], sizeof(header));
  if (Execute("GET CONFIGURATION", cdb, Direction::FromDevice, header, kShortTimeout) != 0) return mmc::kProfileNone;
  return get_be16(header + 6);
}

int CDevCmdROM::GetDevType() {
  std::vector<uint8_t> config(0xFFFF);
  unsigned long valid = 0;
  auto cdb = Cdb<10>(mmc::kGetConfiguration);
  cdb[1] = kRtAll;
  if (ReadAnswer("GET CONFIGURATION", cdb, 7, config.data(), config.size(), kConfigHeaderSize, ConfigLength,
                 kShortTimeout, &valid) != 0)
    return DEV_CDROM;
  std::set<uint16_t> profiles, features;
  for (size_t at = kConfigHeaderSize; at + 4 <= valid;) {
    uint16_t code = get_be16(&config[at]);
    size_t length = config[at + 3];
    features.insert(code);
    if (code == kFeatureProfileList)
      for (size_t p = at + 4; p + 4 <= std::min(valid, at + 4 + length); p += 4) profiles.insert(get_be16(&config[p]));
    at += 4 + length;
  }
  auto has = [&](uint16_t p) { return profiles.count(p) != 0; };
  bool cdWriter = has(mmc::kProfileCdR) || has(mmc::kProfileCdRw);
  bool dashR = has(mmc::kProfileDvdR) || features.count(mmc::kFeatureDvdMinusRWrite);
  bool dashRw = has(mmc::kProfileDvdRwRestricted) || has(mmc::kProfileDvdRwSequential);
  bool plusR = has(mmc::kProfileDvdPlusR) || features.count(mmc::kFeatureDvdPlusR);
  bool plusRw = has(mmc::kProfileDvdPlusRw) || features.count(mmc::kFeatureDvdPlusRw);
  bool ram = has(mmc::kProfileDvdRam);
  bool dvdRead = has(mmc::kProfileDvdRom);
  if (ram && (dashR || dashRw || plusR || plusRw)) return DEV_DVDRAM_MULTI;
  if ((dashR || dashRw) && (plusR || plusRw)) return DEV_DVDMULTI;
  if (dashRw) return DEV_DVDRW;
  if (dashR) return DEV_DVDR;
  if (plusRw) return DEV_DVDPLUSRW;
  if (plusR) return DEV_DVDPLUSR;
  if (dvdRead && cdWriter) return DEV_COMBO;
  if (dvdRead) return DEV_DVDROM;
  if (cdWriter) return DEV_CDRW;
  return DEV_CDROM;
}

unsigned long CDevCmdROM::ReadDiscInfo(DISC_INFO& info) {
  auto cdb = Cdb<10>(mmc::kReadDiscInformation);
  return ReadAnswer("READ DISC INFORMATION", cdb, 7, info.data, sizeof(info.data), 4, TwoByteLength, kShortTimeout);
}

unsigned long CDevCmdROM::ModeSense(uint8_t page, uint8_t* buffer, unsigned long bytes) {
  auto cdb = Cdb<10>(mmc::kModeSense10);
  cdb[2] = page & 0x3F;  // current values
  return ReadAnswer("MODE SENSE(10)", cdb, 7, buffer, bytes, kModeHeaderSize, TwoByteLength, kShortTimeout);
}

unsigned long CDevCmdROM::ModeSelect(const uint8_t* buffer, unsigned long bytes) {
  if (buffer == nullptr || bytes < kModeHeaderSize || bytes > 0xFFFF) return Refuse("MODE SELECT(10)");
  auto cdb = Cdb<10>(mmc::kModeSelect10);
  cdb[1] = 0x10;  // PF: the pages follow the page format
  set_be16(&cdb[7], static_cast<uint16_t>(bytes));
  std::vector<uint8_t> parameters(buffer, buffer + bytes);
  set_be16(parameters.data(), 0);  // the mode data length is reserved in MODE SELECT
  return Execute("MODE SELECT(10)", cdb, Direction::ToDevice, parameters, kShortTimeout);
}

unsigned long CDevCmdROM::GetParamPage(uint8_t* buffer, unsigned long bytes, SenseData_tag* sense) {
  if (buffer == nullptr || bytes == 0) return Refuse("MODE SENSE(10)");
  uint8_t page = buffer[0] & 0x3F;
  std::vector<uint8_t> answer(0xFFFF);
  unsigned long valid = 0;
  auto cdb = Cdb<10>(mmc::kModeSense10);
  cdb[2] = page;
  unsigned long rc = ReadAnswer("MODE SENSE(10)", cdb, 7, answer.data(), answer.size(), kModeHeaderSize,
                                TwoByteLength, kShortTimeout, &valid);
  std::memset(buffer, 0, bytes);
  if (rc != 0) {
    if (sense) *sense = GetSenseData();
    return rc;
  }
  size_t at = kModeHeaderSize + get_be16(&answer[6]);  // past the block descriptors
  if (at + 2 > valid) {
    rc = Refuse("MODE SENSE(10)");
    if (sense) *sense = GetSenseData();
    return rc;
  }
  size_t pageBytes = std::min<size_t>({answer[at + 1] + 2u, valid - at, bytes});
  std::memcpy(buffer, &answer[at], pageBytes);
  return 0;
}

unsigned long CDevCmdROM::Lock(bool lock) {
  auto cdb = Cdb<6>(mmc::kPreventAllowMediumRemoval);
  cdb[4] = lock ? 0x01 : 0x00;
  return Execute("PREVENT ALLOW MEDIUM REMOVAL", cdb, Direction::None, {}, kShortTimeout);
}

unsigned long CDevCmdROM::LockVolumn(bool lock) {
  // One user of a drive at a time within the process: a burn keeps copies and analysis out.
  std::lock_guard guard(ClaimMutex());
  // A machine drive is known by its device path; a software drive by its disc file, or by
  // the drive object itself when it has none.
  std::string key = transport_->name();
  if (key.empty() || key[0] != '/') {
    if (key.rfind("soft:/", 0) != 0) key += "#" + std::to_string(reinterpret_cast<uintptr_t>(transport_.get()));
  }
  if (lock) {
    if (volumeLocked_) return 0;
    if (!Claims().insert(key).second) {
      KeepOutcome("LOCK VOLUME", SenseData_tag(0, 0, 0, mmc::kSenseNotReady, mmc::kAscNotReady, 0), true);
      return 1;
    }
    volumeLocked_ = true;
  } else if (volumeLocked_) {
    Claims().erase(key);
    volumeLocked_ = false;
  }
  return 0;
}

unsigned long CDevCmdROM::Eject(bool open) {
  auto cdb = Cdb<6>(mmc::kStartStopUnit);
  constexpr uint8_t kStart = 0x01, kLoadEject = 0x02;
  cdb[4] = open ? kLoadEject : (kLoadEject | kStart);
  return Execute("START STOP UNIT", cdb, Direction::None, {}, kReadTimeout);
}

unsigned long CDevCmdROM::SetReadSpeed(int kbPerSecond) {
  auto cdb = Cdb<12>(mmc::kSetCdSpeed);
  constexpr uint16_t kMaximum = 0xFFFF;
  set_be16(&cdb[2], kbPerSecond <= 0 || kbPerSecond >= kMaximum ? kMaximum : static_cast<uint16_t>(kbPerSecond));
  set_be16(&cdb[4], kMaximum);
  return Execute("SET CD SPEED", cdb, Direction::None, {}, kShortTimeout);
}
