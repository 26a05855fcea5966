#pragma once
// Checksums of a ripped track: the CRC32 of its sample bytes as ripped, and the AccurateRip
// checksums (v1 and v2) of the track's samples with the drive's read offset applied. The
// AccurateRip sums take each stereo sample as a 32-bit little-endian word times its place in
// the track (from 1), v1 keeping the low 32 bits of the sum, v2 adding the high and low
// halves of each 64-bit product; the first track leaves out its first five sectors but one
// sample, the last track its last five sectors.
#include <cstddef>
#include <cstdint>

namespace audio {

inline constexpr uint32_t kSamplesPerSector = 588;

// CRC32 (the zlib polynomial) continued over more bytes; start with 0.
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count);

class AccurateRipSums {
 public:
  // samples: the track's length in stereo samples; offset: the drive's read offset in
  // samples (the track's sample k is the sample read at k + offset).
  AccurateRipSums(uint64_t samples, bool firstTrack, bool lastTrack, int offset);
  // Stereo samples as read, the first at readIndex (counted from the track's start; negative
  // before it). Any order; samples outside the track after the offset are left out.
  void Add(int64_t readIndex, const uint8_t* stereo, size_t count);
  uint32_t V1() const { return v1_; }
  uint32_t V2() const { return v2_; }

 private:
  uint64_t samples_;
  uint64_t checkFrom_, checkTo_;  // places (from 1) that count
  int offset_;
  uint32_t v1_ = 0, v2_ = 0;
};

}  // namespace audio
