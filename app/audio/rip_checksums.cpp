#include "audio/rip_checksums.h"

#include <array>

namespace audio {

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;
constexpr uint64_t kLeftOutSectors = 5;

std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? kCrcPolynomial ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) {
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  crc = ~crc;
  for (size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

AccurateRipSums::AccurateRipSums(uint64_t samples, bool firstTrack, bool lastTrack, int offset)
    : samples_(samples),
      checkFrom_(firstTrack ? kLeftOutSectors * kSamplesPerSector - 1 : 1),
      checkTo_(lastTrack ? (samples > kLeftOutSectors * kSamplesPerSector ? samples - kLeftOutSectors * kSamplesPerSector : 0)
                         : samples),
      offset_(offset) {}

void AccurateRipSums::Add(int64_t readIndex, const uint8_t* stereo, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int64_t place = readIndex + int64_t(i) - offset_ + 1;  // from 1
    if (place < int64_t(checkFrom_) || place > int64_t(checkTo_) || place < 1 || uint64_t(place) > samples_) continue;
    const uint8_t* s = stereo + i * 4;
    const uint32_t word = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
    const uint64_t product = uint64_t(word) * uint64_t(place);
    v1_ += uint32_t(product);
    v2_ += uint32_t(product) + uint32_t(product >> 32);
  }
}

}  // namespace audio
