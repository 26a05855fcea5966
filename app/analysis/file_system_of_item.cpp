#include "analysis/file_system_of_item.h"

#include <cctype>

namespace analysis {

int NumberAfterSpace(const std::string& text, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = text.find(' ', at);
    if (at == std::string::npos) return -1;
    ++at;
  }
  if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return -1;
  long value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && value < 100000; ++at)
    value = value * 10 + (text[at] - '0');
  return static_cast<int>(value);
}

int DataModeKindOf(const SessionInfo& sessions) {
  constexpr uint8_t kDiscTypeCdRomXa = 0x20;
  int kind = 1;
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& session = sessions[s];
    for (int t = session.GetFirstTrackNo(); t >= 1 && t <= session.GetLastTrackNo(); ++t) {
      const TocData::_Data* track = session.GetTrackData(t);
      if (track && track->is_data_track()) kind = session.GetDiscType() == kDiscTypeCdRomXa ? 2 : 1;
    }
  }
  return kind;
}

int FileSystemOfItem(const FolderTree& tree, FolderTree::Item item, const SessionInfo& sessions,
                     CDevCmdROM& drive) {
  if (!item) return 0;
  // Climb to the session item, remembering the child through which it was reached.
  FolderTree::Item child = 0;
  for (int guard = 0; item && guard < 4096; ++guard) {
    std::string text = tree.GetItemText(item);
    if (text.find("Session") != std::string::npos || tree.GetItemData(item) == 0) break;
    child = item;
    item = tree.GetParentItem(item);
  }
  if (!item || !child) return 0;
  int session = NumberAfterSpace(tree.GetItemText(item), 1);
  int track = NumberAfterSpace(tree.GetItemText(child), 2);
  if (session < 1 || session > sessions.GetSessionNum() || track < 1) return 0;
  const TocData::_Data* data = sessions[session - 1].GetTrackData(track);
  if (!data || !data->is_data_track()) return 0;
  return drive.JudgeFileSystem(data->GetStartPos());
}

}  // namespace analysis
