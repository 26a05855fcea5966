#pragma once
// Claiming a drive for one burn, against other programs and other runs of this one: an
// advisory lock every run of Torvik takes before it writes to a drive, kept in a lock file
// of the user's runtime folder named after the drive, and (for a machine's drive) the mount
// point that keeps a disc from being opened exclusively.
#include <filesystem>
#include <string>

namespace kestrune {

// An exclusive advisory lock (flock) for one drive key ("/dev/sr0", "soft:/path/disc.tvdisc").
// The lock goes with the object, or with the process however it ends.
class DriveLock {
 public:
  DriveLock() = default;
  ~DriveLock();
  DriveLock(const DriveLock&) = delete;
  DriveLock& operator=(const DriveLock&) = delete;

  // False with a reason when another holder has the lock. A machine without a folder for
  // lock files of the user's own takes no lock (true): the other checks still keep runs apart.
  bool Acquire(const std::string& key, std::string& problem);
  void Release();
  bool Held() const { return fd_ >= 0; }

  // The folder of the lock files: XDG_RUNTIME_DIR/torvik, else <temp>/torvik-<uid>; made for
  // the user alone. Empty when no such folder can be had safely.
  static std::filesystem::path Folder();

 private:
  int fd_ = -1;
};

// Where a block device is mounted, from a mount table in the /proc/self/mounts format (the
// device named as given or by its real path); empty when it is not mounted.
std::string MountPointOf(const std::string& device, const std::filesystem::path& mountTable = "/proc/self/mounts");

}  // namespace kestrune
