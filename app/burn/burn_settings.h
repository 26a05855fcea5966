#pragma once
// The hidden setting that diverts a burn into a file: "WriteType" 1 sends every burned block
// to the file named by "TempFile" instead of the drive.
#include <string>

namespace burn {

struct WriteTarget {
  bool toFile = false;   // "WriteType" is 1
  std::string file;      // "TempFile"; may be empty (then nothing is written anywhere)
};

// Reads "WriteType" and, when it is 1, "TempFile"; that file is deleted at once so that each
// burn object starts it afresh.
WriteTarget ReadWriteTarget();

}  // namespace burn
