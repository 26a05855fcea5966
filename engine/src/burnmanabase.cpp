#include "pellucor/burnmanabase.h"

#include "pellucor/datasource.h"
#include "pellucor/write_recovery.h"
#include "pellucor/write_target.h"
#include "platform/sleep.h"

namespace {

constexpr unsigned long kWriterStartDelayMs = 2000;

}  // namespace

BurnManaBase::BurnManaBase(DataSource* source, CDevCmdRW* writer, int session, int reservedNumber,
                           bool multiSession, long startAddress)
    : multiSession_(multiSession),
      session_(session),
      reservedNumber_(reservedNumber),
      startAddress_(startAddress),
      writer_(writer),
      source_(source) {
  GetWriteTypeFromReg();
}

BurnManaBase::~BurnManaBase() {
  if (launcher_.joinable()) BurnStop();
  WaitThreads();
}

void BurnManaBase::GetWriteTypeFromReg() {
  const pellucor::WriteTarget target = pellucor::ReadWriteTarget();
  writeToFile_ = target.toFile;
  tempFilePath_ = target.file;
}

void BurnManaBase::Burn() {
  if (launcher_.joinable()) return;  // one object burns once
  launcher_ = std::thread(BurnFunc, this);
}

void BurnManaBase::BurnStop() {
  stopped_.store(true);
  buffer_.Stop();
  MarkOver();
}

int BurnManaBase::GetBurnProgress() const {
  if (totalSectors_ == 0) return 0;
  return static_cast<int>(static_cast<double>(burnedSectors_.load()) * 100.0 / totalSectors_);
}

CString BurnManaBase::GetCurrBurnFile() const {
  std::lock_guard<std::mutex> lock(activityMutex_);
  if (activityIsSector_) return CurrentSectorText(currentSector_.load());
  return currentActivity_;
}

void BurnManaBase::SetCurrBurnFile(const CString& text) {
  std::lock_guard<std::mutex> lock(activityMutex_);
  currentActivity_ = text;
  activityIsSector_ = false;
}

void BurnManaBase::ShowCurrSector() {
  std::lock_guard<std::mutex> lock(activityMutex_);
  activityIsSector_ = true;
}

bool BurnManaBase::IsOver() const {
  return stopped_.load() || static_cast<int64_t>(burnedSectors_.load()) >= totalSectors_;
}

bool BurnManaBase::WaitOver(unsigned long ms) const {
  std::unique_lock<std::mutex> lock(overMutex_);
  overChanged_.wait_for(lock, platform::Scaled(ms), [this] { return IsOver(); });
  return IsOver();
}

void BurnManaBase::MarkOver() {
  { std::lock_guard<std::mutex> lock(overMutex_); }
  overChanged_.notify_all();
}

CString BurnManaBase::GetFailMessage() const { return failed_.load() ? kBurnFailedMessage : ""; }

SenseData_tag BurnManaBase::GetFailSense() const {
  std::lock_guard<std::mutex> lock(failMutex_);
  return failSense_;
}

void BurnManaBase::Fail(const SenseData_tag& sense) {
  {
    std::lock_guard<std::mutex> lock(failMutex_);
    failSense_ = sense;
  }
  failed_.store(true);
  if (failCallback_) failCallback_(kBurnFailedMessage);
  BurnStop();
}

void BurnManaBase::ClearDeque() { generators_.clear(); }

void BurnManaBase::WaitThreads() {
  // The launcher alone starts the two workers; once it has ended their handles are settled.
  if (launcher_.joinable()) launcher_.join();
  if (geneThread_.joinable()) geneThread_.join();
  if (writeThread_.joinable()) writeThread_.join();
}

unsigned long BurnManaBase::BurnFunc(BurnManaBase* self) {
  self->geneThread_ = std::thread(GeneFunc, self);
  // Let the ring fill before the first write: the writer starts as soon as the ring is full
  // (or holds the whole run), at the latest after 2000 ms; a stop ends the wait at once.
  self->buffer_.WaitFull(kWriterStartDelayMs);
  if (!self->stopped_.load()) self->writeThread_ = std::thread(WriteFunc, self);
  return 0;
}

unsigned long BurnManaBase::GeneFunc(BurnManaBase* self) {
  // An empty list that promised sectors falls through to the shortfall check below.
  if (self->generators_.empty() && self->totalSectors_ <= 0) return 0;
  const int sectorSize = self->buffer_.GetSectorSize();
  int64_t produced = 0;
  // What the activity shows now, so that it is set only when it changes.
  bool showingSector = false;
  CString shownText;
  bool textShown = false;
  for (auto& generator : self->generators_) {
    if (self->stopped_.load()) break;
    const unsigned long size = generator->Size();
    // A generator that writes the whole sector gets it without zeroing it first.
    const bool zeroFill = !generator->FillsWholeSector();
    for (unsigned long i = 0; i < size; ++i) {
      if (self->stopped_.load()) return 0;
      if (uint8_t* sector = self->buffer_.GetGeneBuf(zeroFill)) {
        generator->GetData(sector, sectorSize);
        self->buffer_.CommitSector();
      }
      // The activity after every sector: a sector number is kept as a number.
      int32_t number = 0;
      if (generator->GetCurrSector(number)) {
        self->SetCurrSector(number);
        if (!showingSector) self->ShowCurrSector();
        showingSector = true;
        textShown = false;
      } else {
        CString text = generator->GetCurrBurnFile();
        if (showingSector || !textShown || text != shownText) {
          self->SetCurrBurnFile(text);
          shownText = std::move(text);
          textShown = true;
          showingSector = false;
        }
      }
    }
    produced += static_cast<int64_t>(size);
    if (auto* data = dynamic_cast<DataGene_Data*>(generator.get())) {
      self->unreadableSectors_.fetch_add(data->GetReadFailures());
    }
  }
  // A layout that delivers fewer sectors than it promised would leave the writer waiting
  // for sectors that never come and the disc with a hole: the burn fails instead.
  if (!self->stopped_.load() && produced < self->totalSectors_) self->Fail(SenseData_tag());
  return 0;
}

unsigned long BurnManaBase::WriteFunc(BurnManaBase* self) {
  const int perBlock = self->buffer_.GetSectorNum();
  const int sectorSize = self->buffer_.GetSectorSize();
  const size_t blockBytes = static_cast<size_t>(perBlock) * sectorSize;
  long address = self->startAddress_;
  int64_t done = 0;
  if (self->totalSectors_ == 0) return 0;

  std::FILE* file = nullptr;
  if (self->writeToFile_) {
    file = std::fopen(self->tempFilePath_.c_str(), "ab");
    // A file that cannot be written would lose the burn without a word: fail instead.
    if (file == nullptr) {
      self->Fail(SenseData_tag());
      return 0;
    }
  }
  while (!self->stopped_.load()) {
    // The block is written straight from the ring: it stays ours until the next GetUserBuf.
    const uint8_t* block = self->buffer_.GetUserBuf();
    // A block handed out because of a stop is not complete: it is not written.
    if (block == nullptr || self->stopped_.load()) break;
    if (file != nullptr) {
      if (std::fwrite(block, 1, blockBytes, file) != blockBytes || std::fflush(file) != 0) {
        self->Fail(SenseData_tag());
        break;
      }
    } else {
      const int64_t remaining = self->totalSectors_ - done;
      const unsigned long sectors = remaining < perBlock ? static_cast<unsigned long>(remaining) : perBlock;
      if (self->WriteBlock(address, block, sectors) != 0) {
        // A stop while the drive was busy ends the burn quietly; anything else failed.
        if (!self->stopped_.load()) self->Fail(self->writer_->GetSenseData());
        break;
      }
    }
    self->burnedSectors_.fetch_add(static_cast<uint32_t>(perBlock));
    done += perBlock;
    address += perBlock;
    if (done >= self->totalSectors_) {
      self->MarkOver();
      break;
    }
  }
  if (file != nullptr) std::fclose(file);
  return 0;
}

unsigned long BurnManaBase::WriteBlock(long address, const uint8_t* data, unsigned long sectors) {
  const unsigned long bytes = sectors * static_cast<unsigned long>(buffer_.GetSectorSize());
  return WriteWithRecovery(*writer_, address, data, bytes, sectors, stopped_);
}
