// The one burn pipeline: launcher, generator thread, writer thread with its retry rules.
#include "pellucor/burn_core.h"

#include <cstring>

#include "pellucor/datasource.h"
#include "pellucor/write_recovery.h"
#include "platform/file.h"
#include "platform/sleep.h"

namespace {

// The writer starts once the ring is full, at the latest this long after the generator.
constexpr unsigned long kWriterStartDelayMs = 2000;

}  // namespace

BurnCore::~BurnCore() {
  if (launcher_.joinable()) Stop();
  Join();
}

void BurnCore::Start(BufMana& ring, const Generators& generators, int64_t totalSectors, long startAddress,
                         CDevCmdRW* writer, const pellucor::WriteTarget& target, Rules rules) {
  if (launcher_.joinable()) return;  // one start per run
  ring_ = &ring;
  generators_ = &generators;
  totalSectors_ = totalSectors;
  startAddress_ = startAddress;
  writer_ = writer;
  target_ = target;
  rules_ = rules;
  launcher_ = std::thread(&BurnCore::LaunchThread, this);
}

void BurnCore::Reset() {
  Join();
  launcher_ = std::thread();
  stopped_.store(false);
  failed_.store(false);
  burnedSectors_.store(0);
  unreadableSectors_.store(0);
  {
    std::lock_guard<std::mutex> lock(failMutex_);
    failSense_ = SenseData_tag();
  }
  showingSector_ = false;
  textShown_ = false;
}

void BurnCore::Stop() {
  stopped_.store(true);
  if (ring_ != nullptr) ring_->Stop(RingClose::kCancelled);
  MarkOver();
}

void BurnCore::Join() {
  // The launcher alone starts the two workers; once it has ended their handles are settled.
  if (launcher_.joinable()) launcher_.join();
  if (geneThread_.joinable()) geneThread_.join();
  if (writeThread_.joinable()) writeThread_.join();
}

SenseData_tag BurnCore::GetFailSense() const {
  std::lock_guard<std::mutex> lock(failMutex_);
  return failSense_;
}

bool BurnCore::WaitUntil(unsigned long ms, const std::function<bool()>& over) const {
  std::unique_lock<std::mutex> lock(overMutex_);
  overChanged_.wait_for(lock, platform::Scaled(ms), over);
  return over();
}

void BurnCore::MarkOver() {
  { std::lock_guard<std::mutex> lock(overMutex_); }
  overChanged_.notify_all();
}

CString BurnCore::GetActivity() const {
  std::lock_guard<std::mutex> lock(activityMutex_);
  if (activityIsSector_) return CurrentSectorText(currentSector_.load());
  return activity_;
}

void BurnCore::SetActivity(const CString& text) {
  std::lock_guard<std::mutex> lock(activityMutex_);
  activity_ = text;
  activityIsSector_ = false;
}

void BurnCore::Fail(const SenseData_tag& sense) {
  {
    std::lock_guard<std::mutex> lock(failMutex_);
    failSense_ = sense;
  }
  failed_.store(true);
  if (failHandler_) failHandler_(sense);
  stopped_.store(true);
  ring_->Stop(RingClose::kFailed);
  MarkOver();
}

void BurnCore::LaunchThread() {
  geneThread_ = std::thread(&BurnCore::GeneThread, this);
  // Let the ring fill before the first write: a stop ends the wait at once.
  ring_->WaitFull(kWriterStartDelayMs);
  if (!stopped_.load()) writeThread_ = std::thread(&BurnCore::WriteThread, this);
}

void BurnCore::GeneThread() {
  // An empty list that promised sectors falls through to the shortfall check below.
  if (generators_->empty() && totalSectors_ <= 0) return;
  const int sectorSize = ring_->GetSectorSize();
  int64_t produced = 0;
  for (const auto& generator : *generators_) {
    if (stopped_.load()) break;
    if (!ProduceSectors(*generator, sectorSize)) return;
    produced += static_cast<int64_t>(generator->Size());
    unreadableSectors_.fetch_add(generator->GetReadFailures());
  }
  // A layout that delivers fewer sectors than it promised would leave the writer waiting
  // for sectors that never come and the disc with a hole: the burn fails instead.
  if (!stopped_.load() && produced < totalSectors_) Fail(SenseData_tag());
}

bool BurnCore::ProduceSectors(DataGeneBase& generator, int sectorSize) {
  const unsigned long size = generator.Size();
  // A generator that writes the whole sector gets it without zeroing it first.
  const bool zeroFill = !generator.FillsWholeSector();
  for (unsigned long i = 0; i < size; ++i) {
    if (stopped_.load()) return false;
    if (uint8_t* sector = ring_->GetGeneBuf(zeroFill)) {
      generator.GetData(sector, sectorSize);
      if (generator.FailsTheBurn()) {
        Fail(SenseData_tag());
        return false;
      }
      ring_->CommitSector();
    }
    ShowActivityOf(generator);
  }
  return true;
}

void BurnCore::ShowActivityOf(DataGeneBase& generator) {
  // A sector number is kept as a number; a text is copied only when it changed.
  int32_t number = 0;
  if (generator.GetCurrSector(number)) {
    currentSector_.store(number);
    if (!showingSector_) {
      std::lock_guard<std::mutex> lock(activityMutex_);
      activityIsSector_ = true;
    }
    showingSector_ = true;
    textShown_ = false;
    return;
  }
  if (textShown_ && !showingSector_ && !generator.TextChanged(shownText_)) return;
  shownText_ = generator.GetCurrBurnFile();
  SetActivity(shownText_);
  textShown_ = true;
  showingSector_ = false;
}

void BurnCore::WriteThread() {
  const int perBlock = ring_->GetSectorNum();
  long address = startAddress_;
  int64_t done = 0;
  if (totalSectors_ <= 0) return;
  platform::UniqueFile file;
  if (target_.toFile) {
    file = platform::OpenFile(target_.file, "ab");
    // A file that cannot be written would lose the burn without a word: fail instead.
    if (!file) {
      Fail(SenseData_tag());
      return;
    }
  }
  while (!stopped_.load()) {
    // The block is written straight from the ring: it stays ours until the next GetUserBuf.
    uint8_t* block = ring_->GetUserBuf();
    // A block handed out because of a stop is not complete: it is not written.
    if (block == nullptr || stopped_.load()) break;
    if (!WriteOneBlock(file.get(), block, address, done)) break;
    burnedSectors_.fetch_add(static_cast<uint32_t>(perBlock));
    done += perBlock;
    address += perBlock;
    if (done >= totalSectors_) break;
  }
  if (file && !platform::CloseFile(file) && !stopped_.load()) Fail(SenseData_tag());
  MarkOver();
}

bool BurnCore::WriteOneBlock(std::FILE* file, uint8_t* block, long address, int64_t done) {
  const int perBlock = ring_->GetSectorNum();
  const int sectorSize = ring_->GetSectorSize();
  const int64_t remaining = totalSectors_ - done;
  const unsigned long sectors = remaining < perBlock ? static_cast<unsigned long>(remaining) : perBlock;
  // The ring's slots past the run hold earlier sectors: a whole last block is padded with
  // zeros (those slots are never handed to the producer again in this run).
  if (rules_.wholeBlocks && sectors < static_cast<unsigned long>(perBlock)) {
    std::memset(block + sectors * sectorSize, 0, (perBlock - sectors) * static_cast<size_t>(sectorSize));
  }
  const size_t blockBytes = static_cast<size_t>(perBlock) * sectorSize;
  if (file != nullptr) {
    if (std::fwrite(block, 1, blockBytes, file) == blockBytes && std::fflush(file) == 0) return true;
    Fail(SenseData_tag());
    return false;
  }
  const unsigned long toWrite = rules_.wholeBlocks ? static_cast<unsigned long>(perBlock) : sectors;
  const unsigned long bytes = toWrite * static_cast<unsigned long>(sectorSize);
  if (WriteWithRecovery(*writer_, address, block, bytes, toWrite, stopped_) == 0) return true;
  // A stop while the drive was busy ends the burn quietly; anything else failed, whatever
  // the sense says (even nothing at all).
  if (!stopped_.load()) Fail(writer_->GetSenseData());
  return false;
}
