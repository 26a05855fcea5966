// The audio decoder on arbitrary file contents: opening, measuring and reading the first
// sectors must neither crash nor read out of bounds, whatever the bytes claim.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mirrodal/audecode.h"

namespace {
constexpr uint32_t kMostSectors = 64;
constexpr int kSectorBytes = 2352;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("torvik-fuzz-audecode-" + std::to_string(::getpid()))).string();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  CAuDecode decoder;
  decoder.Init(path);
  const uint32_t sectors = decoder.GetSectorLength();
  std::vector<uint8_t> sector(kSectorBytes);
  for (uint32_t s = 0; s < sectors && s < kMostSectors; ++s) decoder.GetData(sector.data(), kSectorBytes);
  decoder.DecodeClose();
  std::remove(path.c_str());
  return 0;
}
