#pragma once
// Quantisation of one granule of one channel: the inner (rate) loop finds the global gain
// that fits the bit budget, the outer (distortion) loop amplifies the scale factor bands whose
// noise exceeds what the psychoacoustic model allows, and the best result is kept. Also the
// Huffman table choice and bit counting, and the writing of the coded data into bit holders.
#include <array>
#include <vector>

#include "layer3/bitholder.h"
#include "layer3/filterbank.h"
#include "layer3/tables.h"

namespace sorvanel::layer3 {

// Side information and quantised values of one granule of one channel.
struct GranuleInfo {
  int blockType = kNormalBlock;
  int part23Length = 0;
  int bigValues = 0;
  int count1 = 0;  // quadruples in the count1 region
  int globalGain = 210;
  int scalefacCompress = 0;
  int tableSelect[3] = {0, 0, 0};
  int region0Count = 0;
  int region1Count = 0;
  int subblockGain[3] = {0, 0, 0};
  int preflag = 0;
  int scalefacScale = 0;
  int count1Table = 0;
  int part2Length = 0;
  int scalefacLong[kLongBands] = {};
  int scalefacShort[kShortBands][3] = {};
  std::array<int, kGranuleSize> values{};  // quantised magnitudes in coding order
  std::array<bool, kGranuleSize> negative{};
};

class Quantizer {
 public:
  explicit Quantizer(const BandTable& bands);

  // spectrum: 576 lines in coding order (short blocks: band by band, window by window).
  // allowedNoise: per coded band (22 long bands, or 39 short band/window pairs in coding order).
  // saveBits: when every band can be kept within its allowed noise, use no more bits than
  // that takes (the rest goes to the reservoir); otherwise use up to maxBits. gainHint: where
  // the first search for the global gain starts (-1: none); answers the gain it found, a
  // good start for the channel's next granule.
  void Quantize(const float* spectrum, int blockType, const double* allowedNoise, int maxBits, bool saveBits,
                int& gainHint, GranuleInfo& info);

  // Write the scale factors and the Huffman data; false when a holder overflowed.
  bool Write(const GranuleInfo& info, BitHolder& scalefactors, BitHolder& huffman) const;

 private:
  struct CodedBand {
    int start, end;
    int scalefactor;  // band index of its scale factor (-1: none)
    int window;       // short window, 0 for long blocks
  };
  struct Trial {
    int bits = 0;
    bool tooLarge = false;
  };

  // How far a granule's noise is over what the model allows: the bands over it and the sum
  // of the decibels by which they exceed it.
  struct NoiseScore {
    int bandsOver = 0;
    double score = 0;
  };

  // The steps of Quantize.
  // Magnitudes, their 3/4 powers, signs and each band's largest value and energy; true
  // when the granule is silent.
  bool AnalyseSpectrum(const float* spectrum, GranuleInfo& info);
  void QuantizeSilence(GranuleInfo& info);
  // The outer (distortion) loop from the inner loop's result: keeps the best-scoring
  // quantisation in info and ix_; answers its score (0: every band within its allowed noise).
  double OuterLoop(const double* allowedNoise, int maxBits, GranuleInfo& info);
  // ratio receives each band's noise over its allowed noise, worst the largest ratio.
  NoiseScore ScoreNoise(const GranuleInfo& info, const double* allowedNoise, double* ratio, double& worst) const;
  // Raise the scale factors of the bands furthest over; false when the outer loop must end.
  bool AmplifyWorstBands(const double* ratio, double worst, int bandCount, GranuleInfo& info) const;
  // The coarsest global gain that still keeps every band within its allowed noise.
  void SaveReservoirBits(const double* allowedNoise, GranuleInfo& info);

  void SetLayout(int blockType);
  bool QuantizeAll(const GranuleInfo& info);
  void BandMaxima();                           // ixMax_ from ix_
  int RegionMax(int begin, int end) const;     // largest of ix_ over [begin, end)
  int CountBits(GranuleInfo& info, bool searchRegions) const;
  int Part2Bits(GranuleInfo& info) const;
  int ChooseTable(int begin, int end, int& bits) const;
  int BandExponent(const GranuleInfo& info, const CodedBand& band) const;
  // The inner loop: the smallest global gain whose bits fit maxBits, searched near hint
  // (from lowGain up), or by bisection of [low, high] (none fits: fallback); ix_ and the
  // side information are left as quantised at that gain.
  void InnerLoopNear(GranuleInfo& info, int maxBits, int lowGain, int hint);
  void Bisect(GranuleInfo& info, int maxBits, int low, int high, int fallback);
  int TrialBits(GranuleInfo& info, int gain);  // quantise at gain and count (huge when too large)
  double BandNoise(const GranuleInfo& info, size_t band) const;  // quantisation noise energy of a coded band
  bool WithinAllowed(const GranuleInfo& info, const double* allowedNoise) const;
  void SetSubblockGains(const double* allowedNoise, GranuleInfo& info) const;

  const BandTable& bands_;
  std::vector<CodedBand> layout_;
  int layoutType_ = -1;
  float xr34_[kGranuleSize];
  float magnitude_[kGranuleSize];
  float bandMax_[3 * kShortBands];  // largest xr34_ of each coded band
  int ixMax_[3 * kShortBands];      // largest ix_ of each coded band
  double bandEnergy_[3 * kShortBands];  // energy of each coded band (its noise when all is zero)
  int ix_[kGranuleSize + 4];
  std::vector<float> quantStep_;    // 2^(-3/16 e), e from -512
  std::vector<float> dequantStep_;  // 2^(e/4)
  std::vector<float> pow43_;        // i^(4/3)
};

}  // namespace sorvanel::layer3
