// torvik-cli ls LETTER [PATH]: the entries of a folder of the disc's file system, one line
// each, TYPE<TAB>SIZE<TAB>TIME<TAB>NAME, folders first. UDF where the first data track
// holds UDF, else ISO 9660 with Joliet names when the volume has them.
#include <cstdio>

#include "analysis/disc_file_system.h"
#include "command.h"
#include "drive_args.h"

namespace {

// Names come from the disc: control characters are shown escaped so that one entry stays
// one line.
std::string Printable(const std::string& name) {
  std::string out;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

int RunLs(cli::Context& context) {
  if (context.args.empty() || context.args.size() > 2) return cli::Fail("usage: ls LETTER [PATH]");
  std::string error;
  CDevCmdROM* drive = cli::DriveByLetter(context.args[0], error);
  if (!drive) return cli::Fail(error);
  analysis::DiscFileSystem disc(*drive);
  if (!disc.Open(error)) return cli::Fail(error);
  std::vector<analysis::DiscEntry> entries;
  if (!disc.List(context.args.size() > 1 ? context.args[1] : "/", entries, error)) return cli::Fail(error);
  for (const auto& entry : entries) {
    std::string size = entry.directory ? "-" : std::to_string(entry.size);
    std::printf("%s\t%s\t%s\t%s\n", entry.directory ? "Folder" : "File", size.c_str(), entry.time.c_str(),
                Printable(entry.name).c_str());
  }
  return 0;
}

const cli::Registration kLs("ls", "ls LETTER [PATH]   list a folder of the disc (TYPE, SIZE, TIME, NAME)", true, RunLs);

}  // namespace
