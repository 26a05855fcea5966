// The retry policy of a block write: busy drives and curable write errors.
#include "pellucor/write_recovery.h"

#include "kestrune/mmc.h"
#include "platform/sleep.h"

namespace {

namespace mmc = kestrune::mmc;

constexpr unsigned long kBusyRetryMs = 100;
constexpr int kWriteErrorRetries = 10;

}  // namespace

bool IsWriterBusy(const SenseData_tag& sense) {
  return sense.Is(mmc::kSenseNotReady, mmc::kAscNotReady, mmc::kAscqLongWriteInProgress) ||
         sense.Is(mmc::kSenseNotReady, mmc::kAscNotReady, mmc::kAscqOperationInProgress);
}

bool IsRetryableWriteError(const SenseData_tag& sense) {
  if (sense.key != mmc::kSenseMediumError || sense.asc != mmc::kAscWriteError) return false;
  switch (sense.ascq) {
    case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A: return true;
    default: return false;
  }
}

unsigned long WriteWithRecovery(CDevCmdRW& writer, long address, const void* data, unsigned long bytes,
                                unsigned long sectors, const std::atomic<bool>& stopped) {
  auto write = [&] { return writer.Write(address, data, bytes, sectors); };
  unsigned long result = write();
  if (result == 0) return 0;
  SenseData_tag sense = writer.GetSenseData();
  while (IsWriterBusy(sense)) {
    if (stopped.load()) return result;
    platform::Sleep(kBusyRetryMs);
    result = write();
    if (result == 0) return 0;
    sense = writer.GetSenseData();
  }
  for (int tries = 0; tries < kWriteErrorRetries && IsRetryableWriteError(sense); ++tries) {
    result = write();
    if (result == 0) return 0;
    sense = writer.GetSenseData();
  }
  // Whatever the sense says (even nothing at all), the block was not written.
  return result;
}
