// The drive object itself: running one command through the transport and keeping the sense
// data and name of a failed one.
#include <algorithm>
#include <cstring>

#include "kestrune/devcmd.h"
#include "kestrune/bytes.h"
#include "kestrune/mmc.h"

std::string INQUIRYDATA::IdentificationText() const {
  // Vendor (8), product (16) and revision (4) from byte 8, up to the first NUL.
  constexpr size_t kFirst = 8, kLast = 36;
  std::string text;
  for (size_t i = kFirst; i < kLast && data[i] != 0; ++i) text += static_cast<char>(data[i]);
  return text;
}

namespace {

namespace mmc = kestrune::mmc;

// A unit attention (6/28/00 the medium may have changed, 6/29/xx the drive was reset) says the
// command was not run; the drive reports it once.
bool IsUnitAttention(const kestrune::CommandResult& result) {
  return !result.transportError && result.status != 0 && result.senseKey() == mmc::kSenseUnitAttention &&
         ((result.asc() == mmc::kAscMediumChanged && result.ascq() == 0) || result.asc() == mmc::kAscPowerOnReset);
}

// Commands that put something on the medium or end a recording. After a unit attention the
// disc (or the drive's state for it) may no longer be the one they were meant for: they fail
// with it instead of going again.
bool ChangesMedium(uint8_t opcode) {
  constexpr uint8_t kWrite12 = 0xAA, kWriteAndVerify10 = 0x2E, kSendOpcInformation = 0x54,
                    kSendDvdStructure = 0xBF;
  switch (opcode) {
    case mmc::kWrite10:
    case kWrite12:
    case kWriteAndVerify10:
    case mmc::kSynchronizeCache:
    case mmc::kReserveTrack:
    case mmc::kCloseTrackSession:
    case mmc::kSendCueSheet:
    case mmc::kBlank:
    case mmc::kFormatUnit:
    case kSendOpcInformation:
    case kSendDvdStructure: return true;
    default: return false;
  }
}

}  // namespace

CDevCmdROM::CDevCmdROM(std::unique_ptr<kestrune::Transport> transport, unsigned char deviceId)
    : transport_(std::move(transport)), deviceId_(deviceId) {}

CDevCmdROM::~CDevCmdROM() {
  if (volumeLocked_) LockVolumn(false);
}

namespace {
// Threads whose outcome a drive keeps; a thread reads its own right after its command.
constexpr size_t kKeptThreads = 32;
}  // namespace

unsigned long CDevCmdROM::Execute(const char* name, std::span<const uint8_t> cdb,
                                  kestrune::Direction direction, std::span<uint8_t> buffer,
                                  std::chrono::milliseconds timeout, bool wholeTransfer) {
  kestrune::CommandResult result;
  {
    std::lock_guard lock(commandMutex_);
    result = transport_->execute(cdb, direction, buffer, timeout);
    // The command was not run: one that only reads or asks goes once more.
    if (IsUnitAttention(result) && !cdb.empty() && !ChangesMedium(cdb[0]))
      result = transport_->execute(cdb, direction, buffer, timeout);
  }
  if (result.ok() && wholeTransfer && result.residual > 0 && direction != kestrune::Direction::None) {
    // The drive moved fewer bytes than the sectors hold: what is missing was never read (or
    // never written), whatever the status says.
    KeepOutcome(std::string(name) + " (short transfer: " + std::to_string(result.residual) + " bytes missing)",
                SenseData_tag(), true);
    return 1;
  }
  if (result.ok()) {
    KeepOutcome(name, SenseData_tag(), false);
    return 0;
  }
  if (result.transportError) {
    // The command never reached the drive: no sense to keep, but never a success.
    KeepOutcome(name, SenseData_tag(), true);
    return 1;
  }
  SenseData_tag sense(result.sense[7], result.sense[8], result.sense[9], result.senseKey(), result.asc(), result.ascq());
  sense.word = result.status;
  constexpr size_t kKeySpecificAt = 15;
  KeepOutcome(name, sense, true, &result.sense[kKeySpecificAt]);
  unsigned long code = static_cast<unsigned long>(result.senseKey()) << 16 |
                       static_cast<unsigned long>(result.asc()) << 8 | result.ascq();
  return code != 0 ? code : 1;
}

void CDevCmdROM::KeepOutcome(const std::string& name, const SenseData_tag& sense, bool failed,
                             const uint8_t* keySpecific) {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard lock(senseMutex_);
  auto mine = std::find_if(outcomes_.begin(), outcomes_.end(), [&](const Outcome& o) { return o.thread == self; });
  Outcome outcome = mine != outcomes_.end() ? *mine : Outcome{self, {}, {}};
  if (mine != outcomes_.end()) outcomes_.erase(mine);
  outcome.sense = sense;
  if (failed) outcome.command = name;
  for (int i = 0; i < 3; ++i) outcome.keySpecific[i] = keySpecific ? keySpecific[i] : 0;
  // The most recent last; the thread unheard of longest goes when too many are kept.
  if (outcomes_.size() >= kKeptThreads) outcomes_.erase(outcomes_.begin());
  outcomes_.push_back(outcome);
  last_.sense = sense;
  if (failed) last_.command = name;
  for (int i = 0; i < 3; ++i) last_.keySpecific[i] = keySpecific ? keySpecific[i] : 0;
}

const CDevCmdROM::Outcome& CDevCmdROM::OutcomeOfThisThread() const {
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& outcome : outcomes_)
    if (outcome.thread == self) return outcome;
  return last_;
}

SenseData_tag CDevCmdROM::GetSenseData() const {
  std::lock_guard lock(senseMutex_);
  return OutcomeOfThisThread().sense;
}

bool CDevCmdROM::GetProgressIndication(uint16_t& done) const {
  std::lock_guard lock(senseMutex_);
  const Outcome& outcome = OutcomeOfThisThread();
  constexpr uint8_t kSksv = 0x80;
  if (outcome.sense.key != kestrune::mmc::kSenseNotReady || !(outcome.keySpecific[0] & kSksv)) return false;
  done = static_cast<uint16_t>(outcome.keySpecific[1] << 8 | outcome.keySpecific[2]);
  return true;
}

std::string CDevCmdROM::GetLastCommandName() const {
  std::lock_guard lock(senseMutex_);
  return OutcomeOfThisThread().command;
}

bool CDevCmdROM::SetImageFile(const CString&) {
  SetImageError("this drive does not read image files");
  return false;
}

unsigned long CDevCmdROM::ReadAnswer(const char* name, std::span<uint8_t> cdb, size_t allocOffset,
                                     uint8_t* buffer, unsigned long bytes, unsigned long headerBytes,
                                     unsigned long (*answerLength)(const uint8_t* header),
                                     std::chrono::milliseconds timeout, unsigned long* validBytes) {
  if (validBytes) *validBytes = 0;
  if (buffer == nullptr || bytes == 0) return Refuse(name);
  constexpr unsigned long kMaxAllocation = 0xFFFF;
  bytes = std::min(bytes, kMaxAllocation);
  std::memset(buffer, 0, bytes);
  // ATAPI drives move whole 16-bit words and abort a command whose allocation length is odd
  // (an INQUIRY asking for its 5-byte header, for one): ask for even lengths only.
  auto even = [bytes](unsigned long n) { return std::min(bytes, n + (n & 1)); };
  // Header first: a drive tells the full size only there.
  unsigned long first = even(std::min(bytes, headerBytes));
  kestrune::set_be16(cdb.data() + allocOffset, static_cast<uint16_t>(first));
  if (unsigned long rc = Execute(name, cdb, kestrune::Direction::FromDevice, {buffer, first}, timeout)) return rc;
  unsigned long whole = std::min(answerLength(buffer), bytes);
  if (whole <= first) {
    whole = std::min(whole, first);
    std::memset(buffer + whole, 0, bytes - whole);
    if (validBytes) *validBytes = whole;
    return 0;
  }
  std::memset(buffer, 0, bytes);
  whole = even(whole);
  kestrune::set_be16(cdb.data() + allocOffset, static_cast<uint16_t>(whole));
  if (unsigned long rc = Execute(name, cdb, kestrune::Direction::FromDevice, {buffer, whole}, timeout)) return rc;
  // The answer may have shrunk between the two commands: trust its own length again.
  unsigned long valid = std::min(answerLength(buffer), whole);
  std::memset(buffer + valid, 0, bytes - valid);
  if (validBytes) *validBytes = valid;
  return 0;
}

unsigned long CDevCmdROM::Refuse(const char* name) {
  KeepOutcome(name, SenseData_tag(0, 0, 0, kestrune::mmc::kSenseIllegalRequest, kestrune::mmc::kAscInvalidFieldInCdb, 0),
              true);
  return static_cast<unsigned long>(kestrune::mmc::kSenseIllegalRequest) << 16 |
         static_cast<unsigned long>(kestrune::mmc::kAscInvalidFieldInCdb) << 8;
}
