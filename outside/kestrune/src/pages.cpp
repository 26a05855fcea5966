// Mode pages 05h (write parameters) and 2Ah (capabilities) through their named fields.
#include "kestrune/pages.h"

#include <algorithm>

#include "kestrune/mmc.h"

namespace kestrune {
namespace write_page {

uint8_t PageBlockType(uint8_t paramBlockType) {
  switch (paramBlockType) {
    case mmc::kParamBlockMode2Form1: return mmc::kBlockMode2Form1;
    case mmc::kParamBlockMode2Form2: return mmc::kBlockMode2Form2;
    default: return paramBlockType & 0x0F;
  }
}

void Encode(const WriteParam& param, uint8_t* page) {
  page[0] &= 0x3F;  // the parameters-saveable bit is reserved in MODE SELECT
  page[kWriteTypeByte] = uint8_t((page[kWriteTypeByte] & ~(kBufe | kLinkSizeValid | 0x0F)) |
                                 (param.UnderrunProtection() ? kBufe : 0) | (param.LinkSizeValid() ? kLinkSizeValid : 0) |
                                 (param.writeType & 0x0F));
  // Callers say "keep the disc open" with 1; the page says it with 11b (next session allowed).
  page[kTrackModeByte] = uint8_t((page[kTrackModeByte] & 0x30) |
                                 (param.MultiSession() ? kMultiSessionNextAllowed : 0) << 6 | (param.TrackMode() & 0x0F));
  page[kDataBlockTypeByte] = uint8_t((page[kDataBlockTypeByte] & 0xF0) | PageBlockType(param.DataBlockType()));
  page[kLinkSizeByte] = param.LinkSize();
  page[kSessionFormatByte] = param.SessionFormat();
}

}  // namespace write_page

CapabilitiesPage::CapabilitiesPage(const uint8_t* page, size_t validBytes) : page_(page), size_(0) {
  if (page == nullptr || validBytes < 2) return;
  size_ = std::min<size_t>(size_t(page[1]) + 2, validBytes);
}

bool CapabilitiesPage::IsCapabilitiesPage() const {
  return size_ >= 2 && (page_[0] & 0x3F) == mmc::kPageCapabilities;
}

bool CapabilitiesPage::CanWrite() const {
  return (WriteBits() & (kWritesCdR | kWritesCdRw | kWritesDvdR | kWritesDvdRam)) != 0;
}

std::vector<int> CapabilitiesPage::WriteSpeeds() const {
  std::vector<int> speeds;
  const int count = Word(kDescriptorCountField);
  for (int i = 0; i < count; ++i) {
    const size_t at = kFirstDescriptor + size_t(i) * kDescriptorBytes;
    if (at + kDescriptorBytes > size_) break;
    const int speed = get_be16(page_ + at + kDescriptorSpeedAt);
    if (speed == 0) break;
    speeds.push_back(speed);
  }
  return speeds;
}

}  // namespace kestrune
