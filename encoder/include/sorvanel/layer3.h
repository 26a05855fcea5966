#pragma once
// The MPEG-1 Layer III encoder core: start with a configuration, feed interleaved 16-bit
// samples a call at a time, finish. Each encoder object keeps all of its state, so several
// conversions can run at once.
#include <cstdint>
#include <memory>

namespace sorvanel {

enum class Layer3Mode { Stereo = 0, DualChannel = 2, Mono = 3 };  // header mode field values

struct Layer3Config {
  int sampleRate = 44100;      // 32,000, 44,100 or 48,000
  Layer3Mode mode = Layer3Mode::Stereo;
  int bitrateKbps = 128;       // one of the Layer III bit rates, 32 to 320
  bool copyright = false;
  bool original = true;
};

// What the encoder did, for reports and tests.
struct Layer3Stats {
  uint64_t frames = 0;
  uint64_t longGranules = 0;   // block type 0
  uint64_t shortGranules = 0;  // block type 2 (per channel)
  uint64_t transitionGranules = 0;  // start and stop blocks
};

class Layer3Encoder {
 public:
  Layer3Encoder();
  ~Layer3Encoder();
  Layer3Encoder(const Layer3Encoder&) = delete;
  Layer3Encoder& operator=(const Layer3Encoder&) = delete;

  // Start a stream. False (and nothing started) for a rate, mode or bit rate the encoder
  // does not offer. samplesPerCall: 2,304 for two channels, 1,152 for mono;
  // outputBufferSize: the most bytes one Encode or Finish call can write.
  bool Start(const Layer3Config& config, int& samplesPerCall, int& outputBufferSize);

  // Encode sampleCount interleaved samples (at most samplesPerCall; fewer only for the last
  // call of a stream). Answers the bytes written to output, or -1 when the encoder met an
  // internal error (the stream is then unusable and Failed() is true).
  int Encode(int sampleCount, const int16_t* samples, uint8_t* output);

  // Complete the last frames (the rest of the input padded with silence); answers the bytes
  // written, or -1 on an internal error. The encoder must be started again after this.
  int Finish(uint8_t* output);

  bool Failed() const;
  Layer3Stats Stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvanel
