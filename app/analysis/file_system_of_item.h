#pragma once
// Which file system a tree item of the analysis page belongs to: the session and track are
// read from the texts of its ancestors ("Session 1", "DATA TRACK 1(ISO)") and the track's
// start is judged by the drive. 1 ISO 9660, 2 UDF, 3 both, 0 when it cannot be told.
#include "analysis/folder_view.h"
#include "kestrune/devcmd.h"

namespace analysis {

int FileSystemOfItem(const FolderTree& tree, FolderTree::Item item, const SessionInfo& sessions,
                     CDevCmdROM& drive);

// The data mode kind of a disc: 2 (CD-ROM XA, user data at byte 24 of a raw sector) when the
// session of the last data track has disc type 20h, else 1.
int DataModeKindOf(const SessionInfo& sessions);

// The number that follows the n-th space (n from 1) of text; -1 when there is none.
int NumberAfterSpace(const std::string& text, int n);

}  // namespace analysis
