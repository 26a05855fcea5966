#pragma once
// Drives of the machine through the Linux SCSI generic ioctl (SG_IO) on /dev/sr*.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrune/transport.h"

namespace kestrune::sg {

// The optical drives listed under sysBlock (/sys/class/block: entries sr0, sr1, ... in
// number order) opened from devFolder (/dev). Each drive that cannot be used is left out
// with a line in problems naming the device and the reason.
std::vector<std::unique_ptr<Transport>> FindDrives(std::vector<std::string>& problems,
                                                   const std::filesystem::path& sysBlock = "/sys/class/block",
                                                   const std::filesystem::path& devFolder = "/dev");

}  // namespace kestrune::sg
