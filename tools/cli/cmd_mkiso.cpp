// torvik-cli mkiso: builds a data disc image (ISO 9660 with Joliet names) from files and
// folders, or from a saved project, the way the data page burns it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "authoring/compilation_tree.h"
#include "authoring/data_file.h"
#include "authoring/file_list.h"
#include "authoring/file_manager.h"
#include "authoring/playlist.h"
#include "authoring/project_file.h"
#include "command.h"
#include "compilation.h"
#include "platform/atomic_file.h"
#include "platform/tempfiles.h"
#include "shell/core/message_box.h"

namespace {

constexpr size_t kWriteBatchSectors = 512;

struct Options {
  std::string label;
  bool labelGiven = false;
  bool mp3 = false;
  std::string saveProject;
  std::string project;
  std::string output;
  bool skipMissing = false;
  std::vector<std::string> sources;
};

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    if (arg == "--label") {
      if (!value(options.label)) return false;
      options.labelGiven = true;
    } else if (arg == "--mp3") {
      options.mp3 = true;
    } else if (arg == "--skip-missing") {
      options.skipMissing = true;
    } else if (arg == "--save-project") {
      if (!value(options.saveProject)) return false;
    } else if (arg == "--project") {
      if (!value(options.project)) return false;
    } else if (arg == "-o" || arg == "--output") {
      if (!value(options.output)) return false;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      error = "unknown option " + arg;
      return false;
    } else {
      options.sources.push_back(arg);
    }
  }
  if (options.output.empty()) error = "no output file (-o OUT.iso)";
  else if (options.project.empty() == options.sources.empty())
    error = options.project.empty() ? "nothing to put on the disc" : "--project takes no sources";
  else if (!options.project.empty() && (options.mp3 || options.labelGiven || !options.saveProject.empty()))
    error = "--project takes no --label, --mp3 or --save-project";
  return error.empty();
}

bool BuildCompilation(const Options& options, CFileManager& manager, authoring::MemoryCompilationTree& tree,
                      cli::Scratch& scratch, cli::CliMessages& messages, std::string& project, std::string& error) {
  cli::CompilationSources sources;
  sources.label = options.label;
  sources.labelGiven = options.labelGiven;
  sources.mp3 = options.mp3;
  sources.sources = options.sources;
  authoring::TreeItem root{};
  if (!cli::AssembleCompilation(sources, manager, tree, root, scratch, messages, error)) return false;
  project = options.saveProject;
  if (project.empty()) {
    project = platform::NewTempFileName("tvd");
    scratch.files.push_back(project);
  }
  if (!manager.SaveProject(scratch.folder, project, tree.Text(root))) {
    error = "cannot save the project " + project;
    return false;
  }
  return true;
}

// Written beside OUT and renamed over it only when whole: a full disk, a source file that
// can no longer be read or a crash leaves an existing OUT as it was.
bool WriteImage(CDataFile& image, const std::string& output, std::string& error) {
  platform::AtomicFile file(output);
  if (!file.IsOpen()) {
    error = "cannot create " + output + ": " + file.Error();
    return false;
  }
  const uint32_t total = image.GetSectorCount();
  std::vector<uint8_t> batch(kWriteBatchSectors * 2048);
  unsigned lastPercent = 0;
  for (uint32_t done = 0; done < total;) {
    uint32_t n = std::min<uint32_t>(kWriteBatchSectors, total - done);
    std::memset(batch.data(), 0, size_t(n) * 2048);
    bool whole = true;
    for (uint32_t i = 0; i < n; ++i) whole = image.ReadSector(batch.data() + size_t(i) * 2048, 2048) == 0 && whole;
    if (!whole) {
      error = "cannot read " + image.GetReadFailure() + "; " + output + " is not written";
      return false;
    }
    if (!file.Write(batch.data(), size_t(n) * 2048)) {
      error = "cannot write " + output + ": " + file.Error();
      return false;
    }
    done += n;
    unsigned percent = unsigned(uint64_t(done) * 100 / total);
    if (percent / 10 != lastPercent / 10 || done == total) {
      std::fprintf(stderr, "writing: %u%% (%u of %u sectors)\n", percent, done, total);
      lastPercent = percent;
    }
  }
  if (!file.Commit()) {
    error = "cannot write " + output + ": " + file.Error();
    return false;
  }
  return true;
}

int RunMkiso(cli::Context& context) {
  Options options;
  std::string error;
  if (!ParseOptions(context.args, options, error)) return cli::Fail("mkiso: " + error);

  cli::Scratch scratch;
  scratch.folder = platform::NewTempFolder();
  if (scratch.folder.empty()) return cli::Fail("mkiso: cannot create a temporary folder");
  cli::CliMessages messages;
  CFileManager manager;
  manager.SetCompilationFolder(scratch.folder);
  authoring::MemoryCompilationTree tree;
  std::string project = options.project;
  bool built = options.project.empty()
                   ? BuildCompilation(options, manager, tree, scratch, messages, project, error)
                   : cli::LoadDataProject(options.project, manager, tree, scratch, options.skipMissing, error);
  if (!built) return cli::Fail("mkiso: " + error);

  CDataFile image;
  if (!image.Create(project, 0, 0, scratch.folder)) return cli::Fail("mkiso: " + image.GetError());
  for (const auto& skipped : image.GetSkippedFiles())
    std::fprintf(stderr, "torvik-cli: cannot open, left out: %s\n", skipped.c_str());
  std::fprintf(stderr, "image: %u files, %u folders, %u sectors\n", image.GetLayout().fileCount,
               image.GetLayout().directoryCount, image.GetSectorCount());
  if (!WriteImage(image, options.output, error)) return cli::Fail("mkiso: " + error);
  auto changed = image.GetChangedFiles();
  for (const auto& file : changed)
    std::fprintf(stderr, "torvik-cli: grew while the image was written (kept its laid-out size): %s\n",
                 file.c_str());
  return changed.empty() ? 0 : 3;
}

cli::Registration registration(
    "mkiso",
    "mkiso [--label LABEL] [--mp3] [--save-project FILE.tvd] SOURCE... -o OUT.iso | mkiso --project FILE.tvd "
    "[--skip-missing] -o OUT.iso",
    false, RunMkiso);

}  // namespace
