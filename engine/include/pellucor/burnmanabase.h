#pragma once
// BurnManaBase: the engine's burn object over the one burn pipeline (BurnCore): a
// generator thread walks the generator list and fills the sector ring; a writer thread takes
// whole blocks out of the ring and writes them to the drive at consecutive addresses from the
// start address, retrying while the drive is busy or reports a write error. A derived class
// prepares the drive and the list (BurnBegin) and finishes the disc (BurnEnd).
//
// Calling order, once per session: construct; BurnBegin (non-zero: report and delete);
// Burn; poll IsOver (or WaitOver); BurnEnd; delete. BurnStop may come at any time after Burn.
//
// The hidden setting "WriteType" = 1 diverts every block into the file named by "TempFile".
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "kestrune/devcmd.h"
#include "pellucor/bufmana.h"
#include "pellucor/burn_core.h"
#include "pellucor/datagene.h"

class DataSource;

class BurnManaBase {
 public:
  // The message the user sees when a block could not be written.
  static constexpr const char* kBurnFailedMessage = "Burn file is failed! please try again.";

  BurnManaBase(DataSource* source, CDevCmdRW* writer, int session, int reservedNumber, bool multiSession,
               long startAddress);
  // Stops a burn still running and waits for its threads.
  virtual ~BurnManaBase();
  BurnManaBase(const BurnManaBase&) = delete;
  BurnManaBase& operator=(const BurnManaBase&) = delete;

  // Finish the write on the drive; 0 on success. Implementations call WaitThreads first.
  virtual unsigned long BurnEnd() = 0;
  // Prepare the drive, the generator list, the total and the ring; 0 on success.
  virtual unsigned long BurnBegin() = 0;

  void SetStartAdd(long startAddress) { startAddress_ = startAddress; }
  // Start the burn: the generator thread at once, the writer thread once the ring is full
  // or holds the whole run, at the latest 2000 ms later (never after a stop).
  void Burn();
  void BurnStop();
  // 0 when there is nothing to burn, else burned sectors x 100 / total, truncated.
  int GetBurnProgress() const;
  CString GetCurrBurnFile() const;
  // True once every sector is written, or the burn stopped.
  bool IsOver() const;
  // Wait until IsOver or at most ms milliseconds (scaled as platform::Sleep scales); true when over.
  bool WaitOver(unsigned long ms) const;

  // A failed burn: true after a write that recovery could not cure (or a layout that
  // produced fewer sectors than promised); GetFailMessage then holds the user's message.
  bool IsFailed() const { return pipeline_.IsFailed(); }
  CString GetFailMessage() const;
  // The sense data and command name of the write that failed, for a detailed report.
  SenseData_tag GetFailSense() const;
  // Called from the writer thread when the burn fails, with the user's message.
  void SetFailCallback(std::function<void(const CString&)> callback) { failCallback_ = std::move(callback); }

  // Sectors the generators could not read from their source (they were written as zeros).
  unsigned long GetUnreadableSectors() const { return pipeline_.GetUnreadableSectors(); }

  long GetStartAdd() const { return startAddress_; }
  long GetTotalSectors() const { return totalSectors_; }
  unsigned long GetBurnedSectors() const { return pipeline_.GetBurnedSectors(); }
  bool IsWriteToFile() const { return writeToFile_; }

 protected:
  // Delete every generator and empty the list.
  void ClearDeque();
  // Wait until the launcher, generator and writer threads have ended.
  void WaitThreads();
  void SetCurrBurnFile(const CString& text) { pipeline_.SetActivity(text); }

  BufMana buffer_;
  std::deque<std::unique_ptr<DataGeneBase>> generators_;
  int32_t totalSectors_ = 0;
  bool multiSession_;
  int32_t session_;
  int32_t reservedNumber_;
  long startAddress_;
  CDevCmdRW* writer_;
  DataSource* source_;
  int32_t mediumType_ = 0;
  bool writeToFile_ = false;
  std::string tempFilePath_;

 private:
  void GetWriteTypeFromReg();

  BurnCore pipeline_;
  std::function<void(const CString&)> failCallback_;
};
