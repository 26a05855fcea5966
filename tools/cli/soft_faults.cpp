#include "soft_faults.h"

#include <cstdlib>
#include <vector>

#include "kestrune/devcmd.h"
#include "kestrune/softdrive.h"

namespace cli {

bool ApplySoftFaults(std::string& error) {
  const char* text = std::getenv("TORVIK_SOFT_FAULTS");
  if (text == nullptr || *text == '\0') return true;
  std::vector<kestrune::soft::FaultRule> rules;
  if (!kestrune::soft::ParseFaultRules(text, rules, error)) return false;
  DevDeque& drives = DevDeque::Instance();
  for (int i = 0; i < drives.GetDevCount(); ++i) {
    CDevCmdROM* drive = drives.GetDequeItem(i);
    auto* soft = drive ? dynamic_cast<kestrune::soft::SoftDrive*>(&drive->GetTransport()) : nullptr;
    if (soft == nullptr || drive->GetDeviceID() == 0) continue;
    for (const auto& rule : rules) soft->AddFault(rule);
  }
  return true;
}

}  // namespace cli
