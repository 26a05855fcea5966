#pragma once
// Number encodings of the disc and project formats: little- and big-endian reads, big-endian
// writes, and the both-byte-order form of disc file systems (the little-endian value followed
// by the big-endian value: 4 bytes for 16 bits, 8 bytes for 32 bits). Also the small exchange
// sort of number arrays.
#include <cstdint>

namespace platform {

inline uint16_t ReadLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t ReadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t ReadLE64(const uint8_t* p) { return uint64_t(ReadLE32(p)) | uint64_t(ReadLE32(p + 4)) << 32; }
inline uint16_t ReadBE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t ReadBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void WriteLE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void WriteLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void WriteBE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void WriteBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void WriteBoth16(uint8_t* p, uint16_t v) { WriteLE16(p, v); WriteBE16(p + 2, v); }
inline void WriteBoth32(uint8_t* p, uint32_t v) { WriteLE32(p, v); WriteBE32(p + 4, v); }

// Sorts ascending: exchange passes until one pass exchanges nothing.
void SortNumbers(int32_t* values, int count);

}  // namespace platform
