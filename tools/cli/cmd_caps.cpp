// torvik-cli caps LETTER: the drive information page's capability report, one row a line:
// "Yes" or "No" (nothing for headings), a tab, the row's name.
#include <cstdio>

#include "analysis/capability_report.h"
#include "command.h"
#include "drive_args.h"

namespace {

int RunCaps(cli::Context& context) {
  if (context.args.size() != 1) return cli::Fail("usage: caps LETTER");
  std::string error;
  CDevCmdROM* drive = cli::DriveByLetter(context.args[0], error);
  if (drive == nullptr) return cli::Fail(error);
  const auto rows = analysis::CapabilityReport(*drive);
  if (rows.empty()) return cli::Fail("drive " + cli::LetterOf(*drive) + " does not tell its capabilities: " + cli::Failure(*drive));
  for (const auto& row : rows) std::printf("%s\t%s\n", row.support.c_str(), row.parameter.c_str());
  return std::fflush(stdout) == 0 ? 0 : cli::Fail("cannot write the report out");
}

cli::Registration registration("caps", "caps LETTER                 the drive's capabilities (Yes/No)", true, RunCaps);

}  // namespace
