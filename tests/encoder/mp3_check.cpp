#include "mp3_check.h"

#include <mpg123.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "layer3/tables.h"
#include "test_support.h"

namespace mp3check {
namespace {

using sorvanel::layer3::HuffmanTable;

class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Bit() {
    if (position_ >= bytes_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    uint32_t b = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u;
    ++position_;
    return b;
  }
  size_t Position() const { return position_; }
  void Seek(size_t p) { position_ = p; }
  bool Overrun() const { return overrun_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t position_ = 0;
  bool overrun_ = false;
};

// Code word lookup: (length << 24 | code) -> entry index.
struct Decoder {
  std::unordered_map<uint32_t, int> entries;
  int maxLength = 0;
  // count1 tables hold 16 quadruples; the others dimension * dimension pairs.
  Decoder(const HuffmanTable& t, int count) {
    for (int i = 0; i < count; ++i) {
      entries[uint32_t(t.lengths[i]) << 24 | t.codes[i]] = i;
      maxLength = std::max(maxLength, int(t.lengths[i]));
    }
  }
  int Read(BitReader& in) const {
    uint32_t code = 0;
    for (int length = 1; length <= maxLength; ++length) {
      code = code << 1 | in.Bit();
      auto it = entries.find(uint32_t(length) << 24 | code);
      if (it != entries.end()) return it->second;
    }
    return -1;
  }
};

const Decoder& BigValueDecoder(int table) {
  static std::vector<std::unique_ptr<Decoder>> decoders = [] {
    std::vector<std::unique_ptr<Decoder>> d(32);
    for (int t = 1; t < 32; ++t)
      if (sorvanel::layer3::kBigValueTables[t].codes) d[size_t(t)] = std::make_unique<Decoder>(
            sorvanel::layer3::kBigValueTables[t], sorvanel::layer3::kBigValueTables[t].dimension * sorvanel::layer3::kBigValueTables[t].dimension);
    return d;
  }();
  return *decoders[size_t(table)];
}

const Decoder& QuadDecoder() {
  static Decoder d(sorvanel::layer3::kCount1Tables[0], 16);
  return d;
}

struct Granule {
  int part23 = 0, bigValues = 0, gain = 0, compress = 0, blockType = 0, mixed = 0;
  int table[3] = {0, 0, 0};
  int region0 = 0, region1 = 0, count1Table = 0;
  bool switched = false;
};

std::string CheckGranule(const Granule& g, BitReader& in, const sorvanel::layer3::BandTable& bands) {
  const size_t start = in.Position();
  const int slen1 = sorvanel::layer3::kSlen1[g.compress], slen2 = sorvanel::layer3::kSlen2[g.compress];
  in.Get(g.blockType == 2 ? 18 * slen1 + 18 * slen2 : 11 * slen1 + 10 * slen2);
  if (g.bigValues > 288) return "big_values above 288";
  int region1 = g.switched ? 36 : bands.longBounds[g.region0 + 1];
  int region2 = g.switched ? 576 : bands.longBounds[std::min(g.region0 + g.region1 + 2, 22)];
  for (int i = 0; i < g.bigValues * 2; i += 2) {
    int table = g.table[i < region1 ? 0 : i < region2 ? 1 : 2];
    if (table == 0) continue;
    if (table == 4 || table == 14) return "table 4 or 14 selected";
    const HuffmanTable& t = sorvanel::layer3::kBigValueTables[table];
    int entry = BigValueDecoder(table).Read(in);
    if (entry < 0) return "no code word in table " + std::to_string(table);
    int x = entry / t.dimension, y = entry % t.dimension;
    if (t.linbits && x == 15) in.Get(t.linbits);
    if (x) in.Get(1);
    if (t.linbits && y == 15) in.Get(t.linbits);
    if (y) in.Get(1);
  }
  const size_t end = start + size_t(g.part23);
  int lines = g.bigValues * 2;
  while (in.Position() < end && lines < 576) {
    int entry = g.count1Table ? int(15 - in.Get(4)) : QuadDecoder().Read(in);
    if (entry < 0) return "no count1 code word";
    for (int b = 8; b > 0; b >>= 1)
      if (entry & b) in.Get(1);
    lines += 4;
  }
  if (in.Position() != end)
    return "Huffman data ends " + std::to_string(long(in.Position()) - long(end)) + " bits away from part2_3_length";
  if (lines > 576) return "more than 576 lines";
  return {};
}

// Capture what a piece of code prints on standard error.
template <typename F>
std::string CaptureStderr(F&& f) {
  std::fflush(stderr);
  testsupport::TempDir dir;
  auto path = dir / "stderr.txt";
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  int saved = ::dup(2);
  ::dup2(fd, 2);
  f();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);
  auto bytes = testsupport::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Result Check(const std::vector<uint8_t>& mp3) {
  Result r;
  static const int kRates[3] = {44100, 48000, 32000};
  std::vector<uint8_t> reservoir;
  int previousType[2] = {0, 0};
  size_t pos = 0;
  while (pos < mp3.size() && r.structureProblem.empty()) {
    const std::string where = "frame " + std::to_string(r.frameSizes.size()) + ": ";
    if (pos + 4 > mp3.size()) {
      r.structureProblem = where + "truncated header";
      break;
    }
    const uint8_t* h = &mp3[pos];
    if (h[0] != 0xFF || h[1] != 0xFB) {
      r.structureProblem = where + "not an MPEG-1 Layer III header without CRC";
      break;
    }
    int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
      r.structureProblem = where + "bad bit rate or sample rate";
      break;
    }
    const int rate = kRates[rateIndex];
    const int channels = (h[3] >> 6) == 3 ? 1 : 2;
    const size_t size = size_t(144 * sorvanel::layer3::kBitrates[bitrateIndex] * 1000 / rate + padding);
    if (pos + size > mp3.size()) {
      r.structureProblem = where + "truncated frame";
      break;
    }
    r.frameSizes.push_back(size);
    r.headerByte2.push_back(h[2]);
    r.headerByte3.push_back(h[3]);
    const int sideBytes = channels == 1 ? 17 : 32;
    std::vector<uint8_t> side(mp3.begin() + long(pos + 4), mp3.begin() + long(pos + 4 + size_t(sideBytes)));
    BitReader s(side);
    const size_t mainDataBegin = s.Get(9);
    s.Get(channels == 1 ? 5 : 3);
    s.Get(4 * channels);
    Granule g[2][2];
    for (int gr = 0; gr < 2; ++gr) {
      for (int ch = 0; ch < channels; ++ch) {
        Granule& x = g[gr][ch];
        x.part23 = int(s.Get(12));
        x.bigValues = int(s.Get(9));
        x.gain = int(s.Get(8));
        x.compress = int(s.Get(4));
        x.switched = s.Get(1);
        if (x.switched) {
          x.blockType = int(s.Get(2));
          x.mixed = int(s.Get(1));
          x.table[0] = int(s.Get(5));
          x.table[1] = int(s.Get(5));
          s.Get(9);
          if (x.blockType == 0) r.structureProblem = where + "window switching with block type 0";
        } else {
          for (int t = 0; t < 3; ++t) x.table[t] = int(s.Get(5));
          x.region0 = int(s.Get(4));
          x.region1 = int(s.Get(3));
        }
        s.Get(2);
        x.count1Table = int(s.Get(1));
        // A short block follows a start or short block; a stop block follows a short one.
        if (x.blockType == 2 && previousType[ch] != 1 && previousType[ch] != 2)
          r.structureProblem = where + "short block without a start block";
        if (x.blockType == 3 && previousType[ch] != 2) r.structureProblem = where + "stop block not after short blocks";
        if ((previousType[ch] == 1) != (x.blockType == 2) && previousType[ch] == 1)
          r.structureProblem = where + "start block not followed by a short block";
        previousType[ch] = x.blockType;
        if (x.blockType == 2) ++r.shortGranules;
      }
    }
    if (mainDataBegin > reservoir.size()) {
      r.structureProblem = where + "main_data_begin reaches before the stream";
      break;
    }
    std::vector<uint8_t> main(reservoir.end() - long(mainDataBegin), reservoir.end());
    main.insert(main.end(), mp3.begin() + long(pos + 4 + size_t(sideBytes)), mp3.begin() + long(pos + size));
    BitReader in(main);
    const auto* bands = sorvanel::layer3::BandsFor(rate);
    for (int gr = 0; gr < 2 && r.structureProblem.empty(); ++gr)
      for (int ch = 0; ch < channels && r.structureProblem.empty(); ++ch) {
        std::string problem = CheckGranule(g[gr][ch], in, *bands);
        if (in.Overrun()) problem = "main data runs past the frame";
        if (!problem.empty()) r.structureProblem = where + "granule " + std::to_string(gr) + " channel " + std::to_string(ch) + ": " + problem;
      }
    reservoir.insert(reservoir.end(), mp3.begin() + long(pos + 4 + size_t(sideBytes)), mp3.begin() + long(pos + size));
    if (reservoir.size() > 4096) reservoir.erase(reservoir.begin(), reservoir.end() - 4096);
    pos += size;
  }

  r.decoderComplaints = CaptureStderr([&] {
    mpg123_init();
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_NO_RESYNC, 0);
    mpg123_format_none(handle);
    for (long rate : {32000L, 44100L, 48000L}) mpg123_format(handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(handle);
    mpg123_feed(handle, mp3.data(), mp3.size());
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
      size_t done = 0;
      int rc = mpg123_read(handle, buffer.data(), buffer.size(), &done);
      const int16_t* samples = reinterpret_cast<const int16_t*>(buffer.data());
      r.pcm.insert(r.pcm.end(), samples, samples + done / 2);
      if (rc == MPG123_NEW_FORMAT) {
        int encoding = 0;
        mpg123_getformat(handle, &r.rate, &r.channels, &encoding);
        continue;
      }
      if (rc == MPG123_OK) continue;
      if (rc != MPG123_NEED_MORE && rc != MPG123_DONE) std::fprintf(stderr, "mpg123_read: %s\n", mpg123_strerror(handle));
      break;
    }
    mpg123_delete(handle);
  });
  return r;
}

std::string Mp3valProblems(const std::filesystem::path& file) {
  auto run = testsupport::Run("mp3val " + testsupport::ShellQuote(file.string()));
  std::istringstream lines(run.out + run.err);
  std::string line, problems;
  while (std::getline(lines, line)) {
    if (line.rfind("WARNING", 0) == 0 && line.find("No supported tags") != std::string::npos) continue;
    if (line.rfind("WARNING", 0) == 0 || line.rfind("ERROR", 0) == 0) problems += line + "\n";
  }
  if (run.exitCode != 0) problems += "mp3val exit code " + std::to_string(run.exitCode) + "\n";
  return problems;
}

int FindDelay(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded, int channels, int maxDelay) {
  int best = 0;
  double bestError = 1e300;
  const size_t frames = source.size() / size_t(channels);
  const size_t from = frames / 4, to = std::min(frames * 3 / 4, from + 20000);
  for (int d = 0; d < maxDelay; ++d) {
    double error = 0;
    for (size_t i = from; i < to; ++i) {
      size_t j = (i + size_t(d)) * size_t(channels);
      if (j >= decoded.size()) {
        error = 1e300;
        break;
      }
      double e = double(source[i * size_t(channels)]) - decoded[j];
      error += e * e;
    }
    if (error < bestError) {
      bestError = error;
      best = d;
    }
  }
  return best;
}

double Snr(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded, int channels, int ch, int delay,
           size_t from, size_t to) {
  double signal = 0, noise = 0;
  for (size_t i = from; i < to; ++i) {
    size_t j = (i + size_t(delay)) * size_t(channels) + size_t(ch);
    double s = source[i * size_t(channels) + size_t(ch)];
    double d = j < decoded.size() ? decoded[j] : 0.0;
    signal += s * s;
    noise += (s - d) * (s - d);
  }
  return 10.0 * std::log10((signal + 1e-9) / (noise + 1e-9));
}

}  // namespace mp3check
