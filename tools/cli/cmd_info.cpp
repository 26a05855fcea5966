// torvik-cli info LETTER: what the analysis page shows of a disc: its sessions, the tracks
// with their kinds and file systems, the lead-out, the CD-TEXT of the disc and of each track,
// the media catalog number and the tracks' ISRCs.
#include <cstdio>
#include <memory>

#include "analysis/disc_analysis.h"
#include "analysis/folder_view.h"
#include "command.h"
#include "drive_args.h"
#include "kestrune/devcmd.h"

namespace {

// "ISO", "UDF", "UDF&ISO" as the tree's tags say it, "-" for none.
std::string FileSystemName(int judgement) {
  std::string tag = analysis::FileSystemTag(judgement);
  return tag.size() > 2 ? tag.substr(1, tag.size() - 2) : "-";
}

void PrintText(const FS_CDTEXT_INFO& text, int track) {
  for (const auto& [label, value] : analysis::CdTextRows(text, track))
    if (!value.empty()) std::printf("text\t%d\t%s\t%s\n", track, label.c_str(), value.c_str());
}

int RunInfo(cli::Context& context) {
  if (context.args.size() != 1) return cli::Fail("usage: info LETTER");
  std::string error;
  CDevCmdROM* drive = cli::DriveByLetter(context.args[0], error);
  if (drive == nullptr) return cli::Fail(error);
  if (!cli::Ready(*drive, error)) return cli::Fail(error);

  analysis::DiscAnalysis disc;
  analysis::MemoryFolderTree tree;
  disc.Build(*drive, tree, false);
  if (disc.Blank()) {
    std::printf("%s\n", analysis::DiscAnalysis::kBlankDisc);
    return 0;
  }
  int session = 0;
  for (const analysis::AnalysedTrack& track : disc.Tracks()) {
    if (track.session != session) std::printf("session\t%d\n", session = track.session);
    std::printf("track\t%d\t%d\t%s\t%s\t%ld\n", track.session, track.number, track.audio ? "AUDIO" : "DATA",
                track.audio ? "-" : FileSystemName(track.judgement).c_str(), track.start);
  }
  std::printf("leadout\t%ld\n", disc.LeadOut());

  auto text = std::make_unique<FS_CDTEXT_INFO>();
  if (drive->GetCDText(*text) == 0) {
    PrintText(*text, 0);
    for (const analysis::AnalysedTrack& track : disc.Tracks()) PrintText(*text, track.number);
  }
  std::string catalog;
  if (drive->ReadMediaCatalog(catalog) == 0 && !catalog.empty()) std::printf("mcn\t%s\n", catalog.c_str());
  for (const analysis::AnalysedTrack& track : disc.Tracks()) {
    std::string isrc;
    if (track.audio && drive->ReadTrackIsrc(track.number, isrc) == 0 && !isrc.empty())
      std::printf("isrc\t%d\t%s\n", track.number, isrc.c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : cli::Fail("cannot write the report out");
}

cli::Registration registration("info", "info LETTER                 sessions, tracks, file systems, CD-TEXT, MCN, ISRCs",
                               true, RunInfo);

}  // namespace
