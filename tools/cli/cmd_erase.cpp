// torvik-cli erase LETTER [--full]: make the rewritable disc in a writer blank again. CD-RW
// and DVD-RW are blanked by the drive (the minimal blank, the whole disc with --full), a
// DVD+RW is formatted and wiped, a DVD-RAM given its write parameters and wiped. Write-once
// and read-only media are refused.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "copy/erase_disc.h"
#include "drive_args.h"
#include "platform/sleep.h"

namespace {

constexpr unsigned long kProgressMs = 200;

const char* PhaseName(const disccopy::EraseJob::Progress& progress) {
  using Method = disccopy::EraseJob::Method;
  if (progress.counted) return "wiping";
  switch (progress.method) {
    case Method::Blank: return "blanking";
    case Method::FormatAndWipe: return "formatting";
    default: return "erasing";
  }
}

int RunErase(cli::Context& context) {
  bool full = false;
  std::vector<std::string> rest;
  for (const auto& arg : context.args) {
    if (arg == "--full") full = true;
    else rest.push_back(arg);
  }
  if (rest.size() != 1) return cli::Fail("usage: erase LETTER [--full]");
  std::string error;
  CDevCmdROM* drive = cli::DriveByLetter(rest[0], error);
  if (drive == nullptr) return cli::Fail(error);

  disccopy::EraseJob::Options options;
  options.writer = dynamic_cast<CDevCmdRW*>(drive);
  options.full = full;
  disccopy::EraseJob job(options);
  disccopy::EraseJob::Result result;
  std::thread worker([&] { result = job.Run(); });
  std::string shown;
  while (!job.IsFinished()) {
    const auto progress = job.GetProgress();
    if (progress.method != disccopy::EraseJob::Method::None) {
      char line[80];
      if (progress.indicated || progress.counted)
        std::snprintf(line, sizeof line, "\r%s: %3d%%", PhaseName(progress), progress.percent);
      else
        std::snprintf(line, sizeof line, "\r%s...", PhaseName(progress));
      if (line != shown) {
        std::fprintf(stderr, "%-30s", line);
        shown = line;
      }
    }
    platform::Sleep(kProgressMs);
  }
  worker.join();
  if (!shown.empty()) std::fprintf(stderr, "\n");
  if (result.outcome != disccopy::EraseJob::Outcome::Erased) {
    std::string message = result.message;
    if (!result.detail.empty()) message += " (" + result.detail + ")";
    return cli::Fail(message);
  }
  const char* how = result.method == disccopy::EraseJob::Method::Blank ? (full ? "whole disc blanked" : "minimal blank")
                    : result.method == disccopy::EraseJob::Method::FormatAndWipe ? "formatted and wiped"
                                                                                 : "wiped";
  std::printf("the disc in %s is blank (%s)\n", cli::LetterOf(*drive).c_str(), how);
  return 0;
}

cli::Registration registration("erase", "erase LETTER [--full]  make a rewritable disc blank again", true, RunErase);

}  // namespace
