#pragma once
// BufManaEx: the byte ring between a reader thread (the producer, putting one piece at a
// time) and a consumer taking whole blocks. The burn manager of the main program and the
// track encoder share this one implementation.
//
// Positions count bytes since Init; each is written by its own side only. They and the stream
// length are 64-bit: a DVD's data track passes more than 4 GiB through the ring. Waits poll every
// 50 ms (scaled by platform::Sleep's time scale) and are woken early when the other side has
// moved as far as the waiter needs (a whole block, room for a piece) or the ring is stopped.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class BufManaEx {
 public:
  BufManaEx() = default;
  virtual ~BufManaEx() = default;
  BufManaEx(const BufManaEx&) = delete;
  BufManaEx& operator=(const BufManaEx&) = delete;

  // Store capacity and stream length, clear stopped and both positions, and replace the
  // storage by capacity zero bytes. Not to be called while another thread uses the ring.
  void Init(uint32_t capacity, uint64_t streamLength);

  // Producer: wait while the piece does not fit, then copy it in (wrapping around the end of
  // the storage). A stop ends the wait; the piece is then dropped. Answers true.
  bool PutData(const void* data, uint32_t length);

  // Consumer: take length bytes once they are in, or what is left of the stream once the
  // producer has put all of it (the rest of dest is not touched). Answers true at once,
  // copying nothing, when stopped or when the whole stream has been taken.
  bool GetData(void* dest, uint32_t length);
  // Bytes copied by the last GetData (0 when it copied nothing).
  uint32_t GetLastLength() const { return lastLength_; }

  // Producer, without a copy: wait while length bytes do not fit, then answer where in the
  // storage they go; the producer fills them and hands them over with EndPut(length). Answers
  // null when stopped, or when the piece would wrap around the end of the storage or could
  // never fit (then the producer puts it with PutData instead). The bytes hold what the ring
  // held before, not zeros.
  uint8_t* BeginPut(uint32_t length);
  // Producer: the length bytes handed out by the last BeginPut are filled.
  void EndPut(uint32_t length);

  // Wait until at least bytes bytes are in the ring (fewer when that is all the stream has
  // left), or stopped, or ms milliseconds (scaled as platform::Sleep scales) have passed. Ends
  // as soon as the producer moves far enough. Answers true when the bytes are in.
  bool WaitFilled(uint32_t bytes, unsigned long ms);

  void Stop(bool stop = true);
  bool IsStopped() const { return stopped_.load(); }

  uint32_t GetCapacity() const { return capacity_; }
  uint64_t GetStreamLength() const { return streamLength_; }
  uint64_t GetReadPos() const { return readPos_.load(); }
  uint64_t GetWritePos() const { return writePos_.load(); }

 private:
  // One poll of at most 50 ms for the other side to bring its position to target.
  template <class Ready>
  void WaitOnce(std::atomic<uint64_t>& wanted, int& waiters, uint64_t target, Ready ready);
  void WakeAll();
  // Wake the consumer side once the write position has reached what it waits for, and the
  // producer side once the read position has.
  void WakeData();
  void WakeRoom();
  bool Filled(uint64_t bytes) const;

  std::atomic<bool> stopped_{false};
  std::unique_ptr<uint8_t[]> storage_;
  uint32_t capacity_ = 0;
  uint64_t streamLength_ = 0;
  std::atomic<uint64_t> readPos_{0};
  std::atomic<uint64_t> writePos_{0};
  uint32_t lastLength_ = 0;
  // What the waiting threads wait for: the smallest write position a thread waiting for data
  // needs, the smallest read position a thread waiting for room needs (no waiter: the largest
  // number). A side that moves wakes the other only when it has reached that, so that a
  // consumer waiting for a block is not woken for every piece. Set under mutex_.
  static constexpr uint64_t kNobody = UINT64_MAX;
  std::atomic<uint64_t> dataWanted_{kNobody};
  std::atomic<uint64_t> roomWanted_{kNobody};
  int dataWaiters_ = 0, roomWaiters_ = 0;  // under mutex_
  std::mutex mutex_;
  std::condition_variable moved_;
};
