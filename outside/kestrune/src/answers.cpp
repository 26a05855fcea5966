#include "kestrune/answers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kestrune/bytes.h"

namespace kestrune {
namespace {

constexpr size_t kTocHeaderSize = 4;
constexpr size_t kPackSize = 18;
constexpr size_t kPackTextSize = 12;
constexpr size_t kPackTextOffset = 4;

// Bytes of an answer after its header, as far as both its length field and the transfer go.
size_t PayloadBytes(const uint8_t* answer, size_t validBytes) {
  if (answer == nullptr || validBytes < kTocHeaderSize) return 0;
  size_t declared = get_be16(answer);  // counts the two bytes after the length field too
  if (declared < 2) return 0;
  return std::min(declared - 2, validBytes - kTocHeaderSize);
}

// CD-TEXT pack types.
enum PackType : uint8_t {
  kPackTitle = 0x80,
  kPackPerformer = 0x81,
  kPackSongwriter = 0x82,
  kPackComposer = 0x83,
  kPackMessage = 0x85,
  kPackIsrc = 0x8E,
};

char* FieldOf(FS_CDTEXT_INFO::Record& record, uint8_t type, size_t& size) {
  switch (type) {
    case kPackTitle: size = sizeof(record.title); return record.title;
    case kPackPerformer: size = sizeof(record.artist); return record.artist;
    case kPackMessage: size = sizeof(record.specialTitle); return record.specialTitle;
    case kPackComposer: size = sizeof(record.composer); return record.composer;
    case kPackSongwriter: size = sizeof(record.songwriter); return record.songwriter;
    case kPackIsrc: size = sizeof(record.isrc); return record.isrc;
    default: size = 0; return nullptr;
  }
}

constexpr int kTrackCount = 100;

void Store(FS_CDTEXT_INFO& text, uint8_t type, int track, const std::string& value) {
  if (track < 0 || track >= kTrackCount) return;
  size_t size = 0;
  char* field = FieldOf(text.track[track], type, size);
  if (field == nullptr) return;
  // A single TAB repeats the previous track's text.
  if (value == "\t" && track > 0) {
    size_t previousSize = 0;
    const char* previous = FieldOf(text.track[track - 1], type, previousSize);
    std::memcpy(field, previous, size);
    return;
  }
  size_t n = std::min(value.size(), size - 1);
  std::memcpy(field, value.data(), n);
  field[n] = '\0';
}

}  // namespace

SessionInfo SessionsFromFullToc(const uint8_t* answer, size_t validBytes) {
  size_t payload = PayloadBytes(answer, validBytes);
  if (payload == 0) return SessionInfo();
  return SessionInfo(answer + kTocHeaderSize, static_cast<long>(payload));
}

int CdTextFromAnswer(const uint8_t* answer, size_t validBytes, FS_CDTEXT_INFO& text) {
  std::memset(static_cast<void*>(&text), 0, sizeof(text));
  size_t payload = PayloadBytes(answer, validBytes);
  if (payload == 0) return 0;
  std::memcpy(text.head, answer, kTocHeaderSize);
  const uint8_t* packs = answer + kTocHeaderSize;
  size_t packCount = payload / kPackSize;
  int used = 0;
  // One running text per pack type: the track number of the text being gathered and the text.
  struct Running {
    bool started = false;
    int track = 0;
    std::string value;
  };
  Running running[16];
  for (size_t i = 0; i < packCount; ++i) {
    const uint8_t* pack = packs + i * kPackSize;
    uint8_t type = pack[0];
    size_t fieldSize = 0;
    if (FieldOf(text.track[0], type, fieldSize) == nullptr) continue;
    bool doubleByte = (pack[3] & 0x80) != 0;
    int block = (pack[3] >> 4) & 0x07;
    if (doubleByte || block != 0) continue;  // the first block, in single-byte text, is read
    Running& run = running[type & 0x0F];
    int position = pack[3] & 0x0F;
    // A pack whose text starts a new string names that string's track: resynchronise there.
    if (!run.started || position == 0) {
      run.started = true;
      run.track = pack[1] & 0x7F;
      if (position == 0) run.value.clear();
    }
    ++used;
    for (size_t c = 0; c < kPackTextSize; ++c) {
      char ch = static_cast<char>(pack[kPackTextOffset + c]);
      if (ch == '\0') {
        Store(text, type, run.track, run.value);
        run.value.clear();
        ++run.track;
      } else if (run.value.size() < fieldSize) {
        run.value += ch;
      }
    }
  }
  return used;
}

}  // namespace kestrune
