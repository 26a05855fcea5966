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
  dataWanted_ = kNobody;
  roomWanted_ = kNobody;
  storage_ = std::make_unique<uint8_t[]>(capacity);  // value-initialised: zero bytes
}

// The waiter lowers the wanted position to its target before it looks at the positions
// (under the lock), and the mover stores its position before it looks at the wanted one:
// either the waiter sees the move, or the mover sees the target reached and wakes it.
template <class Ready>
void BufManaEx::WaitOnce(std::atomic<uint64_t>& wanted, int& waiters, uint64_t target, Ready ready) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiters;
  if (target < wanted.load()) wanted.store(target);
  moved_.wait_for(lock, platform::Scaled(kPollMs), [&] { return stopped_.load() || ready(); });
  if (--waiters == 0) wanted.store(kNobody);
}

void BufManaEx::WakeAll() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  moved_.notify_all();
}

void BufManaEx::WakeData() {
  if (writePos_.load() >= dataWanted_.load()) WakeAll();
}

void BufManaEx::WakeRoom() {
  if (readPos_.load() >= roomWanted_.load()) WakeAll();
}

uint8_t* BufManaEx::BeginPut(uint32_t length) {
  if (length > capacity_ || length == 0) return nullptr;
  const auto room = [&] { return writePos_.load() + length - readPos_.load() <= capacity_; };
  while (!stopped_.load() && !room()) WaitOnce(roomWanted_, roomWaiters_, writePos_.load() + length - capacity_, room);
  if (stopped_.load()) return nullptr;
  const uint32_t at = uint32_t(writePos_.load() % capacity_);
  if (at + uint64_t(length) > capacity_) return nullptr;
  return storage_.get() + at;
}

void BufManaEx::EndPut(uint32_t length) {
  writePos_.store(writePos_.load() + length);
  WakeData();
}

bool BufManaEx::PutData(const void* data, uint32_t length) {
  if (length > capacity_) {  // could never fit: treat the ring as closed for this piece
    return true;
  }
  const auto room = [&] { return writePos_.load() + length - readPos_.load() <= capacity_; };
  while (!stopped_.load() && !room()) WaitOnce(roomWanted_, roomWaiters_, writePos_.load() + length - capacity_, room);
  if (stopped_.load()) return true;
  const uint64_t write = writePos_.load();
  const uint32_t at = uint32_t(write % capacity_);
  const uint32_t first = std::min(length, capacity_ - at);
  const uint8_t* src = static_cast<const uint8_t*>(data);
  std::memcpy(storage_.get() + at, src, first);
  std::memcpy(storage_.get(), src + first, length - first);
  writePos_.store(write + length);
  WakeData();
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
    const uint64_t target = std::min<uint64_t>(read + n, streamLength_);
    WaitOnce(dataWanted_, dataWaiters_, target, [&] { return writePos_.load() >= target; });
  }
  const uint32_t at = uint32_t(read % capacity_);
  const uint32_t first = std::min(n, capacity_ - at);
  uint8_t* out = static_cast<uint8_t*>(dest);
  std::memcpy(out, storage_.get() + at, first);
  std::memcpy(out + first, storage_.get(), n - first);
  readPos_.store(read + n);
  lastLength_ = n;
  WakeRoom();
  return true;
}

bool BufManaEx::Filled(uint64_t bytes) const {
  const uint64_t read = readPos_.load();
  return writePos_.load() >= std::min<uint64_t>(read + bytes, streamLength_);
}

bool BufManaEx::WaitFilled(uint32_t bytes, unsigned long ms) {
  const auto deadline = std::chrono::steady_clock::now() + platform::Scaled(ms);
  std::unique_lock<std::mutex> lock(mutex_);
  ++dataWaiters_;
  const uint64_t target = std::min<uint64_t>(readPos_.load() + bytes, streamLength_);
  if (target < dataWanted_.load()) dataWanted_.store(target);
  moved_.wait_until(lock, deadline, [&] { return stopped_.load() || Filled(bytes); });
  if (--dataWaiters_ == 0) dataWanted_.store(kNobody);
  return !stopped_.load() && Filled(bytes);
}

void BufManaEx::Stop(bool stop) {
  stopped_ = stop;
  WakeAll();
}
