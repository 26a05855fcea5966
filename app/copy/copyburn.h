#pragma once
// The copy of a disc onto the writer's disc, session by session in session-at-once mode,
// from a reading drive (on the fly) or from a clone image file, with the checks that come
// before it. No windows: the disc copy page and torvik-cli show the messages these answer.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "kestrune/devcmd.h"
#include "shell/core/string_table.h"

class BurnMana_SAO;
class DataSource;

namespace disccopy {

// Messages of the program's string table that the copy answers.
inline constexpr int kMsgDeviceNotReady = shell::IDS_DEVICE_NOT_READY;
inline constexpr int kMsgCapacity = shell::IDS_CAPACITY_NOT_ENOUGH;
inline constexpr int kMsgBurnFailed = shell::IDS_BURN_FAILED;
inline constexpr int kMsgBlankSource = shell::IDS_SOURCE_BLANK;
inline constexpr int kMsgCopyOver = shell::IDS_COPY_OVER;
// The text of one of the messages above, from the string table.
std::string MessageText(int id);

// Write speed in kB/s for a speed multiple on the writer's medium: 1385 per multiple on a
// DVD, 176 on a CD-R or CD-RW, 0 on anything else.
int CopyWriteSpeed(int multiple, unsigned short writerMedium);

// The source disc must be ready (else kMsgDeviceNotReady) and not blank (else
// kMsgBlankSource); 0 when it may be copied. complete receives whether its disc status is
// complete (true when the status cannot be read).
int CheckSourceDisc(CDevCmdROM& source, bool& complete);

// A DVD writer takes only data discs: empty when the copy may go on, else the message
// ("AUDIO disc can't be recorded to DVD disc!").
std::string CheckDvdTarget(unsigned short writerMedium, CD_TYPE sourceDiscType);

// The source's last lead-out must lie within the writer's blank capacity less 1024 sectors.
// On failure the writer's tray is opened and the caller shows kMsgCapacity.
struct CapacityCheck {
  bool pass = true;
  unsigned long needed = 0;    // last session's lead-out start
  unsigned long capacity = 0;  // blank disc capacity (0 when the drive did not say)
};
CapacityCheck CheckCapacity(DataSource& source, CDevCmdRW& writer);

// One copy run (the copy thread's work). Construct, call Run on a worker thread, poll
// GetProgress from another; Cancel may come at any time.
class CopyBurnJob {
 public:
  struct Options {
    CDevCmdRW* writer = nullptr;
    CDevCmdROM* sourceDrive = nullptr;  // read on the fly when sourceIsDrive
    std::string imagePath;              // the clone image otherwise
    bool sourceIsDrive = true;
    // The source disc is complete: its last session is written closed.
    bool sourceComplete = true;
    int speedMultiple = 1;
  };

  struct Result {
    int messageId = 0;           // kMsgCopyOver on success, kMsgBurnFailed on failure, 0 when cancelled
    bool cancelled = false;
    int failedSession = 0;       // the session that failed (1-based), 0 when none
    unsigned long beginResult = 0;  // BurnBegin's answer when that failed
    unsigned long endResult = 0;    // BurnEnd's answer when that failed
    bool writeFailed = false;       // a block could not be written
    SenseData_tag writeSense;       // the sense of that write
    int sessionsWritten = 0;
    unsigned long unreadableSectors = 0;  // source sectors that could not be read (written as zeros)
  };

  explicit CopyBurnJob(Options options);
  ~CopyBurnJob();
  CopyBurnJob(const CopyBurnJob&) = delete;
  CopyBurnJob& operator=(const CopyBurnJob&) = delete;

  Result Run();
  // Stop the running session writer; no further session is begun.
  void Cancel();
  bool IsFinished() const { return finished_.load(); }

  struct Progress {
    bool burning = false;  // a session writer is running
    int session = 0;
    int sessions = 0;
    std::string text;      // the writer's current activity
    int percent = 0;
  };
  Progress GetProgress() const;

 private:
  void SetBurner(BurnMana_SAO* burner, int session);

  Options options_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<int> sessions_{0};
  mutable std::mutex burnerMutex_;
  BurnMana_SAO* burner_ = nullptr;  // guarded: read by the progress poller
  int burnerSession_ = 0;
};

}  // namespace disccopy
