// torvik-cli read LETTER LBA COUNT [--raw]: sectors to standard output, 2048-byte user data
// (READ(10)) or 2352-byte raw sectors (READ CD).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "command.h"
#include "drive_args.h"
#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"

namespace {

constexpr unsigned long kUserChunk = 32;
constexpr unsigned long kRawChunk = 16;

int RunRead(cli::Context& context) {
  auto& args = context.args;
  bool raw = std::find(args.begin(), args.end(), "--raw") != args.end();
  std::vector<std::string> rest;
  for (const auto& a : args)
    if (a != "--raw") rest.push_back(a);
  if (rest.size() != 3) return cli::Fail("usage: read LETTER LBA COUNT [--raw]");
  std::string error;
  CDevCmdROM* drive = cli::DriveByLetter(rest[0], error);
  if (drive == nullptr) return cli::Fail(error);
  long lba = 0, count = 0;
  if (!cli::ParseNumber(rest[1], lba)) return cli::Fail("not a sector address: " + rest[1]);
  if (!cli::ParseNumber(rest[2], count) || count < 0) return cli::Fail("not a sector count: " + rest[2]);
  if (!cli::Ready(*drive, error)) return cli::Fail(error);
  const unsigned long sectorSize = raw ? kestrune::mmc::kRawSectorSize : kestrune::mmc::kUserDataSize;
  const unsigned long chunk = raw ? kRawChunk : kUserChunk;
  std::vector<uint8_t> buffer(chunk * sectorSize);
  for (long done = 0; done < count;) {
    unsigned long n = static_cast<unsigned long>(std::min<long>(static_cast<long>(chunk), count - done));
    unsigned long bytes = n * sectorSize;
    unsigned long rc = raw ? drive->ReadCD_All(buffer.data(), bytes, n, lba + done)
                           : drive->ReadCD_10(buffer.data(), bytes, n, lba + done);
    if (rc != 0) {
      std::fflush(stdout);
      return cli::Fail("cannot read sector " + std::to_string(lba + done) + ": " + cli::Failure(*drive));
    }
    if (std::fwrite(buffer.data(), 1, bytes, stdout) != bytes) return cli::Fail("cannot write the sectors out");
    done += static_cast<long>(n);
  }
  return std::fflush(stdout) == 0 ? 0 : cli::Fail("cannot write the sectors out");
}

cli::Registration registration("read", "read LETTER LBA COUNT [--raw] sectors to standard output", true, RunRead);

}  // namespace
