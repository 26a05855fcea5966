#pragma once
// Text conversion between the system's 8-bit text (UTF-8 on this platform) and UTF-16, as
// Joliet and UDF names need it. The buffer functions answer codes rather than raising:
// kConvertOk, kConvertTooSmall, or an HRESULT-style failure code.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

constexpr uint32_t kConvertOk = 0;
constexpr uint32_t kConvertTooSmall = 1;
// 80070000h ored with the low 16 bits of the system error "no mapping for the Unicode
// character" (1113): malformed UTF-8, or an unpaired surrogate in UTF-16.
constexpr uint32_t kConvertNoMapping = 0x80070000u | 1113u;

// text -> dest (destChars code units, terminator included). A null text gives "".
uint32_t AnsiToUtf16(const char* text, char16_t* dest, size_t destChars);
// text -> dest (destBytes bytes). The destination must hold twice the characters of the text,
// terminator included, and at least the converted bytes and their terminator.
uint32_t Utf16ToAnsi(const char16_t* text, char* dest, size_t destBytes);

// Whole-string forms; nullopt when the input is malformed.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

// The longest prefix of text of at most maxBytes bytes that does not split a UTF-8 character.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes);
// Whether text is well-formed UTF-8 (as Utf8ToUtf16 takes it).
bool IsValidUtf8(std::string_view text);
// Length of the well-formed UTF-8 character at text[at], 0 when the bytes there are not one.
size_t Utf8CharLength(std::string_view text, size_t at);

}  // namespace platform
