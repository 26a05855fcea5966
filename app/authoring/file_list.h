#pragma once
// The compilation folder on disk: one real folder per disc folder, each with a list file
// "file.ls" of (source path, disc name) pairs of 260-byte zero-padded records.
#include <cstddef>
#include <string>
#include <vector>

namespace authoring {

constexpr size_t kRecordSize = 260;
constexpr const char* kFileListName = "file.ls";

struct FilePair {
  std::string source;    // full path of the file on the local disk
  std::string discName;  // the file's name on the disc
};

// True when text fits one record with its terminating zero (at most 259 bytes, no zero byte).
bool FitsRecord(const std::string& text);
// True for "file.ls" in any letter case.
bool IsFileListName(const std::string& name);

// Pairs of the list, stopping at a short read; empty when the list is missing.
std::vector<FilePair> ReadFileList(const std::string& listPath);
// Appends one pair, creating the list when missing. False when a string does not fit a
// record or the list cannot be written.
bool AppendFileList(const std::string& listPath, const FilePair& pair);
// Appends several pairs at once (a folder's files).
bool AppendFileList(const std::string& listPath, const std::vector<FilePair>& pairs);
// Rewrites the whole list.
bool WriteFileList(const std::string& listPath, const std::vector<FilePair>& pairs);
// Overwrites the source record of pair number index in place (the disc name stays).
bool ReplaceSource(const std::string& listPath, size_t index, const std::string& source);

struct FolderEntry {
  std::string name;
  bool isFolder = false;
};
// The entries of a folder without "." and "..", in listing order: names compared without
// regard to letter case, then byte by byte, so that the order never depends on the file
// system. Symbolic links are reported as what they point to.
std::vector<FolderEntry> ListFolder(const std::string& folder);

// Disc paths: "\" for the root, "\A\B" for a sub-folder. Converts to the local relative
// form "A/B" ("" for the root).
std::string DiscToLocal(const std::string& discPath);

}  // namespace authoring
