// The kernel's device events: which of them tell that a drive's medium changed.
#include <gtest/gtest.h>

#include <string>

#include "platform/media_events.h"

namespace {

// Fields joined the way the kernel sends them, each ended by a zero byte.
std::string Event(std::initializer_list<const char*> fields) {
  std::string message;
  for (const char* field : fields) {
    message += field;
    message.push_back('\0');
  }
  return message;
}

}  // namespace

TEST(MediaEvents, MediumChangesOfBlockDevicesOnly) {
  const char* header = "change@/devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0/block/sr0";
  struct Case {
    std::string message;
    bool notice;
    const char* device;
    bool ejectRequest;
  } cases[] = {
      {Event({header, "ACTION=change", "DEVPATH=/devices/x/block/sr0", "SUBSYSTEM=block", "DEVNAME=sr0",
              "DEVTYPE=disk", "DISK_MEDIA_CHANGE=1", "SEQNUM=4121"}),
       true, "/dev/sr0", false},
      {Event({header, "ACTION=change", "SUBSYSTEM=block", "DEVNAME=sr1", "DISK_EJECT_REQUEST=1"}), true, "/dev/sr1",
       true},
      // Not a change of the medium.
      {Event({header, "ACTION=change", "SUBSYSTEM=block", "DEVNAME=sr0"}), false, "", false},
      {Event({"add@/devices/x/block/sr0", "ACTION=add", "SUBSYSTEM=block", "DEVNAME=sr0", "DISK_MEDIA_CHANGE=1"}),
       false, "", false},
      {Event({"change@/devices/x/usb1", "ACTION=change", "SUBSYSTEM=usb", "DEVNAME=bus/usb/001/002",
              "DISK_MEDIA_CHANGE=1"}),
       false, "", false},
      // udev's own re-sent events and broken messages.
      {std::string("libudev\0\xfe\xed\xca\xfe", 12) + Event({"ACTION=change", "DISK_MEDIA_CHANGE=1"}), false, "", false},
      {Event({header, "ACTION=change", "SUBSYSTEM=block", "DISK_MEDIA_CHANGE=1"}), false, "", false},
      {std::string(), false, "", false},
      {std::string("change@/x\0ACTION=change\0SUBSYSTEM=block\0DEVNAME=sr0\0DISK_MEDIA_CHANGE=1", 71), true,
       "/dev/sr0", false},
  };
  for (const auto& c : cases) {
    const auto notice = platform::ParseMediaEvent(std::span<const char>(c.message.data(), c.message.size()));
    ASSERT_EQ(notice.has_value(), c.notice) << c.message;
    if (!notice) continue;
    EXPECT_EQ(notice->device, c.device);
    EXPECT_EQ(notice->ejectRequest, c.ejectRequest);
  }
}
