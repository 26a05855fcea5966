// The sector ring between one producer and one consumer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "pellucor/bufmana.h"
#include "platform/sleep.h"

namespace {

// Producer side: sector k carries its number in its first four bytes and a pattern after.
void FillSector(uint8_t* sector, int size, uint32_t number) {
  std::memcpy(sector, &number, sizeof number);
  for (int i = 4; i < size; ++i) sector[i] = static_cast<uint8_t>(number + i);
}

bool SectorHolds(const uint8_t* sector, int size, uint32_t number) {
  uint32_t stored = 0;
  std::memcpy(&stored, sector, sizeof stored);
  if (stored != number) return false;
  for (int i = 4; i < size; ++i)
    if (sector[i] != static_cast<uint8_t>(number + i)) return false;
  return true;
}

bool AllZero(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace

TEST(BufMana, SlotCountsOfTheGeometriesInUse) {
  struct Case { int sectorSize, perBlock; long bytes; int slots; };
  const Case cases[] = {
      {2352, 16, 2448000, 1040}, {2048, 32, 2448000, 1184}, {2352, 1, 12240000, 5204},
      {176400, 1, 3528000, 20},  {352800, 1, 1764000, 5},   {2048, 32, 2048 * 31, 0},
  };
  for (const auto& c : cases) {
    BufMana ring;
    ring.InitBlock(c.sectorSize, c.perBlock, 10, c.bytes);
    EXPECT_EQ(ring.SlotCount(), c.slots) << c.sectorSize << "/" << c.perBlock;
    EXPECT_EQ(ring.GetSectorSize(), c.sectorSize);
    EXPECT_EQ(ring.GetSectorNum(), c.perBlock);
  }
}

TEST(BufMana, BeforeInitBlockOnlyTheFiguresAnswer) {
  BufMana ring;
  EXPECT_EQ(ring.GetBufUseRate(), 0);
  EXPECT_EQ(ring.GetSectorSize(), 0);
  EXPECT_EQ(ring.GetSectorNum(), 0);
  ring.Stop();
  EXPECT_EQ(ring.GetGeneBuf(), nullptr);
  EXPECT_EQ(ring.GetUserBuf(), nullptr);
}

TEST(BufMana, RingTooSmallForOneBlockHandsOutNothing) {
  BufMana ring;
  ring.InitBlock(2048, 32, 10, 2048 * 31);
  EXPECT_EQ(ring.GetGeneBuf(), nullptr);
  EXPECT_EQ(ring.GetUserBuf(), nullptr);
}

TEST(BufMana, RunNotAMultipleOfTheBlockEndsWithAPartlyFilledBlock) {
  BufMana ring;
  const int size = 64;
  ring.InitBlock(size, 16, 100, size * 16 * 8);
  for (uint32_t k = 1; k <= 100; ++k) {
    uint8_t* sector = ring.GetGeneBuf();
    ASSERT_NE(sector, nullptr) << k;
    EXPECT_TRUE(AllZero(sector, size));
    FillSector(sector, size, k);
  }
  EXPECT_EQ(ring.GetGeneBuf(), nullptr);  // past the total
  ring.CommitSector();
  std::vector<uint8_t> block(16 * size);
  for (uint32_t b = 0; b < 7; ++b) {
    ASSERT_TRUE(ring.GetUserBuf(block.data(), static_cast<int>(block.size()))) << b;
    if (b == 0) {
      EXPECT_EQ(ring.GetBufUseRate(), (101 - 17) % 100);
    }
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t k = b * 16 + i + 1;
      if (k <= 100) EXPECT_TRUE(SectorHolds(block.data() + i * size, size, k)) << k;
      else EXPECT_TRUE(AllZero(block.data() + i * size, size)) << k;  // never handed out
    }
  }
  EXPECT_FALSE(ring.GetUserBuf(block.data(), static_cast<int>(block.size())));
  EXPECT_EQ(ring.GetUserBuf(), nullptr);
}

TEST(BufMana, FinalBlockWaitsUntilItsLastSectorIsFilled) {
  BufMana ring;
  const int size = 32;
  ring.InitBlock(size, 4, 6, size * 8);
  for (uint32_t k = 1; k <= 6; ++k) FillSector(ring.GetGeneBuf(), size, k);
  // Sector 6 (the last) is handed out but its producer has not said it is filled: the
  // first block (1-4) is complete, the second (5-6) is not.
  std::vector<uint8_t> block(4 * size);
  ASSERT_TRUE(ring.GetUserBuf(block.data(), static_cast<int>(block.size())));
  std::atomic<bool> got{false};
  std::thread consumer([&] {
    got.store(ring.GetUserBuf(block.data(), static_cast<int>(block.size())));
  });
  platform::Sleep(200);
  EXPECT_FALSE(got.load());
  ring.CommitSector();
  consumer.join();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(SectorHolds(block.data(), size, 5));
  EXPECT_TRUE(SectorHolds(block.data() + size, size, 6));
}

TEST(BufMana, UnitOfOneBecomesAvailableWhenTheNextIsAskedFor) {
  BufMana ring;
  const int size = 16;
  ring.InitBlock(size, 1, 3, size * 4);
  FillSector(ring.GetGeneBuf(), size, 1);
  std::atomic<uint8_t*> unit{nullptr};
  std::thread consumer([&] { unit.store(ring.GetUserBuf()); });
  platform::Sleep(200);
  EXPECT_EQ(unit.load(), nullptr);   // unit 1 may still be being filled
  FillSector(ring.GetGeneBuf(), size, 2);  // asking for unit 2 completes unit 1
  consumer.join();
  ASSERT_NE(unit.load(), nullptr);
  EXPECT_TRUE(SectorHolds(unit.load(), size, 1));
}

// One producer and one consumer at full speed over a small ring: every sector arrives intact
// and in order, so the producer never overwrote a slot the consumer had not finished with.
TEST(BufMana, FullRingHoldsTheProducerBackBothConsumerForms) {
  for (bool pointerForm : {false, true}) {
    BufMana ring;
    const int size = 48, perBlock = 4;
    const uint32_t total = 4001;
    ring.InitBlock(size, perBlock, total, size * perBlock * 2);  // two blocks of room
    ASSERT_EQ(ring.SlotCount(), 8);
    std::thread producer([&] {
      for (uint32_t k = 1; k <= total; ++k) {
        uint8_t* sector = ring.GetGeneBuf();
        if (sector == nullptr) return;
        FillSector(sector, size, k);
      }
      ring.CommitSector();
    });
    std::vector<uint8_t> block(perBlock * size);
    uint32_t next = 1;
    bool intact = true;
    while (next <= total) {
      const uint8_t* data = nullptr;
      if (pointerForm) {
        data = ring.GetUserBuf();
        // Give the producer every chance to overwrite the block while it is still in use.
        std::this_thread::yield();
      } else if (ring.GetUserBuf(block.data(), static_cast<int>(block.size()))) {
        data = block.data();
      }
      ASSERT_NE(data, nullptr) << next;
      for (int i = 0; i < perBlock && next <= total; ++i, ++next)
        intact = intact && SectorHolds(data + i * size, size, next);
    }
    producer.join();
    EXPECT_TRUE(intact) << (pointerForm ? "pointer form" : "copying form");
    EXPECT_EQ(ring.GetUserBuf(), nullptr);
  }
}

TEST(BufMana, StopReleasesAWaitingConsumerWithItsBlockThenEverythingIsOver) {
  BufMana ring;
  ring.InitBlock(16, 4, 100, 16 * 4 * 4);
  std::atomic<uint8_t*> got{nullptr};
  std::thread consumer([&] { got.store(ring.GetUserBuf()); });
  while (!ring.IsConsumerWaiting()) platform::Sleep(10);
  ring.Stop();
  consumer.join();
  EXPECT_NE(got.load(), nullptr);
  EXPECT_EQ(ring.GetUserBuf(), nullptr);
  EXPECT_EQ(ring.GetGeneBuf(), nullptr);
  EXPECT_TRUE(ring.IsStopped());
}

TEST(BufMana, StopReleasesAProducerWaitingOnAFullRing) {
  BufMana ring;
  ring.InitBlock(16, 4, 100, 16 * 4);
  for (int k = 0; k < 4; ++k) ASSERT_NE(ring.GetGeneBuf(), nullptr);
  std::atomic<bool> returned{false};
  std::atomic<uint8_t*> got{reinterpret_cast<uint8_t*>(1)};
  std::thread producer([&] {
    got.store(ring.GetGeneBuf());
    returned.store(true);
  });
  platform::Sleep(100);
  EXPECT_FALSE(returned.load());
  ring.Stop();
  producer.join();
  // The ring is still full, so no slot is handed out that a consumer might be reading.
  EXPECT_EQ(got.load(), nullptr);
}

TEST(BufMana, InitBlockStartsANewRunAfterAStop) {
  BufMana ring;
  ring.InitBlock(16, 2, 4, 16 * 8);
  ring.Stop();
  EXPECT_EQ(ring.GetGeneBuf(), nullptr);
  ring.InitBlock(8, 2, 2, 8 * 4);
  EXPECT_FALSE(ring.IsStopped());
  FillSector(ring.GetGeneBuf(), 8, 1);
  FillSector(ring.GetGeneBuf(), 8, 2);
  ring.CommitSector();
  const uint8_t* block = ring.GetUserBuf();
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(SectorHolds(block, 8, 1));
  EXPECT_TRUE(SectorHolds(block + 8, 8, 2));
  EXPECT_EQ(ring.GetUserBuf(), nullptr);
}

// The burn's writer starts once the ring is full: every slot holds a filled sector the consumer
// has not released, or every sector of a shorter run is filled.
TEST(BufMana, WaitFullAnswersOnceEverySlotHoldsAFilledSector) {
  BufMana ring;
  const int size = 16;
  ring.InitBlock(size, 4, 100, size * 8);
  ASSERT_EQ(ring.SlotCount(), 8);
  EXPECT_FALSE(ring.WaitFull(10));  // nothing produced yet: the time runs out
  for (uint32_t k = 1; k <= 8; ++k) FillSector(ring.GetGeneBuf(), size, k);
  // Sector 8 is handed out but not yet said to be filled.
  EXPECT_FALSE(ring.WaitFull(10));
  ring.CommitSector();
  EXPECT_TRUE(ring.WaitFull(10));
  // The consumer takes a block: four slots are free again.
  std::vector<uint8_t> block(4 * size);
  ASSERT_TRUE(ring.GetUserBuf(block.data(), static_cast<int>(block.size())));
  EXPECT_FALSE(ring.WaitFull(10));
  // A producer filling them wakes the waiting side at once.
  std::thread producer([&] {
    for (uint32_t k = 9; k <= 12; ++k) FillSector(ring.GetGeneBuf(), size, k);
    ring.CommitSector();
  });
  EXPECT_TRUE(ring.WaitFull(6000000));
  producer.join();
}

TEST(BufMana, WaitFullAnswersOnceAShortRunIsFilledOrTheRunStops) {
  {
    BufMana ring;
    ring.InitBlock(16, 4, 3, 16 * 8);
    std::thread producer([&] {
      for (uint32_t k = 1; k <= 3; ++k) FillSector(ring.GetGeneBuf(), 16, k);
      ring.CommitSector();
    });
    EXPECT_TRUE(ring.WaitFull(6000000));
    producer.join();
  }
  {
    BufMana ring;
    ring.InitBlock(16, 4, 100, 16 * 8);
    FillSector(ring.GetGeneBuf(), 16, 1);
    std::thread stopper([&] { ring.Stop(); });
    EXPECT_TRUE(ring.WaitFull(6000000));
    stopper.join();
  }
  {
    BufMana ring;  // a run of nothing is full at once
    ring.InitBlock(16, 4, 0, 16 * 8);
    EXPECT_TRUE(ring.WaitFull(0));
  }
}
