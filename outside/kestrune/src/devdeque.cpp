#include "kestrune/devcmd.h"

DevDeque& DevDeque::Instance() {
  static DevDeque deque;
  return deque;
}

void DevDeque::Clear() {
  drives_.clear();
  problems_.clear();
}

int DevDeque::GetDevCount() const { return static_cast<int>(drives_.size()); }

CDevCmdROM* DevDeque::GetDequeItem(int index) const {
  if (index < 0 || index >= GetDevCount()) return nullptr;
  return drives_[index].get();
}

CDevCmdROM* DevDeque::GetDevice(unsigned char letterIndex) const {
  for (const auto& drive : drives_)
    if (drive->GetDeviceID() == letterIndex) return drive.get();
  return nullptr;
}
