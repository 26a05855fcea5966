#pragma once
// Saving over a file the user chose without losing it on a failure: the new file is written
// beside it under a name of its own and renamed over it only when complete.
#include <cstddef>
#include <cstdint>
#include <string>

namespace analysis {

// A new, unused name in target's folder that keeps target's extension (the encoder chooses
// WAV or MP3 by it); the file is created empty, so that no one else takes the name. Empty
// when the folder takes no new file.
std::string ReserveSiblingName(const std::string& target);
// Rename temp over target; false (temp removed) when that fails.
bool ReplaceWith(const std::string& temp, const std::string& target);
// Write bytes to path through a sibling file; false when any step fails (path is untouched).
bool WriteFileReplacing(const std::string& path, const uint8_t* bytes, size_t count);

}  // namespace analysis
