// Decoding drive answers that may be damaged: full TOCs with silly lengths and CD-TEXT packs
// of every kind, plus the inputs the fuzz target kept (fuzz_inputs/).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrune/answers.h"
#include "kestrune/bytes.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> FullToc(const std::vector<std::vector<uint8_t>>& descriptors, int declaredExtra = 0) {
  std::vector<uint8_t> answer(4);
  for (const auto& d : descriptors) answer.insert(answer.end(), d.begin(), d.end());
  kestrune::set_be16(answer.data(), static_cast<uint16_t>(answer.size() - 2 + declaredExtra));
  answer[2] = 1;
  answer[3] = 1;
  return answer;
}

std::vector<uint8_t> Descriptor(uint8_t session, uint8_t point, uint8_t pmin, uint8_t psec, uint8_t pframe,
                                uint8_t control = 0x14) {
  return {session, control, 0, point, 0, 0, 0, 0, pmin, psec, pframe};
}

// CD-TEXT answer from packs of (type, track, block/position byte, 12 text bytes).
struct Pack {
  uint8_t type, track, blockAndPosition;
  std::string text;  // up to 12 bytes, NUL-padded
};

std::vector<uint8_t> CdText(const std::vector<Pack>& packs) {
  std::vector<uint8_t> answer(4);
  uint8_t sequence = 0;
  for (const auto& p : packs) {
    uint8_t pack[18] = {p.type, p.track, sequence++, p.blockAndPosition};
    std::memcpy(pack + 4, p.text.data(), std::min<size_t>(12, p.text.size()));
    answer.insert(answer.end(), pack, pack + 18);
  }
  kestrune::set_be16(answer.data(), static_cast<uint16_t>(answer.size() - 2));
  return answer;
}

std::string Bytes(const char* text, size_t n) { return std::string(text, n); }

}  // namespace

TEST(Answers, FullTocLengths) {
  auto toc = FullToc({Descriptor(1, 0xA0, 1, 0, 0), Descriptor(1, 0xA1, 1, 0, 0), Descriptor(1, 0xA2, 10, 0, 0),
                      Descriptor(1, 1, 0, 2, 0)});
  auto sessions = kestrune::SessionsFromFullToc(toc.data(), toc.size());
  ASSERT_EQ(sessions.GetSessionNum(), 1);
  EXPECT_EQ(sessions[0].GetLeadOutStartPosEx(), 10 * 4500 - 150);
  // A length field claiming more than came: only what came is used.
  auto longer = FullToc({Descriptor(1, 1, 0, 2, 0), Descriptor(2, 2, 5, 0, 0)}, 5000);
  sessions = kestrune::SessionsFromFullToc(longer.data(), longer.size());
  EXPECT_EQ(sessions.GetSessionNum(), 2);
  sessions = kestrune::SessionsFromFullToc(longer.data(), longer.size() - 1);
  EXPECT_EQ(sessions.GetSessionNum(), 1);  // the torn descriptor is left out
  // A length field claiming less than came: only what it names is used.
  auto shorter = FullToc({Descriptor(1, 1, 0, 2, 0), Descriptor(2, 2, 5, 0, 0)}, -11);
  EXPECT_EQ(kestrune::SessionsFromFullToc(shorter.data(), shorter.size()).GetSessionNum(), 1);
  // Nothing usable at all.
  for (size_t n : {0, 1, 2, 3, 4}) EXPECT_EQ(kestrune::SessionsFromFullToc(toc.data(), n).GetSessionNum(), 0) << n;
  EXPECT_EQ(kestrune::SessionsFromFullToc(nullptr, 100).GetSessionNum(), 0);
  std::vector<uint8_t> zeroLength = {0, 0, 1, 1};
  EXPECT_EQ(kestrune::SessionsFromFullToc(zeroLength.data(), zeroLength.size()).GetSessionNum(), 0);
}

TEST(Answers, CdTextPacks) {
  static FS_CDTEXT_INFO text;
  auto answer = CdText({
      {0x80, 0, 0x00, Bytes("Album\0First\0", 12)},
      {0x80, 2, 0x00, Bytes("A second tit", 12)},
      {0x80, 2, 0x0C, Bytes("le\0\t\0", 5)},
      {0x81, 0, 0x00, Bytes("Band\0\t\0\t\0X\0", 12)},
      {0x80, 0, 0x10, Bytes("Block1\0", 7)},   // block 1: another language, not read
      {0x80, 0, 0x80, Bytes("Wide\0", 5)},     // double-byte text, not read
      {0x8E, 1, 0x00, Bytes("GBAYE0000001", 12)},
      {0x8E, 1, 0x0C, Bytes("\0", 1)},
      {0x85, 0, 0x00, Bytes("Hello\0", 6)},
      {0x87, 0, 0x00, Bytes("genre", 5)},      // kinds the record has no place for
  });
  ASSERT_GT(kestrune::CdTextFromAnswer(answer.data(), answer.size(), text), 0);
  EXPECT_STREQ(text.track[0].title, "Album");
  EXPECT_STREQ(text.track[1].title, "First");
  EXPECT_STREQ(text.track[2].title, "A second title");
  EXPECT_STREQ(text.track[3].title, "A second title");  // TAB: as the track before
  EXPECT_STREQ(text.track[0].artist, "Band");
  EXPECT_STREQ(text.track[1].artist, "Band");
  EXPECT_STREQ(text.track[2].artist, "Band");
  EXPECT_STREQ(text.track[3].artist, "X");
  EXPECT_STREQ(text.track[1].isrc, "GBAYE000");  // the record holds 8 characters
  EXPECT_STREQ(text.track[0].specialTitle, "Hello");
}

TEST(Answers, CdTextBounds) {
  static FS_CDTEXT_INFO text;
  // A title longer than its field is cut to fit; tracks past 99 are dropped.
  std::vector<Pack> packs;
  std::string longTitle(200, 'T');
  for (size_t at = 0; at < longTitle.size(); at += 12)
    packs.push_back({0x80, 5, static_cast<uint8_t>(std::min<size_t>(at, 15)), longTitle.substr(at, 12)});
  packs.push_back({0x80, 5, 8, Bytes("\0", 1)});
  packs.push_back({0x80, 99, 0, Bytes("Last\0Over\0", 10)});
  packs.push_back({0x81, 127, 0, Bytes("Beyond\0", 7)});
  auto answer = CdText(packs);
  ASSERT_GT(kestrune::CdTextFromAnswer(answer.data(), answer.size(), text), 0);
  EXPECT_EQ(std::string(text.track[5].title), std::string(159, 'T'));
  EXPECT_STREQ(text.track[99].title, "Last");
  // A length field claiming more than came.
  kestrune::set_be16(answer.data(), 0xFFFF);
  EXPECT_GT(kestrune::CdTextFromAnswer(answer.data(), answer.size(), text), 0);
  EXPECT_EQ(kestrune::CdTextFromAnswer(answer.data(), 3, text), 0);
  EXPECT_STREQ(text.track[99].title, "");  // cleared even when nothing is read
}

TEST(Answers, KeptFuzzInputsDecodeSafely) {
  auto folder = std::filesystem::path(TORVIK_SOURCE_DIR) / "tests" / "kestrune" / "fuzz_inputs";
  static FS_CDTEXT_INFO text;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    auto bytes = testsupport::ReadFileBytes(entry.path());
    auto sessions = kestrune::SessionsFromFullToc(bytes.data(), bytes.size());
    for (int s = 0; s < sessions.GetSessionNum(); ++s) {
      EXPECT_LE(sessions[s].size(), static_cast<int>(bytes.size() / 11));
      sessions[s].GetLeadOutStartPosEx();
    }
    kestrune::CdTextFromAnswer(bytes.data(), bytes.size(), text);
    for (const auto& record : text.track) EXPECT_LT(std::strlen(record.title), sizeof(record.title));
    ++seen;
  }
  EXPECT_GT(seen, 0);
}
