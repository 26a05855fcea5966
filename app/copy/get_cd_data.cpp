#include "copy/get_cd_data.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "copy/safe_name.h"
#include "platform/atomic_file.h"
#include "platform/tempfiles.h"

namespace fs = std::filesystem;
using analysis::ReadResult;

namespace {

constexpr size_t kMaxFolderDepth = 256;

// A local name without the version a disc name may carry (NAME.EXT;1).
std::string WithoutVersion(std::string name) {
  if (name.size() >= 2 && name.compare(name.size() - 2, 2, ";1") == 0) name.resize(name.size() - 2);
  return name;
}

std::string LastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CGetCDData::CGetCDData() = default;

CGetCDData::~CGetCDData() {
  Cancel();
  Wait();
}

bool CGetCDData::Prepare(CDevCmdROM& drive) {
  Wait();
  progress_ = 0;
  cancelled_ = false;
  drive_ = &drive;
  return drive.TestUnitReady() != 0;
}

std::string CGetCDData::GetCurrentName() const {
  std::lock_guard lock(mutex_);
  return currentName_;
}

void CGetCDData::SetCurrentName(const std::string& name) {
  std::lock_guard lock(mutex_);
  currentName_ = name;
}

void CGetCDData::Cancel() {
  cancelled_ = true;
  finished_ = true;
}

void CGetCDData::Wait() {
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> CGetCDData::GetFailures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

std::vector<std::string> CGetCDData::GetRenamed() const {
  std::lock_guard lock(mutex_);
  return renamed_;
}

void CGetCDData::NoteFailure(const std::string& text) {
  std::lock_guard lock(mutex_);
  failures_.push_back(text);
}

void CGetCDData::NoteRename(const std::string& discName, const std::string& localName) {
  std::lock_guard lock(mutex_);
  renamed_.push_back(discName + " -> " + localName);
}

void CGetCDData::Report(int stringId, const char* text) {
  if (message_) message_(stringId, text);
}

bool CGetCDData::SaveFolder(int modeKind, uint32_t location, const std::string& target, int fileSystem,
                            bool joliet, bool ownThread) {
  if (location == 0) return false;
  Job job;
  job.modeKind = modeKind;
  job.location = location;
  job.target = target;
  job.fileSystem = fileSystem;
  job.joliet = joliet;
  job.folder = true;
  return Start(std::move(job), ownThread);
}

bool CGetCDData::SaveFolderInto(int modeKind, uint32_t location, const std::string& destination,
                                const std::string& name, int fileSystem, bool joliet, bool ownThread) {
  if (location == 0 || destination.empty()) return false;
  std::error_code ec;
  if (!fs::is_directory(destination, ec)) return false;
  Job job;
  job.modeKind = modeKind;
  job.location = location;
  job.target = name.empty() ? destination : platform::JoinPath(destination, copydata::SafeLocalName(name));
  {
    std::lock_guard lock(mutex_);
    renamed_.clear();
  }
  if (!name.empty() && job.target != platform::JoinPath(destination, name))
    NoteRename(name, copydata::SafeLocalName(name));
  job.destination = destination;
  job.fileSystem = fileSystem;
  job.joliet = joliet;
  job.folder = true;
  return Start(std::move(job), ownThread);
}

bool CGetCDData::SaveFile(int modeKind, uint32_t location, uint64_t size, const std::string& target,
                          int fileSystem, bool joliet, bool ownThread) {
  // An empty file may sit at location 0 on an ISO 9660 volume; it is still saved (empty).
  if (location == 0 && !(size == 0 && fileSystem == 1)) return false;
  Job job;
  job.modeKind = modeKind;
  job.location = location;
  job.size = size;
  job.extents.push_back({location, static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu))});
  job.target = target;
  job.fileSystem = fileSystem;
  job.joliet = joliet;
  return Start(std::move(job), ownThread);
}

bool CGetCDData::SaveIsoFile(int modeKind, const std::vector<analysis::IsoExtent>& extents, uint64_t size,
                             const std::string& target, bool ownThread) {
  if (extents.empty()) return false;
  Job job;
  job.modeKind = modeKind;
  job.location = extents.front().location;
  job.size = size;
  job.extents = extents;
  job.target = target;
  job.fileSystem = 1;
  return Start(std::move(job), ownThread);
}

bool CGetCDData::Start(Job job, bool ownThread) {
  Wait();
  if (!drive_ || job.target.empty() || cancelled_) return false;
  if (drive_->TestUnitReady() != 0) return false;
  if (job.fileSystem == 0) return false;  // no file system: nothing to start, nothing to wait for
  {
    std::lock_guard lock(mutex_);
    failures_.clear();
    if (job.destination.empty()) renamed_.clear();  // SaveFolderInto noted the folder's own renaming
  }
  destination_ = job.destination;
  finished_ = false;
  singleFileJob_ = !job.folder;
  folderJob_ = job.folder;
  fileLocation_ = job.location;
  fileSize_ = job.size;
  if (ownThread) {
    thread_ = std::thread([this, job = std::move(job)] {
      Run(job);
      finished_ = true;
    });
  } else {
    Run(job);
    finished_ = true;
  }
  return true;
}

void CGetCDData::Run(const Job& job) {
  analysis::DriveSectorSource source(*drive_);
  if (job.fileSystem == 1) {
    analysis::IsoReader reader(source, job.modeKind);
    reader.SetJoliet(job.joliet);
    if (job.folder) {
      std::set<uint32_t> visited{job.location};
      IsoFolderCopy(reader, job.location, job.target, visited, 0);
    } else {
      SetCurrentName(WithoutVersion(job.target));
      IsoFileCopy(reader, job.extents, job.size);
    }
    return;
  }
  bool opened = udf_.Open(drive_, sessionStart_);
  if (job.folder) {
    if (!opened) {
      NoteFailure(job.target + ": the disc's UDF volume cannot be read");
      return;
    }
    std::set<uint32_t> visited{job.location};
    UdfFolderCopy(job.location, job.target, visited, 0);
  } else {
    SetCurrentName(WithoutVersion(job.target));
    if (!opened) {
      NoteFailure(job.target + ": the disc's UDF volume cannot be read");
      return;
    }
    UdfFileCopy(job.location);
  }
}

std::string CGetCDData::Question(const char* format, const std::string& path) const {
  char question[1024];
  std::snprintf(question, sizeof question, format, LastComponent(path).c_str());
  return question;
}

bool CGetCDData::PrepareTargetFolder(const std::string& target) {
  std::error_code ec;
  // The folder the user picked receives the disc's contents; it is never asked about.
  if (!destination_.empty() && fs::equivalent(target, destination_, ec)) return true;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (fs::is_symlink(status)) {
    NoteFailure(target + ": a link is in the way; left as it is");
    return false;
  }
  if (fs::is_directory(status)) {
    switch (collision_) {
      case Collision::Merge: return true;
      case Collision::Refuse:
        NoteFailure(target + ": the folder already exists; left as it is");
        return false;
      case Collision::Ask:
        if (!question_ || !question_(Question(kFolderQuestionFormat, target))) return false;
        if (!platform::RemoveFolder(target)) {  // links inside are removed, never followed
          Report(kStringWriteFailed, kWriteFailedText);
          return false;
        }
        break;
    }
  } else if (fs::exists(status) && collision_ != Collision::Ask) {
    NoteFailure(target + ": a file of that name is in the way; left as it is");
    return false;
  }
  if (!fs::create_directory(target, ec)) {
    Report(kStringWriteFailed, kWriteFailedText);
    NoteFailure(target + ": the folder cannot be created");
    return false;
  }
  return true;
}

void CGetCDData::IsoFolderCopy(analysis::IsoReader& reader, uint32_t location, const std::string& target,
                               std::set<uint32_t>& visited, size_t depth) {
  if (!PrepareTargetFolder(target) || finished_) return;
  std::vector<analysis::IsoEntry> entries;
  if (!reader.ReadDirectory(location, 0, entries)) {
    NoteFailure(target + ": the folder cannot be read from the disc");
    return;
  }
  copydata::FolderNames names;
  for (const auto& entry : entries) {
    if (finished_) return;
    std::string local = names.Take(entry.name);
    if (local != entry.name) NoteRename(entry.name, local);
    std::string path = platform::JoinPath(target, local);
    if (entry.directory) {
      if (depth + 1 >= kMaxFolderDepth || !visited.insert(entry.location).second) {
        NoteFailure(path + ": the folder refers back to one already saved; left out");
        continue;
      }
      IsoFolderCopy(reader, entry.location, path, visited, depth + 1);
    } else {
      fileLocation_ = entry.location;
      fileSize_ = entry.size;
      SetCurrentName(path);
      IsoFileCopy(reader, entry.extents, entry.size);
      progress_ = 0;
    }
  }
}

void CGetCDData::IsoFileCopy(analysis::IsoReader& reader, const std::vector<analysis::IsoExtent>& extents,
                             uint64_t size) {
  CopyToFile([&](const analysis::DataSink& sink, uint32_t* failed) {
    return reader.ReadFile(extents, size, sink, &finished_, failed);
  }, size);
}

void CGetCDData::UdfFolderCopy(uint32_t entrySector, const std::string& target, std::set<uint32_t>& visited,
                               size_t depth) {
  if (!PrepareTargetFolder(target) || finished_) return;
  std::vector<CAnaly_UDF::Child> children;
  if (!udf_.ReadDirectory(entrySector, children)) {
    NoteFailure(target + ": the folder cannot be read from the disc");
    return;
  }
  copydata::FolderNames names;
  for (const auto& child : children) {
    if (finished_) return;
    std::string local = names.Take(child.name);
    if (local != child.name) NoteRename(child.name, local);
    std::string path = platform::JoinPath(target, local);
    if (child.directory) {
      if (depth + 1 >= kMaxFolderDepth || !visited.insert(child.entrySector).second) {
        NoteFailure(path + ": the folder refers back to one already saved; left out");
        continue;
      }
      UdfFolderCopy(child.entrySector, path, visited, depth + 1);
    } else {
      fileLocation_ = child.entrySector;
      SetCurrentName(path);
      UdfFileCopy(child.entrySector);
      progress_ = 0;
    }
  }
}

void CGetCDData::UdfFileCopy(uint32_t entrySector) {
  CAnaly_UDF::EntryData entry;
  bool known = udf_.ReadEntry(entrySector, entry);
  fileSize_ = entry.size;
  CopyToFile([&](const analysis::DataSink& sink, uint32_t* failed) {
    if (!known) {
      *failed = entrySector;
      return ReadResult::ReadFailed;
    }
    return udf_.ReadFileData(entry, sink, &finished_, failed);
  }, entry.size);
}

bool CGetCDData::MayWriteFile(const std::string& name) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(name, ec);
  if (!fs::exists(status)) return true;
  if (fs::is_symlink(status) || !fs::is_regular_file(status)) {
    NoteFailure(name + ": " + (fs::is_symlink(status) ? "a link" : "something other than a file") +
                " is in the way; left as it is");
    return false;
  }
  if (collision_ == Collision::Refuse) {
    NoteFailure(name + ": the file already exists; left as it is");
    return false;
  }
  // The file a user named for a single file is replaced, as a save over it is; inside a folder
  // the window asks first.
  if (collision_ == Collision::Ask && folderJob_) return question_ && question_(Question(kFileQuestionFormat, name));
  return true;
}

void CGetCDData::CopyToFile(const std::function<ReadResult(const analysis::DataSink&, uint32_t*)>& read,
                            uint64_t size) {
  std::string name = WithoutVersion(GetCurrentName());
  if (!MayWriteFile(name)) {
    progress_ = 100;
    if (singleFileJob_) finished_ = true;
    return;
  }
  // Written beside the name and renamed over it when done: a file that was there stays whole
  // until the new one is complete, and a cancel leaves it as it was.
  platform::AtomicFile output(name);
  std::FILE* file = output.IsOpen() ? output.Stream() : nullptr;
  if (!file) {
    progress_ = 100;
    Report(kStringWriteFailed, kWriteFailedText);
    NoteFailure(name + ": the file cannot be created");
    finished_ = true;
    return;
  }
  uint64_t written = 0;
  analysis::DataSink sink = [&](const uint8_t* bytes, size_t count) {
    if (count && std::fwrite(bytes, 1, count, file) != count) return false;
    written += count;
    progress_ = size ? static_cast<int>(written * 100 / size) : 100;
    return true;
  };
  uint32_t failedSector = 0;
  ReadResult result = read(sink, &failedSector);
  if (result == ReadResult::Cancelled) {
    output.Abandon();  // the partial file goes; the files finished before it stay
    return;
  }
  // A file that could be read only in part is still kept, with the failure reported.
  if (result == ReadResult::SinkFailed || !output.Commit()) {
    output.Abandon();
    progress_ = 100;
    Report(kStringWriteFailed, kWriteFailedText);
    NoteFailure(name + ": the file cannot be written");
    finished_ = true;
    return;
  }
  if (result == ReadResult::ReadFailed)
    NoteFailure(name + ": sector " + std::to_string(failedSector) + " cannot be read; the file is incomplete");
  else if (result == ReadResult::Incomplete)
    NoteFailure(name + ": the disc records less data than the file's length; the file is incomplete");
  progress_ = 100;
  if (singleFileJob_) finished_ = true;
}
