#include "kestrune/sg_transport.h"

#include <fcntl.h>
#include <grp.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kestrune/drive_claim.h"
#include "kestrune/mmc.h"

namespace kestrune::sg {
namespace {

constexpr uint8_t kDriverStatusSense = 0x08;   // the driver only says sense data came along
constexpr uint8_t kDescriptorSenseCurrent = 0x72;
constexpr uint8_t kDescriptorSenseDeferred = 0x73;
constexpr int kFirstSgVersion = 30000;

std::string OpenProblem(const std::filesystem::path& device, int error);

class SgTransport final : public Transport {
 public:
  SgTransport(int fd, std::string device) : fd_(fd), device_(std::move(device)) {}
  ~SgTransport() override {
    Release();
    ::close(fd_);
  }

  // Our runs agree through the drive's lock file; every other program (and the desktop's
  // mount of the disc) is kept out by opening the device exclusively.
  bool Claim(std::string& problem) override {
    if (exclusiveFd_ >= 0) return true;
    if (!lock_.Acquire(device_, problem)) return false;
    const int fd = ::open(device_.c_str(), O_RDWR | O_NONBLOCK | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      lock_.Release();
      if (error == EBUSY) {
        const std::string mount = MountPointOf(device_);
        problem = mount.empty() ? device_ + ": the drive is in use by another program"
                                : device_ + ": the disc is mounted at " + mount + "; unmount it first (umount " + mount + ")";
      } else {
        problem = OpenProblem(device_, error);
      }
      return false;
    }
    exclusiveFd_ = fd;
    return true;
  }
  void Release() override {
    if (exclusiveFd_ >= 0) ::close(exclusiveFd_);
    exclusiveFd_ = -1;
    lock_.Release();
  }

  CommandResult execute(std::span<const uint8_t> cdb, Direction direction, std::span<uint8_t> buffer,
                        std::chrono::milliseconds timeout) override {
    CommandResult result;
    uint8_t sense[64] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = static_cast<unsigned char>(cdb.size());
    io.cmdp = const_cast<unsigned char*>(cdb.data());
    io.mx_sb_len = sizeof(sense);
    io.sbp = sense;
    io.dxfer_len = static_cast<unsigned int>(buffer.size());
    io.dxferp = buffer.empty() ? nullptr : buffer.data();
    io.dxfer_direction = buffer.empty() || direction == Direction::None ? SG_DXFER_NONE
                         : direction == Direction::FromDevice       ? SG_DXFER_FROM_DEV
                                                                    : SG_DXFER_TO_DEV;
    io.timeout = static_cast<unsigned int>(std::min<long long>(timeout.count(), 0x7FFFFFFF));
    if (::ioctl(fd_, SG_IO, &io) < 0) {
      result.transportError = true;
      return result;
    }
    result.residual = io.resid > 0 ? static_cast<uint32_t>(io.resid) : 0;
    if (io.host_status != 0 || (io.driver_status & ~kDriverStatusSense) != 0) {
      result.transportError = true;  // timeout, bus reset, the drive went away
      return result;
    }
    result.status = io.status;
    if (io.sb_len_wr > 0 && (io.status != mmc::kStatusGood || (io.driver_status & kDriverStatusSense))) {
      result.status = mmc::kStatusCheckCondition;
      CopySense(sense, io.sb_len_wr, result);
    }
    return result;
  }

  std::string name() const override { return device_; }

 private:
  static void CopySense(const uint8_t* sense, size_t length, CommandResult& result) {
    if ((sense[0] & 0x7F) == kDescriptorSenseCurrent || (sense[0] & 0x7F) == kDescriptorSenseDeferred) {
      // Descriptor format: key, ASC, ASCQ in bytes 1 to 3; keep ours in the fixed layout.
      CommandResult fixed = CheckCondition(sense[1] & 0x0F, sense[2], sense[3]);
      result.sense = fixed.sense;
      return;
    }
    std::memcpy(result.sense.data(), sense, std::min(length, result.sense.size()));
  }

  int fd_;
  std::string device_;
  int exclusiveFd_ = -1;
  DriveLock lock_;
};

std::string GroupName(gid_t gid) {
  if (const group* g = ::getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}

std::string OpenProblem(const std::filesystem::path& device, int error) {
  std::string text = device.string() + ": " + std::strerror(error);
  struct stat st {};
  if ((error == EACCES || error == EPERM) && ::stat(device.c_str(), &st) == 0)
    text += " (members of the group \"" + GroupName(st.st_gid) + "\" may use it)";
  return text;
}

// sr0, sr1, ... sr10 in number order.
bool ByNumber(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

std::vector<std::unique_ptr<Transport>> FindDrives(std::vector<std::string>& problems,
                                                   const std::filesystem::path& sysBlock,
                                                   const std::filesystem::path& devFolder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(sysBlock, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 2 && name.rfind("sr", 0) == 0 &&
        std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end(), ByNumber);
  std::vector<std::unique_ptr<Transport>> drives;
  for (const auto& name : names) {
    auto device = devFolder / name;
    int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      problems.push_back(OpenProblem(device, errno));
      continue;
    }
    int version = 0;
    if (::ioctl(fd, SG_GET_VERSION_NUM, &version) < 0 || version < kFirstSgVersion) {
      problems.push_back(device.string() + ": not a SCSI generic device (SG_IO is not available)");
      ::close(fd);
      continue;
    }
    drives.push_back(std::make_unique<SgTransport>(fd, device.string()));
  }
  return drives;
}

}  // namespace kestrune::sg
