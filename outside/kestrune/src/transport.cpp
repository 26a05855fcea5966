#include "kestrune/transport.h"

#include "kestrune/mmc.h"

namespace kestrune {

CommandResult CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
  CommandResult result;
  result.status = mmc::kStatusCheckCondition;
  result.sense[0] = 0x70;  // current error, fixed format
  result.sense[2] = key & 0x0F;
  result.sense[7] = 10;    // additional sense length
  result.sense[12] = asc;
  result.sense[13] = ascq;
  return result;
}

}  // namespace kestrune
