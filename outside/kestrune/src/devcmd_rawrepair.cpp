// Raw data sectors for drives that refuse READ CD or hand back raw sectors without a proper
// header and error-correction bytes: the sectors are built again from their user data, as
// the disc holds them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "devcmd_internal.h"
#include "kestrune/bytes.h"
#include "kestrune/devcmd.h"
#include "kestrune/sector.h"

using namespace kestrune;
using namespace kestrune::detail;

namespace {

constexpr uint8_t kSync[sector::kSyncSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr uint8_t kModeOffset = 15;

bool IsRefusal(const SenseData_tag& s) {
  return s.key == mmc::kSenseIllegalRequest &&
         (s.asc == mmc::kAscInvalidOpcode || s.asc == mmc::kAscInvalidFieldInCdb || s.asc == mmc::kAscIllegalModeForTrack);
}

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// A data sector whose header does not name its own address, or whose EDC and parity are
// missing, is not what the disc holds.
bool NeedsRebuild(const uint8_t* raw, long lba) {
  if (std::memcmp(raw, kSync, sizeof(kSync)) != 0) return false;  // audio: left as read
  uint8_t mode = raw[kModeOffset];
  if (mode != 1 && mode != 2) return false;
  if (sector::HeaderAddress(raw) != lba) return true;
  if (mode == 1) return AllZero(raw + sector::kMode1EdcOffset, 4) && AllZero(raw + sector::kPParityOffset, 8);
  bool form2 = (raw[sector::kSubheaderOffset + 2] & sector::kSubmodeForm2) != 0;
  if (form2) return false;  // form 2 may carry no EDC
  return AllZero(raw + sector::kForm1EdcOffset, 4) && AllZero(raw + sector::kPParityOffset, 8);
}

void Rebuild(uint8_t* raw, long lba) {
  uint8_t copy[mmc::kRawSectorSize];
  std::memcpy(copy, raw, sizeof(copy));
  int32_t address = static_cast<int32_t>(lba);
  if (copy[kModeOffset] == 1) {
    sector::EncodeMode1(address, copy + sector::kMode1DataOffset, raw);
  } else {
    sector::EncodeMode2(address, copy + sector::kSubheaderOffset, raw);
  }
}

}  // namespace

unsigned long CDevCmdROM::RepairRawSectors(unsigned long rc, std::span<uint8_t> raw, long lba) {
  size_t count = raw.size() / mmc::kRawSectorSize;
  if (rc == 0) {
    for (size_t i = 0; i < count; ++i) {
      uint8_t* sectorBytes = raw.data() + i * mmc::kRawSectorSize;
      if (NeedsRebuild(sectorBytes, lba + static_cast<long>(i))) Rebuild(sectorBytes, lba + static_cast<long>(i));
    }
    return 0;
  }
  SenseData_tag refusal = GetSenseData();
  if (!IsRefusal(refusal)) return rc;
  // Build the sectors from READ(10) user data, in the mode the track is written in.
  TRACK_INFO info;
  if (ReadTrackInfoEx(info, 0, static_cast<unsigned long>(lba)) != 0) return rc;
  uint8_t control = info.Control(), dataMode = info.DataMode();
  constexpr uint8_t kControlData = 0x04;
  if (!(control & kControlData) || (dataMode != 1 && dataMode != 2)) return rc;
  std::vector<uint8_t> user(count * mmc::kUserDataSize);
  if (unsigned long readRc = ReadCD_10(user.data(), static_cast<unsigned long>(user.size()),
                                       static_cast<unsigned long>(count), lba))
    return readRc;
  for (size_t i = 0; i < count; ++i) {
    int32_t address = static_cast<int32_t>(lba + static_cast<long>(i));
    uint8_t* out = raw.data() + i * mmc::kRawSectorSize;
    const uint8_t* data = user.data() + i * mmc::kUserDataSize;
    if (dataMode == 1) sector::EncodeMode1(address, data, out);
    else sector::EncodeMode2Form1(address, sector::kForm1Subheader, data, out);
  }
  return 0;
}
