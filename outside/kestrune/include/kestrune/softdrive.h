#pragma once
// The software MMC drive: a Transport that answers command blocks as a real reader or
// recorder does, over a Disc (kestrune/softdisc.h). Users burn to it and keep the disc as a
// file; tests reach every drive operation through it.
//
// Drive descriptions (torvik-cli --drive, the settings' drive list):
//   writer:KIND:FILE   KIND cdr, cdrw, dvdr, dvdrw, dvdplusr, dvdplusrw, dvdram; a FILE that
//                      does not exist yet starts as a blank medium of that kind
//   reader:FILE        a plain image of 2048-byte sectors or a software writer's disc file;
//   reader:KIND:FILE   KIND cdrom or dvdrom (without KIND: up to 360,000 sectors a CD-ROM)
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrune/drive_claim.h"
#include "kestrune/softdisc.h"
#include "kestrune/transport.h"

namespace kestrune::soft {

// Images up to this many user-data sectors load as CD-ROM, larger ones as DVD-ROM.
inline constexpr int64_t kLargestCdImage = 360000;

// A scripted answer: commands with this opcode (any when anyOpcode) whose addressed range
// touches [firstLba, lastLba] answer key/asc/ascq, `times` times (negative: always). A
// garbling rule instead lets the command succeed with every byte of its data answer altered,
// as a drive that misreads a scratched disc does.
struct FaultRule {
  uint8_t opcode = 0;
  bool anyOpcode = false;
  int64_t firstLba = INT64_MIN;
  int64_t lastLba = INT64_MAX;
  int times = 1;
  uint8_t key = 0, asc = 0, ascq = 0;
  bool garble = false;
  // Sense-key specific bytes 15 to 17 of the answer (a progress indication: 80h, then the
  // part done in 65536ths); zero gives none.
  uint8_t keySpecific[3] = {};
};

// Fault rules written as text, one rule per ";": "OPCODE:FIRST-LAST:TIMES:SENSE" with OPCODE
// in hex ("be", or "*" for any), FIRST-LAST sector addresses ("*" for the whole disc), TIMES
// a count (-1 always) and SENSE "K/ASC/ASCQ" in hex or "garble". False with a reason.
bool ParseFaultRules(const std::string& text, std::vector<FaultRule>& rules, std::string& error);

inline constexpr size_t kCommandLogLimit = 65536;

struct LoggedCommand {
  std::vector<uint8_t> cdb;
  uint8_t status = 0;
  uint8_t key = 0, asc = 0, ascq = 0;
  // The parameter list a command sent (cue sheet, mode page); sector data is not kept.
  std::vector<uint8_t> data;
  bool Is(uint8_t opcode) const { return !cdb.empty() && cdb[0] == opcode; }
};

struct DriveOptions {
  std::string vendor = "TORVIK";
  std::string product = "SOFT CD-ROM";
  std::string revision = "1.0";
  bool writesCd = false;
  bool readsDvd = false;
  bool writesDvd = false;
  // Write speeds in kB/s the capabilities page offers (descriptors, fastest first).
  std::vector<uint16_t> writeSpeeds;
  // TEST UNIT READY answers 2/04/07 this many times after BLANK, FORMAT UNIT and closing.
  int busyPolls = 3;
  // A writer's disc file; empty keeps the disc in memory only.
  std::string discFile;
};

// Options of a drive that reads or writes media of this kind ("SOFT CD-RW", "SOFT DVD-RAM").
DriveOptions OptionsFor(MediumKind kind);

class SoftDrive : public Transport {
 public:
  SoftDrive(DriveOptions options, std::unique_ptr<Disc> disc);
  ~SoftDrive() override;
  SoftDrive(const SoftDrive&) = delete;
  SoftDrive& operator=(const SoftDrive&) = delete;

  CommandResult execute(std::span<const uint8_t> cdb, Direction direction, std::span<uint8_t> buffer,
                        std::chrono::milliseconds timeout) override;
  std::string name() const override;
  // A drive whose disc lives in a file is claimed, as a machine's drive is, through the lock
  // every run of Torvik takes for that file: two runs never write one disc file at once.
  bool Claim(std::string& problem) override;
  void Release() override;

  const DriveOptions& options() const { return options_; }

  // Faults and the command log, for tests. The log keeps the most recent kCommandLogLimit
  // commands, so a long burn does not fill the memory.
  void AddFault(const FaultRule& rule);
  void ClearFaults();
  std::vector<LoggedCommand> CommandLog() const;
  void ClearLog();
  // TEST UNIT READY polls answered 2/04/07 after the next long command.
  void SetBusyPolls(int polls);
  // SET CD SPEED takes only these write speeds (kB/s); the others answer 5/24/00.
  // An empty list refuses every write speed.
  void SetAcceptedWriteSpeeds(std::vector<uint16_t> speeds);

  // The medium. WithDisc runs f(Disc*) under the drive's lock (nullptr when there is none).
  template <typename F>
  auto WithDisc(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(disc_.get());
  }
  // A disc put in (the tray closes): the next command that reports unit attentions answers
  // 6/28/00 once, as a real drive does. announce false: the program bound the medium itself
  // (the image-file pseudo drive), nothing changed under it.
  void InsertDisc(std::unique_ptr<Disc> disc, bool announce = true);
  std::unique_ptr<Disc> RemoveDisc();
  bool TrayOpen() const;

  // Told when the medium may have changed (a disc put in or taken out, the tray opened or
  // closed), as the system tells of a real drive's media. Called on the thread that made the
  // change, after the drive's lock is released, so it may send commands to this drive.
  // An empty function stops the notices.
  void SetMediaListener(std::function<void()> listener);

  // Bind an image (a plain ISO or a disc file of ours) as this drive's medium, the way the
  // image-file pseudo drive is loaded (no unit attention follows). False with a reason
  // ("not an image file: PATH").
  bool LoadImage(const std::string& path, std::string& error);
  // Save a writer's disc to its disc file now (also done on closing and flushing).
  bool Save(std::string& error);

  // The disc swap: the disc in the tray is taken out (a writer's disc saved to its file first)
  // and the disc of a writer's disc file goes in, as a user changes discs while the program
  // runs. A file that does not exist yet becomes a new blank disc of kind; an existing one
  // must hold a medium of kind (a DVD-RW of either recording mode for DvdRwSequential). The
  // medium must be one this drive writes. From now on the drive saves into that file. On
  // failure the drive keeps the disc it had, with a reason in error.
  bool SwapDisc(const std::string& discFile, MediumKind kind, std::string& error);
  // The disc file the drive saves into (empty for a disc kept in memory or read from an image).
  std::string DiscFile() const;

  struct State;

 private:
  CommandResult Dispatch(std::span<const uint8_t> cdb, std::span<uint8_t> buffer);
  static void PrepareForRecording(Disc* disc);

  void NotifyMediaChange();
  // One command under the drive's lock; trayMoved says whether it opened or closed the tray.
  CommandResult Execute(std::span<const uint8_t> cdb, Direction direction, std::span<uint8_t> buffer, bool& trayMoved);

  DriveOptions options_;
  // The drive's name stays the one it started with, whatever disc it holds later.
  std::string name_;
  mutable std::mutex mutex_;
  std::mutex listenerMutex_;
  std::function<void()> mediaListener_;
  std::unique_ptr<Disc> disc_;
  std::unique_ptr<State> state_;
  DriveLock claim_;
};

// Make a drive from a description (above); nullptr with an error message.
std::unique_ptr<SoftDrive> MakeSoftDrive(const std::string& description, std::string& error);
// The image-file pseudo drive (a DVD-RAM recorder that reads every image): no medium until
// LoadImage or InsertDisc (ImageWriterDisc for a new image file).
std::unique_ptr<SoftDrive> MakeImageDrive();
// Load an image for reading: kind from the size unless given (kindName "cdrom"/"dvdrom").
std::unique_ptr<Disc> LoadImageDisc(const std::string& path, const std::string& kindName, std::string& error);

}  // namespace kestrune::soft
