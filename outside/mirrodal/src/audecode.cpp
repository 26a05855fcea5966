#include "mirrodal/audecode.h"

#include <cstring>
#include <limits>

#include "cd_audio_stream.h"
#include "kestrune/mmc.h"

namespace {
constexpr uint64_t kFramesPerSector = kestrune::mmc::kRawSectorSize / 4;  // 16-bit stereo
constexpr uint32_t kNothingOpen = 1;
}  // namespace

CAuDecode::CAuDecode() = default;
CAuDecode::~CAuDecode() = default;

void CAuDecode::Init(const std::string& path) {
  DecodeClose();
  stream_ = mirrodal::CdAudioStream::Open(path, errorText_);
  if (stream_) {
    errorText_.clear();
  } else if (errorText_.empty()) {
    errorText_ = "cannot decode the file";
  }
}

uint64_t CAuDecode::GetFrameLength() const { return stream_ ? stream_->Frames() : 0; }

uint32_t CAuDecode::GetSectorLength() const {
  const uint64_t sectors = (GetFrameLength() + kFramesPerSector - 1) / kFramesPerSector;
  // Some 27,000 days of audio: a length beyond this is a broken header, not a track.
  return sectors > std::numeric_limits<uint32_t>::max() ? 0 : uint32_t(sectors);
}

uint32_t CAuDecode::GetData(uint8_t* destination, int length) {
  if (destination == nullptr || length <= 0) return kNothingOpen;
  if (!stream_) {
    std::memset(destination, 0, size_t(length));
    return kNothingOpen;
  }
  stream_->Read(destination, size_t(length));
  return 0;
}

void CAuDecode::DecodeClose() { stream_.reset(); }

const std::string& CAuDecode::GetErrorText() const { return errorText_; }
