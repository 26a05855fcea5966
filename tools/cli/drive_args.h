#pragma once
// Shared by the drive commands: finding a drive by its letter and describing failures.
#include <string>

#include "kestrune/devcmd.h"

namespace cli {

// The drive named by "D" or "D:" (any case); nullptr with a message when there is none.
CDevCmdROM* DriveByLetter(const std::string& text, std::string& error);
// "D:" for a drive.
std::string LetterOf(const CDevCmdROM& drive);
// "READ CD failed (sense 5/24/00)" for the drive's last failure.
std::string Failure(const CDevCmdROM& drive);
// Whether the drive has a disc it can read; message says why not.
bool Ready(CDevCmdROM& drive, std::string& message);
// A whole number from text; false when the text is not one.
bool ParseNumber(const std::string& text, long& value);

}  // namespace cli
