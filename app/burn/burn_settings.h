#pragma once
// The hidden setting that diverts a burn into a file ("WriteType" 1, "TempFile"), as the
// program's burn objects read it: the engine's one reading.
#include "pellucor/write_target.h"

namespace burn {

using WriteTarget = pellucor::WriteTarget;
using pellucor::ReadWriteTarget;

}  // namespace burn
