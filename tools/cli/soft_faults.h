#pragma once
// Scripted faults for the software drives of one run of torvik-cli, from the environment
// variable TORVIK_SOFT_FAULTS (rules as kestrune::soft::ParseFaultRules reads them), so that
// the commands' handling of a failing drive can be shown without a damaged disc.
#include <string>

namespace cli {

// Give the rules to every software drive in the drive list; false with a reason when the
// variable holds something that is no rule.
bool ApplySoftFaults(std::string& error);

}  // namespace cli
