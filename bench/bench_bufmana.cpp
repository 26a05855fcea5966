// The sector ring alone: one producer filling sectors, one consumer taking blocks (copying
// form, as the burn pipeline's writer does), at CD and DVD geometry. Prints MB/s of sector
// data carried.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "pellucor/bufmana.h"

namespace {

struct Geometry {
  const char* name;
  int sectorSize;
  int perBlock;
};

double Run(const Geometry& g, unsigned long sectors) {
  BufMana ring;
  ring.InitBlock(g.sectorSize, g.perBlock, sectors, 2448000);
  const auto begin = std::chrono::steady_clock::now();
  std::thread producer([&] {
    uint32_t number = 0;
    while (uint8_t* sector = ring.GetGeneBuf()) {
      // Touch the sector as a generator would: a header word and the last byte.
      ++number;
      std::memcpy(sector, &number, sizeof number);
      sector[g.sectorSize - 1] = static_cast<uint8_t>(number);
      ring.CommitSector();
    }
  });
  std::vector<uint8_t> block(static_cast<size_t>(g.sectorSize) * g.perBlock);
  uint64_t check = 0;
  while (ring.GetUserBuf(block.data(), static_cast<int>(block.size()))) check += block[0];
  producer.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (check == 0) std::printf("(no data?)\n");
  return static_cast<double>(sectors) * g.sectorSize / seconds / 1e6;
}

}  // namespace

int main() {
  const Geometry geometries[] = {{"CD  (2352 x 16)", 2352, 16}, {"DVD (2048 x 32)", 2048, 32}};
  const unsigned long bytes = 4000000000UL;
  std::printf("BufMana, one producer and one consumer, %.1f GB per run\n", bytes / 1e9);
  for (const auto& g : geometries) {
    const unsigned long sectors = bytes / static_cast<unsigned long>(g.sectorSize);
    double best = 0;
    for (int run = 0; run < 3; ++run) {
      const double rate = Run(g, sectors);
      std::printf("  %s run %d: %8.0f MB/s\n", g.name, run + 1, rate);
      if (rate > best) best = rate;
    }
    std::printf("  %s best: %8.0f MB/s\n", g.name, best);
  }
  return 0;
}
