#pragma once
// Making a clone image from a drive with progress on standard error: shared by the clone
// and copy commands.
#include <string>
#include <utility>
#include <vector>

#include "kestrune/devcmd.h"

namespace cli {

// Read the disc in drive into the clone image at path, printing "%d sectors" progress on
// standard error. Answers 0; kExitIncomplete when sectors could not be read (the image is
// kept with zeros in their place, and how many and where is printed); or prints the failure
// and answers 1. An existing file is kept unless overwrite is set, and is replaced only by a
// whole new image.
int MakeCloneImage(CDevCmdROM& drive, const std::string& path, bool overwrite);

// " 100-104 2000 ..." for the unreadable runs, shortened after about 200 characters.
std::string DescribeRanges(const std::vector<std::pair<long, long>>& firstAndCount);

}  // namespace cli
