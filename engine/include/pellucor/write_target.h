#pragma once
// The hidden setting that diverts a burn into a file, read the same way by every burn object
// (the engine's pipeline and the program's track-at-once manager): "WriteType" 1 sends every
// burned block to the file named by "TempFile" instead of the drive.
#include <string>

namespace pellucor {

struct WriteTarget {
  bool toFile = false;  // "WriteType" is 1
  std::string file;     // "TempFile"; may be empty (then nothing is written anywhere)
};

// Reads "WriteType" as a decimal number (leading digits count, as a string-to-integer
// conversion reads them) and, when it is 1, "TempFile"; values longer than the 260 bytes the
// store ever held count as missing. The file is deleted at once so that each burn object
// starts it afresh.
WriteTarget ReadWriteTarget();

}  // namespace pellucor
