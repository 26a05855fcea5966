#pragma once
// CGetCDData copies files and whole folders from a disc in a drive to the local file system:
// ISO 9660 volumes through the ISO reader (raw reads with a fallback to 2048-byte reads),
// UDF volumes through its own CAnaly_UDF. Progress is the percentage of the current file,
// with the name of the local file being written; a cancel stops at the next sector and
// removes the partial file. Questions and messages go through callbacks that the window
// connects; without them a folder question is answered No.
//
// A folder the user picked as the destination is never removed nor asked about: the disc's
// root or a disc folder is saved into it (SaveFolderInto). What meets an existing local file
// or folder of the same name inside it follows the collision rule (SetCollision).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analy_udf.h"
#include "analysis/iso_reader.h"
#include "kestrune/devcmd.h"

class CGetCDData {
 public:
  // "The folder already exist, cover the folder : %s ?" or "The file already exist, cover the
  // file : %s ?": answer true for Yes.
  using FolderQuestion = std::function<bool(const std::string& question)>;
  // A message from the string table (25, "Write file is failed!").
  using Message = std::function<void(int stringId, const std::string& text)>;

  static constexpr int kStringWriteFailed = 25;
  static constexpr const char* kWriteFailedText = "Write file is failed!";
  static constexpr const char* kFolderQuestionFormat = "The folder already exist, cover the folder : %s ?";
  static constexpr const char* kFileQuestionFormat = "The file already exist, cover the file : %s ?";

  // What happens when a disc folder or file meets a local one of the same name.
  enum class Collision {
    Ask,     // the question above: Yes replaces that folder (or file), No leaves it and skips the disc's
    Merge,   // an existing folder is entered, a colliding file replaced, everything else kept
    Refuse,  // nothing that exists is touched: the colliding folder or file is left out and reported
  };

  CGetCDData();
  virtual ~CGetCDData();
  CGetCDData(const CGetCDData&) = delete;
  CGetCDData& operator=(const CGetCDData&) = delete;

  // Clear the progress and take the drive; answers whether the drive reports not ready.
  bool Prepare(CDevCmdROM& drive);
  // fileSystem: 1 ISO 9660, 2 or 3 UDF (0 runs nothing). location: ISO the directory's extent,
  // UDF the absolute sector of its file entry.
  bool SaveFolder(int modeKind, uint32_t location, const std::string& target, int fileSystem, bool joliet,
                  bool ownThread);
  // Saves a disc folder into destination, an existing local folder that is never removed:
  // into destination/name, or straight into destination when name is empty (the disc's root).
  bool SaveFolderInto(int modeKind, uint32_t location, const std::string& destination, const std::string& name,
                      int fileSystem, bool joliet, bool ownThread);
  // location: ISO the file's extent, UDF the absolute sector of its file entry.
  bool SaveFile(int modeKind, uint32_t location, uint64_t size, const std::string& target, int fileSystem,
                bool joliet, bool ownThread);
  // An ISO 9660 file recorded in several extents, saved whole.
  bool SaveIsoFile(int modeKind, const std::vector<analysis::IsoExtent>& extents, uint64_t size,
                   const std::string& target, bool ownThread);

  int GetProgress() const { return progress_.load(); }
  std::string GetCurrentName() const;
  bool IsFinished() const { return finished_.load(); }
  void Cancel();
  // Wait for a job running in its own thread.
  void Wait();

  // Where the UDF volume's session starts (0 unless told otherwise).
  void SetSessionStart(uint32_t sessionStart) { sessionStart_ = sessionStart; }

  void SetFolderQuestion(FolderQuestion question) { question_ = std::move(question); }
  // Ask unless told otherwise. A local link where something of the disc would go is never
  // followed nor replaced (reported as a failure).
  void SetCollision(Collision collision) { collision_ = collision; }
  void SetMessage(Message message) { message_ = std::move(message); }

  // What the last jobs could not do: local files left incomplete (a sector that cannot be
  // read) and disc names that were changed to safe local names ("disc name -> local name").
  std::vector<std::string> GetFailures() const;
  std::vector<std::string> GetRenamed() const;

 private:
  struct Job {
    int modeKind = 1;
    uint32_t location = 0;
    uint64_t size = 0;
    std::vector<analysis::IsoExtent> extents;
    std::string target;
    int fileSystem = 0;
    bool joliet = false;
    bool folder = false;
    std::string destination;  // never removed nor asked about
  };
  bool Start(Job job, bool ownThread);
  void Run(const Job& job);
  bool PrepareTargetFolder(const std::string& target);
  bool MayWriteFile(const std::string& name);
  std::string Question(const char* format, const std::string& path) const;
  void IsoFolderCopy(analysis::IsoReader& reader, uint32_t location, const std::string& target,
                     std::set<uint32_t>& visited, size_t depth);
  void IsoFileCopy(analysis::IsoReader& reader, const std::vector<analysis::IsoExtent>& extents, uint64_t size);
  void UdfFolderCopy(uint32_t entrySector, const std::string& target, std::set<uint32_t>& visited, size_t depth);
  void UdfFileCopy(uint32_t entrySector);
  // Write a file through sink-fed reading; the partial file is removed on cancel.
  void CopyToFile(const std::function<analysis::ReadResult(const analysis::DataSink&, uint32_t*)>& read,
                  uint64_t size);
  void SetCurrentName(const std::string& name);
  void Report(int stringId, const char* text);
  void NoteFailure(const std::string& text);
  void NoteRename(const std::string& discName, const std::string& localName);

  std::atomic<bool> finished_{false};
  std::atomic<bool> singleFileJob_{false};
  std::atomic<bool> folderJob_{false};
  std::atomic<bool> cancelled_{false};
  CAnaly_UDF udf_;
  CDevCmdROM* drive_ = nullptr;
  uint32_t sessionStart_ = 0;
  std::atomic<int> progress_{0};
  std::atomic<uint32_t> fileLocation_{0};
  std::atomic<uint64_t> fileSize_{0};
  mutable std::mutex mutex_;  // guards the texts below
  std::string currentName_;
  std::vector<std::string> failures_;
  std::vector<std::string> renamed_;
  std::thread thread_;
  FolderQuestion question_;
  Collision collision_ = Collision::Ask;
  std::string destination_;
  Message message_;
};
