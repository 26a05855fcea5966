#include "authoring/file_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "authoring/file_list.h"
#include "authoring/playlist.h"
#include "authoring/project_file.h"
#include "platform/atomic_file.h"
#include "platform/file.h"
#include "platform/numbers.h"
#include "platform/tempfiles.h"
#include "shell/core/message_box.h"

using namespace authoring;

namespace {

constexpr const char* kFileQuestion = "The file already exist, cover the file : %s ?";
constexpr const char* kFolderQuestion = "The folder already exist, cover the folder : %s ?";
constexpr const char* kTooLong = "The path is too long for a compilation (at most 259 bytes): %s";
constexpr const char* kBadName = "This name cannot be used on the disc: %s";
constexpr const char* kNotAFile = "Only files and folders can be added: %s";
constexpr const char* kTreeStatus = "Create tree item, Please waiting.....";

using File = platform::UniqueFile;

std::string Format(const char* format, const std::string& text) {
  int n = std::snprintf(nullptr, 0, format, text.c_str());
  std::string out(size_t(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, text.c_str());
  out.resize(size_t(n));
  return out;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The full path without trailing slashes ("/" stays).
std::string FullPath(const std::string& path) {
  std::error_code ec;
  std::string full = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) full = path;
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

// The folder on disk of a disc folder ("" or "\A\B").
std::string MirrorOf(const std::string& compilationFolder, const std::string& discPath) {
  std::string local = DiscToLocal(discPath);
  return local.empty() ? compilationFolder : platform::JoinPath(compilationFolder, local);
}

bool StatPath(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

std::string ListOf(const std::string& folder) { return platform::JoinPath(folder, kFileListName); }

// A disc name must be a plain name that the project records and list files can carry.
bool UsableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos &&
         !IsFileListName(name);
}

bool WriteAll(std::FILE* f, const std::vector<uint8_t>& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

}  // namespace

CFileManager::CFileManager() = default;

CFileManager::~CFileManager() {
  Stop();
  Wait();
  for (const auto& file : generated_) ::unlink(file.c_str());
}

void CFileManager::Notify(unsigned message, uint64_t param) const {
  if (notify_) notify_(message, param);
}

void CFileManager::SetStatus(const std::string& text) {
  {
    std::lock_guard lock(statusMutex_);
    statusText_ = text;
  }
  Notify(kMsgStatusChanged, 0);
}

std::string CFileManager::GetStatusText() const {
  std::lock_guard lock(statusMutex_);
  return statusText_;
}

bool CFileManager::AskReplace(const char* format, const std::string& name) {
  return shell::MessageFromText(Format(format, name), shell::MB_YESNO | shell::MB_ICONQUESTION) == shell::IDYES;
}

void CFileManager::Refuse(const std::string& text) {
  shell::MessageFromText(text, shell::MB_OK | shell::MB_ICONINFORMATION);
}

void CFileManager::Refused(const std::string& record, const std::string& reason) {
  std::lock_guard lock(refusedMutex_);
  refused_.push_back(record + ": " + reason);
}

std::vector<std::string> CFileManager::RefusedRecords() const {
  std::lock_guard lock(refusedMutex_);
  return refused_;
}

std::vector<std::string> CFileManager::MissingFiles() const {
  std::lock_guard lock(refusedMutex_);
  return missing_;
}

std::string CFileManager::MissingFilesQuestion(const std::vector<std::string>& missing) {
  std::string text = missing.size() == 1 ? "This file of the project no longer exists:\n"
                                         : std::to_string(missing.size()) + " files of the project no longer exist:\n";
  for (size_t i = 0; i < missing.size() && i < kMissingNamed; ++i) text += missing[i] + "\n";
  if (missing.size() > kMissingNamed) text += "... and " + std::to_string(missing.size() - kMissingNamed) + " more\n";
  return text + "Go on without them?";
}

bool CFileManager::ConfirmMissingFiles() const {
  auto missing = MissingFiles();
  if (missing.empty()) return true;
  return shell::MessageFromText(MissingFilesQuestion(missing), shell::MB_YESNO | shell::MB_ICONQUESTION) == shell::IDYES;
}

bool CFileManager::IsMp3File(const std::string& name) {
  size_t first = name.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  size_t last = name.find_last_not_of(" \t\r\n");
  std::string trimmed = name.substr(first, last - first + 1);
  if (trimmed.size() < 5) return false;
  std::string tail = trimmed.substr(trimmed.size() - 4);
  for (char& c : tail) c = char(std::toupper(static_cast<unsigned char>(c)));
  return tail == ".MP3";
}

std::string CFileManager::GetItemPath(const CompilationTree& tree, TreeItem item) {
  std::string path;
  for (TreeItem it = item; it && it != tree.Root(); it = tree.Parent(it)) path = "\\" + tree.Text(it) + path;
  return path;
}

int CFileManager::AddFile(const NotifyWindow& notify, const std::string& source, const std::string& targetFolder) {
  struct stat st;
  if (StatPath(source, st) && S_ISDIR(st.st_mode)) return 0;
  if (AppendFileList(ListOf(targetFolder), {source, BaseName(source)}) && notify)
    notify(kMsgFileAdded, StatPath(source, st) ? uint64_t(st.st_size) : 0);
  return 1;
}

void CFileManager::AddPath(CompilationTree& tree, TreeItem item, const std::string& pathArg) {
  if (stop_.load() || !item) return;
  std::string path = FullPath(pathArg);
  std::string name = BaseName(path);
  std::string itemPath = GetItemPath(tree, item);
  std::string target = MirrorOf(compilationFolder_, itemPath);
  struct stat st;
  if (!StatPath(path, st)) return;
  if (!UsableName(name)) return Refuse(Format(kBadName, path));
  std::string discPath = itemPath + "\\" + name + (S_ISDIR(st.st_mode) ? "\\" : "");
  // Longer paths would be cut by the 260-byte records of the list files and project files.
  if (!FitsRecord(path) || !FitsRecord(discPath)) return Refuse(Format(kTooLong, path));

  if (S_ISREG(st.st_mode)) {
    std::string list = ListOf(target);
    auto pairs = ReadFileList(list);
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (pairs[i].discName != name) continue;
      if (AskReplace(kFileQuestion, name)) ReplaceSource(list, i, path);
      else stop_.store(true);
      return;
    }
    if (mode_ == kModeMp3 && !IsMp3File(name)) return;
    AddFile(notify_, path, target);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return Refuse(Format(kNotAFile, path));

  std::string mirror = platform::JoinPath(target, name);
  if (platform::FolderExists(mirror)) {
    if (!AskReplace(kFolderQuestion, name)) return;
    if (!platform::RemoveFolder(mirror)) return;
    tree.Delete(tree.FindChild(item, name));
    replacing_ = true;
  }
  AddFolder(tree, item, path, target);
  tree.Expand(item);
  tree.Redraw();
  replacing_ = false;
}

void CFileManager::AddFolder(CompilationTree& tree, TreeItem parentItem, const std::string& sourceFolder,
                             const std::string& parentFolder) {
  std::vector<std::string> chain;
  AddFolderAt(tree, parentItem, FullPath(sourceFolder), parentFolder, chain);
}

bool CFileManager::ReplaceFolder(CompilationTree& tree, TreeItem parent, const std::string& name,
                                 const std::string& mirror) {
  if (!AskReplace(kFolderQuestion, name)) return false;
  if (!platform::RemoveFolder(mirror)) return false;
  tree.Delete(tree.FindChild(parent, name));
  return true;
}

void CFileManager::AddFolderAt(CompilationTree& tree, TreeItem parentItem, const std::string& sourceFolder,
                               const std::string& parentFolder, std::vector<std::string>& chain) {
  if (stop_.load()) return;
  std::string name = BaseName(sourceFolder);
  std::string mirror = platform::JoinPath(parentFolder, name);
  if (!UsableName(name)) return Refuse(Format(kBadName, sourceFolder));
  std::string discPath = GetItemPath(tree, parentItem) + "\\" + name + "\\";
  if (!FitsRecord(sourceFolder) || !FitsRecord(discPath)) return Refuse(Format(kTooLong, sourceFolder));
  // A folder that links back to one of its own parents would be mirrored without end.
  std::error_code ec;
  std::string real = std::filesystem::canonical(sourceFolder, ec).string();
  for (const auto& outer : chain)
    if (outer == real) return;
  if (platform::FolderExists(mirror) && !ReplaceFolder(tree, parentItem, name, mirror)) return;
  if (::mkdir(mirror.c_str(), 0777) != 0) return;
  std::string list = ListOf(mirror);
  std::vector<std::string> subFolders;
  std::vector<FilePair> files;
  for (const auto& entry : ListFolder(sourceFolder)) {
    if (stop_.load()) break;
    std::string path = platform::JoinPath(sourceFolder, entry.name);
    if (entry.isFolder) {
      subFolders.push_back(path);
      continue;
    }
    struct stat st;
    if (!StatPath(path, st) || !S_ISREG(st.st_mode)) continue;
    if (mode_ == kModeMp3 && !IsMp3File(entry.name)) continue;
    if (!UsableName(entry.name)) {
      Refuse(Format(kBadName, path));
      continue;
    }
    if (!FitsRecord(path) || !FitsRecord(discPath + entry.name)) {
      Refuse(Format(kTooLong, path));
      continue;
    }
    files.push_back({path, entry.name});
    SetStatus(path);
    if (!replacing_) Notify(kMsgFileAdded, uint64_t(st.st_size));
  }
  // Every folder has its list, even when it holds no file; a folder's pairs go in at once.
  if (!AppendFileList(list, files)) return;
  TreeItem item = tree.Insert(parentItem, name);
  chain.push_back(real);
  for (const auto& sub : subFolders) AddFolderAt(tree, item, sub, mirror, chain);
  chain.pop_back();
}

void CFileManager::AddPaths(CompilationTree& tree, TreeItem item, const std::vector<std::string>& paths) {
  for (const auto& path : paths) AddPath(tree, item, path);
}

int CFileManager::SaveProject(const std::string& compilationFolder, const std::string& projectPath,
                              const std::string& label) {
  if (compilationFolder.empty() || projectPath.empty() || !platform::FolderExists(compilationFolder)) return 0;
  std::string root = compilationFolder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The new project is written beside the old one and replaces it only when whole: a full
  // disk or a crash half way leaves the old project as it was.
  platform::AtomicFile project(projectPath);
  if (!project.IsOpen() || !project.Stream()) return 0;
  if (!WriteAll(project.Stream(), ProjectHeader(kProjectData, label, 1)) ||
      !WriteAll(project.Stream(), TrackBlock(1, kTrackData, 1)))
    return 0;

  // The tree records go to a temporary file first, depth first in listing order (a folder
  // before its contents); their length then precedes them in the project.
  std::string recordsPath = platform::NewTempFileName();
  File records(recordsPath.empty() ? nullptr : std::fopen(recordsPath.c_str(), "w+b"));
  if (!records) return 0;
  bool written = true;
  std::vector<uint8_t> record;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& folder,
                                                                          const std::string& discPath) {
    for (const auto& entry : ListFolder(folder)) {
      std::string path = platform::JoinPath(folder, entry.name);
      if (entry.isFolder) {
        std::string sub = discPath + entry.name + "\\";
        record.clear();
        AppendTreeRecord(record, kRecordFolder, "", sub);
        written = written && WriteAll(records.get(), record);
        walk(path, sub);
      } else if (IsFileListName(entry.name)) {
        for (const auto& pair : ReadFileList(path)) {
          record.clear();
          AppendTreeRecord(record, kRecordFile, pair.source, discPath + pair.discName);
          written = written && WriteAll(records.get(), record);
        }
      }
    }
  };
  walk(root, "\\");
  long total = std::ftell(records.get());
  bool copied = written && total >= 0 && total <= long(UINT32_MAX) && std::fseek(records.get(), 0, SEEK_SET) == 0;
  if (copied) {
    uint8_t length[4];
    platform::WriteLE32(length, uint32_t(total));
    copied = std::fwrite(length, 1, 4, project.Stream()) == 4;
    char block[2048];
    size_t got;
    while (copied && (got = std::fread(block, 1, sizeof(block), records.get())) > 0)
      copied = std::fwrite(block, 1, got, project.Stream()) == got;
    copied = copied && !std::ferror(records.get());
  }
  records.reset();
  ::unlink(recordsPath.c_str());
  return copied && project.Commit() ? 1 : 0;
}

bool CFileManager::LoadProject(const std::string& projectPath, CompilationTree& tree,
                               const std::string& compilationFolder) {
  {
    std::lock_guard lock(refusedMutex_);
    refused_.clear();
    missing_.clear();
  }
  bool playlistGone = false;
  auto info = ReadProjectInfo(projectPath, kProjectLabelBytes);
  if (!info || info->kind != kProjectData) return false;
  tree.DeleteAll();
  TreeItem root = tree.InsertRoot(info->label);

  // The record area: its length at the header length + 192, the records behind it.
  std::vector<uint8_t> payload;
  {
    File f(std::fopen(projectPath.c_str(), "rb"));
    if (!f) return false;
    uint8_t head[4];
    if (std::fread(head, 1, 4, f.get()) != 4) return false;
    long where = long(uint64_t(platform::ReadLE32(head)) + kPayloadLengthOffset + 4);
    if (std::fseek(f.get(), where, SEEK_SET) != 0) return false;
    // Never trust the stored length further than the file goes.
    std::vector<uint8_t> chunk(1 << 16);
    while (payload.size() < info->payloadLength) {
      size_t want = std::min<size_t>(chunk.size(), info->payloadLength - payload.size());
      size_t got = std::fread(chunk.data(), 1, want, f.get());
      payload.insert(payload.end(), chunk.begin(), chunk.begin() + long(got));
      if (got < want) break;
    }
  }
  std::string base = compilationFolder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (!platform::FolderExists(base) && ::mkdir(base.c_str(), 0777) != 0) return false;
  if (File list{std::fopen(ListOf(base).c_str(), "ab")}; !list) return false;

  size_t offset = 0;
  while (offset < payload.size()) {
    auto record = ParseTreeRecord(payload, offset);
    if (!record) {
      Refused("(end of the project)", "a record cut short");
      break;
    }
    if (std::string reason = CheckTreeRecord(*record); !reason.empty()) {
      Refused(record->b.substr(0, kMaxProjectString), reason);
    } else if (record->kind == kRecordFolder) {
      std::string folder = MirrorOf(base, record->b);
      if (!platform::FolderExists(folder)) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return false;
      }
      if (File list{std::fopen(ListOf(folder).c_str(), "ab")}; !list) return false;
    } else {
      struct stat st;
      size_t slash = record->b.find_last_of('\\');
      std::string folder = MirrorOf(base, record->b.substr(0, slash));
      if (!StatPath(record->a, st) || !S_ISREG(st.st_mode)) {
        // A source file that has gone is left out and named; the playlist is made afresh.
        if (record->b == std::string("\\") + kPlaylistName) {
          playlistGone = true;
        } else {
          std::lock_guard lock(refusedMutex_);
          missing_.push_back(record->a);
        }
      } else if (!platform::FolderExists(folder)) {
        Refused(record->b, "its folder is not part of the project");
      } else if (AppendFileList(ListOf(folder), {record->a, record->b.substr(slash + 1)})) {
        Notify(kMsgFileAdded, uint64_t(st.st_size));
        SetStatus(record->a);
      }
    }
    if (stop_.load()) break;
  }

  if (playlistGone && !stop_.load()) {
    // The playlist lists the files as they are now, missing ones left out.
    std::string playlist = platform::NewTempFileName("M3U");
    if (playlist.empty() || !AddPlaylist(base, playlist)) {
      Refused(std::string("\\") + kPlaylistName, "the playlist cannot be made afresh");
      if (!playlist.empty()) ::unlink(playlist.c_str());
    } else {
      generated_.push_back(playlist);
    }
  }

  SetStatus(kTreeStatus);
  std::function<void(const std::string&, TreeItem)> build = [&](const std::string& folder, TreeItem parent) {
    for (const auto& entry : ListFolder(folder)) {
      if (!entry.isFolder) continue;
      build(platform::JoinPath(folder, entry.name), tree.Insert(parent, entry.name));
    }
  };
  build(base, root);
  return !stop_.load();
}

bool CFileManager::SaveAudioProject(const std::string& projectPath, const std::vector<std::string>& trackFiles) {
  if (trackFiles.empty() || trackFiles.size() > 255 || projectPath.empty()) return false;
  platform::AtomicFile project(projectPath);  // the old project stays until the new one is whole
  if (!project.IsOpen() || !project.Stream()) return false;
  if (!WriteAll(project.Stream(), ProjectHeader(kProjectAudio, "", uint8_t(trackFiles.size())))) return false;
  for (size_t i = 0; i < trackFiles.size(); ++i) {
    std::vector<uint8_t> entry = TrackBlock(uint8_t(i + 1), kTrackAudio, 0);
    uint8_t length[4];
    platform::WriteLE32(length, uint32_t(trackFiles[i].size()));
    entry.insert(entry.end(), length, length + 4);
    entry.insert(entry.end(), trackFiles[i].begin(), trackFiles[i].end());
    entry.insert(entry.end(), kProjectBlockLength, 0);
    if (!WriteAll(project.Stream(), entry)) return false;
  }
  return project.Commit();
}

void CFileManager::CountFolder(const std::string& folder, uint32_t& fileCount, double& byteTotal) {
  for (const auto& entry : ListFolder(folder)) {
    std::string path = platform::JoinPath(folder, entry.name);
    if (entry.isFolder) {
      CountFolder(path, fileCount, byteTotal);
    } else if (IsFileListName(entry.name)) {
      for (const auto& pair : ReadFileList(path)) {
        ++fileCount;
        struct stat st;
        if (StatPath(pair.source, st) && S_ISREG(st.st_mode)) byteTotal += double(st.st_size);
      }
    }
  }
}

void CFileManager::Wait() {
  if (worker_.joinable()) worker_.join();
}

int CFileManager::StartJob(std::function<bool()> job) {
  Wait();
  done_.store(false);
  try {
    worker_ = std::thread([this, job = std::move(job)] {
      succeeded_.store(job());
      done_.store(true);
    });
  } catch (const std::system_error&) {
    done_.store(true);
    return 0;
  }
  return 1;
}

int CFileManager::StartLoadProject(const std::string& projectPath, CompilationTree& tree,
                                   const std::string& compilationFolder) {
  if (projectPath.empty() || compilationFolder.empty()) return 0;
  Wait();
  pathArg_ = projectPath;
  pathArg2_ = compilationFolder;
  stop_.store(false);
  return StartJob([this, &tree] { return LoadProject(pathArg_, tree, pathArg2_); });
}

int CFileManager::StartAddFiles(CompilationTree& tree, TreeItem item, std::vector<std::string> paths) {
  if (paths.empty() || compilationFolder_.empty()) return 0;
  Wait();
  stop_.store(false);
  return StartJob([this, &tree, item, paths = std::move(paths)] {
    AddPaths(tree, item, paths);
    return true;
  });
}

int CFileManager::StartAddDropped(CompilationTree& tree, TreeItem item, std::vector<std::string> paths) {
  return StartAddFiles(tree, item, std::move(paths));
}

int CFileManager::StartAddPasted(CompilationTree& tree, TreeItem item, std::vector<std::string> paths) {
  return StartAddFiles(tree, item, std::move(paths));
}
