#include "platform/textconv.h"

#include <cstring>

namespace platform {
namespace {

// Decodes one UTF-8 character at text[i]; advances i. False on malformed input.
bool DecodeUtf8(std::string_view text, size_t& i, char32_t& out) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  int extra;
  char32_t value, minimum;
  if (c < 0x80) { out = c; ++i; return true; }
  if ((c & 0xE0) == 0xC0) { extra = 1; value = c & 0x1F; minimum = 0x80; }
  else if ((c & 0xF0) == 0xE0) { extra = 2; value = c & 0x0F; minimum = 0x800; }
  else if ((c & 0xF8) == 0xF0) { extra = 3; value = c & 0x07; minimum = 0x10000; }
  else return false;
  if (i + size_t(extra) >= text.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + size_t(k)]);
    if ((next & 0xC0) != 0x80) return false;
    value = value << 6 | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  i += size_t(extra) + 1;
  out = value;
  return true;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

size_t Utf16Length(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    if (!DecodeUtf8(text, i, c)) return std::nullopt;
    if (c < 0x10000) {
      out += char16_t(c);
    } else {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    }
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    AppendUtf8(out, c);
  }
  return out;
}

uint32_t AnsiToUtf16(const char* text, char16_t* dest, size_t destChars) {
  if (!text) {
    if (!dest || destChars < 1) return kConvertTooSmall;
    dest[0] = 0;
    return kConvertOk;
  }
  auto converted = Utf8ToUtf16(text);
  if (!converted) return kConvertNoMapping;
  if (!dest || destChars < converted->size() + 1) return kConvertTooSmall;
  std::memcpy(dest, converted->data(), converted->size() * sizeof(char16_t));
  dest[converted->size()] = 0;
  return kConvertOk;
}

uint32_t Utf16ToAnsi(const char16_t* text, char* dest, size_t destBytes) {
  if (!text) {
    if (!dest || destBytes < 1) return kConvertTooSmall;
    dest[0] = 0;
    return kConvertOk;
  }
  size_t length = Utf16Length(text);
  if (!dest || destBytes < 2 * (length + 1)) return kConvertTooSmall;
  auto converted = Utf16ToUtf8(std::u16string_view(text, length));
  if (!converted) return kConvertNoMapping;
  // UTF-8 may need three bytes for one UTF-16 unit: never write past the destination.
  if (destBytes < converted->size() + 1) return kConvertTooSmall;
  std::memcpy(dest, converted->data(), converted->size());
  dest[converted->size()] = 0;
  return kConvertOk;
}

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t cut = maxBytes;
  // Step back over continuation bytes so the cut lands on a character's first byte.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

bool IsValidUtf8(std::string_view text) { return Utf8ToUtf16(text).has_value(); }

size_t Utf8CharLength(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(text[at]);
  const size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  return IsValidUtf8(text.substr(at, length)) ? length : 0;
}

}  // namespace platform
