#include "cd_audio_stream.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "kestrune/bytes.h"

namespace mirrodal {
namespace {

constexpr long kCdRate = 44100;
constexpr size_t kCdChannels = 2;
constexpr size_t kBytesPerSample = 2;
constexpr size_t kBlockFrames = 8192;
// Beyond this a "rate" is no audio file of ours; libsoxr would need absurd buffers.
constexpr long kHighestRate = 1536000;

// The length the rate conversion gives, to the nearest frame.
uint64_t ConvertedLength(uint64_t frames, long rate) {
  if (rate == kCdRate) return frames;
  const unsigned __int128 scaled = (unsigned __int128)frames * kCdRate + uint64_t(rate) / 2;
  return uint64_t(scaled / uint64_t(rate));
}

std::unique_ptr<AudioSource> OpenSource(const std::string& path, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = std::filesystem::exists(path, ec) ? "not a file" : "no such file";
    return nullptr;
  }
  std::string sndfileError;
  if (auto source = OpenSndfileSource(path, sndfileError)) return source;
  std::string mpegError;
  if (auto source = OpenMpegSource(path, mpegError)) return source;
  error = "not a readable audio file (" + sndfileError + "; " + mpegError + ")";
  return nullptr;
}

}  // namespace

std::unique_ptr<CdAudioStream> CdAudioStream::Open(const std::string& path, std::string& error) {
  auto source = OpenSource(path, error);
  if (!source) return nullptr;
  if (source->Rate() > kHighestRate) {
    error = "sample rate out of range";
    return nullptr;
  }
  std::unique_ptr<Resampler> resampler;
  if (source->Rate() != kCdRate) {
    resampler = Resampler::Create(double(source->Rate()), double(kCdRate), error);
    if (!resampler) return nullptr;
  }
  const uint64_t frames = ConvertedLength(source->Frames(), source->Rate());
  if (frames == 0) {
    error = "no audio";
    return nullptr;
  }
  return std::unique_ptr<CdAudioStream>(new CdAudioStream(std::move(source), std::move(resampler), frames));
}

CdAudioStream::CdAudioStream(std::unique_ptr<AudioSource> source, std::unique_ptr<Resampler> resampler,
                             uint64_t frames)
    : source_(std::move(source)),
      mix_(source_->Channels(), source_->Layout()),
      resampler_(std::move(resampler)),
      quantizer_(!(source_->IsExact16Bit() && mix_.IsCopy() && !resampler_)),
      frames_(frames),
      native_(kBlockFrames * size_t(source_->Channels())),
      stereo_(kBlockFrames * kCdChannels) {}

bool CdAudioStream::Read(uint8_t* destination, size_t bytes) {
  while (bytes > 0) {
    if (pendingOffset_ < pending_.size()) {
      const size_t n = std::min(bytes, pending_.size() - pendingOffset_);
      std::memcpy(destination, pending_.data() + pendingOffset_, n);
      pendingOffset_ += n;
      destination += n;
      bytes -= n;
      continue;
    }
    if (produced_ >= frames_ || !Refill()) {
      std::memset(destination, 0, bytes);
      break;
    }
  }
  return failure_.empty();
}

// Decodes one block into pending bytes; answers false when nothing more will come.
bool CdAudioStream::Refill() {
  pending_.clear();
  pendingOffset_ = 0;
  if (exhausted_) return false;
  size_t nativeFrames = 0;
  if (!sourceEnded_) {
    nativeFrames = source_->Read(native_.data(), kBlockFrames);
    nativeRead_ += nativeFrames;
    sourceEnded_ = nativeFrames == 0;
    // A decoder that stops before the length it measured at the start: a damaged stream,
    // or a file that was cut or changed since. The silence padded in is no part of the file.
    if (sourceEnded_ && nativeRead_ < source_->Frames() && failure_.empty()) {
      failure_ = "the audio cannot be decoded past sample frame " + std::to_string(nativeRead_) + " of " +
                 std::to_string(source_->Frames()) + " (the file is damaged or changed)";
    }
  }
  size_t stereoFrames = 0;
  const float* stereo = Convert(nativeFrames, stereoFrames);
  if (stereo == nullptr) {
    exhausted_ = true;
    if (failure_.empty()) failure_ = "the sample rate conversion failed";
    return false;
  }
  Emit(stereo, stereoFrames);
  // After the source ends the resampler has been drained once: that was the last block.
  if (sourceEnded_) exhausted_ = true;
  return !pending_.empty() || !exhausted_;
}

// Mix and convert the rate; answers the stereo frames at 44,100 Hz (nullptr on failure).
const float* CdAudioStream::Convert(size_t nativeFrames, size_t& stereoFrames) {
  if (nativeFrames > 0) mix_.Mix(native_.data(), stereo_.data(), nativeFrames);
  if (!resampler_) {
    stereoFrames = nativeFrames;
    return stereo_.data();
  }
  converted_.clear();
  const bool ok = nativeFrames > 0 ? resampler_->Process(stereo_.data(), nativeFrames, converted_)
                                   : resampler_->Drain(converted_);
  stereoFrames = converted_.size() / kCdChannels;
  return ok ? converted_.data() : nullptr;
}

void CdAudioStream::Emit(const float* stereo, size_t stereoFrames) {
  const size_t frames = size_t(std::min<uint64_t>(stereoFrames, frames_ - produced_));
  const size_t samples = frames * kCdChannels;
  samples_.resize(samples);
  quantizer_.Convert(stereo, samples_.data(), samples);
  pending_.resize(samples * kBytesPerSample);
  for (size_t i = 0; i < samples; ++i) {
    kestrune::set_le16(pending_.data() + i * kBytesPerSample, uint16_t(samples_[i]));
  }
  produced_ += frames;
}

}  // namespace mirrodal
