#include "audio/secure_read.h"

#include <cstdio>
#include <cstring>

#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"

namespace audio {

namespace {
constexpr size_t kSector = size_t(kestrune::mmc::kRawSectorSize);
}

std::string SectorClock(uint32_t sectors) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 75 / 60, sectors / 75 % 60, sectors % 75);
  return text;
}

SecureReader::SecureReader(CDevCmdROM* drive, int retries) : drive_(drive), retries_(retries < 1 ? 1 : retries) {}

bool SecureReader::ReadRun(uint8_t* block, unsigned long sectors, unsigned long lba) {
  ++reads_;
  std::memset(block, 0, sectors * kSector);
  return drive_->ReadCD_AudioTrack(block, sectors * kSector, sectors, long(lba)) == 0;
}

bool SecureReader::Read(uint8_t* block, unsigned long sectors, unsigned long lba) {
  second_.resize(sectors * kSector);
  const bool firstRead = ReadRun(block, sectors, lba);
  const bool secondRead = ReadRun(second_.data(), sectors, lba);
  if (firstRead && secondRead && std::memcmp(block, second_.data(), sectors * kSector) == 0) return true;
  const size_t before = suspicious_.size();
  for (unsigned long i = 0; i < sectors; ++i) {
    uint8_t* sector = block + i * kSector;
    const uint8_t* other = second_.data() + i * kSector;
    if (firstRead && secondRead && std::memcmp(sector, other, kSector) == 0) continue;
    Settle(sector, uint32_t(lba + i), firstRead ? sector : nullptr, secondRead ? other : nullptr);
  }
  return suspicious_.size() == before;
}

void SecureReader::Settle(uint8_t* sector, uint32_t lba, const uint8_t* first, const uint8_t* second) {
  std::vector<std::vector<uint8_t>> seen;
  if (first) seen.emplace_back(first, first + kSector);
  if (second) seen.emplace_back(second, second + kSector);
  int reads = 2;
  std::vector<uint8_t> read(kSector);
  for (int attempt = 0; attempt < retries_; ++attempt) {
    ++reads;
    if (!ReadRun(read.data(), 1, lba)) continue;
    for (const auto& earlier : seen) {
      if (earlier == read) {
        std::memcpy(sector, read.data(), kSector);
        ++settled_;
        return;
      }
    }
    seen.push_back(read);
  }
  SuspiciousSector suspicious;
  suspicious.lba = lba;
  suspicious.reads = reads;
  suspicious.unreadable = seen.empty();
  if (seen.empty()) std::memset(sector, 0, kSector);
  else std::memcpy(sector, seen.back().data(), kSector);
  suspicious_.push_back(suspicious);
}

}  // namespace audio
