// Sector reads: READ(10) for user data, READ CD for user data, raw and audio sectors, and
// the file-system probe built on them.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "devcmd_internal.h"
#include "kestrune/bytes.h"
#include "kestrune/devcmd.h"

using namespace kestrune;
using namespace kestrune::detail;

namespace {

// READ CD byte 1: expected sector type (bits 2-4).
constexpr uint8_t kSectorTypeAny = 0x00;
constexpr uint8_t kSectorTypeCdda = 0x01 << 2;
// READ CD byte 9: which parts of each sector come back.
constexpr uint8_t kFieldsUserData = 0x10;
constexpr uint8_t kFieldsEverything = 0xF8;  // sync, all headers, user data, EDC/ECC
constexpr unsigned long kMaxRead10Sectors = 0xFFFF;

std::array<uint8_t, 12> ReadCdCdb(long lba, unsigned long sectors, uint8_t type, uint8_t fields) {
  auto cdb = Cdb<12>(mmc::kReadCd);
  cdb[1] = type;
  set_be32(&cdb[2], static_cast<uint32_t>(lba));
  set_be24(&cdb[6], static_cast<uint32_t>(sectors));
  cdb[9] = fields;
  return cdb;
}

bool Fits(unsigned long bytes, unsigned long sectors, unsigned long sectorSize) {
  return sectors > 0 && sectors <= bytes / sectorSize;
}

}  // namespace

unsigned long CDevCmdROM::ReadCD_10(void* buffer, unsigned long bytes, unsigned long sectors, long lba) {
  if (buffer == nullptr || !Fits(bytes, sectors, mmc::kUserDataSize) || sectors > kMaxRead10Sectors)
    return Refuse("READ(10)");
  auto cdb = Cdb<10>(mmc::kRead10);
  set_be32(&cdb[2], static_cast<uint32_t>(lba));
  set_be16(&cdb[7], static_cast<uint16_t>(sectors));
  return Execute("READ(10)", cdb, Direction::FromDevice,
                 {static_cast<uint8_t*>(buffer), sectors * mmc::kUserDataSize}, kReadTimeout, true);
}

unsigned long CDevCmdROM::ReadCD_Data(void* buffer, unsigned long bytes, unsigned long sectors, long lba) {
  if (buffer == nullptr || !Fits(bytes, sectors, mmc::kUserDataSize)) return Refuse("READ CD");
  auto cdb = ReadCdCdb(lba, sectors, kSectorTypeAny, kFieldsUserData);
  return Execute("READ CD", cdb, Direction::FromDevice,
                 {static_cast<uint8_t*>(buffer), sectors * mmc::kUserDataSize}, kReadTimeout, true);
}

unsigned long CDevCmdROM::ReadCD_All(void* buffer, unsigned long bytes, unsigned long sectors, long lba) {
  if (buffer == nullptr || !Fits(bytes, sectors, mmc::kRawSectorSize)) return Refuse("READ CD");
  auto cdb = ReadCdCdb(lba, sectors, kSectorTypeAny, kFieldsEverything);
  std::span<uint8_t> raw{static_cast<uint8_t*>(buffer), sectors * mmc::kRawSectorSize};
  unsigned long rc = Execute("READ CD", cdb, Direction::FromDevice, raw, kReadTimeout, true);
  return RepairRawSectors(rc, raw, lba);
}

unsigned long CDevCmdROM::ReadCD_AudioTrack(void* buffer, unsigned long bytes, unsigned long sectors, long lba) {
  if (buffer == nullptr || !Fits(bytes, sectors, mmc::kRawSectorSize)) return Refuse("READ CD");
  auto cdb = ReadCdCdb(lba, sectors, kSectorTypeCdda, kFieldsUserData);
  return Execute("READ CD", cdb, Direction::FromDevice,
                 {static_cast<uint8_t*>(buffer), sectors * mmc::kRawSectorSize}, kReadTimeout, true);
}

int CDevCmdROM::JudgeFileSystem(long lba) {
  // The volume descriptors start 16 sectors in; ISO 9660 names its descriptors "CD001", UDF's
  // volume recognition sequence holds "BEA01", then "NSR02" or "NSR03", then "TEA01".
  constexpr long kDescriptorStart = 16;
  constexpr int kMostDescriptors = 64;
  uint8_t sector[mmc::kUserDataSize];
  bool iso = false, beginning = false, udf = false;
  for (int i = 0; i < kMostDescriptors; ++i) {
    std::memset(sector, 0, sizeof(sector));
    if (ReadCD_10(sector, sizeof(sector), 1, lba + kDescriptorStart + i) != 0) break;
    std::string_view id(reinterpret_cast<const char*>(sector + 1), 5);
    if (id == "CD001") {
      iso = true;
    } else if (id == "BEA01") {
      beginning = true;
    } else if (id == "NSR02" || id == "NSR03") {
      udf = udf || beginning;
    } else if (id == "TEA01") {
      break;
    } else if (id != "CDW02" && id != "BOOT2") {
      break;  // the sequence ends at the first sector that is no descriptor
    }
  }
  return (iso ? 1 : 0) | (udf ? 2 : 0);
}
