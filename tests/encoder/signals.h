#pragma once
// Test signals: interleaved 16-bit stereo (or mono) sample vectors, and WAV files.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace signals {

inline int16_t Clip(double v) { return int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v * 32767.0)))); }

// A sine on the left and the same at 0.7 of its amplitude on the right.
inline std::vector<int16_t> Sine(size_t frames, double hz, double amplitude, int rate = 44100, int channels = 2) {
  std::vector<int16_t> pcm(frames * size_t(channels));
  for (size_t i = 0; i < frames; ++i)
    for (int ch = 0; ch < channels; ++ch)
      pcm[i * size_t(channels) + size_t(ch)] = Clip(amplitude * (ch ? 0.7 : 1.0) * std::sin(2 * M_PI * hz * double(i) / rate));
  return pcm;
}

// White noise from a fixed generator, different on each channel.
inline std::vector<int16_t> Noise(size_t frames, double amplitude, int channels = 2) {
  std::vector<int16_t> pcm(frames * size_t(channels));
  uint32_t state = 12345;
  for (auto& s : pcm) {
    state = state * 1664525u + 1013904223u;
    s = Clip(amplitude * (double(state >> 8) / double(1u << 24) * 2.0 - 1.0));
  }
  return pcm;
}

// Sharp clicks ten times a second over a quiet tone.
inline std::vector<int16_t> Clicks(size_t frames, int rate = 44100) {
  std::vector<int16_t> pcm(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    size_t phase = i % size_t(rate / 10);
    double v = 0.01 * std::sin(2 * M_PI * 300.0 * double(i) / rate);
    if (phase < 40) v += 0.8 * std::exp(-double(phase) / 8.0) * (phase % 2 ? -1 : 1);
    pcm[2 * i] = pcm[2 * i + 1] = Clip(v);
  }
  return pcm;
}

// A full-scale square wave (hard clipping everywhere).
inline std::vector<int16_t> Square(size_t frames, int period) {
  std::vector<int16_t> pcm(frames * 2);
  for (size_t i = 0; i < frames; ++i) pcm[2 * i] = pcm[2 * i + 1] = (i / size_t(period)) % 2 ? 32767 : -32768;
  return pcm;
}

inline std::vector<uint8_t> Bytes(const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> bytes(pcm.size() * 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    bytes[2 * i] = uint8_t(uint16_t(pcm[i]) & 0xFF);
    bytes[2 * i + 1] = uint8_t(uint16_t(pcm[i]) >> 8);
  }
  return bytes;
}

inline void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

struct WaveLayout {
  uint16_t format = 1;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  bool listChunkFirst = false;  // an odd-sized LIST chunk between fmt and data
  bool extensible = false;      // WAVE_FORMAT_EXTENSIBLE with a PCM sub-format
};

inline std::vector<uint8_t> Wave(const std::vector<uint8_t>& data, const WaveLayout& layout = {}) {
  std::vector<uint8_t> out;
  out.reserve(data.size() + 128);
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(t[i]));
  };
  tag("RIFF");
  PutLe(out, 0, 4);
  tag("WAVE");
  tag("fmt ");
  const uint16_t align = uint16_t(layout.channels * layout.bits / 8);
  PutLe(out, layout.extensible ? 40 : 16, 4);
  PutLe(out, layout.extensible ? 0xFFFE : layout.format, 2);
  PutLe(out, layout.channels, 2);
  PutLe(out, layout.rate, 4);
  PutLe(out, layout.rate * align, 4);
  PutLe(out, align, 2);
  PutLe(out, layout.bits, 2);
  if (layout.extensible) {
    PutLe(out, 22, 2);
    PutLe(out, layout.bits, 2);
    PutLe(out, 3, 4);
    PutLe(out, layout.format, 2);  // sub-format GUID starts with the format tag
    const uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.insert(out.end(), rest, rest + 14);
  }
  if (layout.listChunkFirst) {
    tag("LIST");
    PutLe(out, 5, 4);
    tag("INFO");
    out.push_back('x');
    out.push_back(0);  // pad byte of the odd-sized chunk
  }
  tag("data");
  PutLe(out, uint32_t(data.size()), 4);
  out.insert(out.end(), data.begin(), data.end());
  uint32_t riffSize = uint32_t(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = uint8_t(riffSize >> (8 * i));
  return out;
}

}  // namespace signals
