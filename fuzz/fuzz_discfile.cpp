// Our disc files from a damaged or hostile source: the header and metadata parsers, and a
// drive answering its usual questions about whatever disc they let through.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrune/mmc.h"
#include "kestrune/softdisc.h"
#include "kestrune/softdrive.h"

namespace {

namespace mmc = kestrune::mmc;
namespace soft = kestrune::soft;

void Ask(kestrune::Transport& drive, std::vector<uint8_t> cdb, size_t bytes) {
  std::vector<uint8_t> buffer(bytes);
  drive.execute(cdb, kestrune::Direction::FromDevice, buffer, std::chrono::milliseconds(1000));
}

void Exercise(std::unique_ptr<soft::Disc> disc) {
  soft::SoftDrive drive(soft::OptionsFor(disc->kind), std::move(disc));
  for (uint8_t format : {mmc::kTocFormatToc, mmc::kTocFormatSessionInfo, mmc::kTocFormatFullToc, mmc::kTocFormatCdText})
    Ask(drive, {mmc::kReadTocPmaAtip, 0x02, format, 0, 0, 0, 0, 0x10, 0, 0}, 4096);
  Ask(drive, {mmc::kReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34);
  for (uint8_t track : {1, 2, 50, 99, 0xFF})
    Ask(drive, {mmc::kReadTrackInformation, 1, 0, 0, 0, track, 0, 0, 48, 0}, 48);
  Ask(drive, {mmc::kReadTrackInformation, 2, 0, 0, 0, 2, 0, 0, 48, 0}, 48);
  Ask(drive, {mmc::kReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  Ask(drive, {mmc::kRead10, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 4096);
  Ask(drive, {mmc::kReadCd, 0, 0, 0, 0, 16, 0, 0, 2, 0xF8, 0, 0}, 2 * 2352);
  Ask(drive, {mmc::kGetConfiguration, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}, 4096);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string error;
  // First byte even: a whole file image; odd: one metadata copy.
  std::vector<uint8_t> copy(data + 1, data + size);
  auto disc = (data[0] & 1) ? soft::ParseDiscMetadata(copy.data(), copy.size(), error)
                            : soft::ParseDiscFile(copy.data(), copy.size(), error);
  if (disc) Exercise(std::move(disc));
  return 0;
}
