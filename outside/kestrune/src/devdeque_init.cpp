// Building the drive list: the machine's drives through SG_IO, then the software drives of
// the settings (or of the caller), then the image-file pseudo drive at letter index 0.
#include <filesystem>

#include "kestrune/devcmd.h"
#include "kestrune/softdrive.h"
#include "platform/settings.h"
#include "kestrune/sg_transport.h"

namespace {

constexpr unsigned char kFirstDriveLetter = 'D' - 'A';
constexpr unsigned char kLastDriveLetter = 'Z' - 'A';
constexpr unsigned char kImageDriveLetter = 0;
constexpr const char* kDrivesSetting = "Drives";
constexpr const char* kDefaultDiscFile = "SoftCDR.tvdisc";

// The image-file pseudo drive: a software drive whose medium is the bound image. An existing
// file is read as the disc it holds; a new path is a blank, formatted DVD-RAM whose sectors
// the burn writes into that file (a plain image, sector n at byte n x 2048).
class CDevCmdImage final : public CDevCmdRW {
 public:
  CDevCmdImage() : CDevCmdRW(kestrune::soft::MakeImageDrive(), kImageDriveLetter) {}
  bool SetImageFile(const CString& path) override {
    std::string error;
    auto& drive = static_cast<kestrune::soft::SoftDrive&>(GetTransport());
    std::error_code ec;
    if (!path.empty() && !std::filesystem::exists(path, ec) && !ec) {
      auto disc = kestrune::soft::ImageWriterDisc(path, error);
      if (disc) {
        drive.InsertDisc(std::move(disc), false);
        SetImageError("");
        return true;
      }
    } else if (drive.LoadImage(path, error)) {
      SetImageError("");
      return true;
    }
    SetImageError(error.empty() ? "not an image file: " + path : error);
    return false;
  }
};

// A transport borrowed for one look at the drive (is it a writer?) before the drive object
// that owns it is made.
class Borrowed final : public kestrune::Transport {
 public:
  explicit Borrowed(kestrune::Transport& inner) : inner_(inner) {}
  kestrune::CommandResult execute(std::span<const uint8_t> cdb, kestrune::Direction direction,
                                  std::span<uint8_t> buffer, std::chrono::milliseconds timeout) override {
    return inner_.execute(cdb, direction, buffer, timeout);
  }
  std::string name() const override { return inner_.name(); }

 private:
  kestrune::Transport& inner_;
};

bool Writes(int devType) { return devType != DEV_CDROM && devType != DEV_DVDROM; }

std::vector<std::string> SplitDescriptions(const std::string& list) {
  std::vector<std::string> descriptions;
  size_t from = 0;
  while (from <= list.size()) {
    size_t to = list.find(';', from);
    if (to == std::string::npos) to = list.size();
    std::string description = list.substr(from, to - from);
    while (!description.empty() && (description.back() == ' ' || description.back() == '\t')) description.pop_back();
    while (!description.empty() && (description.front() == ' ' || description.front() == '\t')) description.erase(0, 1);
    if (!description.empty()) descriptions.push_back(description);
    from = to + 1;
  }
  return descriptions;
}

}  // namespace

namespace kestrune::detail {

// Letters D, E, F ... in the order the drives are added.
class DriveListBuilder {
 public:
  DriveListBuilder(std::vector<std::unique_ptr<CDevCmdROM>>& drives, std::vector<std::string>& problems)
      : drives_(drives), problems_(problems) {}

  void AddMachineDrives() {
    for (auto& transport : sg::FindDrives(problems_)) {
      if (!HasLetter(transport->name())) return;
      int devType = CDevCmdROM(std::make_unique<Borrowed>(*transport), next_).GetDevType();
      if (Writes(devType)) drives_.push_back(std::make_unique<CDevCmdRW>(std::move(transport), next_++));
      else drives_.push_back(std::make_unique<CDevCmdROM>(std::move(transport), next_++));
    }
  }

  bool AddSoftDrive(const std::string& description, std::string& error) {
    auto drive = soft::MakeSoftDrive(description, error);
    if (!drive) return false;
    if (!HasLetter(description)) {
      error = "too many drives: " + description;
      return false;
    }
    bool writer = drive->options().writesCd || drive->options().writesDvd;
    if (writer) drives_.push_back(std::make_unique<CDevCmdRW>(std::move(drive), next_++));
    else drives_.push_back(std::make_unique<CDevCmdROM>(std::move(drive), next_++));
    return true;
  }

  void AddImageDrive() { drives_.push_back(std::make_unique<CDevCmdImage>()); }

 private:
  bool HasLetter(const std::string& name) {
    if (next_ <= kLastDriveLetter) return true;
    problems_.push_back(name + ": no drive letter left");
    return false;
  }

  std::vector<std::unique_ptr<CDevCmdROM>>& drives_;
  std::vector<std::string>& problems_;
  unsigned char next_ = kFirstDriveLetter;
};

}  // namespace kestrune::detail

std::unique_ptr<CDevCmdRW> NewImageFileDrive() { return std::make_unique<CDevCmdImage>(); }

void DevDeque::Init() {
  Clear();
  kestrune::detail::DriveListBuilder builder(drives_, problems_);
  builder.AddMachineDrives();
  auto configured = platform::Settings::Instance().GetString(kDrivesSetting);
  std::vector<std::string> descriptions;
  if (configured) {
    descriptions = SplitDescriptions(*configured);
  } else {
    // A machine with no drive still has a recorder: a blank 80-minute CD-R kept in a file.
    descriptions.push_back("writer:cdr:" + (platform::UserDataFolder() / kDefaultDiscFile).string());
  }
  for (const auto& description : descriptions) {
    std::string error;
    if (!builder.AddSoftDrive(description, error)) problems_.push_back(error);
  }
  builder.AddImageDrive();
}

bool DevDeque::InitWith(const std::vector<std::string>& softDriveDescriptions, bool realDrives, std::string& error) {
  Clear();
  kestrune::detail::DriveListBuilder builder(drives_, problems_);
  if (realDrives) builder.AddMachineDrives();
  for (const auto& description : softDriveDescriptions) {
    if (!builder.AddSoftDrive(description, error)) {
      Clear();
      return false;
    }
  }
  builder.AddImageDrive();
  return true;
}
