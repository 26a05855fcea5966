#pragma once
// Test inputs for the decoder, made on the spot: audio files written with libsndfile, MP3s
// encoded by the lame program, and measurements of what the decoder gives back.
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mirrodal/audecode.h"

namespace fixtures {

constexpr long kCdRate = 44100;
constexpr size_t kSectorBytes = 2352;
constexpr size_t kFramesPerSector = kSectorBytes / 4;

// Interleaved samples, full scale 1.0.
struct Signal {
  long rate = kCdRate;
  int channels = 2;
  std::vector<double> samples;
  size_t Frames() const { return samples.size() / size_t(channels); }
};

// A sine of `frequency` Hz starting at phase 0, on the channels whose mask bit is set
// (bit 0 = first channel); the other channels are silent.
Signal Tone(long rate, int channels, size_t frames, double frequency, double amplitude,
            uint32_t channelMask = ~0u);
// Adds a tone to the channels of `mask` of an existing signal.
void AddTone(Signal& signal, double frequency, double amplitude, uint32_t channelMask);

// Writes `signal` with libsndfile in `format` (SF_FORMAT_WAV | SF_FORMAT_PCM_24, ...);
// `channelMap`, when given, is stored as the file's speaker layout. Throws on failure.
void WriteAudio(const std::filesystem::path& file, const Signal& signal, int format,
                const std::vector<int>& channelMap = {});
// 16-bit samples written exactly as given.
void WriteWav16(const std::filesystem::path& file, long rate, int channels, const std::vector<int16_t>& samples);
// What libsndfile reads back from a file, interleaved, full scale 1.0.
Signal ReadAudio(const std::filesystem::path& file);

// Converts between formats with the sox program (by the names' extensions); throws on failure.
void ConvertWithSox(const std::filesystem::path& from, const std::filesystem::path& to);

// Encodes a WAV to MP3 with lame (`options` such as "-b 192"); throws when lame fails.
void EncodeMp3(const std::filesystem::path& wav, const std::filesystem::path& mp3, const std::string& options);

// Every byte the decoder delivers for its sectors plus `extraSectors` more, as 16-bit
// stereo samples. `chunkBytes` is the length asked of each GetData call.
std::vector<int16_t> DecodeAll(CAuDecode& decoder, uint32_t extraSectors = 0, int chunkBytes = int(kSectorBytes));

// The least-squares fit of a sine of `frequency` to one channel of 44,100 Hz stereo samples,
// frames [begin, end): amplitude (full scale 1.0), phase at frame 0 (radians, -pi..pi) and
// the ratio of the sine's power to everything else's, in dB.
struct ToneFit {
  double amplitude = 0;
  double phase = 0;
  double snrDb = 0;
};
ToneFit FitTone(const std::vector<int16_t>& stereo, int channel, size_t begin, size_t end, double frequency);

// The length rate conversion gives: frames x 44,100 / rate to the nearest frame.
uint64_t ExpectedLength(uint64_t frames, long rate);

}  // namespace fixtures
