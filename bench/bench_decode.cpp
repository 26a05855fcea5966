// Decoding an MP3 album to CD audio sectors: how many times faster than real time.
// Makes about ten minutes of MP3 with lame (five tracks of two minutes, LAME gapless headers),
// then decodes every track sector by sector through CAuDecode, as a burn does. A second figure
// decodes a 48 kHz MP3, which also goes through the rate converter.
//
// Usage: bench_decode [minutes per track] (default 2)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "mirrodal/audecode.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSectorBytes = 2352;
constexpr double kCdBytesPerSecond = 176400.0;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Something with the spectrum of music rather than a bare tone: a few drifting partials,
// a beat and some noise, different per track.
void PutLe(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(char(value >> (8 * i)));
}

// A canonical 16-bit stereo PCM WAV head for `frames` frames.
void WriteWavHead(std::ofstream& out, long rate, size_t frames) {
  const uint32_t dataBytes = uint32_t(frames * 4);
  out.write("RIFF", 4);
  PutLe(out, 36 + dataBytes, 4);
  out.write("WAVEfmt ", 8);
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);  // PCM
  PutLe(out, 2, 2);
  PutLe(out, uint32_t(rate), 4);
  PutLe(out, uint32_t(rate) * 4, 4);
  PutLe(out, 4, 2);
  PutLe(out, 16, 2);
  out.write("data", 4);
  PutLe(out, dataBytes, 4);
}

void WriteWav(const fs::path& file, long rate, double seconds, int track) {
  std::ofstream out(file, std::ios::binary);
  const size_t frames = size_t(double(rate) * seconds);
  WriteWavHead(out, rate, frames);
  uint32_t noise = 12345u + uint32_t(track);
  std::vector<int16_t> block;
  block.reserve(2 * 4096);
  const double base = 110.0 * (1 + track % 4);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / double(rate);
    double v = 0;
    for (int k = 1; k <= 6; ++k) {
      v += 0.08 / k * std::sin(2 * std::numbers::pi * base * k * (1 + 0.01 * std::sin(0.3 * t)) * t);
    }
    v *= 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 2 * t);
    noise = noise * 1664525u + 1013904223u;
    const double n = (double(noise >> 8) / double(1 << 24) - 0.5) * 0.05;
    block.push_back(int16_t(std::lrint((v + n) * 32767)));
    block.push_back(int16_t(std::lrint((v * 0.8 - n) * 32767)));
    if (block.size() == block.capacity() || i + 1 == frames) {
      out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 2));
      block.clear();
    }
  }
}

bool EncodeMp3(const fs::path& wav, const fs::path& mp3) {
  const std::string command = "lame --quiet -V 2 '" + wav.string() + "' '" + mp3.string() + "'";
  return std::system(command.c_str()) == 0;
}

struct Figures {
  double audioSeconds = 0;
  double wallSeconds = 0;
  double cpuSeconds = 0;
};

Figures DecodeAll(const std::vector<fs::path>& files) {
  Figures figures;
  std::vector<uint8_t> sector(kSectorBytes);
  const double cpuStart = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (const auto& file : files) {
    CAuDecode decoder;
    decoder.Init(file.string());
    const uint32_t sectors = decoder.GetSectorLength();
    if (sectors == 0) {
      std::fprintf(stderr, "cannot decode %s: %s\n", file.c_str(), decoder.GetErrorText().c_str());
      std::exit(1);
    }
    for (uint32_t s = 0; s < sectors; ++s) decoder.GetData(sector.data(), kSectorBytes);
    figures.audioSeconds += double(sectors) * kSectorBytes / kCdBytesPerSecond;
    decoder.DecodeClose();
  }
  figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.cpuSeconds = CpuSeconds() - cpuStart;
  return figures;
}

void Print(const char* what, const Figures& f) {
  std::printf("%-34s %7.1f s of audio  wall %6.2f s (%6.1fx real time)  cpu %6.2f s (%6.1fx)\n", what,
              f.audioSeconds, f.wallSeconds, f.audioSeconds / f.wallSeconds, f.cpuSeconds,
              f.audioSeconds / f.cpuSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 2.0;
  const fs::path dir = fs::temp_directory_path() / ("torvik-bench-decode-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::printf("making the album with lame (%g minutes per track)...\n", minutes);
  std::vector<fs::path> album;
  for (int track = 1; track <= 5; ++track) {
    const fs::path wav = dir / "track.wav", mp3 = dir / ("track" + std::to_string(track) + ".mp3");
    WriteWav(wav, 44100, minutes * 60, track);
    if (!EncodeMp3(wav, mp3)) {
      std::fprintf(stderr, "lame failed\n");
      return 1;
    }
    album.push_back(mp3);
  }
  std::vector<fs::path> other = {dir / "48k.mp3"};
  WriteWav(dir / "track.wav", 48000, minutes * 60, 9);
  if (!EncodeMp3(dir / "track.wav", other[0])) return 1;
  fs::remove(dir / "track.wav");

  const Figures albumFigures = DecodeAll(album);
  Print("MP3 album, 44.1 kHz VBR", albumFigures);
  Print("MP3 48 kHz VBR (rate converted)", DecodeAll(other));
  std::printf("target: at least 100x real time for the album: %s\n",
              albumFigures.audioSeconds / albumFigures.wallSeconds >= 100 ? "met" : "NOT met");
  fs::remove_all(dir);
  return 0;
}
