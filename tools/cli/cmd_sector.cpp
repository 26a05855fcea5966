// torvik-cli sector LETTER LBA [--raw]: the sector viewer's dump of one sector: its 2048-byte
// user data, or with --raw the whole 2352-byte sector of a CD.
#include <algorithm>
#include <cstdio>

#include "analysis/sector_dump.h"
#include "command.h"
#include "drive_args.h"

namespace {

int RunSector(cli::Context& context) {
  auto& args = context.args;
  const bool raw = std::find(args.begin(), args.end(), "--raw") != args.end();
  std::vector<std::string> rest;
  for (const auto& a : args)
    if (a != "--raw") rest.push_back(a);
  if (rest.size() != 2) return cli::Fail("usage: sector LETTER LBA [--raw]");
  std::string error;
  CDevCmdROM* drive = cli::DriveByLetter(rest[0], error);
  if (drive == nullptr) return cli::Fail(error);
  long lba = 0;
  if (!cli::ParseNumber(rest[1], lba) || lba < 0) return cli::Fail("not a sector address: " + rest[1]);
  if (!cli::Ready(*drive, error)) return cli::Fail(error);
  if (raw && !analysis::AllModeAllowed(*drive)) return cli::Fail("raw sectors are read from CDs only");
  const analysis::SectorRead read = analysis::ReadSectorForView(*drive, lba, raw);
  if (!read.ok) return cli::Fail("cannot read sector " + std::to_string(lba) + ": " + cli::Failure(*drive));
  for (const std::string& line : analysis::SectorDumpLines(read.buffer.data(), read.shownBytes))
    std::printf("%s\n", line.c_str());
  return std::fflush(stdout) == 0 ? 0 : cli::Fail("cannot write the dump out");
}

cli::Registration registration("sector", "sector LETTER LBA [--raw]   one sector as the sector viewer dumps it", true,
                               RunSector);

}  // namespace
