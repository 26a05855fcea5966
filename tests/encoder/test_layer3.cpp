// The Layer III encoder core: configurations it takes and refuses, frames that decode
// without a single complaint, the header and frame sizes of the system's configuration,
// sound that comes back, short blocks on attacks, and independent encoder objects.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "layer3/tables.h"
#include "mp3_check.h"
#include "signals.h"
#include "sorvanel/layer3.h"
#include "test_support.h"

using sorvanel::Layer3Config;
using sorvanel::Layer3Encoder;
using sorvanel::Layer3Mode;

namespace {

std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& pcm, const Layer3Config& config = {},
                               sorvanel::Layer3Stats* stats = nullptr) {
  Layer3Encoder encoder;
  int perCall = 0, outputSize = 0;
  EXPECT_TRUE(encoder.Start(config, perCall, outputSize));
  std::vector<uint8_t> mp3, out(static_cast<size_t>(outputSize));
  for (size_t i = 0; i < pcm.size(); i += size_t(perCall)) {
    int count = int(std::min(pcm.size() - i, size_t(perCall)));
    int bytes = encoder.Encode(count, pcm.data() + i, out.data());
    EXPECT_GE(bytes, 0);
    EXPECT_LE(bytes, outputSize);
    if (bytes > 0) mp3.insert(mp3.end(), out.begin(), out.begin() + bytes);
  }
  int bytes = encoder.Finish(out.data());
  EXPECT_GE(bytes, 0);
  EXPECT_LE(bytes, outputSize);
  if (bytes > 0) mp3.insert(mp3.end(), out.begin(), out.begin() + bytes);
  EXPECT_FALSE(encoder.Failed());
  if (stats) *stats = encoder.Stats();
  return mp3;
}

}  // namespace

TEST(Layer3Tables, HuffmanCodesArePrefixFreeAndComplete) {
  using sorvanel::layer3::HuffmanTable;
  std::vector<std::pair<int, const HuffmanTable*>> tables;
  for (int t = 1; t < 32; ++t)
    if (sorvanel::layer3::kBigValueTables[t].codes) tables.push_back({t, &sorvanel::layer3::kBigValueTables[t]});
  tables.push_back({32, &sorvanel::layer3::kCount1Tables[0]});
  tables.push_back({33, &sorvanel::layer3::kCount1Tables[1]});
  for (auto [number, table] : tables) {
    const int count = number >= 32 ? 16 : table->dimension * table->dimension;
    double kraft = 0;
    for (int i = 0; i < count; ++i) {
      ASSERT_LT(table->codes[i], 1u << table->lengths[i]) << "table " << number;
      kraft += std::ldexp(1.0, -table->lengths[i]);
      for (int j = 0; j < count; ++j) {
        if (i == j || table->lengths[j] < table->lengths[i]) continue;
        EXPECT_NE(table->codes[j] >> (table->lengths[j] - table->lengths[i]), table->codes[i])
            << "table " << number << ": entry " << i << " is a prefix of entry " << j;
      }
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << "table " << number;
  }
}

TEST(Layer3Encoder, StartAcceptsTheOfferedConfigurations) {
  struct Case {
    int rate;
    Layer3Mode mode;
    int kbps;
    int perCall;
  };
  const Case cases[] = {{44100, Layer3Mode::Stereo, 128, 2304}, {48000, Layer3Mode::Stereo, 128, 2304},
                        {32000, Layer3Mode::DualChannel, 128, 2304}, {44100, Layer3Mode::Mono, 64, 1152},
                        {48000, Layer3Mode::Mono, 320, 1152}, {32000, Layer3Mode::Stereo, 32, 2304}};
  for (const auto& c : cases) {
    Layer3Encoder encoder;
    int perCall = 0, outputSize = 0;
    Layer3Config config;
    config.sampleRate = c.rate;
    config.mode = c.mode;
    config.bitrateKbps = c.kbps;
    ASSERT_TRUE(encoder.Start(config, perCall, outputSize)) << c.rate << " " << c.kbps;
    EXPECT_EQ(perCall, c.perCall);
    EXPECT_GE(outputSize, 2048);
  }
}

TEST(Layer3Encoder, StartRefusesWhatItDoesNotOffer) {
  struct Case {
    int rate;
    int mode;
    int kbps;
  };
  const Case cases[] = {{22050, 0, 128}, {96000, 0, 128}, {0, 0, 128}, {44100, 1 /* joint stereo */, 128},
                        {44100, 4, 128}, {44100, 0, 0}, {44100, 0, 130}, {44100, 0, 384}};
  for (const auto& c : cases) {
    Layer3Encoder encoder;
    int perCall = -1, outputSize = -1;
    Layer3Config config;
    config.sampleRate = c.rate;
    config.mode = Layer3Mode(c.mode);
    config.bitrateKbps = c.kbps;
    EXPECT_FALSE(encoder.Start(config, perCall, outputSize)) << c.rate << " " << c.mode << " " << c.kbps;
    int16_t samples[4] = {};
    uint8_t out[16];
    EXPECT_EQ(encoder.Encode(4, samples, out), -1);
  }
}

TEST(Layer3Encoder, SystemConfigurationHeadersAndFrameSizes) {
  // 60 seconds of noise, so that the padding rule runs through many cycles.
  auto pcm = signals::Noise(44100 * 60, 0.3);
  auto mp3 = EncodeAll(pcm);
  auto check = mp3check::Check(mp3);
  ASSERT_EQ(check.structureProblem, "");
  ASSERT_GT(check.frameSizes.size(), 2290u);
  size_t total = 0, padded = 0;
  for (size_t i = 0; i < check.frameSizes.size(); ++i) {
    const size_t size = check.frameSizes[i];
    ASSERT_TRUE(size == 417 || size == 418);
    EXPECT_EQ(check.headerByte2[i], size == 418 ? 0x92 : 0x90);
    EXPECT_EQ(check.headerByte3[i], 0x04);
    total += size;
    padded += size == 418;
  }
  EXPECT_EQ(mp3[0], 0xFF);
  EXPECT_EQ(mp3[1], 0xFB);
  EXPECT_EQ(total, mp3.size());
  const double average = double(total) / double(check.frameSizes.size());
  EXPECT_NEAR(average, 417.96, 0.005);
  // The fractional-slot rule: after n frames, padded = floor(n * 42300 / 44100).
  EXPECT_EQ(padded, check.frameSizes.size() * 42300 / 44100);
  EXPECT_EQ(check.decoderComplaints, "");
}

TEST(Layer3Encoder, EveryFrameOfVariedSignalsDecodesCleanly) {
  struct Case {
    const char* name;
    std::vector<int16_t> pcm;
  };
  const size_t frames = 44100 * 4;
  std::vector<Case> cases;
  cases.push_back({"sine 1 kHz", signals::Sine(frames, 1000, 0.5)});
  cases.push_back({"quiet low sine", signals::Sine(frames, 300, 0.01)});
  cases.push_back({"loud low sine", signals::Sine(frames, 60, 0.99)});
  cases.push_back({"high sine", signals::Sine(frames, 15000, 0.3)});
  cases.push_back({"noise", signals::Noise(frames, 0.5)});
  cases.push_back({"full-scale square", signals::Square(frames, 37)});
  cases.push_back({"clicks", signals::Clicks(frames)});
  cases.push_back({"silence", std::vector<int16_t>(frames * 2, 0)});
  cases.push_back({"short", signals::Sine(1000, 440, 0.5)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mp3 = EncodeAll(c.pcm);
    auto check = mp3check::Check(mp3);
    EXPECT_EQ(check.structureProblem, "");
    EXPECT_EQ(check.decoderComplaints, "");
    EXPECT_EQ(check.rate, 44100);
    EXPECT_EQ(check.channels, 2);
    // Every input sample is in the decoded stream (after the coder's delay).
    EXPECT_GE(check.pcm.size(), c.pcm.size() + 2 * 1000);
    // mp3val doubts any file of a handful of frames; it judges the longer ones.
    if (check.frameSizes.size() >= 10) {
      testsupport::TempDir dir;
      testsupport::WriteFileBytes(dir / "out.mp3", mp3);
      EXPECT_EQ(mp3check::Mp3valProblems(dir / "out.mp3"), "");
    }
  }
}

TEST(Layer3Encoder, ToneComesBackAtItsLevel) {
  auto pcm = signals::Sine(44100 * 3, 1000, 0.5);
  auto check = mp3check::Check(EncodeAll(pcm));
  ASSERT_EQ(check.decoderComplaints, "");
  int delay = mp3check::FindDelay(pcm, check.pcm, 2, 2400);
  const size_t from = 30000, to = 100000;
  EXPECT_GT(mp3check::Snr(pcm, check.pcm, 2, 0, delay, from, to), 40.0);
  EXPECT_GT(mp3check::Snr(pcm, check.pcm, 2, 1, delay, from, to), 40.0);
}

TEST(Layer3Encoder, AttacksEngageShortBlocks) {
  sorvanel::Layer3Stats stats;
  auto pcm = signals::Clicks(44100 * 2);
  auto check = mp3check::Check(EncodeAll(pcm, {}, &stats));
  ASSERT_EQ(check.structureProblem, "");
  EXPECT_GT(check.shortGranules, 20);  // each of the 20 clicks, in both channels
  EXPECT_EQ(uint64_t(check.shortGranules), stats.shortGranules);
  // A steady tone stays in long blocks after its onset.
  auto tone = mp3check::Check(EncodeAll(signals::Sine(44100 * 2, 1000, 0.5)));
  EXPECT_LE(tone.shortGranules, 4);
}

TEST(Layer3Encoder, OtherRatesAndModesDecode) {
  struct Case {
    int rate;
    Layer3Mode mode;
    int kbps;
    size_t frameSize;  // without padding
  };
  const Case cases[] = {{48000, Layer3Mode::Stereo, 128, 384}, {32000, Layer3Mode::DualChannel, 128, 576},
                        {44100, Layer3Mode::Mono, 64, 208}, {48000, Layer3Mode::Mono, 320, 960},
                        {32000, Layer3Mode::Stereo, 32, 144}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.kbps));
    const int channels = c.mode == Layer3Mode::Mono ? 1 : 2;
    auto pcm = signals::Sine(size_t(c.rate) * 2, 700, 0.4, c.rate, channels);
    Layer3Config config;
    config.sampleRate = c.rate;
    config.mode = c.mode;
    config.bitrateKbps = c.kbps;
    auto check = mp3check::Check(EncodeAll(pcm, config));
    EXPECT_EQ(check.structureProblem, "");
    EXPECT_EQ(check.decoderComplaints, "");
    EXPECT_EQ(check.rate, c.rate);
    EXPECT_EQ(check.channels, channels);
    for (size_t size : check.frameSizes) EXPECT_TRUE(size == c.frameSize || size == c.frameSize + 1);
    int delay = mp3check::FindDelay(pcm, check.pcm, channels, 2400);
    EXPECT_GT(mp3check::Snr(pcm, check.pcm, channels, 0, delay, size_t(c.rate) / 2, size_t(c.rate) * 3 / 2), 20.0);
  }
}

TEST(Layer3Encoder, TwoEncodersAtOnceMatchOneAtATime) {
  auto a = signals::Clicks(44100 * 3);
  auto b = signals::Noise(44100 * 3, 0.4);
  auto aAlone = EncodeAll(a);
  auto bAlone = EncodeAll(b);
  std::vector<uint8_t> aTogether, bTogether;
  std::thread first([&] { aTogether = EncodeAll(a); });
  std::thread second([&] { bTogether = EncodeAll(b); });
  first.join();
  second.join();
  EXPECT_EQ(aTogether, aAlone);
  EXPECT_EQ(bTogether, bAlone);
  EXPECT_NE(aAlone, bAlone);
}
