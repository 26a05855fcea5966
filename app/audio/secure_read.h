#pragma once
// Reading audio sectors so that the result can be trusted: every run is read twice and the
// two compared; a sector whose reads differ, or that does not read, is read again one at a
// time until two reads agree or the retry limit is reached. A sector that never reads the
// same twice, or never reads at all, is suspicious: it is kept (the last read, or silence
// when there was none) and reported with its place.
#include <cstdint>
#include <string>
#include <vector>

class CDevCmdROM;

namespace audio {

struct SuspiciousSector {
  uint32_t lba = 0;
  bool unreadable = false;  // no read succeeded (silence stands in); else the reads differ
  int reads = 0;            // reads made of it
};

class SecureReader {
 public:
  static constexpr int kDefaultRetries = 16;

  explicit SecureReader(CDevCmdROM* drive, int retries = kDefaultRetries);

  // Read sectors audio sectors from lba into block (sectors x 2,352 bytes). False when a
  // sector in the run is suspicious.
  bool Read(uint8_t* block, unsigned long sectors, unsigned long lba);

  const std::vector<SuspiciousSector>& Suspicious() const { return suspicious_; }
  // Sectors whose first two reads differed or failed but were settled by reading again.
  uint64_t Settled() const { return settled_; }
  uint64_t Reads() const { return reads_; }

 private:
  bool ReadRun(uint8_t* block, unsigned long sectors, unsigned long lba);
  // Settle one sector; first and second are its reads so far (null when they failed).
  void Settle(uint8_t* sector, uint32_t lba, const uint8_t* first, const uint8_t* second);

  CDevCmdROM* drive_;
  int retries_;
  std::vector<uint8_t> second_;
  std::vector<SuspiciousSector> suspicious_;
  uint64_t settled_ = 0;
  uint64_t reads_ = 0;
};

// "MM:SS:FF" of a sector count (75 frames to the second).
std::string SectorClock(uint32_t sectors);

}  // namespace audio
