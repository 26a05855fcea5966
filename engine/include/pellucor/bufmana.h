#pragma once
// BufMana: the sector ring between exactly one producer, which fills one sector (unit) at a
// time, and one consumer, which takes a whole block of sectors at a time.
//
// Sectors of a run are numbered 1 to total. The ring always holds a whole number of blocks,
// so every block handed to the consumer lies contiguously in the storage.
//
// The two sides coordinate through counters that each side alone writes. A waiting side
// re-checks at least every 50 ms (scaled by platform::Sleep's time scale) and is woken at
// once when the other side moves or when the run is stopped.
//
// Producer contract: ask for a sector with GetGeneBuf, fill it completely, then ask for the
// next one. Asking for sector k + 1 marks sector k as filled; CommitSector marks the sector
// last handed out as filled without asking for another one. The run's last block reaches the
// consumer only once its last sector is filled, so a producer calls CommitSector after
// filling the run's last sector (calling it after every sector is fine and wakes the
// consumer sooner).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

// Why a run's ring was closed early: downstream tells a failed burn from a cancelled one.
enum class RingClose : uint8_t {
  kOpen,       // not closed: the run goes on or ended by itself
  kCancelled,  // the user (or the program) stopped the run
  kFailed,     // a side could not go on (a write or the layout failed)
};

class BufMana {
 public:
  BufMana();
  virtual ~BufMana();
  BufMana(const BufMana&) = delete;
  BufMana& operator=(const BufMana&) = delete;

  // Start a run: store the geometry, set both counters to 1, (re)allocate bufferBytes of
  // zeroed storage and clear the stop. Neither side may be inside a call.
  void InitBlock(int sectorSize, int sectorsPerBlock, unsigned long totalSectors, long bufferBytes);

  // Producer: the next sector, zero-filled, once a slot is free; null when the run is
  // complete or stopped (a producer released from its wait by Stop still gets its slot).
  // zeroFill false hands the slot out as it is (it holds an earlier sector's bytes): for a
  // producer that writes every byte of the sector itself, whatever happens.
  uint8_t* GetGeneBuf(bool zeroFill = true);
  // Producer: the sector last handed out is filled.
  void CommitSector();

  // Wait until the ring is full of filled sectors (or holds every sector of the run filled),
  // or the run stops; at most ms milliseconds, scaled as platform::Sleep scales. True unless
  // the time ran out. Any thread but the producer may wait here.
  bool WaitFull(unsigned long ms);

  // Consumer: the next block once it is complete (or the run was stopped): a pointer into
  // the ring, valid until the consumer's next call; null when the run is over or stopped.
  uint8_t* GetUserBuf();
  // Consumer: as above, copying length bytes of the block into destination.
  bool GetUserBuf(uint8_t* destination, int length);

  // (sectors handed to the producer beyond the consumer's position) modulo 100.
  int GetBufUseRate() const;
  int GetSectorSize() const { return sectorSize_; }
  int GetSectorNum() const { return sectorsPerBlock_; }
  // Stop the run from any thread; both sides return at once. Stop() closes the ring as
  // cancelled; the first reason given stays until the next InitBlock.
  void Stop();
  void Stop(RingClose reason);
  RingClose GetCloseReason() const { return closeReason_.load(); }
  bool IsStopped() const { return stopped_.load(); }
  // The consumer is inside GetUserBuf, waiting for its block (for diagnostics and tests).
  bool IsConsumerWaiting() const { return consumerWaiting_.load(); }

  // Slots in the ring: a whole number of blocks.
  int SlotCount() const;

 private:
  uint8_t* SlotOf(uint32_t sector) const;
  // Every slot holds a filled sector the consumer has not released, or the run is filled.
  bool RingFilled() const;
  // Producer: sectors up to this one are filled; wakes whoever waits for that.
  void MarkFilled(uint32_t sector);
  // Consumer side of both GetUserBuf forms: the block's address or null.
  uint8_t* TakeBlock();
  // Block until ready() holds, the run stops, or the other side moves (re-checking at least
  // every 50 scaled ms); flag tells the other side that this one is waiting.
  template <typename Ready>
  void WaitFor(std::atomic<bool>& flag, Ready ready);
  void WakeIfWaiting(std::atomic<bool>& flag);

  std::unique_ptr<uint8_t[]> buffer_;
  int sectorSize_ = 0;
  int sectorsPerBlock_ = 0;
  uint32_t totalSectors_ = 0;
  long bufferBytes_ = 0;
  int slotCount_ = 0;
  // Each side's counters on a cache line of their own: the producer writes its line for every
  // sector, and sharing it with the consumer's fields would make both cores fight over it.
  static constexpr size_t kCacheLine = 64;
  alignas(kCacheLine) std::atomic<uint32_t> nextProducer_{0};  // written by the producer
  std::atomic<uint32_t> filledUpTo_{0};    // last sector filled; written by the producer
  std::atomic<bool> producerWaiting_{false};
  alignas(kCacheLine) std::atomic<uint32_t> nextConsumer_{0};  // written by the consumer
  // Sectors before this one are no longer read by the consumer; their slots may be reused.
  // It trails nextConsumer_ by one block while the consumer holds a block by pointer.
  std::atomic<uint32_t> releasedUpTo_{0};
  std::atomic<uint32_t> consumerNeeds_{0};  // the last sector of the block the consumer waits for
  std::atomic<bool> consumerWaiting_{false};
  alignas(kCacheLine) std::atomic<bool> stopped_{false};
  std::atomic<RingClose> closeReason_{RingClose::kOpen};
  std::atomic<bool> fullWaiting_{false};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
};
