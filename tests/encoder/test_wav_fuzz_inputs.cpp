// The WAV headers the fuzz target kept (fuzz_wav/), replayed through the encoder's header
// reader: each is refused with a reason naming the file, or its data lies inside the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "sorvanel/auencode.h"
#include "test_support.h"

TEST(WavFuzzInputs, KeptHeadersAreReadSafely) {
  testsupport::TempDir dir;
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(TORVIK_SOURCE_DIR) / "tests" / "encoder" / "fuzz_wav"))
    inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());
  int accepted = 0;
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const auto wav = (dir / "input.wav").string();
    std::filesystem::copy_file(input, wav, std::filesystem::copy_options::overwrite_existing);
    uint64_t offset = 0, length = 0;
    CString reason;
    if (CAuEncode::FindWaveData(wav, offset, length, reason)) {
      ++accepted;
      EXPECT_LE(offset + length, std::filesystem::file_size(wav));
    } else {
      EXPECT_NE(reason.find(wav), std::string::npos) << reason;
    }
  }
  EXPECT_GT(accepted, 0);  // the seeds made by sox are CD audio
}
