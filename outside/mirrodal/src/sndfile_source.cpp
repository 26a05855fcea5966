// WAV (any PCM or float layout, WAVE_FORMAT_EXTENSIBLE included), FLAC, Ogg and the other
// containers libsndfile reads.
#include <sndfile.h>

#include <cstring>
#include <fstream>

#include "audio_source.h"

namespace mirrodal {
namespace {

Speaker SpeakerFromMap(int map) {
  switch (map) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
      return Speaker::kLeft;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
      return Speaker::kRight;
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
    case SF_CHANNEL_MAP_REAR_CENTER:
    case SF_CHANNEL_MAP_TOP_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
    case SF_CHANNEL_MAP_TOP_REAR_CENTER:
    case SF_CHANNEL_MAP_AMBISONIC_B_W:
      return Speaker::kCenter;
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
      return Speaker::kSurroundLeft;
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
      return Speaker::kSurroundRight;
    case SF_CHANNEL_MAP_LFE:
      return Speaker::kLowFrequency;
    default:
      return Speaker::kUnknown;
  }
}

// Vorbis orders its channels centre-first, unlike WAVE and FLAC.
std::vector<Speaker> VorbisLayout(int channels) {
  using S = Speaker;
  switch (channels) {
    case 3: return {S::kLeft, S::kCenter, S::kRight};
    case 4: return {S::kLeft, S::kRight, S::kSurroundLeft, S::kSurroundRight};
    case 5: return {S::kLeft, S::kCenter, S::kRight, S::kSurroundLeft, S::kSurroundRight};
    case 6:
      return {S::kLeft, S::kCenter, S::kRight, S::kSurroundLeft, S::kSurroundRight, S::kLowFrequency};
    case 7:
      return {S::kLeft, S::kCenter, S::kRight, S::kSurroundLeft, S::kSurroundRight, S::kCenter,
              S::kLowFrequency};
    case 8:
      return {S::kLeft, S::kCenter, S::kRight, S::kSurroundLeft, S::kSurroundRight,
              S::kSurroundLeft, S::kSurroundRight, S::kLowFrequency};
    default: return {};
  }
}

bool IsExact16(int subtype) {
  return subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
}

class SndfileSource final : public AudioSource {
 public:
  SndfileSource(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {
    std::vector<int> map(size_t(info.channels), 0);
    if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))) == SF_TRUE) {
      for (int m : map) layout_.push_back(SpeakerFromMap(m));
    } else if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
      layout_ = VorbisLayout(info.channels);
    }
    // Integer data is read scaled to full scale 1.0 (16-bit: divided by 32768, exactly).
    sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  }
  ~SndfileSource() override { sf_close(file_); }

  long Rate() const override { return info_.samplerate; }
  int Channels() const override { return info_.channels; }
  uint64_t Frames() const override { return uint64_t(info_.frames); }
  bool IsExact16Bit() const override { return IsExact16(info_.format & SF_FORMAT_SUBMASK); }
  std::vector<Speaker> Layout() const override { return layout_; }

  size_t Read(float* out, size_t frames) override {
    sf_count_t got = sf_readf_float(file_, out, sf_count_t(frames));
    return got > 0 ? size_t(got) : 0;
  }

 private:
  SNDFILE* file_;
  SF_INFO info_;
  std::vector<Speaker> layout_;
};

constexpr size_t kId3HeaderSize = 10;

// ID3v2 tag size: four 7-bit bytes after the 10-byte head, plus a 10-byte footer when flagged.
size_t Id3TagSize(const unsigned char* head) {
  size_t size = 0;
  for (int i = 6; i < 10; ++i) size = size << 7 | (head[i] & 0x7F);
  const bool footer = head[5] & 0x10;
  return kId3HeaderSize + size + (footer ? kId3HeaderSize : 0);
}

// libsndfile gets only files that begin (after an ID3v2 tag, as some taggers leave in front
// of FLAC) with the mark of a container it reads. MPEG streams and anything unknown go to
// libmpg123, so libsndfile's own MPEG probing never runs on them.
bool HasContainerMark(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[kId3HeaderSize] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  if (std::memcmp(head, "ID3", 3) == 0) {
    in.seekg(std::streamoff(Id3TagSize(head)));
    if (!in.read(reinterpret_cast<char*>(head), 4)) return false;
  }
  static const char* const kMarks[] = {
      "RIFF", "RIFX", "RF64", "BW64", "riff" /* Wave64 */, "fLaC", "OggS", "FORM" /* AIFF */,
      "caff", ".snd", "wvpk",
  };
  for (const char* mark : kMarks) {
    if (std::memcmp(head, mark, 4) == 0) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<AudioSource> OpenSndfileSource(const std::string& path, std::string& error) {
  if (!HasContainerMark(path)) {
    error = "not a WAV, FLAC or Ogg file";
    return nullptr;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    error = std::string("libsndfile: ") + sf_strerror(nullptr);
    return nullptr;
  }
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    // MPEG goes through libmpg123, which knows the gapless header.
    sf_close(file);
    error = "MPEG audio";
    return nullptr;
  }
  if (info.channels <= 0 || info.samplerate <= 0 || info.frames <= 0 || info.frames == SF_COUNT_MAX) {
    sf_close(file);
    error = "no audio of a known length";
    return nullptr;
  }
  return std::make_unique<SndfileSource>(file, info);
}

}  // namespace mirrodal
