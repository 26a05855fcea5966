#pragma once
// Mode pages read and written through named fields: the write parameters page (05h), which
// WriteParam becomes on its way to the drive and which the software drive keeps, and the
// capabilities page (2Ah), which tells what a drive writes and at what speeds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrune/devcmd.h"

namespace kestrune {

// Page 05h as it stands in a MODE SENSE/SELECT parameter list (from its page code byte).
namespace write_page {
inline constexpr size_t kWriteTypeByte = 2;      // bits 0-3 write type, 5 LS_V, 6 BUFE
inline constexpr size_t kTrackModeByte = 3;      // bits 0-3 track mode, 6-7 multi-session
inline constexpr size_t kDataBlockTypeByte = 4;  // bits 0-3; 4-7 reserved
inline constexpr size_t kLinkSizeByte = 5;
inline constexpr size_t kSessionFormatByte = 8;
inline constexpr size_t kFieldsEnd = 16;         // every field above lies in the first 16 bytes
inline constexpr uint8_t kBufe = 0x40;
inline constexpr uint8_t kLinkSizeValid = 0x20;
// Multi-session field: 00b the session closes the disc, 11b a next session is allowed.
inline constexpr uint8_t kMultiSessionNextAllowed = 3;

inline uint8_t WriteType(const uint8_t* page) { return page[kWriteTypeByte] & 0x0F; }
inline bool UnderrunProtection(const uint8_t* page) { return (page[kWriteTypeByte] & kBufe) != 0; }
inline bool LinkSizeValid(const uint8_t* page) { return (page[kWriteTypeByte] & kLinkSizeValid) != 0; }
inline uint8_t TrackMode(const uint8_t* page) { return page[kTrackModeByte] & 0x0F; }
inline uint8_t MultiSession(const uint8_t* page) { return uint8_t(page[kTrackModeByte] >> 6); }
inline uint8_t DataBlockType(const uint8_t* page) { return page[kDataBlockTypeByte] & 0x0F; }
inline uint8_t LinkSize(const uint8_t* page) { return page[kLinkSizeByte]; }
inline uint8_t SessionFormat(const uint8_t* page) { return page[kSessionFormatByte]; }

// The page's 4-bit data block type for a WriteParam's (mode 2 form 1 and form 2 as callers
// name them become MMC's 10 and 12).
uint8_t PageBlockType(uint8_t paramBlockType);

// Put param into a page read from the drive (at least kFieldsEnd bytes), keeping the fields
// it does not name; the page code's saveable bit is cleared for MODE SELECT.
void Encode(const WriteParam& param, uint8_t* page);
}  // namespace write_page

// Page 2Ah (capabilities and mechanical status), from its page code byte, as much of it as
// the drive gave.
class CapabilitiesPage {
 public:
  static constexpr size_t kReadBitsByte = 2;
  static constexpr size_t kWriteBitsByte = 3;
  static constexpr uint8_t kWritesCdR = 0x01, kWritesCdRw = 0x02, kTestWrite = 0x04, kWritesDvdR = 0x10,
                           kWritesDvdRam = 0x20;
  static constexpr size_t kMaxReadSpeedField = 8;
  static constexpr size_t kCurrentReadSpeedField = 14;
  static constexpr size_t kMaxWriteSpeedField = 18;
  static constexpr size_t kCurrentWriteSpeedOldField = 20;
  static constexpr size_t kCurrentWriteSpeedField = 28;
  static constexpr size_t kDescriptorCountField = 30;
  static constexpr size_t kFirstDescriptor = 32;
  static constexpr size_t kDescriptorBytes = 4;   // 1 reserved, 1 rotation control, 2 speed (kB/s)
  static constexpr size_t kDescriptorSpeedAt = 2;

  CapabilitiesPage(const uint8_t* page, size_t validBytes);

  bool IsCapabilitiesPage() const;
  // The drive writes some CD or DVD medium (CD-R, CD-RW, DVD-R, DVD-RAM bits).
  bool CanWrite() const;
  uint8_t WriteBits() const { return Byte(kWriteBitsByte); }
  int CurrentWriteSpeed() const { return Word(kCurrentWriteSpeedField); }
  // The write speed descriptors (kB/s) in the drive's order, up to the first 0, as far as
  // both the page's length and the valid bytes go.
  std::vector<int> WriteSpeeds() const;

 private:
  uint8_t Byte(size_t at) const { return at < size_ ? page_[at] : 0; }
  int Word(size_t at) const { return at + 2 <= size_ ? get_be16(page_ + at) : 0; }
  const uint8_t* page_;
  size_t size_;  // the page's own length, cut to the valid bytes
};

}  // namespace kestrune
