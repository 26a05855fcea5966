#pragma once
// Where a ripped track goes: the folder, the title made a safe local name (a title with "/",
// "\", "..", control characters or nothing never leaves the folder), the format's extension,
// and "-a" added to the title while a file of that name exists (unless it is to be replaced).
#include <string>

namespace audio {

// The file name for a track title and extension (".mp3"), "-a" repeated `taken` times;
// never longer than a file system's 255 bytes.
std::string RipFileName(const std::string& title, const std::string& extension, int taken = 0);

// folder + the first name of that title not taken yet (or the plain name when overwrite).
std::string RipTargetPath(const std::string& folder, const std::string& title, const std::string& extension,
                          bool overwrite);

// Put a finished file (written beside under a temporary name) in its place. Without
// overwrite a file of the target's name is never replaced: the next "-a" name is taken
// instead, and target tells which. False when it cannot be placed (the temporary stays).
bool PlaceRippedFile(const std::string& temporary, std::string& target, const std::string& title,
                     const std::string& extension, bool overwrite);

// A temporary name beside target ending in the same extension, reserved by creating it.
std::string TemporaryBeside(const std::string& target, const std::string& extension);

}  // namespace audio
