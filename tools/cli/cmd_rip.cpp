// rip LETTER TRACK OUT.mp3|OUT.wav: an audio track of the disc in a drive to an MP3 or WAV
// file, from the track's start up to the next track's start or the session's lead-out.
#include <filesystem>

#include "command.h"
#include "drive_args.h"
#include "encode_progress.h"
#include "kestrune/devcmd.h"
#include "sorvanel/auencode.h"

namespace {

// The track's first address and the address after its last; false when the disc has no
// such track.
bool TrackRange(const SessionInfo& sessions, int track, long& start, long& end, bool& data) {
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& session = sessions[s];
    const TocData::_Data* entry = session.GetTrackData(track);
    if (entry == nullptr) continue;
    start = entry->GetStartPos();
    data = entry->is_data_track();
    const TocData::_Data* next = track < session.GetLastTrackNo() ? session.GetTrackData(track + 1) : nullptr;
    end = next ? next->GetStartPos() : session.GetLeadOutStartPosEx();
    return true;
  }
  return false;
}

int RunRip(cli::Context& context) {
  if (context.args.size() != 3) return cli::Fail("usage: rip LETTER TRACK OUT.mp3|OUT.wav");
  std::string error;
  CDevCmdROM* drive = cli::DriveByLetter(context.args[0], error);
  if (drive == nullptr) return cli::Fail(error);
  long track = 0;
  if (!cli::ParseNumber(context.args[1], track) || track < 1 || track > 99)
    return cli::Fail("not a track number: " + context.args[1]);
  if (!cli::Ready(*drive, error)) return cli::Fail(error);
  SessionInfo sessions;
  if (drive->GetSessionInfo(sessions) != 0 || sessions.GetSessionNum() == 0)
    return cli::Fail("cannot read the table of contents: " + cli::Failure(*drive));
  long start = 0, end = 0;
  bool data = false;
  if (!TrackRange(sessions, int(track), start, end, data)) return cli::Fail("the disc has no track " + context.args[1]);
  if (data) return cli::Fail("track " + context.args[1] + " is a data track");
  if (start < 0 || end <= start) return cli::Fail("track " + context.args[1] + " has no sectors");
  const std::string& target = context.args[2];
  CAuEncode encoder;
  bool result = cli::RunWithProgress(encoder, "ripping", [&] {
    return encoder.Encode(drive, static_cast<unsigned long>(start), static_cast<unsigned long>(end), target);
  });
  if (!result) return cli::Fail(encoder.GetEncodeError());
  if (!std::filesystem::exists(target)) return cli::Fail(encoder.GetEncodeError());
  return 0;
}

const cli::Registration registration("rip", "rip LETTER TRACK OUT.mp3|OUT.wav", true, RunRip);

}  // namespace
