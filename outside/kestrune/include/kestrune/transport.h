#pragma once
// The one narrow door to a drive: execute a command block, get status and sense back.
// SG_IO, the software MMC drive and the image-file pseudo drive implement it; every piece
// of MMC knowledge lives above it (CDevCmdROM) or behind it (the software drive's model).
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace kestrune {

enum class Direction { None, FromDevice, ToDevice };

struct CommandResult {
  uint8_t status = 0;                 // SCSI status: 0 good, 2 check condition
  std::array<uint8_t, 18> sense{};    // fixed-format sense data when status is 2
  uint32_t residual = 0;              // bytes not transferred (0 when the transport cannot tell)
  bool transportError = false;        // the command never reached the drive (I/O error, timeout)
  bool ok() const { return !transportError && status == 0; }
  uint8_t senseKey() const { return sense[2] & 0x0F; }
  uint8_t asc() const { return sense[12]; }
  uint8_t ascq() const { return sense[13]; }
};

// Build fixed-format sense data for key/asc/ascq (used by the software drives).
CommandResult CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq);

class Transport {
 public:
  virtual ~Transport() = default;
  // Run one command. buffer is the data-in or data-out area (empty for Direction::None).
  virtual CommandResult execute(std::span<const uint8_t> cdb, Direction direction,
                                std::span<uint8_t> buffer, std::chrono::milliseconds timeout) = 0;
  // A short name for messages ("/dev/sr0", "soft:/path/disc.tvdisc", "image").
  virtual std::string name() const = 0;
  // Keep other programs and other runs of this one away from the drive while it is written,
  // until Release: false with a reason (the drive in use, its disc mounted). A drive no one
  // else can reach claims nothing.
  virtual bool Claim(std::string& problem) {
    (void)problem;
    return true;
  }
  virtual void Release() {}
};

}  // namespace kestrune
