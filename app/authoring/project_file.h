#pragma once
// The project file (tvd): a 256-byte header block (its own length 256, the project kind, the
// disc label), a disc block, a session block and one entry per track. A data or MP3 project
// has one data track whose payload is the compilation's tree records:
//   kind (1 folder, 2 file), length A (16 bits), string A (source path), length B, string B
//   (disc path beginning with "\", folders with a trailing "\").
// All numbers little-endian; strings without terminators.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace authoring {

constexpr uint32_t kProjectHeaderLength = 256;
constexpr uint32_t kProjectBlockLength = 64;
// The record-area length sits at the header length + 192 (byte 448).
constexpr uint32_t kPayloadLengthOffset = 192;
constexpr uint8_t kProjectAudio = 1;
constexpr uint8_t kProjectData = 2;
constexpr uint8_t kTrackAudio = 1;
constexpr uint8_t kTrackData = 2;
constexpr uint8_t kRecordFolder = 1;
constexpr uint8_t kRecordFile = 2;
// Label bytes stored in the header, read back by the compilation loader (bytes 5-18).
constexpr size_t kProjectLabelBytes = 14;
// Label bytes the image builder takes from the header (bytes 5-17).
constexpr size_t kImageLabelBytes = 13;
// Longest string a reader can take back: its 260-byte field with the terminator.
constexpr size_t kMaxProjectString = 259;

// Header block, disc block and session block (384 bytes).
std::vector<uint8_t> ProjectHeader(uint8_t kind, const std::string& label, uint8_t trackCount);
// One 64-byte track block.
std::vector<uint8_t> TrackBlock(uint8_t number, uint8_t kind, uint8_t dataFlag);
// Appends one tree record.
void AppendTreeRecord(std::vector<uint8_t>& out, uint8_t kind, const std::string& a, const std::string& b);

// label cut to at most maxBytes without splitting a character
std::string CutLabel(const std::string& label, size_t maxBytes);

struct TreeRecord {
  uint8_t kind = 0;
  std::string a, b;
};

// Reads one record from data at offset (advanced). nullopt when the record runs past the end.
std::optional<TreeRecord> ParseTreeRecord(const std::vector<uint8_t>& data, size_t& offset);

// Why a record may not be followed: "" when it is sound. A disc path must begin with "\",
// name no "." or ".." component, hold no "/" or zero byte, and fit the reader's fields; a
// folder's path ends with "\", a file's does not.
std::string CheckTreeRecord(const TreeRecord& record);

// The header of a data project: whether its record area can be located, and its label
// (labelBytes bytes from byte 5, up to the first zero, never splitting a character).
struct ProjectInfo {
  uint8_t kind = 0;
  std::string label;
  uint32_t payloadLength = 0;
};
std::optional<ProjectInfo> ReadProjectInfo(const std::string& path, size_t labelBytes);

}  // namespace authoring
