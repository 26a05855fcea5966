#include "sorvanel/bufmanaex.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/sleep.h"

namespace {
constexpr unsigned long kPollMs = 50;
}

void BufManaEx::Init(uint32_t capacity, uint64_t streamLength) {
  capacity_ = capacity;
  streamLength_ = streamLength;
  stopped_ = false;
  readPos_ = 0;
  writePos_ = 0;
  lastLength_ = 0;
  storage_ = std::make_unique<uint8_t[]>(capacity);  // value-initialised: zero bytes
}

// One poll of at most 50 ms, ended early when the other side moves. The waiter counts itself
// before it looks at the positions (under the lock), and the mover stores its position before
// it looks at the count: either the waiter sees the move, or the mover sees the waiter and
// wakes it.
template <class Ready>
void BufManaEx::WaitOnce(Ready ready) {
  std::unique_lock<std::mutex> lock(mutex_);
  waiters_.fetch_add(1);
  moved_.wait_for(lock, platform::Scaled(kPollMs), [&] { return stopped_.load() || ready(); });
  waiters_.fetch_sub(1);
}

void BufManaEx::WakeAll() {
  if (waiters_.load() == 0) return;
  { std::lock_guard<std::mutex> lock(mutex_); }
  moved_.notify_all();
}

uint8_t* BufManaEx::BeginPut(uint32_t length) {
  if (length > capacity_ || length == 0) return nullptr;
  const auto room = [&] { return writePos_.load() + length - readPos_.load() <= capacity_; };
  while (!stopped_.load() && !room()) WaitOnce(room);
  if (stopped_.load()) return nullptr;
  const uint32_t at = uint32_t(writePos_.load() % capacity_);
  if (at + uint64_t(length) > capacity_) return nullptr;
  return storage_.get() + at;
}

void BufManaEx::EndPut(uint32_t length) {
  writePos_.store(writePos_.load() + length);
  WakeAll();
}

bool BufManaEx::PutData(const void* data, uint32_t length) {
  if (length > capacity_) {  // could never fit: treat the ring as closed for this piece
    return true;
  }
  const auto room = [&] { return writePos_.load() + length - readPos_.load() <= capacity_; };
  while (!stopped_.load() && !room()) WaitOnce(room);
  if (stopped_.load()) return true;
  const uint64_t write = writePos_.load();
  const uint32_t at = uint32_t(write % capacity_);
  const uint32_t first = std::min(length, capacity_ - at);
  const uint8_t* src = static_cast<const uint8_t*>(data);
  std::memcpy(storage_.get() + at, src, first);
  std::memcpy(storage_.get(), src + first, length - first);
  writePos_.store(write + length);
  WakeAll();
  return true;
}

bool BufManaEx::GetData(void* dest, uint32_t length) {
  lastLength_ = 0;
  if (stopped_.load() || readPos_.load() >= streamLength_) return true;
  const uint64_t read = readPos_.load();
  uint32_t n = std::min(length, capacity_);
  for (;;) {
    if (stopped_.load()) return true;
    const uint64_t write = writePos_.load();
    if (write >= streamLength_) {
      n = uint32_t(std::min<uint64_t>(n, streamLength_ - read));
      break;
    }
    if (write >= read + n) break;
    WaitOnce([&] { return writePos_.load() >= std::min<uint64_t>(read + n, streamLength_); });
  }
  const uint32_t at = uint32_t(read % capacity_);
  const uint32_t first = std::min(n, capacity_ - at);
  uint8_t* out = static_cast<uint8_t*>(dest);
  std::memcpy(out, storage_.get() + at, first);
  std::memcpy(out + first, storage_.get(), n - first);
  readPos_.store(read + n);
  lastLength_ = n;
  WakeAll();
  return true;
}

bool BufManaEx::Filled(uint64_t bytes) const {
  const uint64_t read = readPos_.load();
  return writePos_.load() >= std::min<uint64_t>(read + bytes, streamLength_);
}

bool BufManaEx::WaitFilled(uint32_t bytes, unsigned long ms) {
  const auto deadline = std::chrono::steady_clock::now() + platform::Scaled(ms);
  std::unique_lock<std::mutex> lock(mutex_);
  waiters_.fetch_add(1);
  moved_.wait_until(lock, deadline, [&] { return stopped_.load() || Filled(bytes); });
  waiters_.fetch_sub(1);
  return !stopped_.load() && Filled(bytes);
}

void BufManaEx::Stop(bool stop) {
  stopped_ = stop;
  WakeAll();
}
