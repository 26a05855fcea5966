#include "compilation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "authoring/file_list.h"
#include "authoring/playlist.h"
#include "authoring/project_file.h"
#include "platform/tempfiles.h"

namespace cli {

CliMessages::CliMessages() : previous_(shell::SetMessageBoxHandler(this)) {}

CliMessages::~CliMessages() { shell::SetMessageBoxHandler(previous_); }

int CliMessages::Show(const shell::MessageRequest& request) {
  std::fprintf(stderr, "torvik-cli: %s\n", request.text.c_str());
  problems++;
  return shell::DefaultAnswer(request.style);
}

Scratch::~Scratch() {
  if (!folder.empty()) platform::RemoveFolder(folder);
  for (const auto& f : files) ::unlink(f.c_str());
}

bool AssembleCompilation(const CompilationSources& options, CFileManager& manager,
                         authoring::MemoryCompilationTree& tree, authoring::TreeItem& root, Scratch& scratch,
                         CliMessages& messages, std::string& error) {
  for (const auto& source : options.sources) {
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) {
      error = "no such file or folder: " + source;
      return false;
    }
  }
  std::string label = options.labelGiven ? options.label : options.mp3 ? "Do3ZU" : "DataCD";
  if (label.size() > authoring::kImageLabelBytes)
    std::fprintf(stderr, "torvik-cli: the disc label keeps its first %zu bytes: %s\n", authoring::kImageLabelBytes,
                 authoring::CutLabel(label, authoring::kImageLabelBytes).c_str());
  root = tree.InsertRoot(label);
  if (!authoring::WriteFileList(platform::JoinPath(scratch.folder, authoring::kFileListName), {})) {
    error = "cannot write in the temporary folder " + scratch.folder;
    return false;
  }
  manager.SetMode(options.mp3 ? authoring::kModeMp3 : authoring::kModeData);
  uint64_t files = 0, bytes = 0;
  manager.SetWindow([&](unsigned message, uint64_t param) {
    if (message != authoring::kMsgFileAdded) return;
    ++files;
    bytes += param;
    if (files % 1000 == 0) std::fprintf(stderr, "adding: %llu files\n", static_cast<unsigned long long>(files));
  });
  if (!manager.StartAddFiles(tree, root, options.sources)) {
    error = "cannot start adding the files";
    return false;
  }
  manager.Wait();
  manager.SetWindow({});
  std::fprintf(stderr, "added %llu files, %llu bytes\n", static_cast<unsigned long long>(files),
               static_cast<unsigned long long>(bytes));
  if (messages.problems > 0) {
    error = "the compilation could not be assembled as asked";
    return false;
  }
  if (options.mp3) {
    std::string playlist = platform::NewTempFileName("M3U");
    scratch.files.push_back(playlist);
    if (!authoring::AddPlaylist(scratch.folder, playlist)) {
      error = "cannot write the playlist";
      return false;
    }
  }
  return true;
}

bool LoadDataProject(const std::string& project, CFileManager& manager, authoring::MemoryCompilationTree& tree,
                     Scratch& scratch, bool skipMissing, std::string& error) {
  auto info = authoring::ReadProjectInfo(project, authoring::kProjectLabelBytes);
  if (!info || info->kind != authoring::kProjectData) {
    error = "not a data disc project: " + project;
    return false;
  }
  if (!manager.StartLoadProject(project, tree, scratch.folder)) {
    error = "cannot start loading the project";
    return false;
  }
  manager.Wait();
  for (const auto& refused : manager.RefusedRecords())
    std::fprintf(stderr, "torvik-cli: record left out: %s\n", refused.c_str());
  if (!manager.LastJobSucceeded()) {
    error = "cannot load the project " + project;
    return false;
  }
  const auto missing = manager.MissingFiles();
  for (const auto& file : missing) std::fprintf(stderr, "torvik-cli: missing: %s\n", file.c_str());
  if (!missing.empty() && !skipMissing) {
    error = std::to_string(missing.size()) + (missing.size() == 1 ? " file" : " files") +
            " of the project no longer exist; use --skip-missing to go on without them";
    return false;
  }
  return true;
}

}  // namespace cli
