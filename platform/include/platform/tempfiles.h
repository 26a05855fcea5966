#pragma once
// Temporary names and folders, shared by the burn manager, the track sources, the data disc
// image builder and the compilation pages: fresh names in the system's temporary folder,
// recursive removal, a folder test and cutting bytes out of a file in place.
#include <cstdint>
#include <string>

namespace platform {

// "<temp>/Folder<n>", created for the user alone (mode 0700); empty when there is no
// temporary folder.
std::string NewTempFolder();
// "<temp>/Temp<n>.tmp", a name no other file had: the file is created, empty, so that no other
// process can take the same name; the caller writes it (truncating) and removes it. Empty
// when there is no temporary folder or it refuses new files.
std::string NewTempFileName();
// "<temp>/Temp<n>.<extension>", reserved the same way.
std::string NewTempFileName(const std::string& extension);

// The random number drawn after seeding with counterValue; every temporary name takes its
// number from here (the first name of a run comes from counter value 1000).
uint32_t TempNameNumber(uint32_t counterValue);
// Put the three name counters back to their start value 1000 (tests).
void ResetTempNameCounters();

// Deletes every file and sub-folder of folder, then the folder itself; true when the
// folder is gone. Symbolic links are removed, never followed.
bool RemoveFolder(const std::string& folder);
// True when path (with or without a trailing "/") names an existing folder.
bool FolderExists(const std::string& path);
// Removes count bytes at offset, moving the rest of the file down. False when the file
// cannot be opened, count is 0 or offset is at or past the end.
bool CutBytesFromFile(const std::string& path, uint64_t offset, uint64_t count);

// Joins a folder and a name with one "/", added only when the folder does not end with one.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace platform
