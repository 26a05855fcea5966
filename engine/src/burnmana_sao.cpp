#include "pellucor/burnmana_sao.h"

#include <algorithm>

#include "kestrune/mmc.h"
#include "pellucor/datasource.h"
#include "pellucor/datasource_clonefile.h"
#include "platform/sleep.h"

namespace mmc = kestrune::mmc;

namespace {

constexpr size_t kCueSheetRoom = 50;
constexpr int kPregapSectors = 150;
constexpr int kCdSpeed4x = 704;  // kB/s
constexpr int kRingBytes = 2448000;
constexpr int kCdSectorsPerBlock = 16;
constexpr int kDvdSectorsPerBlock = 32;
constexpr int kReserveExtraSectors = 6;
constexpr int kDvdReadyPolls = 41;
constexpr unsigned long kDvdReadyPollMs = 500;
constexpr unsigned long kFormatPollMs = 300;
constexpr unsigned long kFlushPollMs = 1000;
constexpr unsigned long kClosePollMs = 600;

// A source track's mode (its CONTROL nibble) below the data bit is audio.
bool IsAudio(unsigned char mode) { return mode < mmc::kParamTrackModeData; }

uint8_t TrackDataForm(unsigned char mode, MODE_FORM form) {
  if (IsAudio(mode)) return CueSheet::kFormAudio;
  return form == MODE1 ? CueSheet::kFormMode1 : CueSheet::kFormMode2;
}

uint8_t LeadDataForm(unsigned char mode, MODE_FORM form) {
  if (IsAudio(mode)) return CueSheet::kLeadFormAudio;
  return form == MODE1 ? CueSheet::kLeadFormMode1 : CueSheet::kLeadFormMode2;
}

bool IsBusy(const SenseData_tag& sense) {
  return sense.Is(mmc::kSenseNotReady, mmc::kAscNotReady, mmc::kAscqLongWriteInProgress) ||
         sense.Is(mmc::kSenseNotReady, mmc::kAscNotReady, mmc::kAscqOperationInProgress);
}

// Still becoming ready (2/04/xx) rather than failed or without a disc.
bool IsBecomingReady(const SenseData_tag& sense) {
  return sense.key == mmc::kSenseNotReady && sense.asc == mmc::kAscNotReady;
}

}  // namespace

void CueSheet::add(uint8_t ctlAdr, uint8_t tno, uint8_t index, uint8_t dataForm, long address) {
  Entry entry{ctlAdr, tno, index, dataForm, 0, 0, 0, 0};
  AddressToTime(address, entry[5], entry[6], entry[7]);
  entries_.push_back(entry);
}

void CueSheet::addAtZero(uint8_t ctlAdr, uint8_t tno, uint8_t index, uint8_t dataForm) {
  entries_.push_back(Entry{ctlAdr, tno, index, dataForm, 0, 0, 0, 0});
}

BurnMana_SAO::BurnMana_SAO(DataSource* source, CDevCmdRW* writer, int session, bool multiSession, long startAddress)
    : BurnManaBase(source, writer, session, 0, multiSession, startAddress) {
  cueSheet_.reserve(kCueSheetRoom);
}

BurnMana_SAO::~BurnMana_SAO() = default;

bool BurnMana_SAO::IsCdMedium() const {
  return mmc::IsWritableCdProfile(uint16_t(mediumType_));
}

bool BurnMana_SAO::IsDriveOrCloneSource() const {
  return dynamic_cast<DataSource_Device*>(source_) != nullptr ||
         dynamic_cast<DataSource_CloneFile*>(source_) != nullptr;
}

unsigned long BurnMana_SAO::BurnBegin() {
  if (writer_ == nullptr || source_ == nullptr) return kBeginFailed;
  if (writer_->TestUnitReady() != 0) return kBeginNotReady;
  SetCurrBurnFile("Processing...");
  mediumType_ = writer_->GetMediumType();
  unsigned long result = kBeginUnsupported;
  switch (mediumType_) {
    case mmc::kProfileCdR:
    case mmc::kProfileCdRw: result = BurnBegin_CDRW(); break;
    case mmc::kProfileDvdR:
    case mmc::kProfileDvdRwRestricted:
    case mmc::kProfileDvdRwSequential:
    case mmc::kProfileDvdRwDl: result = BurnBegin_DVDMinusRW(); break;
    case mmc::kProfileDvdRam: result = BurnBegin_DVDRAM(); break;
    case mmc::kProfileDvdPlusRw:
    case mmc::kProfileDvdPlusR: result = BurnBegin_DVDPlusRW(); break;
    default: return kBeginUnsupported;
  }
  if (result != kBeginOk) return result;
  if (IsCdMedium()) {
    buffer_.InitBlock(mmc::kRawSectorSize, kCdSectorsPerBlock, static_cast<unsigned long>(totalSectors_), kRingBytes);
  } else {
    buffer_.InitBlock(mmc::kUserDataSize, kDvdSectorsPerBlock, static_cast<unsigned long>(totalSectors_), kRingBytes);
  }
  writer_->LockVolumn(true);
  return kBeginOk;
}

bool BurnMana_SAO::ReadFirstTrackMode(unsigned char& mode, MODE_FORM& form) {
  if (!source_->OpenSession(session_)) return false;
  if (!source_->OpenTrack(source_->GetFirstTrackNo(session_))) {
    source_->CloseSession();
    return false;
  }
  mode = source_->GetTrackMode();
  form = source_->GetTrackModeForm();
  source_->CloseTrack();
  source_->CloseSession();
  return true;
}

WriteParam BurnMana_SAO::MakeWriteParam(unsigned char firstTrackMode, MODE_FORM firstTrackForm) {
  WriteParam param;
  param.writeType = mmc::kWriteTypeSao;
  param.SetUnderrunProtection(true);
  switch (mediumType_) {
    case mmc::kProfileCdR:
    case mmc::kProfileCdRw: {
      // Earlier sessions leave the disc open for the sessions still to come.
      const bool lastSession = session_ >= source_->GetSessionNum();
      param.SetMultiSession(lastSession ? multiSession_ : true);
      if (IsAudio(firstTrackMode)) {
        param.SetTrackMode(mmc::kParamTrackModeAudio);
        param.SetDataBlockType(mmc::kBlockRaw2352);
        break;
      }
      param.SetTrackMode(mmc::kParamTrackModeData);
      switch (firstTrackForm) {
        case MODE1: param.SetDataBlockType(mmc::kBlockMode1); break;
        case MODE2_FORM1: param.SetDataBlockType(mmc::kParamBlockMode2Form1); break;
        case MODE2_FORM2: param.SetDataBlockType(mmc::kParamBlockMode2Form2); break;
        default: param.SetDataBlockType(mmc::kBlockMode2Formless); break;
      }
      if (firstTrackForm != MODE1) param.SetSessionFormat(mmc::kSessionFormatXa);
      break;
    }
    case mmc::kProfileDvdRwRestricted:
    case mmc::kProfileDvdRwSequential:
    case mmc::kProfileDvdRwDl: {
      const int devType = writer_->GetDevType();
      const bool restrictedCapable = devType == DEV_DVDRW || devType == DEV_DVDMULTI || devType == DEV_DVDRAM_MULTI;
      param.SetTrackMode(restrictedCapable ? mmc::kParamTrackModeDvdMinus : mmc::kParamTrackModeDvdRwOther);
      param.SetLinkSize(mmc::kDvdLinkSize);
      param.SetDataBlockType(mmc::kBlockMode1);
      break;
    }
    case mmc::kProfileDvdPlusRw:
    case mmc::kProfileDvdPlusR:
      param.SetTrackMode(mmc::kParamTrackModeData);
      param.SetDataBlockType(mmc::kBlockMode1);
      break;
    default:  // DVD-R, DVD-RAM
      param.SetTrackMode(mmc::kParamTrackModeDvdMinus);
      param.SetDataBlockType(mmc::kBlockMode1);
      break;
  }
  return param;
}

bool BurnMana_SAO::SendWriteParam(unsigned char firstTrackMode, MODE_FORM firstTrackForm) {
  writeParam_ = MakeWriteParam(firstTrackMode, firstTrackForm);
  return writer_->SetWriteParam(writeParam_) == 0;
}

unsigned long BurnMana_SAO::BurnBegin_CDRW() {
  unsigned long nextWritable = 0;
  writer_->GetNextWriteAdd(nextWritable);  // a failure leaves 0
  long address = static_cast<long>(nextWritable);
  if (session_ > 1 && IsDriveOrCloneSource()) {
    // A later session goes where it lies on the source disc.
    if (!source_->OpenSession(session_)) return kBeginFailed;
    if (!source_->OpenTrack(source_->GetFirstTrackNo(session_))) {
      source_->CloseSession();
      return kBeginFailed;
    }
    address = static_cast<long>(source_->GetTrackStartAdd());
    source_->CloseTrack();
    source_->CloseSession();
  }
  startAddress_ = std::max<long>(address - kPregapSectors, -kPregapSectors);
  if (!GetDataGene()) return kBeginFailed;
  unsigned char mode = 0;
  MODE_FORM form = MODE1;
  if (!ReadFirstTrackMode(mode, form)) return kBeginFailed;
  if (!SendWriteParam(mode, form)) return kBeginFailed;
  writer_->SetWriteSpeed(kCdSpeed4x);
  if (writeToFile_) return kBeginOk;
  return writer_->SendCueSheet(cueSheet_.data(), cueSheet_.bytes()) == 0 ? kBeginOk : kBeginFailed;
}

unsigned long BurnMana_SAO::BurnBegin_DVDMinusRW() {
  startAddress_ = 0;
  if (!GetDataGene()) return kBeginFailed;
  if (!SendWriteParam(mmc::kParamTrackModeData, MODE1)) return kBeginFailed;
  writer_->ReserveTrack(static_cast<unsigned long>(totalSectors_) + kReserveExtraSectors);
  writer_->SynCache();
  for (int poll = 1; poll <= kDvdReadyPolls; ++poll) {
    if (writer_->TestUnitReady() == 0) return kBeginOk;
    if (poll < kDvdReadyPolls) platform::Sleep(kDvdReadyPollMs);
  }
  return kBeginFailed;
}

unsigned long BurnMana_SAO::BurnBegin_DVDPlusRW() {
  if (mediumType_ != mmc::kProfileDvdPlusR) {
    if (writer_->FormatUnit() != 0) return kBeginFailed;
    // The format runs on in the drive; a drive that stops reporting progress without
    // becoming ready (no disc, a failed format) ends the wait.
    while (writer_->TestUnitReady() != 0) {
      if (!IsBecomingReady(writer_->GetSenseData())) return kBeginFailed;
      platform::Sleep(kFormatPollMs);
    }
  }
  if (!SendWriteParam(mmc::kParamTrackModeData, MODE1)) return kBeginFailed;
  startAddress_ = 0;
  return GetDataGene() ? kBeginOk : kBeginFailed;
}

unsigned long BurnMana_SAO::BurnBegin_DVDRAM() {
  if (!SendWriteParam(mmc::kParamTrackModeData, MODE1)) return kBeginFailed;
  startAddress_ = 0;
  return GetDataGene() ? kBeginOk : kBeginFailed;
}

bool BurnMana_SAO::GetDataGene() {
  ClearDeque();
  cueSheet_.clear();
  if (!source_->OpenSession(session_)) return false;
  const bool cd = IsCdMedium();
  const bool driveOrClone = IsDriveOrCloneSource();
  long address = startAddress_;
  int64_t total = 0;
  const CD_TYPE discType = source_->GetDiscType();
  const int first = source_->GetFirstTrackNo(session_);
  const int last = source_->GetLastTrackNo(session_);
  unsigned char previousMode = 0;
  uint8_t lastCtlAdr = CueSheet::kDataCtlAdr;
  uint8_t lastLeadForm = CueSheet::kLeadFormMode1;
  for (int track = first; track <= last; ++track) {
    if (!source_->OpenTrack(track)) {
      source_->CloseSession();
      return false;
    }
    const unsigned char mode = source_->GetTrackMode();
    const MODE_FORM form = source_->GetTrackModeForm();
    if (track == first) previousMode = mode;
    const uint8_t ctlAdr = IsAudio(mode) ? CueSheet::kAudioCtlAdr : CueSheet::kDataCtlAdr;
    const uint8_t dataForm = TrackDataForm(mode, form);
    lastCtlAdr = ctlAdr;
    lastLeadForm = LeadDataForm(mode, form);
    if (track == first) cueSheet_.addAtZero(ctlAdr, CueSheet::kLeadInTno, 0, lastLeadForm);
    const bool laterTrack = driveOrClone && track > first;
    if (!laterTrack) {
      if (cd) {
        cueSheet_.add(ctlAdr, static_cast<uint8_t>(track), 0, dataForm, address);
        generators_.push_back(std::make_unique<DataGene_Space>(kPregapSectors));
        total += kPregapSectors;
        address += kPregapSectors;
      }
    } else if (discType == CD_ROMXA || mode != previousMode) {
      // The 150 sectors before this track already belong to the previous track's data.
      cueSheet_.add(ctlAdr, static_cast<uint8_t>(track), 0, dataForm, address - kPregapSectors);
    }
    cueSheet_.add(ctlAdr, static_cast<uint8_t>(track), 1, dataForm, address);
    generators_.push_back(std::make_unique<DataGene_Data>(source_->CloneSource(), session_, track));
    const long length = source_->GetTrackLength();
    address += length;
    total += length;
    source_->CloseTrack();
    previousMode = mode;
  }
  cueSheet_.add(lastCtlAdr, CueSheet::kLeadOutTno, 1, lastLeadForm, address);
  source_->CloseSession();
  totalSectors_ = static_cast<int32_t>(total);
  return true;
}

unsigned long BurnMana_SAO::BurnEnd() {
  WaitThreads();
  ClearDeque();
  bool closed = true;
  // Let the drive write out its cache; a drive that reports anything but progress ends the wait.
  closed = writer_->SynCache() == 0 && closed;
  while (writer_->TestUnitReady() != 0) {
    if (!IsBecomingReady(writer_->GetSenseData())) break;
    platform::Sleep(kFlushPollMs);
  }
  if (mediumType_ == mmc::kProfileDvdPlusR) closed = writer_->CloseTrack(1) == 0 && closed;
  if (mediumType_ != mmc::kProfileDvdRam) closed = writer_->CloseSession() == 0 && closed;
  while (writer_->TestUnitReady() != 0 && IsBusy(writer_->GetSenseData())) platform::Sleep(kClosePollMs);
  DISC_INFO info;
  while (writer_->ReadDiscInfo(info) != 0 && IsBusy(writer_->GetSenseData())) platform::Sleep(kClosePollMs);
  writer_->Lock(false);
  writer_->LockVolumn(false);
  return closed ? 0 : kBeginFailed;
}
