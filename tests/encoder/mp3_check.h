#pragma once
// Judging MP3 output: frame walk with header checks, a structural check of every granule's
// side information and Huffman data against the standard's tables, decoding by libmpg123
// with its complaints captured, and mp3val's verdict.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mp3check {

struct Result {
  std::vector<size_t> frameSizes;
  std::vector<uint8_t> headerByte2;  // third header byte of every frame (bit rate, rate, padding)
  std::vector<uint8_t> headerByte3;  // fourth header byte (mode, flags, emphasis)
  std::string structureProblem;      // first problem found by the frame walk, empty if none
  std::string decoderComplaints;     // what libmpg123 printed while decoding
  std::vector<int16_t> pcm;          // decoded samples, interleaved
  long rate = 0;
  int channels = 0;
  int shortGranules = 0;             // granules coded with short blocks
};

// Walk and decode an MP3 stream of bare Layer III frames.
Result Check(const std::vector<uint8_t>& mp3);

// mp3val's report lines other than the note that the file has no tags; empty when clean.
std::string Mp3valProblems(const std::filesystem::path& file);

// Best alignment of decoded audio to the source (samples per channel the decoder is late),
// searched in [0, maxDelay), and the signal-to-noise ratio in dB of channel ch there.
int FindDelay(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded, int channels, int maxDelay);
double Snr(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded, int channels, int ch, int delay,
           size_t from, size_t to);

}  // namespace mp3check
