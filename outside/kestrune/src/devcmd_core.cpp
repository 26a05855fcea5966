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

CDevCmdROM::CDevCmdROM(std::unique_ptr<kestrune::Transport> transport, unsigned char deviceId)
    : transport_(std::move(transport)), deviceId_(deviceId) {}

CDevCmdROM::~CDevCmdROM() {
  if (volumeLocked_) LockVolumn(false);
}

unsigned long CDevCmdROM::Execute(const char* name, std::span<const uint8_t> cdb,
                                  kestrune::Direction direction, std::span<uint8_t> buffer,
                                  std::chrono::milliseconds timeout) {
  kestrune::CommandResult result;
  {
    std::lock_guard lock(commandMutex_);
    result = transport_->execute(cdb, direction, buffer, timeout);
  }
  std::lock_guard lock(senseMutex_);
  std::memset(senseKeySpecific_, 0, sizeof senseKeySpecific_);
  if (result.ok()) {
    sense_ = SenseData_tag();
    return 0;
  }
  lastCommand_ = name;
  if (result.transportError) {
    // The command never reached the drive: no sense to keep, but never a success.
    sense_ = SenseData_tag();
    return 1;
  }
  sense_ = SenseData_tag(result.sense[7], result.sense[8], result.sense[9], result.senseKey(),
                         result.asc(), result.ascq());
  sense_.word = result.status;
  constexpr size_t kKeySpecificAt = 15;
  std::memcpy(senseKeySpecific_, &result.sense[kKeySpecificAt], sizeof senseKeySpecific_);
  unsigned long code = static_cast<unsigned long>(result.senseKey()) << 16 |
                       static_cast<unsigned long>(result.asc()) << 8 | result.ascq();
  return code != 0 ? code : 1;
}

SenseData_tag CDevCmdROM::GetSenseData() const {
  std::lock_guard lock(senseMutex_);
  return sense_;
}

bool CDevCmdROM::GetProgressIndication(uint16_t& done) const {
  std::lock_guard lock(senseMutex_);
  constexpr uint8_t kSksv = 0x80;
  if (sense_.key != kestrune::mmc::kSenseNotReady || !(senseKeySpecific_[0] & kSksv)) return false;
  done = static_cast<uint16_t>(senseKeySpecific_[1] << 8 | senseKeySpecific_[2]);
  return true;
}

std::string CDevCmdROM::GetLastCommandName() const {
  std::lock_guard lock(senseMutex_);
  return lastCommand_;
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
  std::lock_guard lock(senseMutex_);
  lastCommand_ = name;
  sense_ = SenseData_tag(0, 0, 0, kestrune::mmc::kSenseIllegalRequest, kestrune::mmc::kAscInvalidFieldInCdb, 0);
  return static_cast<unsigned long>(kestrune::mmc::kSenseIllegalRequest) << 16 |
         static_cast<unsigned long>(kestrune::mmc::kAscInvalidFieldInCdb) << 8;
}
