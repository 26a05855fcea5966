#include "mirrodal/audecode.h"

#include <cstring>
#include <limits>

#include "cd_audio_stream.h"
#include "kestrune/mmc.h"

namespace {
constexpr uint64_t kFramesPerSector = kestrune::mmc::kRawSectorSize / 4;  // 16-bit stereo
constexpr uint32_t kNothingOpen = 1;
constexpr uint32_t kDecodeFailed = 2;

uint64_t SectorsFor(uint64_t frames) { return (frames + kFramesPerSector - 1) / kFramesPerSector; }
}  // namespace

CAuDecode::CAuDecode() = default;
CAuDecode::~CAuDecode() = default;

void CAuDecode::Init(const std::string& path) {
  DecodeClose();
  stream_ = mirrodal::CdAudioStream::Open(path, errorText_);
  if (stream_ && SectorsFor(stream_->Frames()) > std::numeric_limits<uint32_t>::max()) {
    // Some 27,000 days of audio: a broken header, not a track.
    stream_.reset();
    errorText_ = "length out of range";
  }
  if (stream_) {
    errorText_.clear();
  } else if (errorText_.empty()) {
    errorText_ = "cannot decode the file";
  }
}

uint64_t CAuDecode::GetFrameLength() const { return stream_ ? stream_->Frames() : 0; }

uint32_t CAuDecode::GetSectorLength() const { return uint32_t(SectorsFor(GetFrameLength())); }

uint32_t CAuDecode::GetData(uint8_t* destination, int length) {
  if (destination == nullptr || length <= 0) return kNothingOpen;
  if (!stream_) {
    std::memset(destination, 0, size_t(length));
    return kNothingOpen;
  }
  if (!stream_->Read(destination, size_t(length))) {
    errorText_ = stream_->Failure();
    return kDecodeFailed;
  }
  return 0;
}

void CAuDecode::DecodeClose() { stream_.reset(); }

const std::string& CAuDecode::GetErrorText() const { return errorText_; }
