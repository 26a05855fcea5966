#pragma once
// The main window's Open and Save-project commands (registered as MainCommand::OpenProject
// and MainCommand::SaveProject).
#include <string>

class CMP3CDDlg;

namespace shell {

// Kind byte 3 of a project: an MP3 disc.
inline constexpr int kProjectMp3Kind = 3;

// The mode that opens a project: 1 audio CD, 2 MP3 disc, 3 data disc; -1 for a file that is
// no project. A data project whose root holds the playlist made for an MP3 disc is an MP3
// disc's project.
int ModeOfProject(const std::string& path);
bool IsMp3Project(const std::string& path);

// Open a project or, on the data page, an image file, chosen with the open dialog.
void OnOpen(CMP3CDDlg& window);
// Save the current page's compilation to its project, or to a file chosen with the save
// dialog when it has none. False when nothing was saved.
bool SaveCurrentProject(CMP3CDDlg& window);

}  // namespace shell
