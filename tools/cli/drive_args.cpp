#include "drive_args.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "kestrune/mmc.h"

namespace cli {

CDevCmdROM* DriveByLetter(const std::string& text, std::string& error) {
  std::string letter = text;
  if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
  if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) {
    error = "not a drive letter: " + text;
    return nullptr;
  }
  unsigned char index = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(letter[0])) - 'A');
  CDevCmdROM* drive = index == 0 ? nullptr : DevDeque::Instance().GetDevice(index);
  if (drive == nullptr) {
    error = "unknown drive letter: " + text;
    // The drive meant may be one that could not be opened (no permission on /dev/sr0, say):
    // say why, as the drives command does.
    for (const auto& problem : DevDeque::Instance().GetProblems()) error += "\n  " + problem;
  }
  return drive;
}

std::string LetterOf(const CDevCmdROM& drive) {
  return std::string(1, static_cast<char>('A' + drive.GetDeviceID())) + ":";
}

std::string Failure(const CDevCmdROM& drive) {
  SenseData_tag sense = drive.GetSenseData();
  char text[32];
  std::snprintf(text, sizeof(text), "%X/%02X/%02X", sense.key, sense.asc, sense.ascq);
  std::string name = drive.GetLastCommandName();
  return (name.empty() ? std::string("command") : name) + " failed (sense " + text + ")";
}

bool Ready(CDevCmdROM& drive, std::string& message) {
  if (drive.TestUnitReady() == 0) return true;
  SenseData_tag sense = drive.GetSenseData();
  namespace mmc = kestrune::mmc;
  if (sense.key == mmc::kSenseNotReady && sense.asc == mmc::kAscMediumNotPresent)
    message = "drive " + LetterOf(drive) + " is not ready: no disc";
  else
    message = "drive " + LetterOf(drive) + " is not ready: " + Failure(drive);
  return false;
}

bool ParseNumber(const std::string& text, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  value = parsed;
  return true;
}

}  // namespace cli
