// The byte ring between a reader thread and a consumer taking whole blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "sorvanel/bufmanaex.h"

namespace {
constexpr uint32_t kSector = 2352;

std::vector<uint8_t> Pattern(uint32_t bytes, uint8_t seed) {
  std::vector<uint8_t> v(bytes);
  for (uint32_t i = 0; i < bytes; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}
}  // namespace

TEST(BufManaEx, ShortStreamGivesWhatIsLeftAndLeavesTheRestOfTheBlock) {
  BufManaEx ring;
  ring.Init(100 * kSector, 10 * kSector);
  std::vector<uint8_t> all;
  for (int s = 0; s < 10; ++s) {
    auto sector = Pattern(kSector, uint8_t(s));
    ASSERT_TRUE(ring.PutData(sector.data(), kSector));
    all.insert(all.end(), sector.begin(), sector.end());
  }
  std::vector<uint8_t> block(16 * kSector, 0);
  ASSERT_TRUE(ring.GetData(block.data(), 16 * kSector));
  EXPECT_EQ(ring.GetLastLength(), 10 * kSector);
  EXPECT_TRUE(std::equal(all.begin(), all.end(), block.begin()));
  EXPECT_TRUE(std::all_of(block.begin() + 10 * kSector, block.end(), [](uint8_t b) { return b == 0; }));
  // The stream is taken: further gets copy nothing and answer at once.
  EXPECT_TRUE(ring.GetData(block.data(), kSector));
  EXPECT_EQ(ring.GetLastLength(), 0u);
}

TEST(BufManaEx, PiecesWrapAroundTheEndOfTheStorage) {
  BufManaEx ring;
  ring.Init(5 * 1000, 12 * 1000);  // capacity not a multiple of the piece sizes read below
  std::vector<uint8_t> sent, received;
  std::thread producer([&] {
    for (int i = 0; i < 12; ++i) {
      auto piece = Pattern(1000, uint8_t(i * 13));
      ring.PutData(piece.data(), 1000);
      sent.insert(sent.end(), piece.begin(), piece.end());
    }
  });
  std::vector<uint8_t> block(1500);
  while (received.size() < 12 * 1000) {
    ring.GetData(block.data(), 1500);
    ASSERT_GT(ring.GetLastLength(), 0u);
    received.insert(received.end(), block.begin(), block.begin() + ring.GetLastLength());
  }
  producer.join();
  EXPECT_EQ(received, sent);
  EXPECT_EQ(ring.GetWritePos(), 12000u);
  EXPECT_EQ(ring.GetReadPos(), 12000u);
}

TEST(BufManaEx, StopReleasesAProducerWaitingForRoomAndAWaitingConsumer) {
  BufManaEx ring;
  ring.Init(2 * kSector, 100 * kSector);
  auto sector = Pattern(kSector, 1);
  ASSERT_TRUE(ring.PutData(sector.data(), kSector));
  ASSERT_TRUE(ring.PutData(sector.data(), kSector));
  std::atomic<bool> producerDone{false};
  std::thread producer([&] {
    ring.PutData(sector.data(), kSector);  // no room: waits
    producerDone = true;
  });
  BufManaEx empty;
  empty.Init(10 * kSector, 10 * kSector);
  std::atomic<bool> consumerDone{false};
  std::thread consumer([&] {
    std::vector<uint8_t> block(kSector);
    empty.GetData(block.data(), kSector);  // nothing put: waits
    consumerDone = true;
  });
  EXPECT_FALSE(producerDone.load());
  ring.Stop(true);
  empty.Stop(true);
  producer.join();
  consumer.join();
  EXPECT_TRUE(producerDone.load());
  EXPECT_TRUE(consumerDone.load());
  EXPECT_TRUE(ring.IsStopped());
  EXPECT_EQ(ring.GetWritePos(), 2 * kSector);  // the piece put after the stop was dropped
  EXPECT_EQ(empty.GetLastLength(), 0u);
  // Init clears the stop.
  ring.Init(kSector, kSector);
  EXPECT_FALSE(ring.IsStopped());
  EXPECT_EQ(ring.GetReadPos(), 0u);
}

TEST(BufManaEx, StreamsLongerThanFourGibibytesKeepTheirLength) {
  // A DVD data track passes more than 4 GiB through the ring; its length must not wrap.
  BufManaEx ring;
  const uint64_t length = (uint64_t(1) << 32) + 10;
  ring.Init(100 * kSector, length);
  EXPECT_EQ(ring.GetStreamLength(), length);
  auto piece = Pattern(4 * kSector, 3);
  ASSERT_TRUE(ring.PutData(piece.data(), uint32_t(piece.size())));
  std::vector<uint8_t> block(4 * kSector, 0);
  ASSERT_TRUE(ring.GetData(block.data(), uint32_t(block.size())));
  EXPECT_EQ(ring.GetLastLength(), 4 * kSector);
  EXPECT_EQ(block, piece);
}

TEST(BufManaEx, PiecesPutInPlaceComeOutAsPutAndAWrappingPieceIsRefused) {
  BufManaEx ring;
  ring.Init(3 * 1000, 10 * 1000);
  std::vector<uint8_t> sent, received;
  std::thread producer([&] {
    for (int i = 0; i < 10; ++i) {
      // 1000-byte pieces never wrap in a 3000-byte ring: each goes in place.
      uint8_t* slot = ring.BeginPut(1000);
      ASSERT_NE(slot, nullptr) << i;
      const auto piece = Pattern(1000, uint8_t(i * 29));
      std::copy(piece.begin(), piece.end(), slot);
      ring.EndPut(1000);
      sent.insert(sent.end(), piece.begin(), piece.end());
    }
  });
  std::vector<uint8_t> block(1500);
  while (received.size() < 10 * 1000) {
    ring.GetData(block.data(), 1500);
    ASSERT_GT(ring.GetLastLength(), 0u);
    received.insert(received.end(), block.begin(), block.begin() + ring.GetLastLength());
  }
  producer.join();
  EXPECT_EQ(received, sent);

  // A piece that would wrap around the end of the storage, or could never fit, is not handed
  // out in place; PutData takes it.
  BufManaEx wrap;
  wrap.Init(2500, 10 * 1000);
  ASSERT_NE(wrap.BeginPut(2000), nullptr);
  wrap.EndPut(2000);
  std::vector<uint8_t> taken(2000);
  wrap.GetData(taken.data(), 2000);
  EXPECT_EQ(wrap.BeginPut(1000), nullptr);
  EXPECT_EQ(wrap.BeginPut(3000), nullptr);
  const auto piece = Pattern(1000, 5);
  ASSERT_TRUE(wrap.PutData(piece.data(), 1000));
  std::vector<uint8_t> back(1000);
  wrap.GetData(back.data(), 1000);
  EXPECT_EQ(back, piece);
}

TEST(BufManaEx, StopReleasesAProducerWaitingForRoomInPlace) {
  BufManaEx ring;
  ring.Init(2 * kSector, 100 * kSector);
  ASSERT_NE(ring.BeginPut(2 * kSector), nullptr);
  ring.EndPut(2 * kSector);
  uint8_t* slot = reinterpret_cast<uint8_t*>(1);
  std::thread producer([&] { slot = ring.BeginPut(kSector); });  // no room: waits
  ring.Stop(true);
  producer.join();
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(ring.GetWritePos(), 2 * kSector);
}

TEST(BufManaEx, WaitFilledEndsWhenTheRingIsFullOrTheStreamIsInOrOnStop) {
  struct Case {
    const char* name;
    uint32_t capacity, stream, put;
    bool stop, filled;
  };
  const Case cases[] = {
      {"ring full", 4 * kSector, 10 * kSector, 4 * kSector, false, true},
      {"whole stream in, shorter than the ring", 10 * kSector, 3 * kSector, 3 * kSector, false, true},
      {"stopped", 4 * kSector, 10 * kSector, 1 * kSector, true, false},
      {"neither: the wait runs out", 4 * kSector, 10 * kSector, 1 * kSector, false, false},
  };
  for (const Case& c : cases) {
    BufManaEx ring;
    ring.Init(c.capacity, c.stream);
    // The producer moves while the other side waits; the wait ends with the last piece.
    std::thread producer([&] {
      const auto sector = Pattern(kSector, 9);
      for (uint32_t put = 0; put < c.put; put += kSector) ring.PutData(sector.data(), kSector);
      if (c.stop) ring.Stop(true);
    });
    // Bounded only for the case that runs out (scaled down in tests).
    const bool filled = ring.WaitFilled(c.capacity, c.filled || c.stop ? 600000 : 100);
    producer.join();
    EXPECT_EQ(filled, c.filled) << c.name;
    if (c.filled) {
      EXPECT_EQ(ring.GetWritePos(), c.put) << c.name;
    }
  }
}
