#pragma once
// How the file-system readers reach a disc: a few reads of a drive, behind one small
// interface so that the readers can also run on a memory image (fuzzing). DriveSectorSource
// is the real one, over a Kestrune drive.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "kestrune/devcmd.h"

namespace analysis {

class SectorSource {
 public:
  virtual ~SectorSource() = default;
  virtual bool Ready() = 0;                                                   // TEST UNIT READY
  virtual bool ReadUserData(uint32_t lba, uint32_t count, uint8_t* out) = 0;  // READ(10), 2048 each
  virtual bool ReadCdUserData(uint32_t lba, uint32_t count, uint8_t* out) = 0;  // READ CD, user data
  virtual bool ReadRaw(uint32_t lba, uint32_t count, uint8_t* out) = 0;       // READ CD, 2352 each
  virtual bool ReadTrackInfo(unsigned track, TRACK_INFO& info) = 0;           // by track number
  // Read commands sent so far (for the benchmark).
  uint64_t ReadCommands() const { return readCommands_.load(); }

 protected:
  std::atomic<uint64_t> readCommands_{0};
};

class DriveSectorSource : public SectorSource {
 public:
  explicit DriveSectorSource(CDevCmdROM& drive) : drive_(drive) {}
  bool Ready() override;
  bool ReadUserData(uint32_t lba, uint32_t count, uint8_t* out) override;
  bool ReadCdUserData(uint32_t lba, uint32_t count, uint8_t* out) override;
  bool ReadRaw(uint32_t lba, uint32_t count, uint8_t* out) override;
  bool ReadTrackInfo(unsigned track, TRACK_INFO& info) override;
  CDevCmdROM& Drive() { return drive_; }

 private:
  CDevCmdROM& drive_;
};

// How a streamed read of file data ended.
enum class ReadResult { Ok, ReadFailed, Cancelled, SinkFailed, Incomplete };
// Where streamed file data goes; answers false to stop (a failed write).
using DataSink = std::function<bool(const uint8_t* bytes, size_t count)>;

// Sectors per read command when reading file data.
inline constexpr uint32_t kSectorsPerRun = 32;

// Read count sectors from lba with read(lba, n, buffer), n up to kSectorsPerRun a command;
// a failed run is read again one sector at a time. Each sector is handed to sink(lba, bytes)
// in order (sectorBytes each); sink answers false to stop. Answers false, with failedLba set,
// at the first sector that cannot be read; true when all were read (or sink stopped).
using RunReader = std::function<bool(uint32_t lba, uint32_t count, uint8_t* out)>;
using SectorSink = std::function<bool(uint32_t lba, const uint8_t* sector)>;
bool ReadInRuns(const RunReader& read, size_t sectorBytes, uint32_t lba, uint64_t count,
                const SectorSink& sink, uint32_t* failedLba = nullptr);

}  // namespace analysis
