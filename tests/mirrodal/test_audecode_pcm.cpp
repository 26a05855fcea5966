// Files libsndfile reads (WAV of every layout, FLAC, Ogg) decoded to CD audio.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio_fixtures.h"
#include "test_support.h"

using namespace fixtures;

namespace {

// Every sample after the decoded length is silence, up to the end of the extra sectors.
void ExpectSilenceAfter(const std::vector<int16_t>& stereo, uint64_t frames) {
  size_t loud = 0;
  for (size_t i = size_t(frames) * 2; i < stereo.size(); ++i) loud += stereo[i] != 0;
  EXPECT_EQ(loud, 0u) << "samples after the end must be silence";
}

uint32_t SectorsFor(uint64_t frames) { return uint32_t((frames + kFramesPerSector - 1) / kFramesPerSector); }

}  // namespace

TEST(AuDecodePcm, Wav16BitCdRateStereoComesOutIdentical) {
  testsupport::TempDir dir;
  const size_t frames = 44100 * 2 + 123;  // not a whole number of sectors
  std::vector<int16_t> samples(frames * 2);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> any(-32768, 32767);
  for (auto& s : samples) s = int16_t(any(random));
  samples[0] = -32768;
  samples[1] = 32767;
  WriteWav16(dir / "cd.wav", kCdRate, 2, samples);

  CAuDecode decoder;
  decoder.Init((dir / "cd.wav").string());
  EXPECT_EQ(decoder.GetErrorText(), "");
  ASSERT_EQ(decoder.GetFrameLength(), frames);
  ASSERT_EQ(decoder.GetSectorLength(), SectorsFor(frames));
  const auto decoded = DecodeAll(decoder, 3);
  ASSERT_EQ(decoded.size(), (SectorsFor(frames) + 3) * kFramesPerSector * 2);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), decoded.begin()));
  ExpectSilenceAfter(decoded, frames);
}

TEST(AuDecodePcm, Wav16BitMonoIsDuplicatedExactly) {
  testsupport::TempDir dir;
  const size_t frames = 30000;
  std::vector<int16_t> samples(frames);
  for (size_t i = 0; i < frames; ++i) samples[i] = int16_t(int(i * 7919 % 65536) - 32768);
  WriteWav16(dir / "mono.wav", kCdRate, 1, samples);

  CAuDecode decoder;
  decoder.Init((dir / "mono.wav").string());
  ASSERT_EQ(decoder.GetFrameLength(), frames);
  const auto decoded = DecodeAll(decoder);
  for (size_t i = 0; i < frames; ++i) {
    ASSERT_EQ(decoded[2 * i], samples[i]) << i;
    ASSERT_EQ(decoded[2 * i + 1], samples[i]) << i;
  }
  ExpectSilenceAfter(decoded, frames);
}

// Layouts at 44,100 Hz that carry more than 16 bits (or are 8-bit): the length is exact and
// every sample is within the dither's reach of the source (|error| < 1.5 LSB).
TEST(AuDecodePcm, CdRateLayoutsKeepLengthAndSamples) {
  struct Case {
    const char* name;
    int format;
    int channels;
    double maxError;  // in 16-bit steps
  };
  const Case cases[] = {
      {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 1.5},
      {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 1.5},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 1.5},
      {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 1.5},
      {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 0.0},
      {"ext16.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, 0.0},
      {"ext24.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 1.5},
      {"extfloat-mono.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 1, 1.5},
      {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 0.0},
      {"pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 1.5},
      {"rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2, 1.5},
      {"w64.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 2, 1.5},
      {"aiff16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 0.0},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t frames = 50000 + 17;
    Signal signal = Tone(kCdRate, c.channels, frames, 997.0, 0.6);
    AddTone(signal, 3001.0, 0.3, 1);
    WriteAudio(dir / c.name, signal, c.format);
    const Signal stored = ReadAudio(dir / c.name);

    CAuDecode decoder;
    decoder.Init((dir / c.name).string());
    ASSERT_EQ(decoder.GetFrameLength(), frames) << decoder.GetErrorText();
    ASSERT_EQ(decoder.GetSectorLength(), SectorsFor(frames));
    const auto decoded = DecodeAll(decoder, 1);
    double worst = 0;
    for (size_t i = 0; i < frames; ++i) {
      for (int side = 0; side < 2; ++side) {
        const double source = stored.samples[i * size_t(c.channels) + size_t(c.channels == 1 ? 0 : side)] * 32768.0;
        worst = std::max(worst, std::abs(decoded[2 * i + size_t(side)] - source));
      }
    }
    EXPECT_LE(worst, c.maxError);
    ExpectSilenceAfter(decoded, frames);
  }
}

// Dropping bits adds TPDF dither: a steady level of a quarter step comes out as a mixture of
// steps whose mean is that quarter (plain rounding would give 0 everywhere), and the noise is
// the same on every decode of the same file.
TEST(AuDecodePcm, DroppedBitsAreDitheredWithoutBias) {
  testsupport::TempDir dir;
  Signal signal;
  signal.channels = 2;
  signal.samples.assign(200000, 0.25 / 32768.0);
  WriteAudio(dir / "quarter.wav", signal, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

  CAuDecode decoder;
  decoder.Init((dir / "quarter.wav").string());
  const auto first = DecodeAll(decoder);
  double sum = 0;
  int minimum = 0, maximum = 0;
  for (size_t i = 0; i < signal.samples.size(); ++i) {
    sum += first[i];
    minimum = std::min<int>(minimum, first[i]);
    maximum = std::max<int>(maximum, first[i]);
  }
  EXPECT_NEAR(sum / double(signal.samples.size()), 0.25, 0.02);
  EXPECT_EQ(minimum, -1);
  EXPECT_EQ(maximum, 1);

  decoder.Init((dir / "quarter.wav").string());
  EXPECT_EQ(DecodeAll(decoder), first);
}

// Other rates are converted: the length is the rate ratio's to the nearest frame, and a
// 1 kHz tone stays a 1 kHz tone of the same level and phase, with little noise.
TEST(AuDecodePcm, OtherRatesAreConvertedCleanly) {
  struct Case {
    const char* name;
    long rate;
    int channels;
    int format;
  };
  const Case cases[] = {
      {"96k-24bit.wav", 96000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"22k-mono.wav", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"48k-float.wav", 48000, 2, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
      {"8k-mono.wav", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"192k-24bit.flac", 192000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"32k-16bit.wav", 32000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t frames = size_t(c.rate) * 2 + 1237;
    const double amplitude = 0.5;
    WriteAudio(dir / c.name, Tone(c.rate, c.channels, frames, 1000.0, amplitude), c.format);

    CAuDecode decoder;
    decoder.Init((dir / c.name).string());
    const uint64_t expected = ExpectedLength(frames, c.rate);
    ASSERT_EQ(decoder.GetFrameLength(), expected) << decoder.GetErrorText();
    ASSERT_EQ(decoder.GetSectorLength(), SectorsFor(expected));
    const auto decoded = DecodeAll(decoder, 2);
    for (int side = 0; side < 2; ++side) {
      // Away from the filter's edges at the start and end.
      const ToneFit fit = FitTone(decoded, side, 4410, size_t(expected) - 4410, 1000.0);
      EXPECT_GT(fit.snrDb, 80.0) << "side " << side;
      EXPECT_NEAR(20 * std::log10(fit.amplitude / amplitude), 0.0, 0.05) << "side " << side;
      EXPECT_NEAR(fit.phase, 0.0, 0.02) << "side " << side;
    }
    ExpectSilenceAfter(decoded, expected);
  }
}

// More than two channels are mixed down by speaker: fronts to their side, centre and
// surrounds to theirs at -3 dB, LFE left out, scaled so that nothing clips. The speakers come
// from the file's map, else from the container's order (WAVE and FLAC: L R C LFE BL BR;
// Vorbis: L C R SL SR LFE).
TEST(AuDecodePcm, SurroundIsMixedDownToStereo) {
  const double h = std::sqrt(0.5);
  struct Case {
    const char* name;
    int format;
    int channels;
    std::vector<int> map;  // stored speaker map, or none
    uint32_t toneChannels;  // 1 kHz at 0.4 on these
    uint32_t lfeChannels;   // 60 Hz at 0.9 on these, which must not be heard
    double left, right;     // expected 1 kHz amplitudes
    double tolerance;
  };
  const Case cases[] = {
      {"5.1-mapped.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6,
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
        SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
       0b000101, 0b001000, 0.4 * (1 + h) / (1 + 2 * h), 0.4 * h / (1 + 2 * h), 1e-3},
      {"quad.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4, {}, 0b0001, 0b1000, 0.4 / (1 + h), 0.0, 1e-3},
      {"3ch.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 3, {}, 0b100, 0, 0.4 * h / (1 + h), 0.4 * h / (1 + h), 1e-3},
      {"5.1.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 6, {}, 0b000010, 0b100000, 0.4 * h / (1 + 2 * h),
       0.4 * h / (1 + 2 * h), 0.01},
  };
  testsupport::TempDir dir;
  const size_t frames = 44100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Signal signal = Tone(kCdRate, c.channels, frames, 1000.0, 0.4, c.toneChannels);
    AddTone(signal, 60.0, 0.9, c.lfeChannels);
    if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
      // libsndfile's multichannel Vorbis encoding leaks; sox encodes it, keeping the order.
      const auto wav = dir / (std::string(c.name) + ".wav");
      WriteAudio(wav, signal, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
      ConvertWithSox(wav, dir / c.name);
    } else {
      WriteAudio(dir / c.name, signal, c.format, c.map);
    }
    CAuDecode decoder;
    decoder.Init((dir / c.name).string());
    ASSERT_EQ(decoder.GetFrameLength(), frames) << decoder.GetErrorText();
    const auto decoded = DecodeAll(decoder);
    const double expected[2] = {c.left, c.right};
    for (int side = 0; side < 2; ++side) {
      const ToneFit fit = FitTone(decoded, side, 4410, frames - 4410, 1000.0);
      EXPECT_NEAR(fit.amplitude, expected[side], c.tolerance) << "side " << side;
      // What is not the tone is only dither or coding noise: no LFE.
      const ToneFit hum = FitTone(decoded, side, 4410, frames - 4410, 60.0);
      EXPECT_LT(hum.amplitude, 1e-3) << "side " << side;
    }
  }
}

TEST(AuDecodePcm, OggVorbisKeepsItsLength) {
  testsupport::TempDir dir;
  const size_t frames = 44100 * 3 + 555;
  WriteAudio(dir / "tone.ogg", Tone(kCdRate, 2, frames, 1000.0, 0.5), SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  CAuDecode decoder;
  decoder.Init((dir / "tone.ogg").string());
  ASSERT_EQ(decoder.GetFrameLength(), frames) << decoder.GetErrorText();
  const auto decoded = DecodeAll(decoder, 1);
  const ToneFit fit = FitTone(decoded, 0, 4410, frames - 4410, 1000.0);
  EXPECT_GT(fit.snrDb, 40.0);
  EXPECT_NEAR(fit.phase, 0.0, 0.05);
  ExpectSilenceAfter(decoded, frames);
}
