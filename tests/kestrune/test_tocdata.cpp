#include <gtest/gtest.h>

#include <stdexcept>

#include "kestrune/tocdata.h"

TEST(TimeToAddress, EdgeCases) {
  struct Case { uint8_t m, s, f; long address; };
  const Case cases[] = {
      {0, 2, 0, 0},        {0, 0, 0, 0},          {0, 0, 1, -149},
      {99, 59, 74, -151},  {90, 0, 0, -45150},    {0xFF, 0xFF, 0xFF, 0xFFFFFF},
      {79, 59, 74, 359849}, {1, 0, 0, 4350},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeToAddress(c.m, c.s, c.f), c.address) << int(c.m) << ":" << int(c.s) << ":" << int(c.f);
  }
  EXPECT_EQ(TimeToAddress(0, 2, 0, 1), 405000);
}

TEST(TimeToAddress, ReverseRoundTrips) {
  for (long address : {-45150L, -151L, -150L, -1L, 0L, 1L, 4350L, 359849L}) {
    uint8_t m, s, f;
    AddressToTime(address, m, s, f);
    EXPECT_EQ(TimeToAddress(m, s, f), address == -150 ? 0 : address) << address;
  }
  uint8_t m = 1, s = 1, f = 1;
  AddressToTime(-50000, m, s, f);
  EXPECT_EQ(m + s + f, 0);
}

TEST(TocData, EntryKindsAndCheckedIndexing) {
  // The full TOC carries ADR in the high nibble and CONTROL in the low one: a data track
  // reads 14h on real drives (41h is the cue sheet's CTL/ADR order, not the TOC's).
  TocData::_Data data;
  data[0] = 0x14;
  EXPECT_TRUE(data.is_data_track());
  for (uint8_t audio : {0x10, 0x01, 0x12}) {
    data[0] = audio;
    EXPECT_TRUE(data.is_audio_track()) << int(audio);
  }

  TocData toc(3);
  EXPECT_EQ(toc.size(), 0);
  toc.add(data);
  EXPECT_NO_THROW(toc.at(0));
  try {
    toc.at(1);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
  }
  EXPECT_TRUE(toc == 3);
  EXPECT_TRUE(toc == TocData(3));

  SessionInfo sessions;
  sessions.push(toc);
  try {
    sessions[sessions.GetSessionNum()];
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid deque<T> subscript");
  }
}

TEST(SenseData, ComparesKeyAscAscqOnly) {
  SenseData_tag a(1, 2, 3, 0x2, 0x04, 0x08);
  SenseData_tag b(9, 9, 9, 0x2, 0x04, 0x08);
  SenseData_tag c(1, 2, 3, 0x2, 0x04, 0x07);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a != c);
  uint8_t raw[18] = {0x70, 0, 0x22, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x08};
  EXPECT_TRUE(a == raw);  // key is the low nibble of byte 2
}
