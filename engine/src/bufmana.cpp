#include "pellucor/bufmana.h"

#include <algorithm>
#include <cstring>

#include "platform/sleep.h"

namespace {
// How often a waiting side looks again even without being woken.
constexpr unsigned long kPollMs = 50;
}  // namespace

BufMana::BufMana() = default;

BufMana::~BufMana() = default;

void BufMana::InitBlock(int sectorSize, int sectorsPerBlock, unsigned long totalSectors, long bufferBytes) {
  sectorSize_ = sectorSize;
  sectorsPerBlock_ = sectorsPerBlock;
  totalSectors_ = static_cast<uint32_t>(totalSectors);
  bufferBytes_ = bufferBytes;
  slotCount_ = (sectorSize > 0 && sectorsPerBlock > 0)
                   ? sectorsPerBlock * ((bufferBytes / sectorSize) / sectorsPerBlock)
                   : 0;
  nextProducer_.store(1);
  filledUpTo_.store(0);
  nextConsumer_.store(1);
  releasedUpTo_.store(1);
  buffer_.reset();
  if (bufferBytes > 0) {
    buffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(bufferBytes));  // value-initialised: zeros
  }
  closeReason_.store(RingClose::kOpen);
  stopped_.store(false);
}

int BufMana::SlotCount() const { return slotCount_; }

uint8_t* BufMana::SlotOf(uint32_t sector) const {
  return buffer_.get() + static_cast<size_t>((sector - 1) % static_cast<uint32_t>(slotCount_)) * sectorSize_;
}

bool BufMana::RingFilled() const {
  const int64_t filled = filledUpTo_.load();
  if (filled >= static_cast<int64_t>(totalSectors_)) return true;
  return filled + 1 - static_cast<int64_t>(releasedUpTo_.load()) >= slotCount_;
}

void BufMana::MarkFilled(uint32_t sector) {
  filledUpTo_.store(sector);
  // The consumer is woken once its whole block is filled, not for every sector of it.
  if (consumerWaiting_.load() && sector >= consumerNeeds_.load()) WakeIfWaiting(consumerWaiting_);
  if (fullWaiting_.load() && RingFilled()) WakeIfWaiting(fullWaiting_);
}

bool BufMana::WaitFull(unsigned long ms) {
  auto ready = [this] { return stopped_.load() || RingFilled(); };
  if (ready()) return true;
  const auto deadline = std::chrono::steady_clock::now() + platform::Scaled(ms);
  fullWaiting_.store(true);
  {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    while (!ready() && wake_.wait_until(lock, deadline) == std::cv_status::no_timeout) {
    }
  }
  fullWaiting_.store(false);
  return ready();
}

template <typename Ready>
void BufMana::WaitFor(std::atomic<bool>& flag, Ready ready) {
  if (ready() || stopped_.load()) return;
  flag.store(true);
  const auto period = std::max<std::chrono::microseconds>(platform::Scaled(kPollMs), std::chrono::milliseconds(1));
  std::unique_lock<std::mutex> lock(wakeMutex_);
  while (!ready() && !stopped_.load()) wake_.wait_for(lock, period);
  flag.store(false);
}

void BufMana::WakeIfWaiting(std::atomic<bool>& flag) {
  if (!flag.load()) return;
  { std::lock_guard<std::mutex> lock(wakeMutex_); }
  wake_.notify_all();
}

uint8_t* BufMana::GetGeneBuf(bool zeroFill) {
  const uint32_t sector = nextProducer_.load(std::memory_order_relaxed);
  if (sector > totalSectors_ || stopped_.load() || slotCount_ == 0) return nullptr;
  // Asking for this sector means the one before it is filled.
  if (filledUpTo_.load(std::memory_order_relaxed) + 1 < sector) MarkFilled(sector - 1);
  const uint32_t slots = static_cast<uint32_t>(slotCount_);
  auto slotFree = [&] { return sector - releasedUpTo_.load() < slots; };
  WaitFor(producerWaiting_, slotFree);
  // Released by a stop while the ring is full: the slot may still be read by the consumer.
  if (!slotFree()) return nullptr;
  uint8_t* slot = SlotOf(sector);
  if (zeroFill) std::memset(slot, 0, static_cast<size_t>(sectorSize_));
  nextProducer_.store(sector + 1);
  return slot;
}

void BufMana::CommitSector() {
  const uint32_t handedOut = nextProducer_.load(std::memory_order_relaxed) - 1;
  if (filledUpTo_.load(std::memory_order_relaxed) >= handedOut) return;
  MarkFilled(handedOut);
}

uint8_t* BufMana::TakeBlock() {
  const uint32_t first = nextConsumer_.load(std::memory_order_relaxed);
  // A block held by pointer since the last call is done with now.
  if (releasedUpTo_.load(std::memory_order_relaxed) != first) {
    releasedUpTo_.store(first);
    WakeIfWaiting(producerWaiting_);
  }
  if (first > totalSectors_ || stopped_.load() || slotCount_ == 0) return nullptr;
  const uint32_t last = std::min<uint32_t>(first + static_cast<uint32_t>(sectorsPerBlock_) - 1, totalSectors_);
  consumerNeeds_.store(last);
  WaitFor(consumerWaiting_, [&] { return filledUpTo_.load() >= last; });
  uint8_t* block = SlotOf(first);
  // Moves by a whole block even when fewer sectors remain in the run.
  nextConsumer_.store(first + static_cast<uint32_t>(sectorsPerBlock_));
  return block;
}

uint8_t* BufMana::GetUserBuf() { return TakeBlock(); }

bool BufMana::GetUserBuf(uint8_t* destination, int length) {
  uint8_t* block = TakeBlock();
  if (block == nullptr) return false;
  const size_t blockBytes = static_cast<size_t>(sectorsPerBlock_) * sectorSize_;
  if (destination != nullptr && length > 0) std::memcpy(destination, block, std::min<size_t>(length, blockBytes));
  releasedUpTo_.store(nextConsumer_.load(std::memory_order_relaxed));
  WakeIfWaiting(producerWaiting_);
  return true;
}

int BufMana::GetBufUseRate() const {
  if (sectorSize_ == 0) return 0;
  return static_cast<int>((nextProducer_.load() - nextConsumer_.load()) % 100u);
}

void BufMana::Stop() { Stop(RingClose::kCancelled); }

void BufMana::Stop(RingClose reason) {
  RingClose open = RingClose::kOpen;
  closeReason_.compare_exchange_strong(open, reason);
  stopped_.store(true);
  { std::lock_guard<std::mutex> lock(wakeMutex_); }
  wake_.notify_all();
}
