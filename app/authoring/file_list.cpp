#include "authoring/file_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/file.h"
#include "platform/tempfiles.h"

namespace authoring {
namespace {

using File = platform::UniqueFile;

void PutRecord(char (&record)[kRecordSize], const std::string& text) {
  std::memset(record, 0, kRecordSize);
  std::memcpy(record, text.data(), std::min(text.size(), kRecordSize - 1));
}

std::string GetRecord(const char* record) {
  return std::string(record, strnlen(record, kRecordSize));
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

bool FitsRecord(const std::string& text) {
  return text.size() < kRecordSize && text.find('\0') == std::string::npos;
}

bool IsFileListName(const std::string& name) {
  if (name.size() != 7) return false;
  std::string upper;
  for (char c : name) upper += Upper(c);
  return upper == "FILE.LS";
}

std::vector<FilePair> ReadFileList(const std::string& listPath) {
  std::vector<FilePair> pairs;
  File f(std::fopen(listPath.c_str(), "rb"));
  if (!f) return pairs;
  char records[2][kRecordSize];
  while (std::fread(records, 1, sizeof(records), f.get()) == sizeof(records))
    pairs.push_back({GetRecord(records[0]), GetRecord(records[1])});
  return pairs;
}

bool AppendFileList(const std::string& listPath, const FilePair& pair) {
  return AppendFileList(listPath, std::vector<FilePair>{pair});
}

bool AppendFileList(const std::string& listPath, const std::vector<FilePair>& pairs) {
  for (const auto& pair : pairs)
    if (!FitsRecord(pair.source) || !FitsRecord(pair.discName)) return false;
  File f(std::fopen(listPath.c_str(), "ab"));
  if (!f) return false;
  char records[2][kRecordSize];
  for (const auto& pair : pairs) {
    PutRecord(records[0], pair.source);
    PutRecord(records[1], pair.discName);
    if (std::fwrite(records, 1, sizeof(records), f.get()) != sizeof(records)) return false;
  }
  return std::fflush(f.get()) == 0;
}

bool WriteFileList(const std::string& listPath, const std::vector<FilePair>& pairs) {
  for (const auto& pair : pairs)
    if (!FitsRecord(pair.source) || !FitsRecord(pair.discName)) return false;
  File f(std::fopen(listPath.c_str(), "wb"));
  if (!f) return false;
  char records[2][kRecordSize];
  for (const auto& pair : pairs) {
    PutRecord(records[0], pair.source);
    PutRecord(records[1], pair.discName);
    if (std::fwrite(records, 1, sizeof(records), f.get()) != sizeof(records)) return false;
  }
  return std::fflush(f.get()) == 0;
}

bool ReplaceSource(const std::string& listPath, size_t index, const std::string& source) {
  if (!FitsRecord(source)) return false;
  File f(std::fopen(listPath.c_str(), "r+b"));
  if (!f) return false;
  char record[kRecordSize];
  PutRecord(record, source);
  if (std::fseek(f.get(), long(index * 2 * kRecordSize), SEEK_SET) != 0) return false;
  return std::fwrite(record, 1, kRecordSize, f.get()) == kRecordSize && std::fflush(f.get()) == 0;
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    FolderEntry entry;
    entry.name = it->path().filename().string();
    std::error_code typeError;
    entry.isFolder = it->is_directory(typeError);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
      char x = Upper(a.name[i]), y = Upper(b.name[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
  });
  return entries;
}

std::string DiscToLocal(const std::string& discPath) {
  std::string local;
  for (char c : discPath) local += (c == '\\') ? '/' : c;
  while (!local.empty() && local.front() == '/') local.erase(local.begin());
  while (!local.empty() && local.back() == '/') local.pop_back();
  return local;
}

}  // namespace authoring
