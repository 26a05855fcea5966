#include "audio_fixtures.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "test_support.h"

namespace fixtures {

Signal Tone(long rate, int channels, size_t frames, double frequency, double amplitude, uint32_t channelMask) {
  Signal signal;
  signal.rate = rate;
  signal.channels = channels;
  signal.samples.assign(frames * size_t(channels), 0.0);
  AddTone(signal, frequency, amplitude, channelMask);
  return signal;
}

void AddTone(Signal& signal, double frequency, double amplitude, uint32_t channelMask) {
  const double step = 2 * std::numbers::pi * frequency / double(signal.rate);
  const size_t channels = size_t(signal.channels);
  for (size_t i = 0; i < signal.Frames(); ++i) {
    const double value = amplitude * std::sin(step * double(i));
    for (size_t c = 0; c < channels; ++c) {
      if (channelMask >> c & 1) signal.samples[i * channels + c] += value;
    }
  }
}

namespace {
SNDFILE* OpenForWriting(const std::filesystem::path& file, long rate, int channels, int format) {
  SF_INFO info{};
  info.samplerate = int(rate);
  info.channels = channels;
  info.format = format;
  SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
  if (!out) throw std::runtime_error("cannot write " + file.string() + ": " + sf_strerror(nullptr));
  return out;
}
}  // namespace

void WriteAudio(const std::filesystem::path& file, const Signal& signal, int format, const std::vector<int>& channelMap) {
  SNDFILE* out = OpenForWriting(file, signal.rate, signal.channels, format);
  if (!channelMap.empty()) {
    std::vector<int> map = channelMap;
    if (sf_command(out, SFC_SET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))) != SF_TRUE) {
      sf_close(out);
      throw std::runtime_error("cannot store a channel map in " + file.string());
    }
  }
  // No clipping surprises: values are written as given, scaled to the format.
  sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t frames = sf_count_t(signal.Frames());
  const sf_count_t written = sf_writef_double(out, signal.samples.data(), frames);
  sf_close(out);
  if (written != frames) throw std::runtime_error("short write to " + file.string());
}

void WriteWav16(const std::filesystem::path& file, long rate, int channels, const std::vector<int16_t>& samples) {
  SNDFILE* out = OpenForWriting(file, rate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const sf_count_t frames = sf_count_t(samples.size()) / channels;
  const sf_count_t written = sf_writef_short(out, samples.data(), frames);
  sf_close(out);
  if (written != frames) throw std::runtime_error("short write to " + file.string());
}

Signal ReadAudio(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  Signal signal;
  signal.rate = info.samplerate;
  signal.channels = info.channels;
  signal.samples.resize(size_t(info.frames) * size_t(info.channels));
  sf_command(in, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  sf_readf_double(in, signal.samples.data(), info.frames);
  sf_close(in);
  return signal;
}

void ConvertWithSox(const std::filesystem::path& from, const std::filesystem::path& to) {
  using testsupport::ShellQuote;
  auto result = testsupport::Run("sox " + ShellQuote(from.string()) + " " + ShellQuote(to.string()));
  if (result.exitCode != 0) throw std::runtime_error("sox failed: " + result.err);
}

void EncodeMp3(const std::filesystem::path& wav, const std::filesystem::path& mp3, const std::string& options) {
  using testsupport::ShellQuote;
  auto result = testsupport::Run("lame --quiet " + options + " " + ShellQuote(wav.string()) + " " + ShellQuote(mp3.string()));
  if (result.exitCode != 0) throw std::runtime_error("lame failed: " + result.err);
}

std::vector<int16_t> DecodeAll(CAuDecode& decoder, uint32_t extraSectors, int chunkBytes) {
  const size_t total = (size_t(decoder.GetSectorLength()) + extraSectors) * kSectorBytes;
  std::vector<uint8_t> bytes(total);
  for (size_t at = 0; at < total; at += size_t(chunkBytes)) {
    const int length = int(std::min(size_t(chunkBytes), total - at));
    if (decoder.GetData(bytes.data() + at, length) != 0) throw std::runtime_error("GetData failed");
  }
  std::vector<int16_t> samples(total / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return samples;
}

ToneFit FitTone(const std::vector<int16_t>& stereo, int channel, size_t begin, size_t end, double frequency) {
  const double step = 2 * std::numbers::pi * frequency / double(kCdRate);
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = begin; i < end; ++i) {
    const double s = std::sin(step * double(i)), c = std::cos(step * double(i));
    const double y = stereo[2 * i + size_t(channel)] / 32768.0;
    ss += s * s; sc += s * c; cc += c * c; ys += y * s; yc += y * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;  // sine part
  const double b = (yc * ss - ys * sc) / det;  // cosine part
  double signal = 0, residual = 0;
  for (size_t i = begin; i < end; ++i) {
    const double fit = a * std::sin(step * double(i)) + b * std::cos(step * double(i));
    const double y = stereo[2 * i + size_t(channel)] / 32768.0;
    signal += fit * fit;
    residual += (y - fit) * (y - fit);
  }
  ToneFit result;
  result.amplitude = std::hypot(a, b);
  result.phase = std::atan2(b, a);
  result.snrDb = 10 * std::log10(signal / std::max(residual, 1e-30));
  return result;
}

uint64_t ExpectedLength(uint64_t frames, long rate) {
  return (frames * uint64_t(kCdRate) + uint64_t(rate) / 2) / uint64_t(rate);
}

}  // namespace fixtures
