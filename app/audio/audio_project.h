#pragma once
// Audio CD projects (tvd files of kind 1): the track files in burn order. Saving writes a new
// file beside the old one and renames it over only when it is complete, so that a failed
// save never costs the project that was there.
#include <string>
#include <vector>

namespace audio {

// The track paths of an audio project, in order; false when the file cannot be opened or is
// no audio project (an entry cut short ends the list there).
bool ReadAudioProject(const std::string& projectPath, std::vector<std::string>& trackFiles);

// Save the tracks as an audio project at projectPath: written beside it, then renamed over.
// False (the old file untouched) when there is nothing to save or the file cannot be written.
bool SaveAudioProjectFile(const std::string& projectPath, const std::vector<std::string>& trackFiles);

}  // namespace audio
