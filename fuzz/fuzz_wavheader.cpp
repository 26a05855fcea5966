// WAV files from a hostile source: the encoder's header reader, which finds the format and
// data chunks and checks the format, whatever the chunk sizes claim.
// Kept inputs: tests/encoder/fuzz_wav/, replayed by the encoder tests.
#include <cstddef>
#include <cstdint>

#include "input_file.h"
#include "sorvanel/auencode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = fuzzsupport::WriteInput("fuzz_wavheader", "input.wav", data, size);
  uint64_t offset = 0, length = 0;
  CString reason;
  if (CAuEncode::FindWaveData(path.string(), offset, length, reason) && offset + length > size) std::abort();
  return 0;
}
