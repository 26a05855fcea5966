// Building the drive list: replaced by the SG_IO scan and the software drives.
#include "kestrune/devcmd.h"

void DevDeque::Init() { Clear(); }

bool DevDeque::InitWith(const std::vector<std::string>&, bool, std::string& error) {
  Clear();
  error = "software drives are not available yet";
  return false;
}
