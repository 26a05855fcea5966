#pragma once
// What the tracks of an opened image file are, and whether the track-at-once manager can burn
// them. That manager writes one 2048-byte mode 1 data track (or audio tracks of a compilation)
// where the drive's next writable address says; an image of mode 2 tracks (CD-ROM XA, VideoCD),
// of audio tracks or of several tracks keeps its sector forms, pregaps and track positions only
// when it is written session by session, raw, through the session-at-once writer.
#include "kestrune/devcmd.h"

namespace burn {

struct ImageTracks {
  int sessions = 0;
  int tracks = 0;       // of all sessions
  bool audio = false;   // at least one audio track
  bool mode2 = false;   // at least one data track that is not plain mode 1 (mode 2 of any form)
};

// The tracks of the disc in reader (the image reader or any reading drive), through its
// table of contents and track information.
ImageTracks InspectImageTracks(CDevCmdROM& reader);

// True unless the image is one mode 1 data track.
bool NeedsSessionAtOnce(const ImageTracks& tracks);

// Shown when an image of mode 2 tracks is to go onto a medium that takes only 2048-byte mode 1
// data (a DVD, the image-file writer).
inline constexpr const char* kMode2NeedsCdText =
    "This image has mode 2 (CD-ROM XA or VideoCD) tracks, which only a CD-R or CD-RW can take: burn it onto a CD, abort!";

}  // namespace burn
