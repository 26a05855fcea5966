#pragma once
// Shared by mkiso and burn: a data or MP3 compilation assembled from files and folders (or
// loaded from a project) in a temporary compilation folder, the way the data and MP3 pages
// build theirs.
#include <atomic>
#include <string>
#include <vector>

#include "authoring/compilation_tree.h"
#include "authoring/file_manager.h"
#include "shell/core/message_box.h"

namespace cli {

// Message boxes on standard error; questions are never answered yes here: a clash or a
// refused path fails the command.
class CliMessages : public shell::MessageBoxHandler {
 public:
  CliMessages();
  ~CliMessages() override;
  CliMessages(const CliMessages&) = delete;
  CliMessages& operator=(const CliMessages&) = delete;
  int Show(const shell::MessageRequest& request) override;
  std::atomic<int> problems{0};

 private:
  shell::MessageBoxHandler* previous_;
};

// Temporary files and folders of one run, removed at the end.
struct Scratch {
  std::string folder;
  std::vector<std::string> files;
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();
};

struct CompilationSources {
  std::string label;
  bool labelGiven = false;
  bool mp3 = false;
  std::vector<std::string> sources;
};

// Adds the sources under a new root item of the tree (and into scratch.folder, the
// compilation folder), with the playlist for an MP3 compilation. root receives the root item.
bool AssembleCompilation(const CompilationSources& sources, CFileManager& manager,
                         authoring::MemoryCompilationTree& tree, authoring::TreeItem& root, Scratch& scratch,
                         CliMessages& messages, std::string& error);
// Rebuilds the compilation folder (scratch.folder) from a data project. Every source file
// of the project that no longer exists is named on standard error; the load then fails
// unless skipMissing (--skip-missing) allows going on without them.
bool LoadDataProject(const std::string& project, CFileManager& manager, authoring::MemoryCompilationTree& tree,
                     Scratch& scratch, bool skipMissing, std::string& error);

}  // namespace cli
