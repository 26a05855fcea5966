// Writing: write parameters (mode page 05h), speed, next writable address, reservation, cue
// sheet, WRITE(10), SYNCHRONIZE CACHE, CLOSE TRACK/SESSION, FORMAT UNIT, BLANK, and the
// capacity of a blank disc.
#include <algorithm>
#include <cstring>
#include <vector>

#include "devcmd_internal.h"
#include "kestrune/bytes.h"
#include "kestrune/devcmd.h"
#include "kestrune/pages.h"

using namespace kestrune;
using namespace kestrune::detail;

namespace {

constexpr size_t kModeHeaderSize = 8;
constexpr uint8_t kImmediate = 0x02;     // byte 1 bit 1 of CLOSE TRACK/SESSION
constexpr uint8_t kBlankImmediate = 0x10;
constexpr uint8_t kCloseTrack = 0x01;
constexpr uint8_t kCloseSession = 0x02;
constexpr uint8_t kInvisibleTrack = 0xFF;

unsigned long TwoByteLength(const uint8_t* h) { return get_be16(h) + 2u; }

// READ FORMAT CAPACITIES: a 4-byte header, then 8-byte descriptors (blocks, type, parameter).
constexpr uint8_t kFormatTypeFull = mmc::kFormatTypeFull;
constexpr uint8_t kFormatTypeDvdPlusRw = mmc::kFormatTypeDvdPlusRw;
constexpr size_t kCapacityDescriptor = mmc::kCapacityDescriptorSize;

}  // namespace

unsigned long CDevCmdRW::SetWriteParam(WriteParam param) {
  std::vector<uint8_t> mode(0xFFFF);
  unsigned long valid = 0;
  auto sense = Cdb<10>(mmc::kModeSense10);
  sense[2] = mmc::kPageWriteParameters;
  if (unsigned long rc = ReadAnswer("MODE SENSE(10)", sense, 7, mode.data(), mode.size(), kModeHeaderSize,
                                    TwoByteLength, kShortTimeout, &valid))
    return rc;
  size_t at = kModeHeaderSize + get_be16(&mode[6]);
  if (at + write_page::kFieldsEnd > valid || (mode[at] & 0x3F) != mmc::kPageWriteParameters)
    return Refuse("MODE SENSE(10)");
  uint8_t* page = &mode[at];
  write_page::Encode(param, page);
  size_t total = std::min<size_t>(at + page[1] + 2u, valid);
  return ModeSelect(mode.data(), static_cast<unsigned long>(total));
}

unsigned long CDevCmdRW::SetWriteSpeed(int kbPerSecond) {
  auto cdb = Cdb<12>(mmc::kSetCdSpeed);
  constexpr uint16_t kMaximum = 0xFFFF;
  set_be16(&cdb[2], kMaximum);  // read as fast as the drive can
  set_be16(&cdb[4], kbPerSecond <= 0 || kbPerSecond >= kMaximum ? kMaximum : static_cast<uint16_t>(kbPerSecond));
  return Execute("SET CD SPEED", cdb, Direction::None, {}, kShortTimeout);
}

unsigned long CDevCmdRW::GetNextWriteAdd(unsigned long& address) {
  address = 0;
  // The last track of the last session is the one being written or the empty one after it.
  DISC_INFO disc;
  uint8_t track = kInvisibleTrack;
  if (ReadDiscInfo(disc) == 0 && disc.LastTrackOfLastSession() != 0) track = disc.LastTrackOfLastSession();
  TRACK_INFO info;
  unsigned long rc = ReadTrackInfo(info, 1, track);
  if ((rc != 0 || !info.NextWritableValid()) && track != kInvisibleTrack) rc = ReadTrackInfo(info, 1, kInvisibleTrack);
  if (rc != 0) return rc;
  if (!info.NextWritableValid()) return Refuse("READ TRACK INFORMATION");
  address = info.NextWritable();
  return 0;
}

unsigned long CDevCmdRW::ReserveTrack(unsigned long sectors) {
  auto cdb = Cdb<10>(mmc::kReserveTrack);
  set_be32(&cdb[5], static_cast<uint32_t>(sectors));
  return Execute("RESERVE TRACK", cdb, Direction::None, {}, kWriteTimeout);
}

unsigned long CDevCmdRW::SendCueSheet(const uint8_t* cue, unsigned long bytes) {
  constexpr unsigned long kMaxCueSheet = 0xFFFFFF;
  if (cue == nullptr || bytes == 0 || bytes > kMaxCueSheet) return Refuse("SEND CUE SHEET");
  auto cdb = Cdb<10>(mmc::kSendCueSheet);
  set_be24(&cdb[6], static_cast<uint32_t>(bytes));
  std::vector<uint8_t> sheet(cue, cue + bytes);
  return Execute("SEND CUE SHEET", cdb, Direction::ToDevice, sheet, kWriteTimeout);
}

unsigned long CDevCmdRW::Write(long lba, const void* buffer, unsigned long bytes, unsigned long sectors) {
  constexpr unsigned long kMaxSectors = 0xFFFF;
  if (buffer == nullptr || sectors == 0 || sectors > kMaxSectors || bytes == 0 || bytes % sectors != 0)
    return Refuse("WRITE(10)");
  auto cdb = Cdb<10>(mmc::kWrite10);
  set_be32(&cdb[2], static_cast<uint32_t>(lba));  // lead-in addresses go as two's complement
  set_be16(&cdb[7], static_cast<uint16_t>(sectors));
  // The transport only reads a data-out buffer.
  std::span<uint8_t> data{const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)), bytes};
  return Execute("WRITE(10)", cdb, Direction::ToDevice, data, kWriteTimeout, true);
}

unsigned long CDevCmdRW::SynCache() {
  auto cdb = Cdb<10>(mmc::kSynchronizeCache);
  return Execute("SYNCHRONIZE CACHE", cdb, Direction::None, {}, kLongTimeout);
}

unsigned long CDevCmdRW::CloseTrack(int track) {
  auto cdb = Cdb<10>(mmc::kCloseTrackSession);
  cdb[2] = kCloseTrack;
  set_be16(&cdb[4], static_cast<uint16_t>(track));
  return Execute("CLOSE TRACK/SESSION", cdb, Direction::None, {}, kLongTimeout);
}

unsigned long CDevCmdRW::CloseSession() { return CloseSession(kCloseSession); }

unsigned long CDevCmdRW::CloseSession(unsigned char closeFunction) {
  auto cdb = Cdb<10>(mmc::kCloseTrackSession);
  cdb[2] = closeFunction & 0x07;
  return Execute("CLOSE TRACK/SESSION", cdb, Direction::None, {}, kLongTimeout);
}

unsigned long CDevCmdRW::FormatUnit() {
  // Choose the format the medium offers: DVD+RW its own type, the others a full format, at
  // the size READ FORMAT CAPACITIES gives for it.
  uint8_t wanted = GetMediumType() == mmc::kProfileDvdPlusRw ? kFormatTypeDvdPlusRw : kFormatTypeFull;
  uint8_t capacities[260] = {};
  auto read = Cdb<10>(mmc::kReadFormatCapacities);
  unsigned long valid = 0;
  unsigned long rc = ReadAnswer("READ FORMAT CAPACITIES", read, 7, capacities, sizeof(capacities), 4,
                                [](const uint8_t* h) { return h[3] + 4ul; }, kShortTimeout, &valid);
  uint8_t descriptor[kCapacityDescriptor] = {};
  if (rc == 0) {
    // The first descriptor is the current/maximum capacity; the formattable ones follow.
    const uint8_t* chosen = nullptr;
    for (size_t at = 4 + kCapacityDescriptor; at + kCapacityDescriptor <= valid; at += kCapacityDescriptor)
      if ((capacities[at + 4] >> 2) == wanted) {
        chosen = &capacities[at];
        break;
      }
    if (chosen == nullptr) return Refuse("FORMAT UNIT");
    std::memcpy(descriptor, chosen, kCapacityDescriptor);
  } else {
    SenseData_tag s = GetSenseData();
    if (s.key != mmc::kSenseIllegalRequest || s.asc != mmc::kAscInvalidOpcode) return rc;
    // A drive without the capacity list: the whole medium in the wanted format.
    set_be32(descriptor, 0xFFFFFFFFu);
    descriptor[4] = static_cast<uint8_t>(wanted << 2);
  }
  uint8_t parameters[12] = {};
  parameters[1] = kImmediate;  // return at once; TEST UNIT READY reports the progress
  set_be16(&parameters[2], 8);
  std::memcpy(&parameters[4], descriptor, kCapacityDescriptor);
  auto cdb = Cdb<6>(mmc::kFormatUnit);
  constexpr uint8_t kFormatData = 0x10, kFormatCodeOne = 0x01;
  cdb[1] = kFormatData | kFormatCodeOne;
  return Execute("FORMAT UNIT", cdb, Direction::ToDevice, parameters, kLongTimeout);
}

unsigned long CDevCmdRW::Blank(BLANK_TYPE type) {
  auto cdb = Cdb<12>(mmc::kBlank);
  cdb[1] = static_cast<uint8_t>(kBlankImmediate | (type & 0x07));
  return Execute("BLANK", cdb, Direction::None, {}, kLongTimeout);
}

unsigned long CDevCmdRW::GetBlackDiscCapacity(unsigned long& sectors) {
  sectors = 0;
  // A CD names its last possible lead-out start in the disc information (MSF).
  unsigned short profile = GetMediumType();
  DISC_INFO disc;
  unsigned long rc = ReadDiscInfo(disc);
  if (rc == 0 && mmc::IsCdProfile(profile)) {
    const uint8_t* msf = disc.LastLeadOutStartMsf();
    bool given = msf[0] == 0 && !(msf[1] == 0xFF && msf[2] == 0xFF && msf[3] == 0xFF) && msf[1] < 90;
    if (given) {
      long address = TimeToAddress(msf[1], msf[2], msf[3]);
      if (address > 0) {
        sectors = static_cast<unsigned long>(address);
        return 0;
      }
    }
  }
  // Otherwise the free blocks of the track to be written next.
  TRACK_INFO info;
  uint8_t track = rc == 0 && disc.LastTrackOfLastSession() != 0 ? disc.LastTrackOfLastSession() : kInvisibleTrack;
  if (ReadTrackInfo(info, 1, track) == 0 && info.FreeBlocks() > 0) {
    sectors = info.FreeBlocks();
    return 0;
  }
  // Last, the capacity READ FORMAT CAPACITIES gives for the medium.
  uint8_t capacities[260] = {};
  auto read = Cdb<10>(mmc::kReadFormatCapacities);
  unsigned long valid = 0;
  rc = ReadAnswer("READ FORMAT CAPACITIES", read, 7, capacities, sizeof(capacities), 4,
                  [](const uint8_t* h) { return h[3] + 4ul; }, kShortTimeout, &valid);
  if (rc != 0) return rc;
  if (valid < 4 + kCapacityDescriptor || get_be32(&capacities[4]) == 0) return Refuse("READ FORMAT CAPACITIES");
  sectors = get_be32(&capacities[4]);
  return 0;
}
