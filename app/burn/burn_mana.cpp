#include "burn/burn_mana.h"

#include <algorithm>
#include <memory>

#include "burn/burn_file_gene.h"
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

BurnMana::BurnMana() {
  SetCurrBurnFile(burn::kProcessingText);
  const burn::WriteTarget target = burn::ReadWriteTarget();
  writeToFile_ = target.toFile;
  tempFilePath_ = target.file;
  pipeline_.SetFailHandler([this](const SenseData_tag&) { ReportFailure(); });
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
  pipeline_.Reset();
  buffer_.InitBlock(sectorSize_, sectorsPerBlock_, trackLength_, long(sectorSize_) * kRingSectors);
  generators_.clear();
  generators_.push_back(std::make_unique<DataGene_BurnFile>(source_, trackLength_));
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
  if (pipeline_.IsStarted()) return;  // one start per prepared track
  pipeline_.Start(buffer_, generators_, int64_t(trackLength_), startAddress_, writer_,
                  pellucor::WriteTarget{writeToFile_, tempFilePath_}, BurnCore::Rules{.wholeBlocks = true});
}

std::string BurnMana::GetSourceFailure() const {
  return source_.IsProjectMode() ? source_.GetReadFailure() : std::string();
}

void BurnMana::ReportFailure() {
  // A compilation's file the burn could not read is named before the burn's own message.
  if (const std::string source = GetSourceFailure(); !source.empty())
    shell::MessageFromText(std::string(burn::kSourceFailedText) + ": " + source, shell::MB_OK | shell::MB_ICONINFORMATION);
  // One message for the whole burn, however many tracks go wrong.
  if (!failureReported_.exchange(true)) shell::MessageFromTable(shell::IDS_BURN_FAILED, shell::MB_OK | shell::MB_ICONINFORMATION);
}

SenseData_tag BurnMana::GetFailSense() const { return pipeline_.GetFailSense(); }

bool BurnMana::IsOver() const {
  return pipeline_.IsStopped() || int64_t(pipeline_.GetBurnedSectors()) >= int64_t(totalSectors_.load());
}

bool BurnMana::WaitOver(unsigned long ms) const {
  return pipeline_.WaitUntil(ms, [this] { return IsOver(); });
}

int64_t BurnMana::GetBurnProgress() const {
  const int32_t total = totalSectors_.load();
  if (total == 0) return 0;
  // The last block is written whole, so burned sectors may pass the track's length: the
  // progress stops at 100.
  return std::min<int64_t>(int64_t(double(pipeline_.GetBurnedSectors()) * 100.0 / double(total)), 100);
}

CString BurnMana::GetCurrBurnFile() const { return pipeline_.GetActivity(); }

void BurnMana::BurnStop() {
  pipeline_.Stop();
  buffer_.Stop(RingClose::kCancelled);
}

void BurnMana::WaitThreads() { pipeline_.Join(); }

unsigned long BurnMana::BurnEnd() {
  WaitThreads();
  // Whether the burn ends here: the last track of the source's session was written, or the
  // burn was stopped (no further track follows, and the disc is left readable).
  const bool stopped = pipeline_.IsStopped();
  const bool sessionEnds = stopped || trackNumber_ == source_.GetLastTrack();
  const bool burnEnds = stopped || (sessionEnds && sessionNumber_ == source_.GetLastSession());
  source_.CloseTrack();
  endFailure_ = EndFailure();
  // A failed flush or close is kept (the first one) and the remaining steps still run: a
  // session closed after a failed flush may yet leave a readable disc. When the blocks went
  // into the temporary file the disc was never written, and its closing tells nothing.
  auto check = [this](unsigned long result) {
    if (result != 0 && !writeToFile_ && endFailure_.command.empty()) {
      endFailure_.command = writer_->GetLastCommandName();
      endFailure_.sense = writer_->GetSenseData();
    }
  };
  if (writer_ != nullptr) {
    check(writer_->SynCache());
    PollReady(*writer_, kFlushPollMs, kFlushPolls);
    if (mediumType_ == mmc::kProfileCdR || mediumType_ == mmc::kProfileCdRw || mediumType_ == mmc::kProfileDvdPlusR) {
      // A track cut short by a stop may not exist on the disc at all: closing it may fail
      // without harm, since closing the session is what leaves the disc readable.
      const unsigned long closed = writer_->CloseTrack(trackNumber_);
      if (!stopped) check(closed);
    }
    if (sessionEnds) {
      if (mediumType_ != mmc::kProfileDvdRam) check(writer_->CloseSession());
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
  pipeline_.ClearProgress();
  generators_.clear();
  if (writer_ != nullptr && volumeLocked_) writer_->LockVolumn(false);
  volumeLocked_ = false;
  return endFailure_.command.empty() ? 0 : burn::kEndCloseFailed;
}
