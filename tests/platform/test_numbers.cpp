#include <gtest/gtest.h>

#include <vector>

#include "platform/numbers.h"
#include "platform/textconv.h"

TEST(Numbers, BothByteOrderEncodings) {
  uint8_t b[8];
  platform::WriteBoth32(b, 1);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 1}));
  platform::WriteBoth32(b, 0x12345678);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78}));
  platform::WriteBoth16(b, 2048);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x00, 0x08, 0x08, 0x00}));
}

TEST(Numbers, ReadsAndWrites) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(platform::ReadLE16(bytes), 0x0201);
  EXPECT_EQ(platform::ReadLE32(bytes), 0x04030201u);
  EXPECT_EQ(platform::ReadLE64(bytes), 0x0807060504030201ull);
  EXPECT_EQ(platform::ReadBE16(bytes), 0x0102);
  EXPECT_EQ(platform::ReadBE32(bytes), 0x01020304u);
  uint8_t out[4];
  platform::WriteBE32(out, 0xA1B2C3D4);
  EXPECT_EQ(platform::ReadBE32(out), 0xA1B2C3D4u);
  platform::WriteBE16(out, 0xBEEF);
  EXPECT_EQ(platform::ReadBE16(out), 0xBEEF);
}

TEST(Numbers, ExchangeSort) {
  std::vector<int32_t> values{5, -3, 9, 0, -3, 2147483647, -2147483647 - 1, 7};
  platform::SortNumbers(values.data(), int(values.size()));
  EXPECT_EQ(values, (std::vector<int32_t>{-2147483647 - 1, -3, -3, 0, 5, 7, 9, 2147483647}));
  std::vector<int32_t> one{4};
  platform::SortNumbers(one.data(), 1);
  EXPECT_EQ(one[0], 4);
  platform::SortNumbers(nullptr, 0);
}

TEST(TextConversion, AnsiToUtf16Codes) {
  char16_t out[8];
  EXPECT_EQ(platform::AnsiToUtf16("abc", out, 8), platform::kConvertOk);
  EXPECT_EQ(std::u16string(out), u"abc");
  EXPECT_EQ(platform::AnsiToUtf16("été", out, 4), platform::kConvertOk);
  EXPECT_EQ(std::u16string(out), u"été");
  EXPECT_EQ(platform::AnsiToUtf16("abcd", out, 4), platform::kConvertTooSmall) << "no room for the terminator";
  EXPECT_EQ(platform::AnsiToUtf16(nullptr, out, 8), platform::kConvertOk);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(platform::AnsiToUtf16("\xC3", out, 8), platform::kConvertNoMapping) << "cut character";
  EXPECT_EQ(platform::AnsiToUtf16("\xC0\xAF", out, 8), platform::kConvertNoMapping) << "overlong form";
  EXPECT_EQ(platform::kConvertNoMapping, 0x80070459u);
  EXPECT_EQ(platform::AnsiToUtf16("\xF0\x9F\x8E\xB5", out, 8), platform::kConvertOk);
  EXPECT_EQ(std::u16string(out), u"\U0001F3B5");
}

TEST(TextConversion, Utf16ToAnsiCodes) {
  char out[16];
  EXPECT_EQ(platform::Utf16ToAnsi(u"abc", out, 8), platform::kConvertOk);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(platform::Utf16ToAnsi(u"abc", out, 7), platform::kConvertTooSmall) << "twice the characters with the terminator";
  // Three UTF-8 bytes for one unit: twice the characters is not enough, and nothing overflows.
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(platform::Utf16ToAnsi(u"日", small, 4), platform::kConvertOk);
  EXPECT_STREQ(small, "日");
  char tiny[4];
  EXPECT_EQ(platform::Utf16ToAnsi(u"日本", tiny, 4), platform::kConvertTooSmall);
  const char16_t lone[] = {0xD800, u'a', 0};
  EXPECT_EQ(platform::Utf16ToAnsi(lone, out, 16), platform::kConvertNoMapping);
  EXPECT_EQ(platform::Utf16ToAnsi(nullptr, out, 16), platform::kConvertOk);
  EXPECT_STREQ(out, "");
}

TEST(TextConversion, Utf8PrefixNeverSplitsACharacter) {
  EXPECT_EQ(platform::Utf8Prefix("abcdef", 3), "abc");
  EXPECT_EQ(platform::Utf8Prefix("abcdé", 5), "abcd");
  EXPECT_EQ(platform::Utf8Prefix("abcdé", 6), "abcdé");
  EXPECT_EQ(platform::Utf8Prefix("日本", 5), "日");
  EXPECT_EQ(platform::Utf8Prefix("ab", 9), "ab");
}
