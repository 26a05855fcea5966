#include "authoring/playlist.h"

#include <cstdio>
#include <functional>
#include <memory>

#include "authoring/file_list.h"
#include "platform/file.h"
#include "platform/tempfiles.h"

namespace authoring {

bool WritePlaylist(const std::string& compilationFolder, const std::string& playlistPath) {
  platform::UniqueFile out(std::fopen(playlistPath.c_str(), "wb"));
  if (!out) return false;
  bool ok = true;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& folder,
                                                                          const std::string& discPath) {
    for (const auto& entry : ListFolder(folder)) {
      std::string path = platform::JoinPath(folder, entry.name);
      if (entry.isFolder) {
        walk(path, discPath + "\\" + entry.name);
      } else if (IsFileListName(entry.name)) {
        for (const auto& pair : ReadFileList(path)) {
          if (discPath.empty() && pair.discName == kPlaylistName) continue;
          std::string line = discPath.empty() ? pair.discName : discPath + "\\" + pair.discName;
          line += "\r\n";
          ok = ok && std::fwrite(line.data(), 1, line.size(), out.get()) == line.size();
        }
      }
    }
  };
  walk(compilationFolder, "");
  return ok && std::fflush(out.get()) == 0;
}

bool AddPlaylist(const std::string& compilationFolder, const std::string& playlistPath) {
  if (!WritePlaylist(compilationFolder, playlistPath)) return false;
  std::string list = platform::JoinPath(compilationFolder, kFileListName);
  std::vector<FilePair> pairs;
  for (auto& pair : ReadFileList(list))
    if (pair.discName != kPlaylistName) pairs.push_back(std::move(pair));
  pairs.push_back({playlistPath, kPlaylistName});
  return WriteFileList(list, pairs);
}

}  // namespace authoring
