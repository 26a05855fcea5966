// Clone images (tvl) from a hostile source: the header and its tables, the image as a reading
// drive's disc (with the drive answering its usual questions), and the image as the source
// of a disc copy, every track opened and its first and last sectors read in both sizes.
// Kept inputs: tests/engine/fuzz_clone/, replayed by the engine tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drive_questions.h"
#include "input_file.h"
#include "kestrune/mmc.h"
#include "pellucor/datasource_clonefile.h"

namespace {

void ReadAsSource(const std::string& path) {
  DataSource_CloneFile source(path);
  std::vector<uint8_t> sector(kestrune::mmc::kRawSectorSize);
  for (int s = 1; s <= source.GetSessionNum(); ++s) {
    if (!source.OpenSession(s)) continue;
    for (int t = source.GetFirstTrackNo(s); t >= 1 && t <= source.GetLastTrackNo(s); ++t) {
      if (!source.OpenTrack(t)) continue;
      source.GetTrackModeForm();
      source.GetTrackStartAdd();
      const long length = source.GetTrackLength();
      for (long k = 0; k < length && k < 2; ++k) {
        source.GetSectorData(sector.data(), kestrune::mmc::kRawSectorSize);
        source.GetSectorData(sector.data(), kestrune::mmc::kUserDataSize);
      }
      source.CloseTrack();
    }
    source.CloseSession();
  }
  source.GetDiscType();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzsupport::WriteInput("fuzz_cloneimage", "image.tvl", data, size).string();
  std::string error;
  auto disc = kestrune::soft::DiscFromCloneImage(path, error);
  if (disc) fuzzsupport::AskAboutDisc(std::move(disc));
  ReadAsSource(path);
  return 0;
}
