#include "burn/burn_mana.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "burn/burn_settings.h"
#include "kestrune/mmc.h"
#include "pellucor/write_recovery.h"
#include "platform/sleep.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"

namespace mmc = kestrune::mmc;

namespace {

// The ring holds this many sectors.
constexpr uint32_t kRingSectors = 100;
// Sectors a block carries on CD-R and CD-RW, and on every other medium.
constexpr int32_t kCdSectorsPerBlock = 16;
constexpr int32_t kOtherSectorsPerBlock = 32;
// A DVD-R's reserved track is this much longer than the track.
constexpr unsigned long kReserveExtraSectors = 6;

// The writer starts at most this long after the generator (sooner when the ring is full).
constexpr unsigned long kWriterStartDelayMs = 2000;

// Waits for the drive. Each poll loop has a bound, so that a drive that never comes back
// (unplugged, a disc pulled out) ends the wait instead of hanging the burn.
constexpr int kReservePolls = 41;
constexpr unsigned long kReservePollMs = 500;
constexpr unsigned long kFormatPollMs = 300;
constexpr int kFormatPolls = 4000;  // 20 minutes
constexpr unsigned long kFlushPollMs = 1000;
constexpr int kFlushPolls = 600;  // 10 minutes
constexpr unsigned long kClosePollMs = 600;
constexpr int kClosePolls = 1000;  // 10 minutes

void PollReady(CDevCmdRW& writer, unsigned long sleepMs, int polls) {
  for (int i = 0; i < polls && writer.TestUnitReady() != 0; ++i) platform::Sleep(sleepMs);
}

}  // namespace

BurnMana::BurnMana() : currentActivity_(burn::kProcessingText) {
  const burn::WriteTarget target = burn::ReadWriteTarget();
  writeToFile_ = target.toFile;
  tempFilePath_ = target.file;
}

BurnMana::~BurnMana() {
  BurnStop();
  WaitThreads();
  if (volumeLocked_ && writer_ != nullptr) writer_->LockVolumn(false);
}

bool BurnMana::BurnPrepare(int session, int track, CDevCmdROM* source, CDevCmdRW* writer) {
  // A track still burning is stopped before the ring and the source are reused.
  BurnStop();
  WaitThreads();
  projectPath_.clear();
  writer_ = writer;
  source_.SetDevice(source);
  if (writer_ == nullptr || source == nullptr) return false;
  if (!source_.OpenSession(session) || !source_.OpenTrack(track)) return false;
  sessionNumber_ = session;
  trackNumber_ = track;
  return FinishPrepare();
}

bool BurnMana::BurnPrepare(const CString& projectPath, int session, int track, CDevCmdRW* writer,
                           const CString& tempFolder) {
  BurnStop();
  WaitThreads();
  projectPath_ = projectPath;
  writer_ = writer;
  source_.SetProject(projectPath, tempFolder);
  if (writer_ == nullptr) return false;
  if (!source_.OpenSession(session) || !source_.OpenTrack(track)) return false;
  sessionNumber_ = session;
  trackNumber_ = track;
  return FinishPrepare();
}

bool BurnMana::FinishPrepare() {
  sectorSize_ = source_.GetTrackKind() == burn::kTrackAudio ? mmc::kRawSectorSize : mmc::kUserDataSize;
  trackLength_ = source_.GetTrackLength();
  // Nothing to burn: an audio file that cannot be decoded, a track the drive gives no size.
  if (trackLength_ == 0) {
    source_.CloseTrack();
    return false;
  }
  totalSectors_ = int32_t(trackLength_);
  mediumType_ = writer_->GetMediumType();
  sectorsPerBlock_ = mmc::IsWritableCdProfile(uint16_t(mediumType_)) ? kCdSectorsPerBlock : kOtherSectorsPerBlock;
  buffer_.Init(uint32_t(sectorSize_) * kRingSectors, uint64_t(trackLength_) * uint64_t(sectorSize_));
  stopped_ = false;
  failed_ = false;
  burnedSectors_ = 0;
  unreadableSectors_ = 0;
  return true;
}

unsigned long BurnMana::BurnBegin() {
  if (writer_ == nullptr || writer_->TestUnitReady() != 0) return burn::kBeginNotReady;
  SetCurrBurnFile(burn::kProcessingText);
  writer_->LockVolumn(true);
  volumeLocked_ = true;
  mediumType_ = writer_->GetMediumType();
  unsigned long result;
  switch (mediumType_) {
    case mmc::kProfileCdR:
    case mmc::kProfileCdRw: result = BeginCd(); break;
    case mmc::kProfileDvdR:
    case mmc::kProfileDvdRwRestricted:
    case mmc::kProfileDvdRwSequential:
    case mmc::kProfileDvdRwDl: result = BeginDvdMinus(); break;
    case mmc::kProfileDvdPlusRw:
    case mmc::kProfileDvdPlusR: result = BeginDvdPlus(); break;
    case mmc::kProfileDvdRam: result = BeginDvdRam(); break;
    default: result = burn::kBeginUnsupported; break;
  }
  // A track that will not be burned leaves the drive free for others.
  if (result != 0) {
    writer_->LockVolumn(false);
    volumeLocked_ = false;
  }
  return result;
}

unsigned long BurnMana::BeginCd() {
  WriteParam param;
  param.writeType = mmc::kWriteTypeTao;
  if (sectorSize_ == mmc::kUserDataSize) {
    param.SetTrackMode(mmc::kParamTrackModeData);
    param.SetDataBlockType(mmc::kBlockMode1);
  }
  param.SetUnderrunProtection(true);
  // A source with sessions after this one: closing this session must leave the disc open
  // for the next, or the next session's tracks would find no writable address.
  if (sessionNumber_ < source_.GetLastSession()) param.SetMultiSession(true);
  if (writer_->SetWriteParam(param) != 0) return burn::kBeginPrepareFailed;
  unsigned long address = 0;
  const unsigned long result = writer_->GetNextWriteAdd(address);
  startAddress_ = int32_t(address);
  return result;
}

unsigned long BurnMana::BeginDvdMinus() {
  WriteParam param;
  param.writeType = mmc::kWriteTypeSao;
  const int devType = writer_->GetDevType();
  const bool dvdMinusMode = mediumType_ == mmc::kProfileDvdR || devType == DEV_DVDRW || devType == DEV_DVDMULTI ||
                            devType == DEV_DVDRAM_MULTI;
  param.SetTrackMode(dvdMinusMode ? mmc::kParamTrackModeDvdMinus : mmc::kParamTrackModeDvdRwOther);
  param.SetUnderrunProtection(true);
  param.SetDataBlockType(mmc::kBlockMode1);
  if (mediumType_ != mmc::kProfileDvdR) param.SetLinkSize(mmc::kDvdLinkSize);
  if (writer_->SetWriteParam(param) != 0) return burn::kBeginPrepareFailed;
  // Every write is a whole block: the reservation holds the last one whole, else a track of
  // a length that is not a whole number of blocks fails on its last write.
  const unsigned long blocks = (trackLength_ + unsigned(sectorsPerBlock_) - 1) / unsigned(sectorsPerBlock_);
  writer_->ReserveTrack(blocks * unsigned(sectorsPerBlock_) + kReserveExtraSectors);
  writer_->SynCache();
  bool ready = writer_->TestUnitReady() == 0;
  for (int i = 1; !ready && i < kReservePolls; ++i) {
    platform::Sleep(kReservePollMs);
    ready = writer_->TestUnitReady() == 0;
  }
  if (!ready) return burn::kBeginPrepareFailed;
  startAddress_ = 0;
  return 0;
}

unsigned long BurnMana::BeginDvdPlus() {
  if (mediumType_ != mmc::kProfileDvdPlusR) {
    if (writer_->FormatUnit() != 0) return burn::kBeginPrepareFailed;
    int polls = 0;
    while (writer_->TestUnitReady() != 0) {
      if (++polls > kFormatPolls) return burn::kBeginPrepareFailed;
      platform::Sleep(kFormatPollMs);
    }
  }
  WriteParam param;
  param.writeType = mmc::kWriteTypeSao;
  param.SetTrackMode(mmc::kParamTrackModeData);
  param.SetUnderrunProtection(true);
  param.SetDataBlockType(mmc::kBlockMode1);
  if (writer_->SetWriteParam(param) != 0) return burn::kBeginPrepareFailed;
  startAddress_ = 0;
  return 0;
}

unsigned long BurnMana::BeginDvdRam() {
  WriteParam param;
  param.writeType = mmc::kWriteTypeSao;
  param.SetTrackMode(mmc::kParamTrackModeDvdMinus);
  param.SetUnderrunProtection(true);
  param.SetDataBlockType(mmc::kBlockMode1);
  if (writer_->SetWriteParam(param) != 0) return burn::kBeginPrepareFailed;
  startAddress_ = 0;
  return 0;
}

void BurnMana::Burn() {
  if (launcher_.joinable()) return;  // one start per prepared track
  launcher_ = std::thread(&BurnMana::LaunchThread, this);
}

void BurnMana::LaunchThread() {
  geneThread_ = std::thread(&BurnMana::GeneThread, this);
  // The writer's first writes should find a full ring: it starts once the ring is full or
  // holds the rest of the track, at most 2000 ms after the generator; a stop ends the wait.
  buffer_.WaitFilled(buffer_.GetCapacity(), kWriterStartDelayMs);
  if (!stopped_.load()) writeThread_ = std::thread(&BurnMana::WriteThread, this);
}

void BurnMana::GeneThread() {
  const uint32_t size = uint32_t(sectorSize_);
  // A data track of a project is laid out by the image builder, which writes every byte of
  // each sector; other sources fill what they read into a cleared sector.
  const bool wholeSectors = source_.FillsWholeSectors();
  std::vector<uint8_t> spare(size);
  uint32_t textChanges = 0;
  bool textTaken = false;
  for (uint32_t n = 1; n <= trackLength_ && !stopped_.load(); ++n) {
    // Straight into the ring where the sector lies whole in its storage.
    uint8_t* slot = buffer_.BeginPut(size);
    if (slot == nullptr && stopped_.load()) break;
    uint8_t* sector = slot != nullptr ? slot : spare.data();
    if (!wholeSectors) std::memset(sector, 0, size);
    if (source_.GetData(sector, size) != 0) {
      unreadableSectors_.fetch_add(1);
      std::memset(sector, 0, size);  // what could not be read is written as zeros
    }
    if (slot != nullptr) buffer_.EndPut(size);
    else buffer_.PutData(sector, size);
    // The text is copied only when the source has changed it.
    if (!textTaken || source_.GetTextChanges() != textChanges) {
      textTaken = true;
      textChanges = source_.GetTextChanges();
      SetCurrBurnFile(source_.GetCurrText());
    }
  }
}

void BurnMana::WriteThread() {
  const size_t blockBytes = size_t(sectorSize_) * size_t(sectorsPerBlock_);
  std::vector<uint8_t> block(blockBytes);
  long address = startAddress_;
  uint32_t done = 0;
  if (trackLength_ == 0) return;

  std::FILE* file = nullptr;
  if (writeToFile_) {
    file = std::fopen(tempFilePath_.c_str(), "ab");
    // A file that cannot be written would lose the burn without a word.
    if (file == nullptr) {
      Fail(SenseData_tag());
      return;
    }
  }
  while (done < trackLength_ && !stopped_.load()) {
    buffer_.GetData(block.data(), uint32_t(blockBytes));
    // A block handed out because of a stop is not complete: it is not written.
    if (stopped_.load()) break;
    // The last block of the track is shorter: the rest of it is zeros.
    std::fill(block.begin() + long(buffer_.GetLastLength()), block.end(), 0);
    if (file != nullptr) {
      if (std::fwrite(block.data(), 1, blockBytes, file) != blockBytes || std::fflush(file) != 0) {
        Fail(SenseData_tag());
        break;
      }
    } else if (WriteWithRecovery(*writer_, address, block.data(), blockBytes, unsigned(sectorsPerBlock_),
                                 stopped_) != 0) {
      // A stop while the drive was busy ends the track quietly; anything else failed.
      if (!stopped_.load()) Fail(writer_->GetSenseData());
      break;
    }
    burnedSectors_.fetch_add(uint32_t(sectorsPerBlock_));
    done += uint32_t(sectorsPerBlock_);
    address += sectorsPerBlock_;
  }
  if (file != nullptr) std::fclose(file);
  MarkOver();
}

void BurnMana::Fail(const SenseData_tag& sense) {
  {
    std::lock_guard<std::mutex> lock(failMutex_);
    failSense_ = sense;
  }
  failed_ = true;
  // One message for the whole burn, however many tracks go wrong.
  if (!failureReported_.exchange(true)) shell::MessageFromTable(shell::IDS_BURN_FAILED, shell::MB_OK | shell::MB_ICONINFORMATION);
  BurnStop();
}

SenseData_tag BurnMana::GetFailSense() const {
  std::lock_guard<std::mutex> lock(failMutex_);
  return failSense_;
}

bool BurnMana::IsOver() const {
  return stopped_.load() || int64_t(burnedSectors_.load()) >= int64_t(totalSectors_.load());
}

bool BurnMana::WaitOver(unsigned long ms) const {
  std::unique_lock<std::mutex> lock(overMutex_);
  overChanged_.wait_for(lock, platform::Scaled(ms), [this] { return IsOver(); });
  return IsOver();
}

void BurnMana::MarkOver() {
  { std::lock_guard<std::mutex> lock(overMutex_); }
  overChanged_.notify_all();
}

int64_t BurnMana::GetBurnProgress() const {
  const int32_t total = totalSectors_.load();
  if (total == 0) return 0;
  // The last block is written whole, so burned sectors may pass the track's length: the
  // progress stops at 100.
  return std::min<int64_t>(int64_t(double(burnedSectors_.load()) * 100.0 / double(total)), 100);
}

CString BurnMana::GetCurrBurnFile() const {
  std::lock_guard<std::mutex> lock(activityMutex_);
  return currentActivity_;
}

void BurnMana::SetCurrBurnFile(const CString& text) {
  std::lock_guard<std::mutex> lock(activityMutex_);
  currentActivity_ = text;
}

void BurnMana::BurnStop() {
  stopped_ = true;
  buffer_.Stop(true);
  MarkOver();
}

void BurnMana::WaitThreads() {
  // The launcher alone starts the two workers; once it has ended their handles are settled.
  if (launcher_.joinable()) launcher_.join();
  if (geneThread_.joinable()) geneThread_.join();
  if (writeThread_.joinable()) writeThread_.join();
}

unsigned long BurnMana::BurnEnd() {
  WaitThreads();
  // Whether the burn ends here: the last track of the source's session was written, or the
  // burn was stopped (no further track follows, and the disc is left readable).
  const bool stopped = stopped_.load();
  const bool sessionEnds = stopped || trackNumber_ == source_.GetLastTrack();
  const bool burnEnds = stopped || (sessionEnds && sessionNumber_ == source_.GetLastSession());
  source_.CloseTrack();
  if (writer_ != nullptr) {
    writer_->SynCache();
    PollReady(*writer_, kFlushPollMs, kFlushPolls);
    if (mediumType_ == mmc::kProfileCdR || mediumType_ == mmc::kProfileCdRw || mediumType_ == mmc::kProfileDvdPlusR)
      writer_->CloseTrack(trackNumber_);
    if (sessionEnds) {
      if (mediumType_ != mmc::kProfileDvdRam) writer_->CloseSession();
      for (int i = 0; i < kClosePolls && writer_->TestUnitReady() != 0 && IsWriterBusy(writer_->GetSenseData()); ++i)
        platform::Sleep(kClosePollMs);
      DISC_INFO info;
      for (int i = 0; i < kClosePolls && writer_->ReadDiscInfo(info) != 0 && IsWriterBusy(writer_->GetSenseData()); ++i)
        platform::Sleep(kClosePollMs);
      if (burnEnds) writer_->Eject(true);
    }
  }
  SetCurrBurnFile("");
  totalSectors_ = 0;
  burnedSectors_ = 0;
  if (writer_ != nullptr && volumeLocked_) writer_->LockVolumn(false);
  volumeLocked_ = false;
  return 0;
}
