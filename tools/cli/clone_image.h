#pragma once
// Making a clone image from a drive with progress on standard error: shared by the clone
// and copy commands.
#include <string>

#include "kestrune/devcmd.h"

namespace cli {

// Read the disc in drive into the clone image at path, printing "%d sectors" progress on
// standard error and a warning when sectors could not be read. Answers 0, or prints the
// failure and answers 1. An existing file is kept unless overwrite is set.
int MakeCloneImage(CDevCmdROM& drive, const std::string& path, bool overwrite);

}  // namespace cli
