#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "kestrune/devcmd.h"
#include "soft_faults.h"

namespace cli {

static std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

Registration::Registration(std::string name, std::string usage, bool needsDrives, Run run) {
  Registry().push_back({std::move(name), std::move(usage), needsDrives, std::move(run)});
}

const std::vector<Command>& Commands() { return Registry(); }

int Fail(const std::string& message) {
  std::fprintf(stderr, "torvik-cli: %s\n", message.c_str());
  return 1;
}

}  // namespace cli

static void PrintUsage() {
  std::fprintf(stderr, "usage: torvik-cli [--drive DRIVE]... COMMAND [ARGS]\n");
  std::fprintf(stderr, "  DRIVE: writer:KIND:FILE (KIND cdr, cdrw, dvdr, dvdrw, dvdplusr, dvdplusrw, dvdram),\n");
  std::fprintf(stderr, "        reader:FILE or reader:KIND:FILE (KIND cdrom, dvdrom)\n");
  std::fprintf(stderr, "commands:\n");
  for (const auto& c : cli::Commands()) std::fprintf(stderr, "  %s\n", c.usage.c_str());
}

int main(int argc, char** argv) {
  cli::Context context;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--drive") {
      if (i + 1 >= argc) return cli::Fail("--drive needs a description");
      context.driveDescriptions.push_back(argv[++i]);
    } else if (arg.rfind("--drive=", 0) == 0) {
      context.driveDescriptions.push_back(arg.substr(8));
    } else if (arg == "--help" || arg == "-h") {
      PrintUsage();
      return 0;
    } else {
      break;
    }
  }
  if (i >= argc) {
    PrintUsage();
    return 2;
  }
  std::string name = argv[i++];
  for (; i < argc; ++i) context.args.push_back(argv[i]);
  for (const auto& command : cli::Commands()) {
    if (command.name != name) continue;
    if (command.needsDrives) {
      std::string error;
      bool ok = context.driveDescriptions.empty()
                    ? (DevDeque::Instance().Init(), true)
                    : DevDeque::Instance().InitWith(context.driveDescriptions, true, error);
      if (!ok || !cli::ApplySoftFaults(error)) return cli::Fail(error);
    }
    int rc = command.run(context);
    DevDeque::Instance().Clear();
    return rc;
  }
  PrintUsage();
  return cli::Fail("unknown command: " + name);
}
