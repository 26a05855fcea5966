// Writing commands (filled in by the recorder part).
#include "drive_internal.h"

namespace kestrune::soft {

CommandResult HandleWrite10(Context&) { return Sense(mmc::kSenseIllegalRequest, mmc::kAscInvalidOpcode); }
CommandResult HandleSynchronizeCache(Context&) { return Good(); }
CommandResult HandleCloseTrackSession(Context&) { return Sense(mmc::kSenseIllegalRequest, mmc::kAscInvalidOpcode); }
CommandResult HandleReserveTrack(Context&) { return Sense(mmc::kSenseIllegalRequest, mmc::kAscInvalidOpcode); }
CommandResult HandleSendCueSheet(Context&) { return Sense(mmc::kSenseIllegalRequest, mmc::kAscInvalidOpcode); }
CommandResult HandleBlank(Context&) { return Sense(mmc::kSenseIllegalRequest, mmc::kAscInvalidOpcode); }
CommandResult HandleFormatUnit(Context&) { return Sense(mmc::kSenseIllegalRequest, mmc::kAscInvalidOpcode); }
bool SaveDiscFile(const DriveOptions&, SoftDrive::State&, const Disc&, std::string&) { return true; }

}  // namespace kestrune::soft
