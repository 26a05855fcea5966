// How callers use the decoder: files it cannot decode, closing and reopening, the length of
// each GetData call.
#include <gtest/gtest.h>

#include <random>

#include "audio_fixtures.h"
#include "test_support.h"

using namespace fixtures;

TEST(AuDecodeUse, FilesThatCannotBeDecodedHaveNoSectors) {
  testsupport::TempDir dir;
  std::mt19937 random(3);
  std::vector<uint8_t> noise(300000);
  for (auto& b : noise) b = uint8_t(random());
  testsupport::WriteFileBytes(dir / "noise.mp3", noise);
  testsupport::WriteFileBytes(dir / "noise.wav", noise);
  testsupport::WriteFileBytes(dir / "empty.mp3", {});
  const std::string text = "#EXTM3U\nnot audio at all\n";
  testsupport::WriteFileBytes(dir / "text.mp3", {text.begin(), text.end()});
  // A WAV whose header is whole but whose data was lost.
  WriteAudio(dir / "full.wav", Tone(kCdRate, 2, 1000, 1000.0, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  auto header = testsupport::ReadFileBytes(dir / "full.wav");
  header.resize(44);
  testsupport::WriteFileBytes(dir / "nodata.wav", header);
  std::vector<uint8_t> riffNoise(noise.begin(), noise.begin() + 4000);
  const uint8_t riffHead[] = {'R', 'I', 'F', 'F', 0x10, 0, 0, 0, 'W', 'A', 'V', 'E'};
  std::copy(std::begin(riffHead), std::end(riffHead), riffNoise.begin());
  testsupport::WriteFileBytes(dir / "broken.wav", riffNoise);
  std::filesystem::create_directory(dir / "folder.mp3");

  for (const char* name : {"noise.mp3", "noise.wav", "empty.mp3", "text.mp3", "nodata.wav", "broken.wav",
                           "folder.mp3", "missing.wav"}) {
    SCOPED_TRACE(name);
    CAuDecode decoder;
    decoder.Init((dir / name).string());
    EXPECT_EQ(decoder.GetSectorLength(), 0u);
    EXPECT_EQ(decoder.GetFrameLength(), 0u);
    EXPECT_FALSE(decoder.GetErrorText().empty());
    std::vector<uint8_t> sector(kSectorBytes, 0xAA);
    EXPECT_NE(decoder.GetData(sector.data(), int(sector.size())), 0u);
    EXPECT_EQ(std::count(sector.begin(), sector.end(), 0), std::ptrdiff_t(sector.size()));
    decoder.DecodeClose();
  }
}

TEST(AuDecodeUse, CloseAndReopen) {
  testsupport::TempDir dir;
  WriteAudio(dir / "a.wav", Tone(kCdRate, 2, 5000, 1000.0, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  WriteAudio(dir / "b.wav", Tone(kCdRate, 2, 9000, 1000.0, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);

  CAuDecode decoder;
  EXPECT_EQ(decoder.GetSectorLength(), 0u);  // nothing opened yet
  decoder.DecodeClose();                     // closing nothing is harmless
  decoder.Init((dir / "a.wav").string());
  EXPECT_EQ(decoder.GetFrameLength(), 5000u);
  std::vector<uint8_t> sector(kSectorBytes);
  EXPECT_EQ(decoder.GetData(sector.data(), int(sector.size())), 0u);
  // Init without DecodeClose first replaces the open file and starts from its beginning.
  decoder.Init((dir / "b.wav").string());
  EXPECT_EQ(decoder.GetFrameLength(), 9000u);
  const auto fromB = DecodeAll(decoder);
  decoder.Init((dir / "b.wav").string());
  EXPECT_EQ(DecodeAll(decoder), fromB);
  // A failed Init leaves nothing open.
  decoder.Init((dir / "missing.wav").string());
  EXPECT_EQ(decoder.GetSectorLength(), 0u);
  decoder.Init((dir / "a.wav").string());
  decoder.DecodeClose();
  decoder.DecodeClose();
  EXPECT_EQ(decoder.GetSectorLength(), 0u);
  EXPECT_NE(decoder.GetData(sector.data(), int(sector.size())), 0u);
  EXPECT_NE(decoder.GetData(nullptr, int(kSectorBytes)), 0u);
  EXPECT_NE(decoder.GetData(sector.data(), 0), 0u);
}

// The stream is the same bytes whatever length each GetData call asks for (a 2048-byte
// medium's calls, odd lengths), converted or not.
TEST(AuDecodeUse, ChunkLengthDoesNotChangeTheStream) {
  testsupport::TempDir dir;
  WriteAudio(dir / "cd.wav", Tone(kCdRate, 2, 20000, 1000.0, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  WriteAudio(dir / "48k.wav", Tone(48000, 1, 20000, 1000.0, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  for (const char* name : {"cd.wav", "48k.wav"}) {
    SCOPED_TRACE(name);
    CAuDecode decoder;
    decoder.Init((dir / name).string());
    const auto bySector = DecodeAll(decoder, 2);
    for (int chunk : {2048, 1001, 3, 65536}) {
      decoder.Init((dir / name).string());
      EXPECT_EQ(DecodeAll(decoder, 2, chunk), bySector) << chunk;
    }
  }
}

// What a file holds decides how it is decoded, not its name; an ID3v2 tag some taggers put in
// front of FLAC is stepped over.
TEST(AuDecodeUse, ContentDecidesNotTheName) {
  testsupport::TempDir dir;
  const size_t frames = 20000;
  const Signal tone = Tone(kCdRate, 2, frames, 1000.0, 0.5);
  WriteAudio(dir / "wave.mp3", tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  WriteAudio(dir / "source.wav", tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EncodeMp3(dir / "source.wav", dir / "mpeg.wav", "-b 128");
  WriteAudio(dir / "plain.flac", tone, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0};  // 128 bytes of tag body
  tagged.resize(tagged.size() + 128, 0);
  const auto flac = testsupport::ReadFileBytes(dir / "plain.flac");
  tagged.insert(tagged.end(), flac.begin(), flac.end());
  testsupport::WriteFileBytes(dir / "tagged.flac", tagged);

  for (const char* name : {"wave.mp3", "mpeg.wav", "tagged.flac"}) {
    SCOPED_TRACE(name);
    CAuDecode decoder;
    decoder.Init((dir / name).string());
    EXPECT_EQ(decoder.GetFrameLength(), frames) << decoder.GetErrorText();
    const auto decoded = DecodeAll(decoder);
    EXPECT_GT(FitTone(decoded, 0, 4410, frames - 4410, 1000.0).snrDb, 45.0);
  }
}

// A header whose length cannot be a track (60 million frames at 1 Hz would be over four
// billion sectors) is refused rather than cut to a wrong length.
TEST(AuDecodeUse, AbsurdLengthIsRefused) {
  testsupport::TempDir dir;
  const uint32_t dataBytes = 60'000'000;
  std::vector<uint8_t> head = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                               16, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0,
                               'd', 'a', 't', 'a', 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    head[4 + size_t(i)] = uint8_t((dataBytes + 36) >> (8 * i));
    head[40 + size_t(i)] = uint8_t(dataBytes >> (8 * i));
  }
  testsupport::WriteFileBytes(dir / "slow.wav", head);
  std::filesystem::resize_file(dir / "slow.wav", head.size() + dataBytes);  // sparse: costs no disc
  CAuDecode decoder;
  decoder.Init((dir / "slow.wav").string());
  EXPECT_EQ(decoder.GetSectorLength(), 0u);
  EXPECT_EQ(decoder.GetFrameLength(), 0u);
  EXPECT_EQ(decoder.GetErrorText(), "length out of range");
}

// A file that ends before the length measured when it was opened (cut or changed since, or
// a stream that stops decoding) is reported from the sector where its audio runs out, not
// handed out as silence under success.
TEST(AuDecodeUse, FileThatEndsEarlyIsReported) {
  for (const char* name : {"cut.wav", "cut.flac"}) {
    SCOPED_TRACE(name);
    testsupport::TempDir dir;
    const auto file = dir / name;
    const bool flac = std::string(name).ends_with(".flac");
    WriteAudio(file, Tone(kCdRate, 2, 44100 * 4, 1000.0, 0.5),
               flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    CAuDecode decoder;
    decoder.Init(file.string());
    const uint32_t sectors = decoder.GetSectorLength();
    ASSERT_EQ(sectors, 300u);
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 4);
    std::vector<uint8_t> sector(kSectorBytes);
    uint32_t good = 0, failed = 0;
    for (uint32_t i = 0; i < sectors; ++i) {
      if (decoder.GetData(sector.data(), int(sector.size())) == 0) {
        EXPECT_EQ(failed, 0u) << "no good sector after a failed one";
        ++good;
      } else {
        ++failed;
      }
    }
    EXPECT_GT(good, 0u);
    EXPECT_GT(failed, 100u);
    EXPECT_NE(decoder.GetErrorText().find("cannot be decoded past sample frame"), std::string::npos)
        << decoder.GetErrorText();
  }
}
