#pragma once
// The playlist of an MP3 disc, "Playlist.M3U" in the disc's root: one line per file of the
// compilation, depth first in listing order: the disc name alone for a file of the root
// folder, otherwise the folder's path (beginning with "\"), a "\" and the disc name. Lines
// end with CR LF.
#include <string>

namespace authoring {

constexpr const char* kPlaylistName = "Playlist.M3U";

// Writes the playlist of the compilation folder into playlistPath. The playlist itself (a
// root pair named "Playlist.M3U") is not listed in it.
bool WritePlaylist(const std::string& compilationFolder, const std::string& playlistPath);
// Writes the playlist and makes the root "file.ls" hold exactly one (playlistPath,
// "Playlist.M3U") pair, however often the compilation is saved.
bool AddPlaylist(const std::string& compilationFolder, const std::string& playlistPath);

}  // namespace authoring
