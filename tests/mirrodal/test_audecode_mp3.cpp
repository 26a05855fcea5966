// MP3 through libmpg123: gapless lengths from the LAME header, rates converted, tone intact.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_fixtures.h"
#include "test_support.h"

using namespace fixtures;

namespace {
uint32_t SectorsFor(uint64_t frames) { return uint32_t((frames + kFramesPerSector - 1) / kFramesPerSector); }
}  // namespace

// With the LAME header's delay and padding cut, the decoded length is the encoded PCM's
// length (converted to 44,100 Hz where the MP3 has another rate), and the tone sits where it
// was: its phase at frame 0 is the source's.
TEST(AuDecodeMp3, GaplessLengthEqualsTheEncodedAudio) {
  struct Case {
    const char* name;
    long rate;
    int channels;
    const char* options;
    double minSnrDb;
  };
  const Case cases[] = {
      {"cbr.mp3", 44100, 2, "-b 192", 45.0},
      {"vbr.mp3", 44100, 2, "-V 2", 45.0},
      {"mono48k.mp3", 48000, 1, "-m m -b 128", 45.0},
      {"joint32k.mp3", 32000, 2, "-m j -b 160", 45.0},
      {"mpeg2-22k.mp3", 22050, 1, "-m m -b 64", 40.0},
      {"tagged.mp3", 44100, 2, "-b 160 --add-id3v2 --pad-id3v2-size 5000 --tt Title --ta Artist", 45.0},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t frames = size_t(c.rate) * 3 + 1001;  // not a whole number of MPEG frames
    const std::string wav = std::string(c.name) + ".wav";
    WriteAudio(dir / wav, Tone(c.rate, c.channels, frames, 1000.0, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EncodeMp3(dir / wav, dir / c.name, c.options);

    CAuDecode decoder;
    decoder.Init((dir / c.name).string());
    const uint64_t expected = ExpectedLength(frames, c.rate);
    ASSERT_EQ(decoder.GetFrameLength(), expected) << decoder.GetErrorText();
    ASSERT_EQ(decoder.GetSectorLength(), SectorsFor(expected));
    const auto decoded = DecodeAll(decoder, 2);
    for (int side = 0; side < 2; ++side) {
      const ToneFit fit = FitTone(decoded, side, 4410, size_t(expected) - 4410, 1000.0);
      EXPECT_GT(fit.snrDb, c.minSnrDb) << "side " << side;
      // lame itself gives back a tone some 0.45 dB quieter than it was given.
      EXPECT_NEAR(20 * std::log10(fit.amplitude / 0.5), 0.0, 0.6) << "side " << side;
      EXPECT_NEAR(fit.phase, 0.0, 0.05) << "side " << side;  // a frame's shift is 0.14
    }
    size_t loud = 0;
    for (size_t i = size_t(expected) * 2; i < decoded.size(); ++i) loud += decoded[i] != 0;
    EXPECT_EQ(loud, 0u) << "silence after the end";
  }
}

// An album cut at an odd place into two MP3s plays back without a gap: the two decoded
// tracks laid end to end are as long as the original and the tone runs on unbroken.
TEST(AuDecodeMp3, TracksJoinWithoutAGap) {
  testsupport::TempDir dir;
  const size_t frames = 44100 * 4;
  const size_t cut = 44100 * 2 + 777;
  const Signal whole = Tone(kCdRate, 2, frames, 1000.0, 0.5);
  Signal first = whole, second = whole;
  first.samples.resize(cut * 2);
  second.samples.erase(second.samples.begin(), second.samples.begin() + std::ptrdiff_t(cut * 2));
  WriteAudio(dir / "one.wav", first, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  WriteAudio(dir / "two.wav", second, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EncodeMp3(dir / "one.wav", dir / "one.mp3", "-b 256");
  EncodeMp3(dir / "two.wav", dir / "two.mp3", "-b 256");

  std::vector<int16_t> joined;
  for (const char* name : {"one.mp3", "two.mp3"}) {
    CAuDecode decoder;
    decoder.Init((dir / name).string());
    const auto decoded = DecodeAll(decoder);
    joined.insert(joined.end(), decoded.begin(), decoded.begin() + std::ptrdiff_t(decoder.GetFrameLength() * 2));
  }
  ASSERT_EQ(joined.size(), frames * 2);
  // Around the joint, one second each side: a gap or overlap would break the fit.
  const ToneFit fit = FitTone(joined, 0, cut - 44100, cut + 44100, 1000.0);
  EXPECT_GT(fit.snrDb, 45.0);
  EXPECT_NEAR(fit.phase, 0.0, 0.05);
}

// Without a LAME/Xing header there is nothing to say how much was padded: the length is what
// the frames hold, the decoder delivers exactly that and then silence.
TEST(AuDecodeMp3, WithoutGaplessHeaderTheLengthIsTheFrames) {
  testsupport::TempDir dir;
  const size_t frames = 44100 * 2 + 333;
  WriteAudio(dir / "plain.wav", Tone(kCdRate, 2, frames, 1000.0, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EncodeMp3(dir / "plain.wav", dir / "plain.mp3", "-t -b 128");
  CAuDecode decoder;
  decoder.Init((dir / "plain.mp3").string());
  const uint64_t length = decoder.GetFrameLength();
  EXPECT_GE(length, frames);
  EXPECT_LE(length, frames + 1152 * 3);
  const auto decoded = DecodeAll(decoder, 1);
  size_t loud = 0;
  for (size_t i = size_t(length) * 2; i < decoded.size(); ++i) loud += decoded[i] != 0;
  EXPECT_EQ(loud, 0u);
  EXPECT_GT(FitTone(decoded, 0, 44100, 2 * 44100, 1000.0).snrDb, 45.0);
}

// A file cut short in mid-stream still decodes what is there: the length counts the frames
// present and the sectors after them are silence.
TEST(AuDecodeMp3, TruncatedFileDecodesWhatIsThere) {
  testsupport::TempDir dir;
  const size_t frames = 44100 * 3;
  WriteAudio(dir / "full.wav", Tone(kCdRate, 2, frames, 1000.0, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EncodeMp3(dir / "full.wav", dir / "full.mp3", "-b 128");
  auto bytes = testsupport::ReadFileBytes(dir / "full.mp3");
  bytes.resize(bytes.size() / 2 + 100);  // mid-frame
  testsupport::WriteFileBytes(dir / "half.mp3", bytes);

  CAuDecode decoder;
  decoder.Init((dir / "half.mp3").string());
  const uint64_t length = decoder.GetFrameLength();
  EXPECT_GT(length, frames / 2 - 2 * 1152);
  EXPECT_LT(length, frames / 2 + 2 * 1152);
  const auto decoded = DecodeAll(decoder, 1);
  size_t loud = 0;
  for (size_t i = size_t(length) * 2; i < decoded.size(); ++i) loud += decoded[i] != 0;
  EXPECT_EQ(loud, 0u);
  EXPECT_GT(FitTone(decoded, 0, 4410, 44100, 1000.0).snrDb, 45.0);
}
