#pragma once
// A bit holder collects one part of a frame (header, side information, scale factors,
// Huffman data) as a list of chunks, each a value of up to 32 bits with its length. Its
// capacity is fixed when the encoder starts; a holder asked to take more marks itself
// overflowed instead of growing, and the encoder turns that into a failed conversion.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvanel::layer3 {

class BitHolder {
 public:
  struct Chunk {
    uint32_t value;
    uint8_t length;
  };

  explicit BitHolder(size_t capacity = 0) { Reserve(capacity); }

  void Reserve(size_t capacity) {
    chunks_.clear();
    chunks_.reserve(capacity);
    capacity_ = capacity;
    bits_ = 0;
    overflowed_ = false;
  }

  // Add the low `length` bits of value (0 to 32 bits). False when the holder is full.
  bool Add(uint32_t value, int length) {
    if (length == 0) return true;
    if (chunks_.size() >= capacity_) {
      overflowed_ = true;
      return false;
    }
    uint32_t mask = length >= 32 ? 0xFFFFFFFFu : ((1u << length) - 1u);
    chunks_.push_back({value & mask, uint8_t(length)});
    bits_ += size_t(length);
    return true;
  }

  void Clear() {
    chunks_.clear();
    bits_ = 0;
  }

  size_t Bits() const { return bits_; }
  bool Overflowed() const { return overflowed_; }
  const std::vector<Chunk>& Chunks() const { return chunks_; }

 private:
  std::vector<Chunk> chunks_;
  size_t capacity_ = 0;
  size_t bits_ = 0;
  bool overflowed_ = false;
};

// Writes bits, most significant first, into a growing byte sequence.
class BitWriter {
 public:
  void Put(uint32_t value, int length) {
    if (length == 0) return;
    accumulator_ = (accumulator_ << length) | (value & (length >= 32 ? 0xFFFFFFFFu : ((1u << length) - 1u)));
    pending_ += length;
    while (pending_ >= 8) {
      pending_ -= 8;
      bytes_.push_back(uint8_t(accumulator_ >> pending_));
    }
  }
  void Put(const BitHolder& holder) {
    for (const auto& chunk : holder.Chunks()) Put(chunk.value, chunk.length);
  }
  size_t BitCount() const { return bytes_.size() * 8 + size_t(pending_); }
  // Complete the last byte with zero bits and hand out the bytes.
  std::vector<uint8_t>& Bytes() {
    if (pending_ > 0) Put(0, 8 - pending_);
    return bytes_;
  }
  void Clear() {
    bytes_.clear();
    accumulator_ = 0;
    pending_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t accumulator_ = 0;
  int pending_ = 0;
};

}  // namespace sorvanel::layer3
