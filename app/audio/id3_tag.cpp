#include "audio/id3_tag.h"

#include <string>

namespace audio {

namespace {

constexpr uint8_t kLatin1 = 0;
constexpr uint8_t kUtf16 = 1;
constexpr size_t kTagHeaderBytes = 10;

// UTF-8 to code points; a broken sequence gives U+FFFD.
std::u32string CodePoints(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp = 0xFFFD;
    size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (c < 0x80) {
      cp = c;
    } else if (more > 0 && i + more < text.size()) {
      cp = c & (0x3F >> more);
      for (size_t k = 1; k <= more; ++k) {
        const unsigned char n = static_cast<unsigned char>(text[i + k]);
        if ((n & 0xC0) != 0x80) {
          cp = 0xFFFD;
          more = k - 1;
          break;
        }
        cp = cp << 6 | (n & 0x3F);
      }
    } else {
      more = 0;
    }
    out.push_back(cp);
    i += more + 1;
  }
  return out;
}

void PutBe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

void AddTextFrame(std::vector<uint8_t>& tag, const char* id, const std::string& text) {
  if (text.empty()) return;
  const std::u32string points = CodePoints(text);
  bool latin1 = true;
  for (char32_t cp : points) latin1 = latin1 && cp < 0x100;
  std::vector<uint8_t> body;
  if (latin1) {
    body.push_back(kLatin1);
    for (char32_t cp : points) body.push_back(uint8_t(cp));
  } else {
    body.push_back(kUtf16);
    body.push_back(0xFF);  // little-endian byte order mark
    body.push_back(0xFE);
    for (char32_t cp : points) {
      auto unit = [&](uint16_t u) {
        body.push_back(uint8_t(u));
        body.push_back(uint8_t(u >> 8));
      };
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        unit(uint16_t(0xD800 + (cp >> 10)));
        unit(uint16_t(0xDC00 + (cp & 0x3FF)));
      } else {
        unit(cp > 0xFFFF ? 0xFFFD : uint16_t(cp));
      }
    }
  }
  tag.insert(tag.end(), id, id + 4);
  PutBe32(tag, uint32_t(body.size()));
  tag.push_back(0);  // flags
  tag.push_back(0);
  tag.insert(tag.end(), body.begin(), body.end());
}

}  // namespace

std::vector<uint8_t> MakeId3v2Tag(const TrackTags& tags) {
  std::vector<uint8_t> tag(kTagHeaderBytes, 0);
  AddTextFrame(tag, "TIT2", tags.title);
  AddTextFrame(tag, "TPE1", tags.performer);
  AddTextFrame(tag, "TALB", tags.album);
  if (tags.track > 0)
    AddTextFrame(tag, "TRCK", std::to_string(tags.track) + (tags.tracks > 0 ? "/" + std::to_string(tags.tracks) : ""));
  const uint32_t size = uint32_t(tag.size() - kTagHeaderBytes);
  tag[0] = 'I';
  tag[1] = 'D';
  tag[2] = '3';
  tag[3] = 3;  // version 2.3.0
  tag[4] = 0;
  tag[5] = 0;  // no unsynchronisation, no extended header
  // The size in four 7-bit bytes (a syncsafe number).
  tag[6] = uint8_t((size >> 21) & 0x7F);
  tag[7] = uint8_t((size >> 14) & 0x7F);
  tag[8] = uint8_t((size >> 7) & 0x7F);
  tag[9] = uint8_t(size & 0x7F);
  return tag;
}

}  // namespace audio
