#pragma once
// Fixed tables of Layer III: Huffman codes, scale factor bands, the analysis window.
#include <cstdint>

namespace sorvanel::layer3 {

constexpr int kGranuleSize = 576;    // spectral lines (and samples) per granule and channel
constexpr int kSubbands = 32;
constexpr int kSubbandSamples = 18;  // samples per subband and granule
constexpr int kLongBands = 22;       // scale factor bands of a long block (21 coded)
constexpr int kShortBands = 13;      // scale factor bands of a short window (12 coded)
constexpr int kMaxBigValue = 15 + 8191;  // largest value table 31 or 23 can carry

struct HuffmanTable {
  int dimension;           // x and y run from 0 to dimension - 1 (16: escape with linbits)
  int linbits;
  const uint16_t* codes;   // dimension * dimension entries
  const uint8_t* lengths;
};

extern const HuffmanTable kBigValueTables[32];
extern const HuffmanTable kCount1Tables[2];  // table A (0) and B (1)

struct BandTable {
  int sampleRate;
  int longBounds[kLongBands + 1];    // line index where each long band starts, then 576
  int shortBounds[kShortBands + 1];  // line index within a window, then 192
};
// The table for 44,100, 48,000 or 32,000 Hz; nullptr for anything else.
const BandTable* BandsFor(int sampleRate);

// Analysis window of the polyphase filterbank (512 coefficients).
extern const double kAnalysisWindow[512];

// Bits of the two scale factor groups, by scalefac_compress.
extern const int kSlen1[16];
extern const int kSlen2[16];
// Pre-emphasis added to the long bands when preflag is set.
extern const int kPretab[kLongBands];

// Bit rates of MPEG-1 Layer III in kbit/s by index (0 is free format, not used).
extern const int kBitrates[15];

}  // namespace sorvanel::layer3
