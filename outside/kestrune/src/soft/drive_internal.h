#pragma once
// The software drive's inner state and its command handlers (one file per command family).
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "kestrune/pages.h"
#include "kestrune/softdrive.h"

namespace kestrune::soft {

// Speeds the drive reports, kB/s (48x CD, 16x DVD).
inline constexpr uint16_t kCdMaxReadSpeed = 8467;
inline constexpr uint16_t kDvdMaxReadSpeed = 22160;

// One entry of a parsed cue sheet.
struct CueEntry {
  uint8_t ctlAdr = 0;
  uint8_t track = 0;   // TNO (AAh lead-out)
  uint8_t index = 0;
  uint8_t dataForm = 0;
  uint8_t scms = 0;
  int32_t lba = 0;     // address of the entry's time
};

// A session being written at once from a cue sheet.
struct SaoPlan {
  bool active = false;
  std::vector<CueEntry> entries;
  int32_t leadOut = 0;   // where the lead-out entry starts
  int32_t first = 0;     // first address the host writes (the first track's index 0)
  int32_t next = 0;      // next address expected
};

struct SoftDrive::State {
  bool trayOpen = false;
  bool locked = false;
  // A medium came in (a disc inserted, the tray closed over one): the next command that
  // reports unit attentions answers 6/28/00 once, as a real drive does.
  bool mediumChanged = false;
  int busyPolls = 3;          // polls answered "in progress" after a long command
  int busyLeft = 0;
  int busyTotal = 0;          // busyLeft when the long command began
  CommandResult lastSense;    // what REQUEST SENSE reports
  std::vector<FaultRule> faults;
  bool garbleAnswer = false;  // a garbling rule matched the command being run
  std::deque<LoggedCommand> log;  // the most recent kCommandLogLimit commands
  // Mode page 05h as the host last set it (page code and length first).
  uint8_t writeParams[52] = {};
  uint16_t currentReadSpeed = 0;
  uint16_t currentWriteSpeed = 0;
  bool restrictSpeeds = false;
  std::vector<uint16_t> acceptedSpeeds;
  SaoPlan sao;
  bool dirty = false;         // disc changed since the last save
};

// Everything a handler needs.
struct Context {
  const DriveOptions& options;
  SoftDrive::State& state;
  std::unique_ptr<Disc>& disc;
  std::span<const uint8_t> cdb;
  std::span<uint8_t> buffer;
};

inline CommandResult Good() { return CommandResult{}; }
inline CommandResult Sense(uint8_t key, uint8_t asc, uint8_t ascq = 0) { return CheckCondition(key, asc, ascq); }
inline CommandResult InvalidField() { return Sense(mmc::kSenseIllegalRequest, mmc::kAscInvalidFieldInCdb); }
inline CommandResult InvalidParameter() { return Sense(mmc::kSenseIllegalRequest, mmc::kAscInvalidFieldInParameterList); }
inline CommandResult NoMedium() { return Sense(mmc::kSenseNotReady, mmc::kAscMediumNotPresent); }

// Copy an answer into the host's buffer (up to the allocation length); sets the residual.
CommandResult Reply(Context& c, const std::vector<uint8_t>& answer, size_t allocationLength);
// The medium is there (tray closed, disc loaded).
bool HasMedium(const Context& c);

// Handlers.
CommandResult HandleInquiry(Context& c);
CommandResult HandleGetConfiguration(Context& c);
CommandResult HandleModeSense(Context& c);
CommandResult HandleModeSelect(Context& c);
CommandResult HandleSetCdSpeed(Context& c);
CommandResult HandleGetPerformance(Context& c);
CommandResult HandleReadDiscInformation(Context& c);
CommandResult HandleReadToc(Context& c);
CommandResult HandleReadTrackInformation(Context& c);
CommandResult HandleReadCapacity(Context& c);
CommandResult HandleRead10(Context& c);
CommandResult HandleReadCd(Context& c);
CommandResult HandleReadSubChannel(Context& c);
CommandResult HandleWrite10(Context& c);
CommandResult HandleSynchronizeCache(Context& c);
CommandResult HandleCloseTrackSession(Context& c);
CommandResult HandleReserveTrack(Context& c);
CommandResult HandleSendCueSheet(Context& c);
CommandResult HandleBlank(Context& c);
CommandResult HandleFormatUnit(Context& c);
CommandResult HandleReadFormatCapacities(Context& c);

// Write parameters out of page 05h.
inline uint8_t WriteType(const SoftDrive::State& s) { return write_page::WriteType(s.writeParams); }
inline uint8_t TrackModeParam(const SoftDrive::State& s) { return write_page::TrackMode(s.writeParams); }
inline uint8_t MultiSession(const SoftDrive::State& s) { return write_page::MultiSession(s.writeParams); }
inline uint8_t DataBlockType(const SoftDrive::State& s) { return write_page::DataBlockType(s.writeParams); }
inline uint8_t SessionFormat(const SoftDrive::State& s) { return write_page::SessionFormat(s.writeParams); }

// Address field of a TOC entry: LBA, or 00 M S F.
void PutAddress(uint8_t* at, int32_t lba, bool msf);

// Save the disc file when the drive has one (after closing, flushing, blanking).
bool SaveDiscFile(const DriveOptions& options, SoftDrive::State& state, const Disc& disc, std::string& error);

}  // namespace kestrune::soft
