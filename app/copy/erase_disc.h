#pragma once
// Making the rewritable disc in a writer blank again: CD-RW and DVD-RW are blanked by the
// drive, a DVD+RW is formatted and then wiped, a DVD-RAM is given its write parameters and
// then wiped (zeros over the first 1632 sectors, where the file-system descriptors lie). No
// windows: the main window's Erase command, the disc copy page and torvik-cli run it on a
// worker thread and poll its progress; the result names the message the caller shows.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "kestrune/devcmd.h"

namespace disccopy {

// Sectors the wipe writes zeros over, and how many at a time.
inline constexpr int kWipeSectors = 1632;
inline constexpr int kWipeBlock = 32;
// The wipe count once everything is written (the session close adds one more).
inline constexpr int kWipeWritten = kWipeSectors;

// Shown when the drive stops making progress while blanking, formatting or writing.
inline constexpr const char* kDriveStalledText =
    "The drive has stopped making progress and is still not ready, erase abort!";

// How long a wait for the drive may last. Times are counted in poll intervals, not by the
// clock, so a slow machine never ends a wait early.
struct ReadyLimits {
  unsigned long pollMs = 1000;
  // The drive reports how far it has come (sense-key specific progress) and that figure has
  // not moved for this long.
  unsigned long stallMs = 5 * 60 * 1000;
  // The drive says it is busy without a figure: the longest a full blank may take.
  unsigned long withoutProgressMs = 90 * 60 * 1000;
  // No medium is reported for this long.
  unsigned long noMediumMs = 30 * 1000;
};

enum class ReadyWait { Ready, Stalled, NoMedium, Cancelled };

// Poll TEST UNIT READY until it succeeds. While the drive answers NOT READY with a progress
// indication, the wait goes on as long as that figure moves; progress (may be empty) is told
// the part done in percent (0 to 100) each time the drive gives one. cancelled (may be empty)
// is asked before every poll. Runs on the caller's thread: never on the interface thread.
ReadyWait WaitUntilReady(CDevCmdROM& drive, const ReadyLimits& limits, const std::function<bool()>& cancelled = {},
                         const std::function<void(int percent)>& progress = {});

// One erase. Construct, call Run on a worker thread, poll GetProgress from another.
class EraseJob {
 public:
  struct Options {
    CDevCmdRW* writer = nullptr;
    // CD-RW and DVD-RW: blank the whole disc (blank type 0) instead of the minimal blank (1).
    bool full = false;
    ReadyLimits limits;
  };

  enum class Outcome {
    Erased,
    DeviceCannotErase,  // not a writer, or the image-file writer: "This device can't support erase!"
    NotReady,           // "Device not Ready,Please try again!"
    DiscCannotErase,    // write-once or read-only medium: "This disc can't be erased!"
    DvdRamParamFailed,  // "Erase MED_DVDminusRAM false!"
    Failed,             // a command failed or the disc is not blank afterwards: "Erase error!"
    DriveStalled,       // kDriveStalledText
  };

  enum class Method { None, Blank, FormatAndWipe, Wipe };

  struct Result {
    Outcome outcome = Outcome::Failed;
    Method method = Method::None;
    int messageId = 0;         // string-table message for the user, 0 for a literal text
    std::string message;       // the message's text
    std::string detail;        // which command failed and its sense, for a log or terminal
    unsigned short medium = 0; // the medium found
    int failedWrites = 0;
  };

  struct Progress {
    Method method = Method::None;
    bool counted = false;  // the wipe runs: wipeCount below is the figure
    int wipeCount = 0;     // sectors handled by the wipe, kWipeWritten + 1 when it is over
    bool indicated = false;  // the drive reports how far it has come
    int percent = 0;       // 0 to 100: the drive's figure, or the wipe's
    bool finished = false;
  };

  explicit EraseJob(Options options);
  EraseJob(const EraseJob&) = delete;
  EraseJob& operator=(const EraseJob&) = delete;

  Result Run();
  Progress GetProgress() const;
  bool IsFinished() const { return finished_.load(); }

  // The methods by medium type: which one erases it, None for a medium that cannot be erased.
  static Method MethodFor(unsigned short medium);

 private:
  Result Finish(Result& result, Outcome outcome);
  bool Wait(Result& result);
  Outcome Wipe(Result& result);  // Erased when the zeros are written and the session closed
  void NoteFailure(Result& result, const char* what);

  Options options_;
  std::atomic<int> method_{0};
  std::atomic<bool> counted_{false};
  std::atomic<int> wipeCount_{0};
  std::atomic<bool> indicated_{false};
  std::atomic<int> percent_{0};
  std::atomic<bool> finished_{false};
};

// The text of an erase outcome's message.
std::string EraseMessage(EraseJob::Outcome outcome);

}  // namespace disccopy
