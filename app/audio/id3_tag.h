#pragma once
// An ID3v2.3 tag for a ripped MP3: title (TIT2), performer (TPE1), album (TALB) and track
// number (TRCK), written in front of the MP3 frames. Texts that ISO 8859-1 can hold are
// stored in it; any other text as UTF-16 with a byte order mark.
#include <cstdint>
#include <string>
#include <vector>

namespace audio {

struct TrackTags {
  std::string title, performer, album;  // UTF-8; empty texts are left out
  int track = 0;                        // 0: left out
  int tracks = 0;                       // "N/M" when given
};

std::vector<uint8_t> MakeId3v2Tag(const TrackTags& tags);

}  // namespace audio
