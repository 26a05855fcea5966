#pragma once
// Burning a compilation or an image file onto the writer's disc, track at once through the
// burn manager, with the checks that come before it. No windows: the Burn command of the main
// window and torvik-cli both run it; messages go through the message-box service
// (shell/core/message_box.h), asked from the thread that runs the step.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "burn/burn_mana.h"
#include "kestrune/devcmd.h"

namespace disccopy {
class CopyBurnJob;
}

namespace burn {

// Compilation modes of the pages that burn.
inline constexpr int kModeAudioCd = 1;
inline constexpr int kModeMp3 = 2;
inline constexpr int kModeData = 3;

// Shown when a source of several tracks (or sessions) is to go onto a DVD, which takes one
// data track; the number of tracks follows in brackets.
inline constexpr const char* kDvdOneTrackText =
    "This source has more than one track, and a DVD takes only one data track: burn it onto a CD, abort!";

// Sectors kept free on the blank disc beyond the compilation.
inline constexpr unsigned long kCapacitySpare = 10240;

// False for no drive; true when TEST UNIT READY answers 0; otherwise shows "Device not
// Ready,Please try again!" and answers false.
bool CheckDeviceReady(CDevCmdROM* drive);
// By the medium: no disc and read-only media false; CD-R, DVD-R and DVD+R only when blank;
// every other (rewritable) medium true.
bool CanBurnDisc(CDevCmdRW* writer);
// The image-file writer (drive id 0) counts as blank. DVD+RW and DVD-RAM are blank when
// sectors 16, 256 and 512 hold only zeros; other media by the disc status. A disc status that
// cannot be read shows "Read disc information error, please retry!" and answers false.
bool IsBlankDisc(CDevCmdRW* writer);
// The same test without a message: Unknown when the disc status cannot be read.
enum class BlankState { Blank, NotBlank, Unknown };
BlankState ProbeBlankDisc(CDevCmdRW* writer);

// What the checks before a burn decided.
enum class TargetCheck {
  Ready,       // burn on
  Refused,     // the message has been shown (the tray may have been opened)
  EraseFirst,  // not blank, and the user agreed to erase it first
};
// The checks of the Burn command for a drive and a page's mode, in order: a writer ("This is
// not a CD-RW Device , abort!"), ready (else the tray opens), a disc it can burn ("the disc
// can't be burnd, abort!", tray opens), an audio CD only on CD-R or CD-RW ("Audio CD can't be
// burnd in this disc, abort!"), and a blank disc (else the question "the disc is not blank
// disc, erase it?"). The image-file writer must be bound to its output before (SetImageFile):
// until then it holds no medium and is not ready.
TargetCheck CheckBurnTarget(CDevCmdROM* drive, int mode);

// Write speed in kB/s: the multiple times 1385 on DVD media (default 1385), 176 on CD-R and
// CD-RW (default 704); 0 on any other medium. The multiple counts only when the speed list
// offers a choice (at least two entries) and the writer is not the image-file writer.
int BurnWriteSpeed(unsigned short medium, int multiple, int speedListEntries, unsigned char deviceId);

// One burn (the worker's sequence). Construct, call BurnThread on a worker thread, poll
// IsIdle and GetProgress from another; Cancel may come at any time.
class BurnJob {
 public:
  struct Options {
    CDevCmdRW* writer = nullptr;
    // Image mode: an image file as the image reader sees it. One mode 1 data track is burned
    // track at once like a compilation; an image of mode 2 tracks, audio tracks or several
    // tracks is written onto a CD session by session, raw, through the session-at-once writer
    // that copies discs, so that every track keeps its mode, pregap and position.
    std::string imagePath;
    // Project mode, either an existing project file (left as it is) ...
    std::string projectPath;
    // ... or, when projectPath is empty, the page saves its compilation into the temporary
    // project whose path it is given (true when saved). That file is removed at the end.
    std::function<bool(const std::string& projectPath)> saveProject;
    // The compilation folder of a data or MP3 compilation.
    std::string compilationFolder;
    // Called at most once, on the burn's thread, as soon as the compilation folder will not be
    // read again (every track has been prepared), so that a caller whose folder is scratch can
    // remove it while the tracks are written.
    std::function<void()> compilationFolderDone;
    // The speed the user chose and how many entries the speed list holds.
    int speedMultiple = 1;
    int speedListEntries = 0;
  };

  enum class Outcome {
    Completed,
    Cancelled,
    InvalidImage,       // "This is not valid image File!"
    CapacityUnknown,    // "Get the capacity of black Disc error! please retry!"
    CapacityTooSmall,   // "the Capacity of this disc is not enough! please retry!"
    UnsuitableMedium,   // a DVD for audio tracks, mode 2 tracks (kMode2NeedsCdText) or more
                        // than one track (kDvdOneTrackText)
    Failed,             // "Burn file is failed! please try again." (shown once); also when the
                        // tracks were written but the disc could not be flushed or closed
  };

  struct Result {
    Outcome outcome = Outcome::Failed;
    uint64_t totalSectors = 0;    // sum of the track lengths
    unsigned long capacity = 0;   // the blank disc's capacity
    int speed = 0;                // kB/s given to the writer
    int tracksWritten = 0;
    int failedSession = 0, failedTrack = 0;
    unsigned long beginResult = 0;  // BurnBegin's answer when that failed
    bool writeFailed = false;
    SenseData_tag writeSense;
    // A file of the compilation that could not be read whole ("PATH: reason"): the burn failed on it.
    std::string sourceFailure;
    // BurnEnd's answer when flushing the cache or closing the track or session failed, with
    // the command that failed and its sense (the command is empty when the session-at-once
    // writer does not name it).
    unsigned long endResult = 0;
    std::string endCommand;
    SenseData_tag endSense;
    // The image went through the session-at-once writer (its mode 2, audio or several tracks).
    bool sessionAtOnce = false;
    // Source sectors that could not be read and were written as zeros.
    unsigned long unreadableSectors = 0;
  };

  explicit BurnJob(Options options);
  ~BurnJob();
  BurnJob(const BurnJob&) = delete;
  BurnJob& operator=(const BurnJob&) = delete;

  // The sequence: project or image, the sum of the track lengths, the capacity check, then
  // every track of every session through the burn manager. Sets the idle flag on every way out.
  Result BurnThread();
  // End the whole burn: the track being written stops, no further track is begun, and the
  // disc is closed so that what was written stays readable.
  void Cancel();
  // No burn runs (set at the end of BurnThread and by Cancel).
  bool IsIdle() const { return idle_.load(); }
  bool IsCancelled() const { return cancelled_.load(); }

  struct Progress {
    bool burning = false;  // a track is being written
    int session = 0, track = 0;
    int tracks = 0;        // tracks of the whole burn (known after measuring)
    int tracksDone = 0;
    int percent = 0;       // of the current track
    uint64_t totalSectors = 0;
    uint64_t sectorsDone = 0;  // of the whole burn, whole tracks plus the current one
    std::string text;      // the burn manager's current file
  };
  Progress GetProgress() const;

 private:
  Result Finish(Result& result, Outcome outcome, int messageId);
  // The sessions of a measured image in reader, written through the session-at-once writer.
  struct SessionSpan {
    int session = 0;
    int tracks = 0;
    uint64_t sectors = 0;
  };
  Result BurnSessionAtOnce(Result& result, CDevCmdROM& reader, std::vector<SessionSpan> sessions);

  Options options_;
  BurnMana mana_;
  std::atomic<bool> idle_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> burning_{false};
  std::atomic<int> session_{0}, track_{0}, tracks_{0}, tracksDone_{0};
  std::atomic<uint64_t> totalSectors_{0}, sectorsBefore_{0};
  std::string temporaryProject_;
  // The session-at-once run of an image, while it runs (guarded: read by the progress poller
  // and by Cancel), with the sessions it writes.
  mutable std::mutex sessionJobMutex_;
  disccopy::CopyBurnJob* sessionJob_ = nullptr;
  std::vector<SessionSpan> sessionSpans_;
};

}  // namespace burn
