#include "layer3/quantize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace sorvanel::layer3 {
namespace {

constexpr int kExponentOffset = 512;
constexpr float kRounding = 0.4054f;
constexpr int kRegion1StartSwitched = 36;  // window-switching blocks: region 1 starts at line 36
constexpr int kMaxPart23 = 4095;
// The largest global gain the side information holds (8 bits).
constexpr int kMaxGlobalGain = 255;
// Below this magnitude a line counts as silence: far under what 16-bit input can carry.
constexpr float kSilentMagnitude = 1e-12f;
// The allowed noise never counts as less than this, so that a band the model allows no
// noise at all gives a large ratio instead of a division by zero.
constexpr double kAllowedNoiseFloor = 1e-20;
// The outer loop amplifies bands at most this often: each round raises some scale factors
// by one step; more rounds rarely lower the noise further and cost encoding time.
constexpr int kMaxOuterIterations = 24;
// After an amplification the inner loop looks for the gain from two steps below the last
// one: amplified bands need more bits, so the gain rarely falls further.
constexpr int kGainStepBack = 2;
// A score no granule reaches, so that the first one is always kept.
constexpr double kNoScoreYet = 1e300;

int LinbitsFor(int excess) {
  int bits = 0;
  while ((1 << bits) <= excess) ++bits;
  return bits;
}

}  // namespace

Quantizer::Quantizer(const BandTable& bands) : bands_(bands) {
  quantStep_.resize(2 * kExponentOffset);
  dequantStep_.resize(2 * kExponentOffset);
  for (int i = 0; i < 2 * kExponentOffset; ++i) {
    int e = i - kExponentOffset;
    quantStep_[size_t(i)] = float(std::pow(2.0, -0.1875 * e));
    dequantStep_[size_t(i)] = float(std::pow(2.0, 0.25 * e));
  }
  pow43_.resize(kMaxBigValue + 1);
  for (int i = 0; i <= kMaxBigValue; ++i) pow43_[size_t(i)] = float(std::pow(double(i), 4.0 / 3.0));
}

void Quantizer::SetLayout(int blockType) {
  int wanted = blockType == kShortBlock ? 1 : 0;
  if (layoutType_ == wanted) return;
  layoutType_ = wanted;
  layout_.clear();
  if (wanted) {
    for (int s = 0; s < kShortBands; ++s) {
      int width = bands_.shortBounds[s + 1] - bands_.shortBounds[s];
      for (int w = 0; w < 3; ++w) {
        int start = 3 * bands_.shortBounds[s] + w * width;
        layout_.push_back({start, start + width, s < kShortBands - 1 ? s : -1, w});
      }
    }
  } else {
    for (int b = 0; b < kLongBands; ++b)
      layout_.push_back({bands_.longBounds[b], bands_.longBounds[b + 1], b < kLongBands - 1 ? b : -1, 0});
  }
}

int Quantizer::BandExponent(const GranuleInfo& info, const CodedBand& band) const {
  int e = info.globalGain - 210 - 8 * info.subblockGain[band.window];
  if (band.scalefactor >= 0) {
    int multiplier = info.scalefacScale ? 4 : 2;
    int sf = info.blockType == kShortBlock
                 ? info.scalefacShort[band.scalefactor][band.window]
                 : info.scalefacLong[band.scalefactor] + (info.preflag ? kPretab[band.scalefactor] : 0);
    e -= multiplier * sf;
  }
  return std::clamp(e, -kExponentOffset + 1, kExponentOffset - 1);
}

bool Quantizer::QuantizeAll(const GranuleInfo& info) {
  const float limit = float(kMaxBigValue) - kRounding;
  for (size_t b = 0; b < layout_.size(); ++b) {
    const CodedBand& band = layout_[b];
    const float step = quantStep_[size_t(BandExponent(info, band) + kExponentOffset)];
    const float top = bandMax_[b] * step;
    if (top > limit) return false;
    // The band's largest quantised value comes from its largest line (the rounding is
    // monotonic); a band that quantises to nothing is cleared without the products.
    ixMax_[b] = int(top + kRounding);
    if (ixMax_[b] == 0) {
      std::fill(ix_ + band.start, ix_ + band.end, 0);
      continue;
    }
    for (int i = band.start; i < band.end; ++i) ix_[i] = int(xr34_[i] * step + kRounding);
  }
  return true;
}

void Quantizer::BandMaxima() {
  for (size_t b = 0; b < layout_.size(); ++b)
    ixMax_[b] = *std::max_element(ix_ + layout_[b].start, ix_ + layout_[b].end);
}

int Quantizer::RegionMax(int begin, int end) const {
  int largest = 0;
  for (size_t b = 0; b < layout_.size(); ++b) {
    const CodedBand& band = layout_[b];
    if (band.end <= begin) continue;
    if (band.start >= end) break;
    if (band.start >= begin && band.end <= end) {
      largest = std::max(largest, ixMax_[b]);
    } else {
      for (int i = std::max(begin, band.start); i < std::min(end, band.end); ++i) largest = std::max(largest, ix_[i]);
    }
  }
  return largest;
}

// Groups of big value tables that share a dimension (the escape group: tables 16 and 24,
// the code tables of 16 to 23 and 24 to 31), and for every pair of values one 64-bit word
// with four 16-bit counts: the code lengths of up to three tables of the group (for the
// escape group: table 16, table 24, escaped values) and the sign bits. One pass over a
// region and one addition per pair count the region's bits for all of them.
namespace {

struct PackedGroup {
  int tables[3];
  int count;
  int dimension;  // 16 for the escape group: values above 15 index as 15
  std::array<uint64_t, 256> words;
};

const PackedGroup* PackedGroups() {
  static const auto groups = [] {
    std::array<PackedGroup, 7> g{};
    const int members[7][3] = {{1, 0, 0}, {2, 3, 0}, {5, 6, 0}, {7, 8, 9}, {10, 11, 12}, {13, 15, 0}, {16, 24, 0}};
    for (int i = 0; i < 7; ++i) {
      PackedGroup& group = g[size_t(i)];
      group.count = 0;
      for (int c = 0; c < 3; ++c)
        if (members[i][c] != 0) group.tables[group.count++] = members[i][c];
      group.dimension = kBigValueTables[group.tables[0]].dimension;
      for (int x = 0; x < group.dimension; ++x)
        for (int y = 0; y < group.dimension; ++y) {
          const int index = x * group.dimension + y;
          uint64_t word = uint64_t((x != 0) + (y != 0)) << 48;
          for (int c = 0; c < group.count; ++c)
            word |= uint64_t(kBigValueTables[group.tables[c]].lengths[index]) << (16 * c);
          if (i == 6) word |= uint64_t((x == 15) + (y == 15)) << 32;
          group.words[size_t(index)] = word;
        }
    }
    return g;
  }();
  return groups.data();
}

}  // namespace

int Quantizer::ChooseTable(int begin, int end, int& bits) const {
  const int largest = RegionMax(begin, end);
  if (largest == 0) {
    bits = 0;
    return 0;
  }
  // The group whose tables carry the largest value (dimension above it); the first of
  // equally short candidates wins.
  static const int kGroupOf[16] = {0, 0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5};
  const PackedGroup& group = PackedGroups()[largest <= 15 ? kGroupOf[largest] : 6];
  uint64_t sum = 0;
  const uint64_t* words = group.words.data();
  if (largest <= 15) {
    const int dim = group.dimension;
    for (int i = begin; i < end; i += 2) sum += words[ix_[i] * dim + ix_[i + 1]];
  } else {
    for (int i = begin; i < end; i += 2) sum += words[std::min(ix_[i], 15) * 16 + std::min(ix_[i + 1], 15)];
  }
  const int signs = int(sum >> 48);
  if (largest <= 15) {
    int chosen = 0, chosenBits = int(sum & 0xFFFF) + signs;
    for (int c = 1; c < group.count; ++c) {
      const int b = int((sum >> (16 * c)) & 0xFFFF) + signs;
      if (b < chosenBits) {
        chosenBits = b;
        chosen = c;
      }
    }
    bits = chosenBits;
    return group.tables[chosen];
  }
  // Escape tables: the first of each family with enough linbits.
  const int linbits = LinbitsFor(largest - 15), escapes = int((sum >> 32) & 0xFFFF);
  int first = 16, second = 24;
  while (kBigValueTables[first].linbits < linbits) ++first;
  while (kBigValueTables[second].linbits < linbits) ++second;
  const int firstBits = int(sum & 0xFFFF) + signs + escapes * kBigValueTables[first].linbits;
  const int secondBits = int((sum >> 16) & 0xFFFF) + signs + escapes * kBigValueTables[second].linbits;
  if (secondBits < firstBits) {
    bits = secondBits;
    return second;
  }
  bits = firstBits;
  return first;
}

int Quantizer::Part2Bits(GranuleInfo& info) const {
  int bits1 = 0, bits2 = 0, groupSize1, groupSize2;
  if (info.blockType == kShortBlock) {
    for (int s = 0; s < 12; ++s)
      for (int w = 0; w < 3; ++w) (s < 6 ? bits1 : bits2) = std::max(s < 6 ? bits1 : bits2, info.scalefacShort[s][w]);
    groupSize1 = 18;
    groupSize2 = 18;
  } else {
    for (int b = 0; b < 21; ++b) (b < 11 ? bits1 : bits2) = std::max(b < 11 ? bits1 : bits2, info.scalefacLong[b]);
    groupSize1 = 11;
    groupSize2 = 10;
  }
  int best = -1, bestBits = 1 << 30;
  for (int k = 0; k < 16; ++k) {
    if (bits1 >= (1 << kSlen1[k]) || bits2 >= (1 << kSlen2[k])) continue;
    int b = groupSize1 * kSlen1[k] + groupSize2 * kSlen2[k];
    if (b < bestBits) {
      bestBits = b;
      best = k;
    }
  }
  if (best < 0) return -1;
  info.scalefacCompress = best;
  info.part2Length = bestBits;
  return bestBits;
}

int Quantizer::CountBits(GranuleInfo& info, bool searchRegions) const {
  // Zero pairs at the top are not coded: skip the silent bands (all of even width), then
  // the zero pairs of the highest band with a value.
  int top = int(layout_.size());
  while (top > 0 && ixMax_[top - 1] == 0) --top;
  int end = top > 0 ? layout_[size_t(top - 1)].end : 0;
  while (end > 1 && ix_[end - 1] == 0 && ix_[end - 2] == 0) end -= 2;
  int count1 = 0, bitsA = 0, bitsB = 0;
  const HuffmanTable& a = kCount1Tables[0];
  while (end > 3 && ix_[end - 1] <= 1 && ix_[end - 2] <= 1 && ix_[end - 3] <= 1 && ix_[end - 4] <= 1) {
    int v = ix_[end - 4], w = ix_[end - 3], x = ix_[end - 2], y = ix_[end - 1];
    int signs = v + w + x + y;
    bitsA += a.lengths[v * 8 + w * 4 + x * 2 + y] + signs;
    bitsB += 4 + signs;
    end -= 4;
    ++count1;
  }
  info.count1 = count1;
  info.bigValues = end / 2;
  info.count1Table = bitsB < bitsA ? 1 : 0;
  int bits = std::min(bitsA, bitsB);

  if (info.blockType != kNormalBlock) {
    int split = std::min(kRegion1StartSwitched, end);
    int b0, b1;
    info.tableSelect[0] = ChooseTable(0, split, b0);
    info.tableSelect[1] = ChooseTable(split, end, b1);
    info.tableSelect[2] = 0;
    return bits + b0 + b1;
  }
  const int* lb = bands_.longBounds;
  int covered = 0;
  while (covered < kLongBands && lb[covered] < end) ++covered;  // bands touching big values
  if (!searchRegions || covered < 3) {
    int r0 = std::clamp((covered + 1) / 3, 1, 16);
    int r1 = std::clamp((covered * 2 + 2) / 3, r0 + 1, std::min(r0 + 8, kLongBands));
    info.region0Count = r0 - 1;
    info.region1Count = r1 - r0 - 1;
    int s1 = std::min(lb[r0], end), s2 = std::min(lb[r1], end);
    int b0, b1, b2;
    info.tableSelect[0] = ChooseTable(0, s1, b0);
    info.tableSelect[1] = ChooseTable(s1, s2, b1);
    info.tableSelect[2] = ChooseTable(s2, end, b2);
    return bits + b0 + b1 + b2;
  }
  // Search every split of the big values into three regions at band boundaries.
  int firstCost[kLongBands + 1], firstTable[kLongBands + 1];
  int lastCost[kLongBands + 1], lastTable[kLongBands + 1];
  for (int r = 1; r <= std::min(16, covered); ++r) firstTable[r] = ChooseTable(0, std::min(lb[r], end), firstCost[r]);
  for (int r = 2; r <= kLongBands && r <= covered; ++r)
    lastTable[r] = ChooseTable(std::min(lb[r], end), end, lastCost[r]);
  int bestBits = 1 << 30;
  for (int r0 = 1; r0 <= std::min(16, covered); ++r0) {
    for (int r1 = r0 + 1; r1 <= std::min(r0 + 8, covered); ++r1) {
      int middle;
      int middleTable = ChooseTable(std::min(lb[r0], end), std::min(lb[r1], end), middle);
      int total = firstCost[r0] + middle + lastCost[r1];
      if (total < bestBits) {
        bestBits = total;
        info.region0Count = r0 - 1;
        info.region1Count = r1 - r0 - 1;
        info.tableSelect[0] = firstTable[r0];
        info.tableSelect[1] = middleTable;
        info.tableSelect[2] = lastTable[r1];
      }
    }
  }
  return bits + bestBits;
}

// A quiet window next to a loud one (the silence before an attack) may only carry a fraction
// of the loud window's noise: each step of subblock gain makes its quantiser 12 dB finer.
void Quantizer::SetSubblockGains(const double* allowedNoise, GranuleInfo& info) const {
  double allowed[3] = {0, 0, 0};
  for (const auto& band : layout_) allowed[band.window] += allowedNoise[&band - layout_.data()];
  const double loudest = std::max({allowed[0], allowed[1], allowed[2]});
  for (int w = 0; w < 3; ++w) {
    double quieterDb = allowed[w] > 0 ? 10.0 * std::log10(loudest / allowed[w]) : 84.0;
    info.subblockGain[w] = std::clamp(int(quieterDb / 12.0), 0, 7);
  }
}

int Quantizer::TrialBits(GranuleInfo& info, int gain) {
  info.globalGain = gain;
  return QuantizeAll(info) ? CountBits(info, false) + info.part2Length : (1 << 30);
}

// The fitting gain is usually a step or two from a known one (the last one after the outer
// loop amplified a few bands, the previous granule's for a new granule): walk from there,
// down to lowGain at most, and bisect only what is left when the walk takes long. Like the
// bisection, this finds the smallest gain that fits as long as the bits fall with the gain.
void Quantizer::InnerLoopNear(GranuleInfo& info, int maxBits, int lowGain, int hint) {
  constexpr int kWalk = 3;
  int gain = std::clamp(hint, lowGain, 255);
  if (TrialBits(info, gain) <= maxBits) {
    for (int walked = 0; gain > lowGain; ++walked) {
      if (walked == kWalk) {
        Bisect(info, maxBits, lowGain, gain - 1, gain);
        return;
      }
      if (TrialBits(info, gain - 1) > maxBits) {
        TrialBits(info, gain);
        return;
      }
      --gain;
    }
    return;
  }
  for (int walked = 0; walked < kWalk; ++walked) {
    if (gain == 255) return;  // nothing fits: the coarsest gain
    if (TrialBits(info, ++gain) <= maxBits) return;
  }
  if (gain < 255) Bisect(info, maxBits, gain + 1, 255, 255);
}

void Quantizer::Bisect(GranuleInfo& info, int maxBits, int low, int high, int fallback) {
  int found = -1;
  while (low <= high) {
    const int gain = (low + high) / 2;
    if (TrialBits(info, gain) <= maxBits) {
      found = gain;
      high = gain - 1;
    } else {
      low = gain + 1;
    }
  }
  const int gain = found >= 0 ? found : fallback;
  if (info.globalGain != gain) TrialBits(info, gain);
}

bool Quantizer::AnalyseSpectrum(const float* spectrum, GranuleInfo& info) {
  bool silent = true;
  for (int i = 0; i < kGranuleSize; ++i) {
    const float m = std::fabs(spectrum[i]);
    magnitude_[i] = m;
    xr34_[i] = std::sqrt(m * std::sqrt(m));
  }
  for (int i = 0; i < kGranuleSize; ++i) {
    info.negative[size_t(i)] = spectrum[i] < 0;
    if (magnitude_[i] > kSilentMagnitude) silent = false;
  }
  for (size_t b = 0; b < layout_.size(); ++b) {
    float largest = 0;
    for (int i = layout_[b].start; i < layout_[b].end; ++i) largest = std::max(largest, xr34_[i]);
    bandMax_[b] = largest;
    // The noise of the band when it quantises to nothing.
    double even = 0, odd = 0;
    for (int i = layout_[b].start; i < layout_[b].end; i += 2) {
      even += double(magnitude_[i]) * magnitude_[i];
      odd += double(magnitude_[i + 1]) * magnitude_[i + 1];
    }
    bandEnergy_[b] = even + odd;
  }
  std::memset(ix_, 0, sizeof(ix_));
  return silent;
}

void Quantizer::QuantizeSilence(GranuleInfo& info) {
  info.globalGain = 0;
  info.values.fill(0);
  BandMaxima();
  CountBits(info, true);
  info.part23Length = 0;
}

double Quantizer::OuterLoop(const double* allowedNoise, int maxBits, GranuleInfo& info) {
  GranuleInfo best = info;
  double bestScore = kNoScoreYet;
  const int bandCount = int(layout_.size());
  for (int iteration = 0; iteration < kMaxOuterIterations; ++iteration) {
    double ratio[64];
    double worst = 0;
    const NoiseScore noise = ScoreNoise(info, allowedNoise, ratio, worst);
    if (noise.score < bestScore) {
      bestScore = noise.score;
      for (int i = 0; i < kGranuleSize; ++i) info.values[size_t(i)] = ix_[i];
      best = info;
    }
    if (noise.bandsOver == 0) break;
    if (!AmplifyWorstBands(ratio, worst, bandCount, info)) break;
    if (Part2Bits(info) < 0 || info.part2Length > maxBits) break;
    InnerLoopNear(info, maxBits, std::max(0, info.globalGain - kGainStepBack), info.globalGain);
  }
  info = best;
  for (int i = 0; i < kGranuleSize; ++i) ix_[i] = info.values[size_t(i)];
  BandMaxima();
  return bestScore;
}

Quantizer::NoiseScore Quantizer::ScoreNoise(const GranuleInfo& info, const double* allowedNoise, double* ratio,
                                            double& worst) const {
  // Noise against the allowed noise, band by band: the score sums the decibels by which the
  // bands that are over exceed their limit.
  NoiseScore noise;
  const int bandCount = int(layout_.size());
  for (int b = 0; b < bandCount; ++b) {
    ratio[b] = BandNoise(info, size_t(b)) / std::max(allowedNoise[b], kAllowedNoiseFloor);
    worst = std::max(worst, ratio[b]);
    if (ratio[b] > 1.0) {
      ++noise.bandsOver;
      noise.score += 10.0 * std::log10(ratio[b]);
    }
  }
  return noise;
}

bool Quantizer::AmplifyWorstBands(const double* ratio, double worst, int bandCount, GranuleInfo& info) const {
  // Amplify the bands furthest over: those above the square root of the worst ratio, so
  // the noise is shaped towards the mask even when every band is over.
  const double trigger = std::sqrt(worst);
  const bool shortBlock = info.blockType == kShortBlock;
  bool amplified = false, allAmplified = true, limit = false;
  for (int b = 0; b < bandCount; ++b) {
    const CodedBand& band = layout_[size_t(b)];
    if (band.scalefactor < 0) continue;
    if (ratio[b] <= 1.0 || ratio[b] < trigger) {
      allAmplified = false;
      continue;
    }
    int& sf = shortBlock ? info.scalefacShort[band.scalefactor][band.window] : info.scalefacLong[band.scalefactor];
    // Scale factors of the first bands take four bits, of the later ones three.
    const int maximum = shortBlock ? (band.scalefactor < 6 ? 15 : 7) : (band.scalefactor < 11 ? 15 : 7);
    if (sf >= maximum) {
      limit = true;
      continue;
    }
    ++sf;
    amplified = true;
  }
  // Nothing left to amplify, every band amplified (the same as a gain change), or a scale
  // factor at its limit: the outer loop ends.
  return amplified && !allAmplified && !limit;
}

void Quantizer::SaveReservoirBits(const double* allowedNoise, GranuleInfo& info) {
  // Every band within its allowed noise: keep the bits the granule does not need for the
  // reservoir, with the coarsest global gain that still meets every band's limit.
  int low = info.globalGain + 1, high = kMaxGlobalGain, found = info.globalGain;
  GranuleInfo trial = info;
  while (low <= high) {
    trial.globalGain = (low + high) / 2;
    if (QuantizeAll(trial) && WithinAllowed(trial, allowedNoise)) {
      found = trial.globalGain;
      low = trial.globalGain + 1;
    } else {
      high = trial.globalGain - 1;
    }
  }
  info.globalGain = found;
  QuantizeAll(info);
  for (int i = 0; i < kGranuleSize; ++i) info.values[size_t(i)] = ix_[i];
}

void Quantizer::Quantize(const float* spectrum, int blockType, const double* allowedNoise, int maxBits,
                         bool saveBits, int& gainHint, GranuleInfo& info) {
  SetLayout(blockType);
  info = GranuleInfo();
  info.blockType = blockType;
  const bool silent = AnalyseSpectrum(spectrum, info);
  maxBits = std::min(maxBits, kMaxPart23);
  if (silent || maxBits <= 0) {
    QuantizeSilence(info);
    return;
  }
  if (blockType == kShortBlock) SetSubblockGains(allowedNoise, info);
  Part2Bits(info);
  // The inner loop: the global gain that fits the budget, near the last granule's.
  if (gainHint >= 0) InnerLoopNear(info, maxBits, 0, gainHint);
  else Bisect(info, maxBits, 0, kMaxGlobalGain, kMaxGlobalGain);
  gainHint = info.globalGain;
  // The outer loop: shape the noise towards what the model allows.
  const double bestScore = OuterLoop(allowedNoise, maxBits, info);
  if (saveBits && bestScore == 0.0) SaveReservoirBits(allowedNoise, info);
  Part2Bits(info);
  info.part23Length = info.part2Length + CountBits(info, true);
}

// Two running sums (even and odd lines; every band has an even width) halve the chain of
// dependent additions.
double Quantizer::BandNoise(const GranuleInfo& info, size_t b) const {
  if (ixMax_[b] == 0) return bandEnergy_[b];
  const CodedBand& band = layout_[b];
  const float step = dequantStep_[size_t(BandExponent(info, band) + kExponentOffset)];
  double even = 0, odd = 0;
  for (int i = band.start; i < band.end; i += 2) {
    const double d0 = magnitude_[i] - pow43_[size_t(ix_[i])] * step;
    const double d1 = magnitude_[i + 1] - pow43_[size_t(ix_[i + 1])] * step;
    even += d0 * d0;
    odd += d1 * d1;
  }
  return even + odd;
}

bool Quantizer::WithinAllowed(const GranuleInfo& info, const double* allowedNoise) const {
  const int bandCount = int(layout_.size());
  for (int b = 0; b < bandCount; ++b) {
    if (BandNoise(info, size_t(b)) > allowedNoise[b]) return false;
  }
  return true;
}

bool Quantizer::Write(const GranuleInfo& info, BitHolder& scalefactors, BitHolder& huffman) const {
  const int slen1 = kSlen1[info.scalefacCompress], slen2 = kSlen2[info.scalefacCompress];
  bool ok = true;
  if (info.blockType == kShortBlock) {
    for (int s = 0; s < 12; ++s)
      for (int w = 0; w < 3; ++w) ok &= scalefactors.Add(uint32_t(info.scalefacShort[s][w]), s < 6 ? slen1 : slen2);
  } else {
    for (int b = 0; b < 21; ++b) ok &= scalefactors.Add(uint32_t(info.scalefacLong[b]), b < 11 ? slen1 : slen2);
  }
  const int bigEnd = info.bigValues * 2;
  int region1Start, region2Start;
  if (info.blockType != kNormalBlock) {
    region1Start = kRegion1StartSwitched;
    region2Start = kGranuleSize;
  } else {
    region1Start = bands_.longBounds[info.region0Count + 1];
    region2Start = bands_.longBounds[std::min(info.region0Count + info.region1Count + 2, kLongBands)];
  }
  const auto& v = info.values;
  const auto& neg = info.negative;
  for (int i = 0; i < bigEnd; i += 2) {
    int table = info.tableSelect[i < region1Start ? 0 : i < region2Start ? 1 : 2];
    if (table == 0) continue;
    const HuffmanTable& t = kBigValueTables[table];
    int x = v[size_t(i)], y = v[size_t(i + 1)];
    if (t.linbits > 0) {
      int xx = std::min(x, 15), yy = std::min(y, 15);
      ok &= huffman.Add(t.codes[xx * 16 + yy], t.lengths[xx * 16 + yy]);
      if (x > 14) ok &= huffman.Add(uint32_t(x - 15), t.linbits);
      if (x) ok &= huffman.Add(neg[size_t(i)], 1);
      if (y > 14) ok &= huffman.Add(uint32_t(y - 15), t.linbits);
      if (y) ok &= huffman.Add(neg[size_t(i + 1)], 1);
    } else {
      ok &= huffman.Add(t.codes[x * t.dimension + y], t.lengths[x * t.dimension + y]);
      if (x) ok &= huffman.Add(neg[size_t(i)], 1);
      if (y) ok &= huffman.Add(neg[size_t(i + 1)], 1);
    }
  }
  const HuffmanTable& quad = kCount1Tables[info.count1Table];
  for (int q = 0, i = bigEnd; q < info.count1; ++q, i += 4) {
    int a = v[size_t(i)], b = v[size_t(i + 1)], c = v[size_t(i + 2)], d = v[size_t(i + 3)];
    int index = a * 8 + b * 4 + c * 2 + d;
    ok &= huffman.Add(quad.codes[index], quad.lengths[index]);
    if (a) ok &= huffman.Add(neg[size_t(i)], 1);
    if (b) ok &= huffman.Add(neg[size_t(i + 1)], 1);
    if (c) ok &= huffman.Add(neg[size_t(i + 2)], 1);
    if (d) ok &= huffman.Add(neg[size_t(i + 3)], 1);
  }
  return ok;
}

}  // namespace sorvanel::layer3
