#pragma once
// Polyphase analysis filterbank (32 subbands) and the MDCT with window switching and
// aliasing reduction that turns two granules of subband samples into 576 spectral lines.
#include <array>

#include "layer3/tables.h"

namespace sorvanel::layer3 {

enum BlockType { kNormalBlock = 0, kStartBlock = 1, kShortBlock = 2, kStopBlock = 3 };

// One channel's polyphase analysis state.
class PolyphaseAnalysis {
 public:
  PolyphaseAnalysis();
  void Reset();
  // Take 32 new samples (oldest first) and produce one sample per subband.
  void Filter(const float* samples32, float* subbands32);

 private:
  std::array<float, 1024> history_{};  // the last 512 samples, kept twice for a flat window
  int position_ = 0;
};

using SubbandGranule = std::array<std::array<float, kSubbands>, kSubbandSamples>;  // [time][band]

// MDCT of one granule from the previous and the current granule of subband samples. Long
// block types give spectrum[subband * 18 + k]; a short block gives for window w the lines
// spectrum[w * 192 + subband * 6 + k] (window-major, frequency order inside a window).
void Mdct(const SubbandGranule& previous, const SubbandGranule& current, BlockType type,
          float* spectrum);

}  // namespace sorvanel::layer3
