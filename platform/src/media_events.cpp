#include "platform/media_events.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform {
namespace {

// The kernel's own broadcast group of device events (udev re-sends on another one).
constexpr unsigned kKernelEventGroup = 1;
constexpr size_t kEventBytes = 8192;

}  // namespace

std::optional<MediaNotice> ParseMediaEvent(std::span<const char> message) {
  std::string_view action, subsystem, name;
  bool changed = false;
  bool eject = false;
  bool first = true;
  size_t at = 0;
  while (at < message.size()) {
    size_t end = at;
    while (end < message.size() && message[end] != '\0') ++end;
    const std::string_view field(message.data() + at, end - at);
    at = end + 1;
    // The header ("change@/devices/...") has no '='; udev's own messages start otherwise and
    // are not read here.
    if (first) {
      first = false;
      if (field.find('@') == std::string_view::npos) return std::nullopt;
      continue;
    }
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, equals), value = field.substr(equals + 1);
    if (key == "ACTION") action = value;
    else if (key == "SUBSYSTEM") subsystem = value;
    else if (key == "DEVNAME") name = value;
    else if (key == "DISK_MEDIA_CHANGE") changed = value == "1";
    else if (key == "DISK_EJECT_REQUEST") eject = value == "1";
  }
  if (action != "change" || subsystem != "block" || name.empty() || (!changed && !eject)) return std::nullopt;
  MediaNotice notice;
  notice.device = name.starts_with('/') ? std::string(name) : "/dev/" + std::string(name);
  notice.ejectRequest = eject && !changed;
  return notice;
}

MediaEventSocket::MediaEventSocket() {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelEventGroup;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

MediaEventSocket::~MediaEventSocket() {
  if (fd_ >= 0) close(fd_);
}

std::vector<MediaNotice> MediaEventSocket::ReadNotices() {
  std::vector<MediaNotice> notices;
  if (fd_ < 0) return notices;
  std::vector<char> buffer(kEventBytes);
  for (;;) {
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // nothing more waiting (or the socket failed: no notices)
    }
    if (got == 0) break;
    if (auto notice = ParseMediaEvent(std::span<const char>(buffer.data(), static_cast<size_t>(got))))
      notices.push_back(std::move(*notice));
  }
  return notices;
}

}  // namespace platform
