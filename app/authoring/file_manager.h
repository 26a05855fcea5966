#pragma once
// CFileManager keeps the two forms of a data or MP3 compilation in step: the folder tree on
// screen (CompilationTree) and the compilation folder on disk (one folder per disc folder,
// each with its "file.ls"). It adds files and folders, asks before replacing, counts what a
// folder holds, and saves and loads project files (tvd). Questions are message boxes
// (shell/core/message_box.h), asked from the worker thread; progress goes to the window through notifications (WM_USER + 200 / + 201).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "authoring/compilation_tree.h"

namespace authoring {

constexpr unsigned kWmUser = 0x400;
// The status text has changed (the window re-reads it).
constexpr unsigned kMsgStatusChanged = kWmUser + 200;
// A file was added; the parameter is its length in bytes.
constexpr unsigned kMsgFileAdded = kWmUser + 201;

constexpr int kModeData = 2;
constexpr int kModeMp3 = 3;

// Posts a notification to the window (message number, parameter).
using NotifyWindow = std::function<void(unsigned message, uint64_t param)>;

}  // namespace authoring

class CFileManager {
 public:
  CFileManager();
  virtual ~CFileManager();
  CFileManager(const CFileManager&) = delete;
  CFileManager& operator=(const CFileManager&) = delete;

  // The window side: where notifications go.
  void SetWindow(authoring::NotifyWindow notify) { notify_ = std::move(notify); }
  // 2 = data disc, 3 = MP3 disc (only MP3 files are accepted).
  void SetMode(int mode) { mode_ = mode; }
  int GetMode() const { return mode_; }
  // The compilation folder the tree mirrors.
  void SetCompilationFolder(const std::string& folder) { compilationFolder_ = folder; }
  const std::string& GetCompilationFolder() const { return compilationFolder_; }

  // Adds one file or folder under the tree item's disc folder.
  void AddPath(authoring::CompilationTree& tree, authoring::TreeItem item, const std::string& path);
  // Appends (source, file name) to targetFolder's "file.ls" and reports the file's length.
  // 0 when source is a folder, 1 otherwise.
  int AddFile(const authoring::NotifyWindow& notify, const std::string& source, const std::string& targetFolder);
  // Mirrors sourceFolder under parentFolder (the parent item's folder on disk), recursively.
  void AddFolder(authoring::CompilationTree& tree, authoring::TreeItem parentItem,
                 const std::string& sourceFolder, const std::string& parentFolder);

  // 1 on success; 0 for an empty argument, a missing compilation folder or a write failure.
  int SaveProject(const std::string& compilationFolder, const std::string& projectPath, const std::string& label);
  // Rebuilds the compilation folder and the tree from a project; false when the project
  // cannot be read, is of another kind, or a folder cannot be created.
  bool LoadProject(const std::string& projectPath, authoring::CompilationTree& tree,
                   const std::string& compilationFolder);
  // Records of the last load that were refused, each "disc path: reason".
  std::vector<std::string> RefusedRecords() const;
  // Source files named by the last load's records that no longer exist, in project order:
  // they are not part of the loaded compilation. The playlist of an MP3 disc is never among
  // them: the program made it, and a load whose playlist has gone makes it afresh.
  std::vector<std::string> MissingFiles() const;
  // The question after a load that left files out: it names the missing files (the first
  // kMissingNamed of them, then how many more) and asks whether to go on without them.
  static constexpr size_t kMissingNamed = 30;
  static std::string MissingFilesQuestion(const std::vector<std::string>& missing);
  // Asks that question (Yes/No) when the last load left files out: true to go on without
  // them, also when none is missing; false when the user answered No.
  bool ConfirmMissingFiles() const;
  // True when the list is non-empty and the file was written.
  bool SaveAudioProject(const std::string& projectPath, const std::vector<std::string>& trackFiles);

  // Counts every pair of every "file.ls" under folder and adds the lengths of the source
  // files that still open.
  static void CountFolder(const std::string& folder, uint32_t& fileCount, double& byteTotal);
  // "\A\B" for a folder item, "" for the root item.
  static std::string GetItemPath(const authoring::CompilationTree& tree, authoring::TreeItem item);
  static bool IsMp3File(const std::string& name);

  // Worker starters: 0 when the required argument is empty or the thread cannot start.
  int StartLoadProject(const std::string& projectPath, authoring::CompilationTree& tree,
                       const std::string& compilationFolder);
  int StartAddFiles(authoring::CompilationTree& tree, authoring::TreeItem item, std::vector<std::string> paths);
  int StartAddDropped(authoring::CompilationTree& tree, authoring::TreeItem item, std::vector<std::string> paths);
  int StartAddPasted(authoring::CompilationTree& tree, authoring::TreeItem item, std::vector<std::string> paths);
  // The running job's state, polled by the window.
  bool IsDone() const { return done_.load(); }
  bool LastJobSucceeded() const { return succeeded_.load(); }
  void Stop() { stop_.store(true); }
  bool IsStopped() const { return stop_.load(); }
  void Wait();
  std::string GetStatusText() const;

 private:
  int StartJob(std::function<bool()> job);
  void AddPaths(authoring::CompilationTree& tree, authoring::TreeItem item, const std::vector<std::string>& paths);
  void SetStatus(const std::string& text);
  void Notify(unsigned message, uint64_t param) const;
  bool AskReplace(const char* format, const std::string& name);
  void Refuse(const std::string& text);
  void Refused(const std::string& record, const std::string& reason);
  bool ReplaceFolder(authoring::CompilationTree& tree, authoring::TreeItem parent, const std::string& name,
                     const std::string& mirror);
  void AddFolderAt(authoring::CompilationTree& tree, authoring::TreeItem parentItem,
                   const std::string& sourceFolder, const std::string& parentFolder,
                   std::vector<std::string>& chain);

  std::string pathArg_;        // project file or compilation folder of the running job
  mutable std::mutex statusMutex_;
  std::string statusText_;
  std::string pathArg2_;
  std::atomic<bool> done_{true};
  std::atomic<bool> stop_{false};
  std::atomic<bool> succeeded_{true};
  authoring::NotifyWindow notify_;
  int mode_ = authoring::kModeData;
  bool replacing_ = false;     // a folder is being replaced: its sizes are not reported again
  std::string compilationFolder_;
  mutable std::mutex refusedMutex_;
  std::vector<std::string> refused_;
  std::vector<std::string> missing_;
  std::vector<std::string> generated_;  // files the manager made (playlists), removed with it
  std::thread worker_;
};
