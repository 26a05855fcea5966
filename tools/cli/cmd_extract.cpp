// torvik-cli extract LETTER PATH DEST [--overwrite]: save a file or a whole folder of the
// disc into the local folder DEST (the disc's root: DEST itself receives its contents).
// A local folder that already exists is replaced only with --overwrite; so is a file.
#include <cstdio>
#include <filesystem>

#include "analysis/disc_file_system.h"
#include "command.h"
#include "copy/get_cd_data.h"
#include "copy/safe_name.h"
#include "drive_args.h"

namespace {

int RunExtract(cli::Context& context) {
  std::vector<std::string> args;
  bool overwrite = false;
  for (const auto& arg : context.args) {
    if (arg == "--overwrite") overwrite = true;
    else args.push_back(arg);
  }
  if (args.size() != 3) return cli::Fail("usage: extract LETTER PATH DEST [--overwrite]");
  std::string error;
  CDevCmdROM* drive = cli::DriveByLetter(args[0], error);
  if (!drive) return cli::Fail(error);
  analysis::DiscFileSystem disc(*drive);
  if (!disc.Open(error)) return cli::Fail(error);
  analysis::DiscEntry entry;
  if (!disc.Find(args[1], entry, error)) return cli::Fail(error);

  std::error_code ec;
  const std::string& dest = args[2];
  if (!std::filesystem::is_directory(dest, ec)) return cli::Fail("not a local folder: " + dest);
  std::string target = dest;
  if (!entry.name.empty()) {
    std::string local = copydata::SafeLocalName(entry.name);
    if (local != entry.name) std::fprintf(stderr, "torvik-cli: %s saved as %s\n", entry.name.c_str(), local.c_str());
    target = (std::filesystem::path(dest) / local).string();
  }

  CGetCDData saver;
  bool refused = false;
  saver.SetFolderQuestion([&](const std::string& question) {
    std::fprintf(stderr, "torvik-cli: %s %s\n", question.c_str(), overwrite ? "yes" : "no (use --overwrite)");
    refused = !overwrite;
    return overwrite;
  });
  saver.SetMessage([](int, const std::string& text) { std::fprintf(stderr, "torvik-cli: %s\n", text.c_str()); });
  saver.SetSessionStart(disc.TrackStart());
  saver.Prepare(*drive);
  bool started;
  if (entry.directory) {
    started = saver.SaveFolder(disc.ModeKind(), entry.location, target, disc.FileSystem(), disc.Joliet(), false);
  } else {
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
      if (!overwrite) return cli::Fail(target + " exists; not replaced (use --overwrite)");
      std::filesystem::remove(target, ec);
    }
    started = disc.FileSystem() == 1
                  ? saver.SaveIsoFile(disc.ModeKind(), entry.extents, entry.size, target, false)
                  : saver.SaveFile(disc.ModeKind(), entry.location, entry.size, target, disc.FileSystem(),
                                   disc.Joliet(), false);
  }
  if (!started) return cli::Fail("the save could not start (no disc, or nothing to save)");
  for (const auto& rename : saver.GetRenamed()) std::fprintf(stderr, "torvik-cli: saved as %s\n", rename.c_str());
  auto failures = saver.GetFailures();
  for (const auto& failure : failures) std::fprintf(stderr, "torvik-cli: %s\n", failure.c_str());
  return failures.empty() && !refused ? 0 : 1;
}

const cli::Registration kExtract("extract",
                                 "extract LETTER PATH DEST [--overwrite]   save a file or folder of the disc into DEST",
                                 true, RunExtract);

}  // namespace
