// torvik-cli extract LETTER PATH DEST [--overwrite]: save a file or a whole folder of the
// disc into the local folder DEST (the disc's root: DEST itself receives its contents).
// DEST itself is never removed. A local file or folder that collides is refused; with
// --overwrite colliding files are replaced and the rest of what is there is kept.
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

  // DEST is never removed: the disc's root or folder is saved into it. Without --overwrite
  // nothing that exists in it is touched (a colliding file or folder is refused); with it
  // colliding files are replaced, existing folders entered, and everything else kept.
  CGetCDData saver;
  saver.SetCollision(overwrite ? CGetCDData::Collision::Merge : CGetCDData::Collision::Refuse);
  saver.SetMessage([](int, const std::string& text) { std::fprintf(stderr, "torvik-cli: %s\n", text.c_str()); });
  saver.SetSessionStart(disc.TrackStart());
  saver.Prepare(*drive);
  bool started;
  if (entry.directory) {
    started = saver.SaveFolderInto(disc.ModeKind(), entry.location, dest, entry.name, disc.FileSystem(),
                                   disc.Joliet(), false);
  } else {
    std::string local = copydata::SafeLocalName(entry.name);
    if (local != entry.name) std::fprintf(stderr, "torvik-cli: %s saved as %s\n", entry.name.c_str(), local.c_str());
    std::string target = (std::filesystem::path(dest) / local).string();
    started = disc.FileSystem() == 1
                  ? saver.SaveIsoFile(disc.ModeKind(), entry.extents, entry.size, target, false)
                  : saver.SaveFile(disc.ModeKind(), entry.location, entry.size, target, disc.FileSystem(),
                                   disc.Joliet(), false);
  }
  if (!started) return cli::Fail("the save could not start (no disc, or nothing to save)");
  for (const auto& rename : saver.GetRenamed()) std::fprintf(stderr, "torvik-cli: saved as %s\n", rename.c_str());
  auto failures = saver.GetFailures();
  for (const auto& failure : failures) std::fprintf(stderr, "torvik-cli: %s\n", failure.c_str());
  if (!failures.empty() && !overwrite) std::fprintf(stderr, "torvik-cli: existing files and folders are replaced only with --overwrite\n");
  return failures.empty() ? 0 : 1;
}

const cli::Registration kExtract("extract",
                                 "extract LETTER PATH DEST [--overwrite]   save a file or folder of the disc into DEST",
                                 true, RunExtract);

}  // namespace
