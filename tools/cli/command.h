#pragma once
// torvik-cli commands register themselves here; main() parses the common options
// (--drive DRIVE ...), builds the drive list and runs the named command.
#include <functional>
#include <string>
#include <vector>

namespace cli {

struct Context {
  std::vector<std::string> driveDescriptions;  // --drive DRIVE, in order
  std::vector<std::string> args;        // the command's own arguments
};

using Run = std::function<int(Context&)>;

struct Command {
  std::string name;
  std::string usage;  // one line, after "torvik-cli [--drive DRIVE]... "
  bool needsDrives;   // build the drive list before running
  Run run;
};

// Register a command (called from static objects in each cmd_*.cpp).
struct Registration {
  Registration(std::string name, std::string usage, bool needsDrives, Run run);
};

const std::vector<Command>& Commands();

// The exit status of a command that finished but could not do all of it: the image or the
// copy is kept, with sectors that could not be read stored as zeros (said how many and where).
constexpr int kExitIncomplete = 3;

// Print "torvik-cli: message" on standard error and answer 1.
int Fail(const std::string& message);

// Takes "--overwrite" out of args; true when it was there.
bool TakeOverwrite(std::vector<std::string>& args);
// Empty when path may be written: nothing is there, or overwrite was given and it is a file.
// Otherwise the reason to refuse ("OUT exists; not replaced (use --overwrite)").
std::string RefuseExisting(const std::string& path, bool overwrite);

}  // namespace cli
