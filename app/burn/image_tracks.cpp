#include "burn/image_tracks.h"

#include "kestrune/mmc.h"
#include "pellucor/datasource.h"

namespace burn {

namespace {
// CONTROL nibbles below this are audio tracks.
constexpr unsigned char kDataControl = 4;
}  // namespace

ImageTracks InspectImageTracks(CDevCmdROM& reader) {
  ImageTracks found;
  DataSource_Device source(&reader);
  found.sessions = source.GetSessionNum();
  // Sector forms are a CD's: a DVD's single track is user data whatever it says.
  const bool cd = kestrune::mmc::IsCdProfile(reader.GetMediumType());
  for (int s = 1; s <= found.sessions; ++s) {
    if (!source.OpenSession(s)) continue;
    for (int t = source.GetFirstTrackNo(s); t >= 1 && t <= source.GetLastTrackNo(s); ++t) {
      ++found.tracks;
      if (!source.OpenTrack(t)) continue;
      if (source.GetTrackMode() < kDataControl) found.audio = true;
      else if (cd && source.GetTrackModeForm() != MODE1) found.mode2 = true;
      source.CloseTrack();
    }
    source.CloseSession();
  }
  return found;
}

bool NeedsSessionAtOnce(const ImageTracks& tracks) { return tracks.tracks > 1 || tracks.audio || tracks.mode2; }

}  // namespace burn
