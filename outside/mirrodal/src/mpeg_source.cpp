// MPEG audio (layers 1 to 3) through libmpg123 with gapless decoding: the LAME/Xing header's
// encoder delay and padding are cut, and the whole stream is scanned once (frame headers only)
// so that the length is exact also without such a header.
#include <mpg123.h>

#include <mutex>

#include "audio_source.h"

namespace mirrodal {
namespace {

void InitialiseLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

struct HandleDeleter {
  void operator()(mpg123_handle* handle) const {
    mpg123_close(handle);
    mpg123_delete(handle);
  }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// Decode at the stream's own rate and channel count, as 32-bit float: conversion to CD audio
// (rate, channels, dither) is done after, the same way for every format.
bool AllowNativeFloatFormats(mpg123_handle* handle) {
  if (mpg123_format_none(handle) != MPG123_OK) return false;
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) {
    if (mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK) {
      return false;
    }
  }
  return true;
}

class MpegSource final : public AudioSource {
 public:
  MpegSource(Handle handle, long rate, int channels, uint64_t frames)
      : handle_(std::move(handle)), rate_(rate), channels_(channels), frames_(frames) {}

  long Rate() const override { return rate_; }
  int Channels() const override { return channels_; }
  uint64_t Frames() const override { return frames_; }
  bool IsExact16Bit() const override { return false; }

  size_t Read(float* out, size_t frames) override {
    if (ended_) return 0;
    const size_t frameBytes = sizeof(float) * size_t(channels_);
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    size_t filled = 0;
    while (filled < frames * frameBytes) {
      size_t done = 0;
      int status = mpg123_read(handle_.get(), bytes + filled, frames * frameBytes - filled, &done);
      filled += done;
      if (status == MPG123_OK) continue;
      // The end, a damaged stream, or a change of rate or channels in mid-stream (which
      // CD audio cannot follow): the track ends here and the rest is silence.
      ended_ = true;
      break;
    }
    return filled / frameBytes;
  }

 private:
  Handle handle_;
  long rate_;
  int channels_;
  uint64_t frames_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<AudioSource> OpenMpegSource(const std::string& path, std::string& error) {
  InitialiseLibraryOnce();
  int code = MPG123_OK;
  Handle handle(mpg123_new(nullptr, &code));
  if (!handle) {
    error = mpg123_plain_strerror(code);
    return nullptr;
  }
  mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
  mpg123_param(handle.get(), MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0);
  if (!AllowNativeFloatFormats(handle.get())) {
    error = mpg123_strerror(handle.get());
    return nullptr;
  }
  if (mpg123_open(handle.get(), path.c_str()) != MPG123_OK) {
    error = mpg123_strerror(handle.get());
    // mpg123_close on a handle that opened nothing is harmless.
    return nullptr;
  }
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(handle.get(), &rate, &channels, &encoding) != MPG123_OK) {
    error = "no MPEG audio frames";
    return nullptr;
  }
  if (mpg123_scan(handle.get()) != MPG123_OK) {
    error = mpg123_strerror(handle.get());
    return nullptr;
  }
  off_t length = mpg123_length(handle.get());
  if (length <= 0 || rate <= 0 || channels <= 0) {
    error = "no MPEG audio of a known length";
    return nullptr;
  }
  return std::make_unique<MpegSource>(std::move(handle), rate, channels, uint64_t(length));
}

}  // namespace mirrodal
