#pragma once
// BurnMana: the track-at-once burn manager of compilations. It writes one track of a
// BurnFile source at a time onto the writer's medium (track at once on CD, a reserved or
// formatted track on DVD). It prepares the drive for each track and closes track, session
// and disc; the engine's one burn pipeline (BurnCore) does the rest: its generator thread
// reads the source into the sector ring, its writer thread writes whole blocks (the last one
// padded with zeros) with the busy and write-error retries of every burn, and the caller
// polls for the end.
//
// Calling order, per track of every session of the source: BurnPrepare (false: show
// message 50 and give up); the writer's SetWriteSpeed; BurnBegin (non-zero: likewise);
// Burn; poll IsOver (or WaitOver); BurnEnd. BurnStop may come at any time. One object serves
// every track of a burn.
//
// A write that cannot be completed shows message 50, "Burn file is failed! please try
// again.", once for the life of the object, and leaves IsFailed true until the next prepare.
// The hidden setting "WriteType" = 1 appends every block to the file named by "TempFile"
// instead of writing it to the drive.
#include <atomic>
#include <cstdint>
#include <string>

#include "burn/burn_file.h"
#include "kestrune/devcmd.h"
#include "pellucor/bufmana.h"
#include "pellucor/burn_core.h"

// BurnBegin's answers.
namespace burn {
inline constexpr unsigned long kBeginNotReady = 1;       // the writer is not ready
inline constexpr unsigned long kBeginPrepareFailed = 2;  // a preparing command failed / the DVD stayed busy
inline constexpr unsigned long kBeginUnsupported = 3;    // the medium cannot be written this way
// The message that names a compilation's file the burn could not read whole.
inline constexpr const char* kSourceFailedText = "A file of the compilation cannot be read whole, the burn stops";
// BurnEnd's answer when SYNCHRONIZE CACHE, CLOSE TRACK or CLOSE SESSION failed: the cache may
// never have reached the disc, or the disc is left open (unreadable in most players).
inline constexpr unsigned long kEndCloseFailed = 4;
}  // namespace burn

class BurnMana {
 public:
  // Reads the settings "WriteType" and "TempFile" (the file is deleted when "WriteType" is 1).
  BurnMana();
  // Stops a burn still running and waits for its threads.
  virtual ~BurnMana();
  BurnMana(const BurnMana&) = delete;
  BurnMana& operator=(const BurnMana&) = delete;

  // Prepare from a drive: track `track` of session `session` of the disc in `source`.
  bool BurnPrepare(int session, int track, CDevCmdROM* source, CDevCmdRW* writer);
  // Prepare from a project: `tempFolder` is the compilation folder of a data project.
  bool BurnPrepare(const CString& projectPath, int session, int track, CDevCmdRW* writer, const CString& tempFolder);
  // Prepare the writer's medium for the track: 0, or one of burn::kBegin*, or on CD the
  // failing result of READ TRACK INFORMATION for the next writable address.
  unsigned long BurnBegin();
  // Start the generator thread at once and the writer thread as soon as the ring is full (or
  // holds the whole track), at most 2000 ms later; returns at once.
  void Burn();
  // True when stopped or every sector of the track is written.
  bool IsOver() const;
  // Wait until IsOver or at most ms milliseconds (scaled as platform::Sleep scales).
  bool WaitOver(unsigned long ms) const;
  // 0 when there is no track, else burned x 100 / total, truncated, at most 100.
  int64_t GetBurnProgress() const;
  // The source's current text ("Processing..." at begin, empty after end).
  CString GetCurrBurnFile() const;
  // Stop the burn: the threads end soon (BurnEnd or the destructor wait for them).
  void BurnStop();
  // Wait for the threads, close the source's track and the writer's track, and after the
  // session's last track close the session (not on DVD-RAM); eject after the source's last
  // session. After a stop (cancel or failed write) no track follows: the session is closed
  // and the disc ejected, so that the tracks already written stay readable. 0, or
  // burn::kEndCloseFailed when the flush or a closing command failed (every step is still
  // tried; GetEndFailure names the first that failed).
  unsigned long BurnEnd();

  // The first command of the last BurnEnd that failed: its name and the drive's sense.
  struct EndFailure {
    std::string command;  // empty when every command of BurnEnd succeeded
    SenseData_tag sense;
  };
  EndFailure GetEndFailure() const { return endFailure_; }

  // A write of this track failed (the message has been shown); cleared by the next prepare.
  bool IsFailed() const { return pipeline_.IsFailed(); }
  // The sense data of that write.
  SenseData_tag GetFailSense() const;
  // The message was shown during the life of this object.
  bool FailureReported() const { return failureReported_.load(); }
  // A file of the compilation that could not be delivered whole ("PATH: reason"); the burn
  // failed on it. Empty otherwise; cleared by the next prepare.
  std::string GetSourceFailure() const;
  // Source sectors the drive could not read (written as zeros).
  uint32_t GetUnreadableSectors() const { return uint32_t(pipeline_.GetUnreadableSectors()); }

  bool IsStopped() const { return pipeline_.IsStopped(); }
  bool IsWriteToFile() const { return writeToFile_; }
  const std::string& GetTempFilePath() const { return tempFilePath_; }
  int GetTrackNumber() const { return trackNumber_; }
  int GetSessionNumber() const { return sessionNumber_; }
  int32_t GetTotalSectors() const { return totalSectors_.load(); }
  uint32_t GetBurnedSectors() const { return pipeline_.GetBurnedSectors(); }
  int32_t GetStartAdd() const { return startAddress_; }
  int32_t GetMediumType() const { return mediumType_; }
  int32_t GetSectorSize() const { return sectorSize_; }
  int32_t GetSectorsPerBlock() const { return sectorsPerBlock_; }
  BurnFile& GetSource() { return source_; }

 private:
  bool FinishPrepare();
  unsigned long BeginCd();
  unsigned long BeginDvdMinus();
  unsigned long BeginDvdPlus();
  unsigned long BeginDvdRam();
  void WaitThreads();
  void SetCurrBurnFile(const CString& text) { pipeline_.SetActivity(text); }
  void ReportFailure();

  bool writeToFile_ = false;
  int32_t trackNumber_ = 0;
  int32_t sessionNumber_ = 0;
  std::atomic<int32_t> totalSectors_{0};
  int32_t startAddress_ = 0;
  CString projectPath_;
  CDevCmdRW* writer_ = nullptr;
  BurnFile source_;
  int32_t mediumType_ = 0;
  std::string tempFilePath_;
  // The sector ring between the pipeline's threads and the track laid out as one generator.
  BufMana buffer_;
  BurnCore::Generators generators_;
  int32_t sectorSize_ = 0;
  int32_t sectorsPerBlock_ = 0;
  uint32_t trackLength_ = 0;  // the source's length, read once at prepare
  bool volumeLocked_ = false;
  EndFailure endFailure_;  // written and read on the caller's thread only
  std::atomic<bool> failureReported_{false};
  // Last, so that its threads end before anything they use goes.
  BurnCore pipeline_;
};
