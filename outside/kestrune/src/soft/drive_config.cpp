// What the drive can do: GET CONFIGURATION, the mode pages 05h and 2Ah, speeds.
#include <algorithm>

#include "drive_internal.h"

namespace kestrune::soft {

namespace {

constexpr uint16_t kFeatureProfileList = 0x0000;
constexpr uint16_t kFeatureCore = 0x0001;
constexpr uint16_t kFeatureMorphing = 0x0002;
constexpr uint16_t kFeatureRemovableMedium = 0x0003;
constexpr uint16_t kFeatureRandomReadable = 0x0010;
constexpr uint16_t kFeatureMultiRead = 0x001D;
constexpr uint16_t kFeatureCdRead = 0x001E;
constexpr uint16_t kFeatureDvdRead = 0x001F;
constexpr uint16_t kFeatureRandomWritable = 0x0020;
constexpr uint16_t kFeatureIncrementalStreaming = 0x0021;
constexpr uint16_t kFeatureFormattable = 0x0023;
constexpr uint16_t kFeatureRestrictedOverwrite = 0x0026;
constexpr uint16_t kFeatureCdTrackAtOnce = 0x002D;
constexpr uint16_t kFeatureCdMastering = 0x002E;

std::vector<uint16_t> DriveProfiles(const DriveOptions& o) {
  std::vector<uint16_t> profiles;
  if (o.writesDvd)
    profiles = {mmc::kProfileDvdRam,  mmc::kProfileDvdPlusR,          mmc::kProfileDvdPlusRw,
                mmc::kProfileDvdRwSequential, mmc::kProfileDvdRwRestricted, mmc::kProfileDvdR};
  if (o.readsDvd) profiles.push_back(mmc::kProfileDvdRom);
  if (o.writesCd) {
    profiles.push_back(mmc::kProfileCdRw);
    profiles.push_back(mmc::kProfileCdR);
  }
  profiles.push_back(mmc::kProfileCdRom);
  return profiles;
}

struct Feature {
  uint16_t code;
  uint8_t version;
  bool current;
  std::vector<uint8_t> data;
};

std::vector<Feature> Features(const Context& c) {
  const DriveOptions& o = c.options;
  const bool medium = HasMedium(c);
  const MediumKind kind = medium ? c.disc->kind : MediumKind::CdRom;
  const bool cd = medium && IsCd(kind);
  const bool dvd = medium && !IsCd(kind);
  std::vector<Feature> f;

  std::vector<uint8_t> profiles;
  for (uint16_t p : DriveProfiles(o)) {
    const bool current = medium && p == ProfileOf(kind);
    profiles.insert(profiles.end(), {uint8_t(p >> 8), uint8_t(p), uint8_t(current ? 1 : 0), 0});
  }
  f.push_back({kFeatureProfileList, 0, true, profiles});
  f.push_back({kFeatureCore, 2, true, {0, 0, 0, 2, 1, 0, 0, 0}});  // ATAPI, device busy events
  f.push_back({kFeatureMorphing, 1, true, {0, 0, 0, 0}});
  f.push_back({kFeatureRemovableMedium, 0, true, {uint8_t(0x20 | 0x08 | 0x01 | (c.state.locked ? 0x04 : 0)), 0, 0, 0}});
  {
    std::vector<uint8_t> d(8, 0);
    set_be32(d.data(), uint32_t(mmc::kUserDataSize));
    set_be16(d.data() + 4, uint16_t(cd ? 1 : 16));
    f.push_back({kFeatureRandomReadable, 0, medium, d});
  }
  f.push_back({kFeatureMultiRead, 0, cd, {}});
  f.push_back({kFeatureCdRead, 2, cd, {0x01, 0, 0, 0}});  // reads CD-TEXT
  if (o.readsDvd) f.push_back({kFeatureDvdRead, 0, dvd, {}});
  if (o.writesDvd) {
    const bool random = dvd && IsRandomWritable(kind);
    std::vector<uint8_t> d(12, 0);
    set_be32(d.data(), uint32_t(medium ? c.disc->capacity - 1 : 0));
    set_be32(d.data() + 4, uint32_t(mmc::kUserDataSize));
    set_be16(d.data() + 8, 16);
    f.push_back({kFeatureRandomWritable, 0, random, d});
  }
  if (o.writesCd || o.writesDvd) {
    const bool incremental = medium && IsWritable(kind) && !IsRandomWritable(kind) && kind != MediumKind::DvdPlusR;
    f.push_back({kFeatureIncrementalStreaming, 1, incremental, {0x3F, 0xFF, 0x40, 1, 0x07, 0, 0, 0}});
  }
  if (o.writesDvd) {
    const bool formattable = dvd && (kind == MediumKind::DvdPlusRw || kind == MediumKind::DvdRam ||
                                     kind == MediumKind::DvdRwSequential || kind == MediumKind::DvdRwRestricted);
    f.push_back({kFeatureFormattable, 0, formattable, {}});
    f.push_back({kFeatureRestrictedOverwrite, 0, dvd && kind == MediumKind::DvdRwRestricted, {}});
    f.push_back({mmc::kFeatureDvdPlusRw, 0, dvd && kind == MediumKind::DvdPlusRw, {0x01, 0, 0, 0}});
    f.push_back({mmc::kFeatureDvdPlusR, 0, dvd && kind == MediumKind::DvdPlusR, {0x01, 0, 0, 0}});
  }
  if (o.writesCd) {
    const bool writable = cd && IsWritable(kind);
    f.push_back({kFeatureCdTrackAtOnce, 2, writable, {0x46, 0, 0x3F, 0xFF}});  // BUF, test, CD-RW
    f.push_back({kFeatureCdMastering, 1, writable, {0x66, 0x00, 0x10, 0x00}});  // BUF, SAO, test, CD-RW
  }
  if (o.writesDvd) {
    const bool minus = dvd && (kind == MediumKind::DvdR || kind == MediumKind::DvdRwSequential ||
                               kind == MediumKind::DvdRwRestricted);
    f.push_back({mmc::kFeatureDvdMinusRWrite, 1, minus, {0x46, 0, 0, 0}});  // BUF, test, DVD-RW
  }
  return f;
}

std::vector<uint8_t> CapabilitiesPage(const Context& c) {
  using Page = kestrune::CapabilitiesPage;
  const DriveOptions& o = c.options;
  const size_t descriptors = o.writeSpeeds.size();
  std::vector<uint8_t> page(Page::kFirstDescriptor + Page::kDescriptorBytes * descriptors, 0);
  page[0] = mmc::kPageCapabilities;
  page[1] = uint8_t(page.size() - 2);
  page[Page::kReadBitsByte] = 0x03 | (o.readsDvd ? 0x38 : 0);  // CD-R, CD-RW; DVD-ROM, -R, -RAM
  page[Page::kWriteBitsByte] = (o.writesCd ? Page::kWritesCdR | Page::kWritesCdRw | Page::kTestWrite : 0) |
                               (o.writesDvd ? Page::kWritesDvdR | Page::kWritesDvdRam : 0);
  page[4] = 0x71;                                                 // audio play, form 1, form 2, multi-session
  page[5] = 0x03 | (o.writesCd || o.writesDvd ? 0x80 : 0);        // CD-DA read, accurate; BUF
  page[6] = uint8_t(0x20 | 0x08 | 0x01 | (c.state.locked ? 0x02 : 0));  // tray, eject, lock
  const uint16_t maxRead = o.readsDvd ? kDvdMaxReadSpeed : kCdMaxReadSpeed;
  set_be16(&page[Page::kMaxReadSpeedField], maxRead);
  set_be16(&page[10], 256);
  set_be16(&page[12], 2048);  // buffer, kB
  set_be16(&page[Page::kCurrentReadSpeedField], c.state.currentReadSpeed);
  set_be16(&page[Page::kMaxWriteSpeedField], o.writeSpeeds.empty() ? 0 : o.writeSpeeds.front());
  set_be16(&page[Page::kCurrentWriteSpeedOldField], c.state.currentWriteSpeed);
  set_be16(&page[Page::kCurrentWriteSpeedField], c.state.currentWriteSpeed);
  set_be16(&page[Page::kDescriptorCountField], uint16_t(descriptors));
  for (size_t i = 0; i < descriptors; ++i)
    set_be16(&page[Page::kFirstDescriptor + Page::kDescriptorBytes * i + Page::kDescriptorSpeedAt], o.writeSpeeds[i]);
  return page;
}

std::vector<uint8_t> WriteParametersPage(const Context& c, bool changeable) {
  std::vector<uint8_t> page(c.state.writeParams, c.state.writeParams + sizeof c.state.writeParams);
  if (changeable) {
    std::fill(page.begin() + 2, page.end(), 0xFF);
  }
  return page;
}

}  // namespace

CommandResult HandleGetConfiguration(Context& c) {
  const uint8_t rt = c.cdb[1] & 0x03;
  const uint16_t startFeature = get_be16(&c.cdb[2]);
  std::vector<uint8_t> answer(8, 0);
  const uint16_t profile = HasMedium(c) ? ProfileOf(c.disc->kind) : uint16_t(mmc::kProfileNone);
  set_be16(&answer[6], profile);
  for (const Feature& f : Features(c)) {
    if (rt == 2 ? f.code != startFeature : f.code < startFeature) continue;
    if (rt == 1 && !f.current) continue;
    answer.push_back(uint8_t(f.code >> 8));
    answer.push_back(uint8_t(f.code));
    answer.push_back(uint8_t(f.version << 2 | (f.current ? 0x01 : 0) |
                             (f.code <= kFeatureRemovableMedium ? 0x02 : 0)));
    answer.push_back(uint8_t(f.data.size()));
    answer.insert(answer.end(), f.data.begin(), f.data.end());
  }
  set_be32(&answer[0], uint32_t(answer.size() - 4));
  return Reply(c, answer, get_be16(&c.cdb[7]));
}

CommandResult HandleModeSense(Context& c) {
  const uint8_t control = c.cdb[2] >> 6;
  const uint8_t page = c.cdb[2] & 0x3F;
  std::vector<uint8_t> answer(8, 0);
  auto add = [&](const std::vector<uint8_t>& p) { answer.insert(answer.end(), p.begin(), p.end()); };
  const bool writer = c.options.writesCd || c.options.writesDvd;
  if (page == mmc::kPageWriteParameters && writer) {
    add(WriteParametersPage(c, control == 1));
  } else if (page == mmc::kPageCapabilities) {
    add(control == 1 ? std::vector<uint8_t>(CapabilitiesPage(c).size(), 0) : CapabilitiesPage(c));
    if (control == 1) {
      answer[8] = mmc::kPageCapabilities;
      answer[9] = uint8_t(answer.size() - 10);
    }
  } else if (page == 0x3F) {
    if (writer) add(WriteParametersPage(c, control == 1));
    add(CapabilitiesPage(c));
  } else {
    return InvalidField();
  }
  set_be16(&answer[0], uint16_t(answer.size() - 2));
  return Reply(c, answer, get_be16(&c.cdb[7]));
}

CommandResult HandleModeSelect(Context& c) {
  const size_t length = std::min<size_t>(get_be16(&c.cdb[7]), c.buffer.size());
  if (length < 8 + 2) return Sense(mmc::kSenseIllegalRequest, mmc::kAscParameterListLengthError);
  const uint8_t* data = c.buffer.data();
  const size_t pageAt = 8 + get_be16(data + 6);
  if (pageAt + 2 > length) return Sense(mmc::kSenseIllegalRequest, mmc::kAscParameterListLengthError);
  const uint8_t* page = data + pageAt;
  const size_t pageLength = std::min<size_t>(page[1] + 2u, length - pageAt);
  const uint8_t code = page[0] & 0x3F;
  if (code == mmc::kPageCapabilities) return Good();  // nothing in it is changeable
  if (code != mmc::kPageWriteParameters || !(c.options.writesCd || c.options.writesDvd)) return InvalidParameter();
  if (pageLength < 9) return Sense(mmc::kSenseIllegalRequest, mmc::kAscParameterListLengthError);
  if (write_page::WriteType(page) > mmc::kWriteTypeSao) return InvalidParameter();
  // The data block type is the low four bits; the upper ones are reserved.
  switch (write_page::DataBlockType(page)) {
    case mmc::kBlockRaw2352:
    case mmc::kBlockRawPq:
    case mmc::kBlockRawPwPacked:
    case mmc::kBlockRawPw:
    case mmc::kBlockMode1:
    case mmc::kBlockMode2Formless:
    case mmc::kBlockMode2Form1:
    case mmc::kBlockMode2Form1Sub:
    case mmc::kBlockMode2Form2:
    case mmc::kBlockMode2Form2Sub: break;
    default: return InvalidParameter();
  }
  const size_t keep = std::min(pageLength, sizeof c.state.writeParams);
  std::memcpy(c.state.writeParams + 2, page + 2, keep - 2);
  c.state.writeParams[write_page::kDataBlockTypeByte] &= 0x0F;
  return Good();
}

CommandResult HandleSetCdSpeed(Context& c) {
  const uint16_t read = get_be16(&c.cdb[2]);
  const uint16_t write = get_be16(&c.cdb[4]);
  c.state.currentReadSpeed = read == 0xFFFF ? (c.options.readsDvd ? kDvdMaxReadSpeed : kCdMaxReadSpeed) : read;
  const auto& speeds = c.options.writeSpeeds;
  if (speeds.empty()) return Good();
  // The fastest offered speed not above the request; the slowest when all are above it.
  uint16_t chosen = *std::min_element(speeds.begin(), speeds.end());
  for (uint16_t s : speeds)
    if (s <= write && s > chosen) chosen = s;
  if (write == 0xFFFF) chosen = *std::max_element(speeds.begin(), speeds.end());
  if (c.state.restrictSpeeds &&
      std::find(c.state.acceptedSpeeds.begin(), c.state.acceptedSpeeds.end(), chosen) == c.state.acceptedSpeeds.end())
    return InvalidField();
  c.state.currentWriteSpeed = chosen;
  return Good();
}

CommandResult HandleGetPerformance(Context& c) {
  const uint8_t type = c.cdb[10];
  constexpr uint8_t kTypePerformance = 0x00, kTypeWriteSpeed = 0x03;
  const uint16_t maxDescriptors = get_be16(&c.cdb[8]);
  std::vector<uint8_t> answer(8, 0);
  const int32_t end = HasMedium(c) ? c.disc->capacity - 1 : 0;
  if (type == kTypeWriteSpeed) {
    size_t n = 0;
    for (uint16_t speed : c.options.writeSpeeds) {
      if (n++ >= maxDescriptors) break;
      std::vector<uint8_t> d(16, 0);
      set_be32(&d[4], uint32_t(end));
      set_be32(&d[8], c.options.readsDvd ? kDvdMaxReadSpeed : kCdMaxReadSpeed);
      set_be32(&d[12], speed);
      answer.insert(answer.end(), d.begin(), d.end());
    }
  } else if (type == kTypePerformance) {
    if (maxDescriptors > 0) {
      const bool write = c.cdb[1] & 0x04;
      const uint32_t speed = write ? c.state.currentWriteSpeed : c.state.currentReadSpeed;
      std::vector<uint8_t> d(16, 0);
      set_be32(&d[4], speed);
      set_be32(&d[8], uint32_t(end));
      set_be32(&d[12], speed);
      answer.insert(answer.end(), d.begin(), d.end());
    }
  } else {
    return InvalidField();
  }
  set_be32(&answer[0], uint32_t(answer.size() - 4));
  return Reply(c, answer, c.buffer.size());
}

}  // namespace kestrune::soft
