// Making software drives from their descriptions, and loading images for reading.
#include <cstdlib>
#include <filesystem>

#include "drive_internal.h"
#include "kestrune/imagefile.h"

namespace kestrune::soft {

namespace {

std::string Lower(std::string s) {
  for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// "unreadable=FIRST-LAST" (or one address): the sectors a worn disc no longer gives, every
// read of them answering 3/11/00. False when text is no such option.
bool TakeUnreadable(const std::string& text, std::vector<FaultRule>& faults) {
  constexpr const char* kOption = "unreadable=";
  if (text.rfind(kOption, 0) != 0) return false;
  const std::string range = text.substr(std::string(kOption).size());
  char* end = nullptr;
  const long long first = std::strtoll(range.c_str(), &end, 10);
  long long last = first;
  if (end != nullptr && *end == '-') last = std::strtoll(end + 1, &end, 10);
  if (end == nullptr || *end != '\0' || range.empty() || last < first || first < 0) return false;
  for (uint8_t opcode : {mmc::kRead10, mmc::kReadCd}) {
    FaultRule rule;
    rule.opcode = opcode;
    rule.firstLba = first;
    rule.lastLba = last;
    rule.times = -1;
    rule.key = mmc::kSenseMediumError;
    rule.asc = mmc::kAscUnrecoveredReadError;
    faults.push_back(rule);
  }
  return true;
}

}  // namespace

std::unique_ptr<Disc> LoadImageDisc(const std::string& path, const std::string& kindName, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "not an image file: " + path;
    return nullptr;
  }
  if (IsCloneImagePath(path) && kindName.empty()) return DiscFromCloneImage(path, error);
  MediumKind kind = MediumKind::CdRom;
  const bool kindGiven = !kindName.empty();
  if (kindGiven && (!KindFromName(kindName, kind) || (kind != MediumKind::CdRom && kind != MediumKind::DvdRom))) {
    error = "unknown reader kind: " + kindName;
    return nullptr;
  }
  if (IsDiscFile(path)) {
    // A software writer's disc, read as a pressed disc of its family.
    std::string why;
    auto disc = OpenDiscFile(path, false, why);
    if (!disc) {
      error = why;
      return nullptr;
    }
    const MediumKind rom = disc->IsCd() ? MediumKind::CdRom : MediumKind::DvdRom;
    if (kindGiven && kind != rom) {
      error = "the disc file holds a " + std::string(KindName(disc->kind)) + " medium: " + path;
      return nullptr;
    }
    disc->kind = rom;
    return disc;
  }
  // Cue sheets, raw IMG, VCD and NRG images hold CDs of their own layout.
  switch (image::Detect(path)) {
    case image::ImageKind::Cue:
    case image::ImageKind::RawImg:
    case image::ImageKind::Vcd:
    case image::ImageKind::Nrg: {
      if (kindGiven && kind != MediumKind::CdRom && image::Detect(path) != image::ImageKind::Vcd) {
        error = "the image holds a CD: " + path;
        return nullptr;
      }
      return image::Open(path, error);
    }
    default: break;
  }
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec || size < uint64_t(mmc::kUserDataSize)) {
    error = "not an image file: " + path;
    return nullptr;
  }
  if (!kindGiven) kind = size / mmc::kUserDataSize <= uint64_t(kLargestCdImage) ? MediumKind::CdRom : MediumKind::DvdRom;
  std::string openError;
  auto disc = DiscFromIso(path, kind, openError);
  if (!disc) error = "not an image file: " + path;
  return disc;
}

std::unique_ptr<SoftDrive> MakeImageDrive() {
  // It reads every image and records onto the DVD-RAM that stands for a new image file.
  DriveOptions options = OptionsFor(MediumKind::DvdRam);
  options.product = "IMAGE FILE";
  return std::make_unique<SoftDrive>(options, nullptr);
}

std::unique_ptr<SoftDrive> MakeSoftDrive(const std::string& description, std::string& error) {
  const auto colon = description.find(':');
  if (colon == std::string::npos) {
    error = "bad drive description: " + description;
    return nullptr;
  }
  const std::string role = Lower(description.substr(0, colon));
  std::string rest = description.substr(colon + 1);
  if (role == "reader") {
    // reader:[unreadable=FIRST-LAST:]...[KIND:]FILE
    std::vector<FaultRule> faults;
    for (auto next = rest.find(':'); next != std::string::npos && TakeUnreadable(rest.substr(0, next), faults);
         next = rest.find(':')) {
      rest = rest.substr(next + 1);
    }
    std::string kindName;
    const auto second = rest.find(':');
    if (second != std::string::npos) {
      const std::string candidate = Lower(rest.substr(0, second));
      if (candidate == "cdrom" || candidate == "dvdrom") {
        kindName = candidate;
        rest = rest.substr(second + 1);
      }
    }
    if (rest.empty()) {
      error = "bad drive description: " + description;
      return nullptr;
    }
    auto disc = LoadImageDisc(rest, kindName, error);
    if (!disc) return nullptr;
    DriveOptions options = OptionsFor(disc->kind == MediumKind::CdRom ? MediumKind::CdRom : MediumKind::DvdRom);
    auto drive = std::make_unique<SoftDrive>(options, std::move(disc));
    for (const auto& fault : faults) drive->AddFault(fault);
    return drive;
  }
  if (role == "writer") {
    const auto second = rest.find(':');
    MediumKind kind;
    if (second == std::string::npos || !KindFromName(Lower(rest.substr(0, second)), kind) || !IsWritable(kind) ||
        kind == MediumKind::DvdRwRestricted) {
      error = "bad writer kind in: " + description + " (cdr, cdrw, dvdr, dvdrw, dvdplusr, dvdplusrw, dvdram)";
      return nullptr;
    }
    const std::string file = rest.substr(second + 1);
    if (file.empty()) {
      error = "bad drive description: " + description;
      return nullptr;
    }
    DriveOptions options = OptionsFor(kind);
    options.discFile = file;
    std::unique_ptr<Disc> disc;
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
      disc = OpenDiscFile(file, true, error);
      if (!disc) return nullptr;
      const bool sameFamily = disc->kind == kind || (kind == MediumKind::DvdRwSequential &&
                                                     disc->kind == MediumKind::DvdRwRestricted);
      if (!sameFamily) {
        error = "the disc file holds a " + std::string(KindName(disc->kind)) + " medium, not " + KindName(kind) + ": " + file;
        return nullptr;
      }
    } else {
      disc = CreateDiscFile(file, kind, error);
      if (!disc) return nullptr;
    }
    return std::make_unique<SoftDrive>(options, std::move(disc));
  }
  error = "bad drive description: " + description;
  return nullptr;
}

}  // namespace kestrune::soft
