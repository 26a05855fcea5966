#pragma once
// BurnCore: the one threaded core of every burn. A launcher starts the generator thread,
// which walks a list of sector generators and fills the sector ring, and then, once the ring
// is full (at most 2000 ms later), the writer thread, which takes whole blocks out of the ring
// and writes them to the drive at consecutive addresses with the busy and write-error
// retries (or appends them to the file the "WriteType" setting names).
//
// The burn objects differ only around it: the engine's session-at-once writer and the
// program's track-at-once manager prepare the drive, lay out the generators, set up the ring
// and close the disc themselves, and choose the write rules below.
//
// A run ends by itself (every sector written), by Stop (cancelled) or by a failure (a write
// recovery could not cure, a layout that produced fewer sectors than promised, a file that
// could not be written). The ring closes with that reason (BufMana::GetCloseReason).
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kestrune/devcmd.h"
#include "pellucor/bufmana.h"
#include "pellucor/datagene.h"
#include "pellucor/write_target.h"

class BurnCore {
 public:
  // How the writer treats the last block. A write that recovery could not cure fails the
  // run whatever its sense says (even nothing at all), for every kind of burn.
  struct Rules {
    // Every write carries a whole block: the last one is padded with zeros (track at once).
    // Otherwise the last write carries only the sectors that remain.
    bool wholeBlocks = false;
  };
  using Generators = std::deque<std::unique_ptr<DataGeneBase>>;

  BurnCore() = default;
  // Stops a run still going and waits for its threads.
  ~BurnCore();
  BurnCore(const BurnCore&) = delete;
  BurnCore& operator=(const BurnCore&) = delete;

  // Start a run (the ring set up by InitBlock for totalSectors, the generators laid out):
  // returns at once. Neither the ring nor the generators may change until Join.
  void Start(BufMana& ring, const Generators& generators, int64_t totalSectors, long startAddress,
             CDevCmdRW* writer, const pellucor::WriteTarget& target, Rules rules);
  // A new run on the same object: waits for the threads and clears the counters and flags.
  void Reset();
  // Cancel: the threads end before their next sector or block.
  void Stop();
  // Wait until the launcher, generator and writer threads have ended.
  void Join();
  bool IsStarted() const { return launcher_.joinable(); }

  bool IsStopped() const { return stopped_.load(); }
  bool IsFailed() const { return failed_.load(); }
  SenseData_tag GetFailSense() const;
  uint32_t GetBurnedSectors() const { return burnedSectors_.load(); }
  // After the run's threads have ended: the burned count starts again from 0 (the outcome,
  // stopped or failed, stays until Reset).
  void ClearProgress() { burnedSectors_.store(0); }
  unsigned long GetUnreadableSectors() const { return unreadableSectors_.load(); }

  // Wait until over() holds or at most ms milliseconds (scaled as platform::Sleep scales);
  // woken whenever the run ends, stops or fails. Answers over().
  bool WaitUntil(unsigned long ms, const std::function<bool()>& over) const;

  // The current activity: a text, or "Current sector : %d" with the sector a disc source reads.
  CString GetActivity() const;
  void SetActivity(const CString& text);

  // Called once from the thread that found a failure, before the run stops.
  void SetFailHandler(std::function<void(const SenseData_tag&)> handler) { failHandler_ = std::move(handler); }

 private:
  void LaunchThread();
  void GeneThread();
  void WriteThread();
  // Produce one generator's sectors into the ring; false when the run stopped meanwhile.
  bool ProduceSectors(DataGeneBase& generator, int sectorSize);
  void ShowActivityOf(DataGeneBase& generator);
  // Put one block where it goes (drive or file); false when the run must end.
  bool WriteOneBlock(std::FILE* file, uint8_t* block, long address, int64_t done);
  void Fail(const SenseData_tag& sense);
  void MarkOver();

  BufMana* ring_ = nullptr;
  const Generators* generators_ = nullptr;
  int64_t totalSectors_ = 0;
  long startAddress_ = 0;
  CDevCmdRW* writer_ = nullptr;
  pellucor::WriteTarget target_;
  Rules rules_;

  std::atomic<bool> stopped_{false};
  std::atomic<bool> failed_{false};
  std::atomic<uint32_t> burnedSectors_{0};
  std::atomic<unsigned long> unreadableSectors_{0};
  mutable std::mutex failMutex_;
  SenseData_tag failSense_;
  std::function<void(const SenseData_tag&)> failHandler_;

  // The activity: the text, or (while a disc source is copied) "Current sector : %d" with
  // currentSector_, made when someone reads it rather than for every sector.
  mutable std::mutex activityMutex_;
  CString activity_;
  bool activityIsSector_ = false;
  std::atomic<int32_t> currentSector_{0};
  // What the generator thread shows now, so that the text is set only when it changes.
  bool showingSector_ = false;
  bool textShown_ = false;
  CString shownText_;

  mutable std::mutex overMutex_;
  mutable std::condition_variable overChanged_;

  std::thread launcher_;
  std::thread geneThread_;
  std::thread writeThread_;
};
