#pragma once
// The audio tracks of the disc in a drive, as the ripping page lists them: START POS and
// END POS (the track's first and last sector), and the CD-TEXT texts of the disc and of each
// track. A disc still being recorded ends its last track at the next writable address.
#include <cstdint>
#include <string>
#include <vector>

class CDevCmdROM;

namespace audio {

struct DiscTrack {
  int number = 0;
  uint32_t startPos = 0;  // START POS
  uint32_t endPos = 0;    // END POS: the last sector of the track
  std::string title;      // the CD-TEXT title, or "TRACK" and the number
  std::string performer;  // the CD-TEXT performer of the track (or of the disc)
  uint32_t Sectors() const { return endPos >= startPos ? endPos - startPos + 1 : 0; }
};

struct DiscTracks {
  std::vector<DiscTrack> tracks;
  std::string album;           // the disc's CD-TEXT title
  std::string albumPerformer;  // the disc's CD-TEXT performer
  bool recording = false;      // the last track ends at the next writable address
};

// Read the audio tracks (data tracks are left out, the others keep their numbers). An empty
// list when the drive is not ready or the disc has no readable table of contents.
DiscTracks ReadDiscTracks(CDevCmdROM* drive);

// The default title of a track without a CD-TEXT title: "TRACK" followed by its number.
std::string DefaultTrackTitle(int number);

// CD-TEXT text as UTF-8: kept when it is UTF-8 already, else read as ISO 8859-1.
std::string CdTextToUtf8(const char* text, size_t capacity);

}  // namespace audio
