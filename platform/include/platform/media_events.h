#pragma once
// The kernel's notices that the medium of an optical drive changed: a disc put in or taken
// out, or the eject button pressed. Read from the kernel's device-event socket (the one udev
// itself listens to), so the window learns of a new disc without asking the drive.
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct MediaNotice {
  std::string device;  // the device node, "/dev/sr0"
  bool ejectRequest = false;  // the drive's button was pressed (else the medium changed)
};

// One device event as the kernel sends it ("change@/devices/.../sr0", then "KEY=value"
// fields, each ended by a zero byte). A notice only for a block device whose medium changed
// or whose eject button was pressed.
std::optional<MediaNotice> ParseMediaEvent(std::span<const char> message);

// The kernel's device-event socket. Closed when it cannot be opened (no permission, no
// netlink in a container): the caller then keeps polling the drives.
class MediaEventSocket {
 public:
  MediaEventSocket();
  ~MediaEventSocket();
  MediaEventSocket(const MediaEventSocket&) = delete;
  MediaEventSocket& operator=(const MediaEventSocket&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The descriptor to wait on for reading (-1 when closed).
  int Descriptor() const { return fd_; }
  // Every notice waiting now; never blocks.
  std::vector<MediaNotice> ReadNotices();

 private:
  int fd_ = -1;
};

}  // namespace platform
