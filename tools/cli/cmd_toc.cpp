// torvik-cli toc LETTER: the disc type, every track with its session, kind, mode, start and
// end, and every session's lead-out, as the disc copy page lists them.
#include <cstdio>
#include <memory>

#include "command.h"
#include "drive_args.h"
#include "kestrune/devcmd.h"
#include "pellucor/datasource.h"

namespace {

// The mode a data track's sectors are written in: "1", "2", or "-" when it cannot be told.
const char* ModeText(DataSource& source, int session, int track) {
  const char* text = "-";
  if (source.OpenSession(session) && source.OpenTrack(track)) {
    MODE_FORM form = source.GetTrackModeForm();
    if (form == MODE1) text = "1";
    else if (form == MODE2_FORM1 || form == MODE2_FORM2) text = "2";
  }
  source.CloseTrack();
  source.CloseSession();
  return text;
}

// The last address of a track: the next track's start, or the session's lead-out, minus 1;
// a session without a lead-out ends where the next session's next track starts.
long EndOf(const SessionInfo& sessions, int s, int track) {
  const TocData& session = sessions[s];
  if (track < session.GetLastTrackNo())
    if (const TocData::_Data* next = session.GetTrackData(track + 1)) return next->GetStartPos() - 1;
  long leadOut = session.GetLeadOutStartPosEx();
  if (leadOut == 0 && s + 1 < sessions.GetSessionNum())
    if (const TocData::_Data* next = sessions[s + 1].GetTrackData(track + 1)) return next->GetStartPos() - 1;
  return leadOut - 1;
}

int RunToc(cli::Context& context) {
  if (context.args.size() != 1) return cli::Fail("usage: toc LETTER");
  std::string error;
  CDevCmdROM* drive = cli::DriveByLetter(context.args[0], error);
  if (drive == nullptr) return cli::Fail(error);
  if (!cli::Ready(*drive, error)) return cli::Fail(error);
  DataSource_Device source(drive);
  SessionInfo sessions;
  source.GetSessionInfo(sessions);
  if (sessions.GetSessionNum() == 0) return cli::Fail("cannot read the table of contents: " + cli::Failure(*drive));
  std::printf("disc\t%s\n", CdTypeText(source.GetDiscType()));
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& session = sessions[s];
    for (int t = session.GetFirstTrackNo(); t >= 1 && t <= session.GetLastTrackNo(); ++t) {
      TocData::_Data entry;
      if (!session.GetTrackData(t, entry)) continue;
      bool data = entry.is_data_track();
      std::printf("track\t%d\t%d\t%s\t%s\t%ld\t%ld\n", s + 1, t, data ? "DATA" : "AUDIO",
                  data ? ModeText(source, s + 1, t) : "-", entry.GetStartPos(), EndOf(sessions, s, t));
    }
  }
  for (int s = 0; s < sessions.GetSessionNum(); ++s)
    std::printf("leadout\t%d\t%ld\n", s + 1, sessions[s].GetLeadOutStartPosEx());
  return 0;
}

cli::Registration registration("toc", "toc LETTER                  the disc's tracks and sessions", true, RunToc);

}  // namespace
