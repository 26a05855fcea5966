#include "analysis/sector_source.h"

#include <vector>

#include "kestrune/mmc.h"

namespace analysis {

namespace mmc = kestrune::mmc;

bool DriveSectorSource::Ready() { return drive_.TestUnitReady() == 0; }

bool DriveSectorSource::ReadUserData(uint32_t lba, uint32_t count, uint8_t* out) {
  ++readCommands_;
  return drive_.ReadCD_10(out, count * mmc::kUserDataSize, count, static_cast<long>(lba)) == 0;
}

bool DriveSectorSource::ReadCdUserData(uint32_t lba, uint32_t count, uint8_t* out) {
  ++readCommands_;
  return drive_.ReadCD_Data(out, count * mmc::kUserDataSize, count, static_cast<long>(lba)) == 0;
}

bool DriveSectorSource::ReadRaw(uint32_t lba, uint32_t count, uint8_t* out) {
  ++readCommands_;
  return drive_.ReadCD_All(out, count * mmc::kRawSectorSize, count, static_cast<long>(lba)) == 0;
}

bool DriveSectorSource::ReadTrackInfo(unsigned track, TRACK_INFO& info) {
  constexpr uint8_t kByTrackNumber = 1;
  return drive_.ReadTrackInfo(info, kByTrackNumber, track) == 0;
}

bool ReadInRuns(const RunReader& read, size_t sectorBytes, uint32_t lba, uint64_t count,
                const SectorSink& sink, uint32_t* failedLba) {
  std::vector<uint8_t> buffer(sectorBytes * kSectorsPerRun);
  while (count > 0) {
    uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(count, kSectorsPerRun));
    if (read(lba, run, buffer.data())) {
      for (uint32_t i = 0; i < run; ++i)
        if (!sink(lba + i, buffer.data() + i * sectorBytes)) return true;
    } else {
      // Around a failed run, one sector a command: keep every sector that still reads.
      for (uint32_t i = 0; i < run; ++i) {
        if (!read(lba + i, 1, buffer.data())) {
          if (failedLba) *failedLba = lba + i;
          return false;
        }
        if (!sink(lba + i, buffer.data())) return true;
      }
    }
    lba += run;
    count -= run;
  }
  return true;
}

}  // namespace analysis
