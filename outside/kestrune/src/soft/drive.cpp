// The software drive's front: command dispatch, scripted faults, the command log, tray and
// unit state.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "drive_internal.h"
#include "kestrune/sector.h"
#include "kestrune/softdrive.h"

namespace kestrune::soft {

namespace {

// What a garbling fault does to every byte of an answer.
constexpr uint8_t kGarbleMask = 0x5A;

// The sectors a command addresses, for fault rules; false when it addresses none.
bool CommandRange(std::span<const uint8_t> cdb, int64_t& first, int64_t& last) {
  if (cdb.size() < 10) return false;
  int64_t lba = int32_t(get_be32(&cdb[2]));
  int64_t count = 0;
  switch (cdb[0]) {
    case mmc::kRead10:
    case mmc::kWrite10: count = get_be16(&cdb[7]); break;
    case mmc::kReadCd:
      if (cdb.size() < 12) return false;
      count = get_be24(&cdb[6]);
      break;
    default: return false;
  }
  first = lba;
  last = lba + std::max<int64_t>(count, 1) - 1;
  return true;
}

// Commands that work while the unit is busy with a long operation.
bool WorksWhileBusy(uint8_t opcode) {
  switch (opcode) {
    case mmc::kInquiry:
    case mmc::kRequestSense:
    case mmc::kGetConfiguration:
    case mmc::kModeSense10:
    case mmc::kGetEventStatusNotification:
    case mmc::kGetPerformance: return true;
    default: return false;
  }
}

// Commands a pending unit attention lets through without reporting it: the identification
// and event commands a host uses to learn what happened.
bool PassesUnitAttention(uint8_t opcode) {
  switch (opcode) {
    case mmc::kInquiry:
    case mmc::kRequestSense:
    case mmc::kGetConfiguration:
    case mmc::kGetEventStatusNotification: return true;
    default: return false;
  }
}

// Commands that need a loaded medium.
bool NeedsMedium(uint8_t opcode) {
  switch (opcode) {
    case mmc::kReadCapacity:
    case mmc::kRead10:
    case mmc::kReadCd:
    case mmc::kReadSubChannel:
    case mmc::kReadTocPmaAtip:
    case mmc::kReadDiscInformation:
    case mmc::kReadTrackInformation:
    case mmc::kWrite10:
    case mmc::kSynchronizeCache:
    case mmc::kCloseTrackSession:
    case mmc::kReserveTrack:
    case mmc::kSendCueSheet:
    case mmc::kBlank:
    case mmc::kFormatUnit:
    case mmc::kReadDiscStructure: return true;
    default: return false;
  }
}

size_t CdbLength(uint8_t opcode) {
  switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 6;
  }
}

}  // namespace

CommandResult Reply(Context& c, const std::vector<uint8_t>& answer, size_t allocationLength) {
  const size_t n = std::min({answer.size(), allocationLength, c.buffer.size()});
  if (n) std::memcpy(c.buffer.data(), answer.data(), n);
  CommandResult result;
  result.residual = uint32_t(c.buffer.size() - n);
  return result;
}

bool HasMedium(const Context& c) { return !c.state.trayOpen && c.disc != nullptr; }

void PutAddress(uint8_t* at, int32_t lba, bool msf) {
  if (!msf) {
    set_be32(at, uint32_t(lba));
    return;
  }
  uint8_t m, s, f;
  sector::AddressToMsf(lba, m, s, f);
  at[0] = 0;
  at[1] = m;
  at[2] = s;
  at[3] = f;
}

DriveOptions OptionsFor(MediumKind kind) {
  DriveOptions o;
  const bool cd = IsCd(kind);
  o.readsDvd = !cd;
  o.writesDvd = !cd && IsWritable(kind);
  // A DVD recorder also records CDs, as every real one does.
  o.writesCd = IsWritable(kind);
  static const char* const kProducts[] = {"SOFT CD-ROM", "SOFT CD-R",    "SOFT CD-RW",   "SOFT DVD-ROM",
                                          "SOFT DVD-R",  "SOFT DVD-RW",  "SOFT DVD-RW",  "SOFT DVD+R",
                                          "SOFT DVD+RW", "SOFT DVD-RAM"};
  o.product = kProducts[size_t(kind)];
  if (o.writesDvd)
    o.writeSpeeds = {22160, 16620, 11080, 5540, 2770};  // 16x, 12x, 8x, 4x, 2x
  else if (o.writesCd)
    o.writeSpeeds = {8448, 7040, 5632, 4224, 2816, 1408, 704};  // 48x, 40x, 32x, 24x, 16x, 8x, 4x
  return o;
}

SoftDrive::SoftDrive(DriveOptions options, std::unique_ptr<Disc> disc)
    : options_(std::move(options)), disc_(std::move(disc)), state_(std::make_unique<State>()) {
  name_ = options_.discFile.empty() ? "soft:" + options_.product : "soft:" + options_.discFile;
  state_->busyPolls = options_.busyPolls;
  state_->writeParams[0] = mmc::kPageWriteParameters;
  state_->writeParams[1] = 0x32;
  // Until a MODE SELECT: track at once, a data track of mode 1 blocks (2048 bytes).
  state_->writeParams[write_page::kWriteTypeByte] = mmc::kWriteTypeTao;
  state_->writeParams[write_page::kTrackModeByte] = mmc::kParamTrackModeData;
  state_->writeParams[write_page::kDataBlockTypeByte] = mmc::kBlockMode1;
  state_->currentReadSpeed = options_.readsDvd ? kDvdMaxReadSpeed : kCdMaxReadSpeed;
  state_->currentWriteSpeed = options_.writeSpeeds.empty() ? 0 : options_.writeSpeeds.front();
  PrepareForRecording(disc_.get());
}

// A writable medium built in code gets a place in memory for what is written to it.
void SoftDrive::PrepareForRecording(Disc* disc) {
  if (!disc || disc->recorded || !IsWritable(disc->kind)) return;
  disc->AttachRecorded(std::make_shared<MemoryWritableStore>(
      disc->IsCd() ? BlockFormat::Raw2352 : BlockFormat::User2048, disc->RecordedBlocks()));
}

SoftDrive::~SoftDrive() {
  std::string error;
  if (state_->dirty && disc_) SaveDiscFile(options_, *state_, *disc_, error);
}

std::string SoftDrive::name() const { return name_; }

bool SoftDrive::Claim(std::string& problem) {
  if (options_.discFile.empty()) return true;
  std::error_code ec;
  const auto file = std::filesystem::weakly_canonical(options_.discFile, ec);
  return claim_.Acquire("soft:" + (ec ? options_.discFile : file.string()), problem);
}

void SoftDrive::Release() { claim_.Release(); }

void SoftDrive::AddFault(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_->faults.push_back(rule);
}

void SoftDrive::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_->faults.clear();
}

std::vector<LoggedCommand> SoftDrive::CommandLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<LoggedCommand>(state_->log.begin(), state_->log.end());
}

void SoftDrive::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_->log.clear();
}

void SoftDrive::SetBusyPolls(int polls) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_->busyPolls = std::max(0, polls);
}

void SoftDrive::SetAcceptedWriteSpeeds(std::vector<uint16_t> speeds) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_->restrictSpeeds = true;
  state_->acceptedSpeeds = std::move(speeds);
}

void SoftDrive::SetMediaListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  mediaListener_ = std::move(listener);
}

void SoftDrive::NotifyMediaChange() {
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listener = mediaListener_;
  }
  if (listener) listener();
}

void SoftDrive::InsertDisc(std::unique_ptr<Disc> disc, bool announce) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    disc_ = std::move(disc);
    PrepareForRecording(disc_.get());
    state_->trayOpen = false;
    state_->sao = {};
    state_->mediumChanged = announce && disc_ != nullptr;
  }
  NotifyMediaChange();
}

std::unique_ptr<Disc> SoftDrive::RemoveDisc() {
  std::unique_ptr<Disc> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->sao = {};
    removed = std::move(disc_);
  }
  NotifyMediaChange();
  return removed;
}

bool SoftDrive::TrayOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_->trayOpen;
}

bool SoftDrive::LoadImage(const std::string& path, std::string& error) {
  auto disc = LoadImageDisc(path, "", error);
  if (!disc) return false;
  InsertDisc(std::move(disc), false);
  return true;
}

bool SoftDrive::Save(std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!disc_) {
    error = "no medium";
    return false;
  }
  return SaveDiscFile(options_, *state_, *disc_, error);
}

bool SoftDrive::SwapDisc(const std::string& discFile, MediumKind kind, std::string& error) {
  if (discFile.empty()) {
    error = "no disc file named";
    return false;
  }
  if (!IsWritable(kind) || !(IsCd(kind) ? options_.writesCd : options_.writesDvd)) {
    error = std::string("this drive does not write ") + KindName(kind) + " media";
    return false;
  }
  std::unique_ptr<Disc> disc;
  std::error_code ec;
  if (std::filesystem::exists(discFile, ec)) {
    disc = OpenDiscFile(discFile, true, error);
    if (!disc) return false;
    const bool sameFamily = disc->kind == kind || (kind == MediumKind::DvdRwSequential &&
                                                   disc->kind == MediumKind::DvdRwRestricted);
    if (!sameFamily) {
      error = "the disc file holds a " + std::string(KindName(disc->kind)) + " medium, not " + KindName(kind) + ": " +
              discFile;
      return false;
    }
  } else {
    disc = CreateDiscFile(discFile, kind, error);
    if (!disc) return false;
  }
  {
    // What was written to the disc going out is kept in its file.
    std::lock_guard<std::mutex> lock(mutex_);
    if (disc_ && state_->dirty && !SaveDiscFile(options_, *state_, *disc_, error)) return false;
    options_.discFile = discFile;
    state_->busyLeft = 0;
  }
  InsertDisc(std::move(disc));
  return true;
}

std::string SoftDrive::DiscFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_.discFile;
}

CommandResult SoftDrive::execute(std::span<const uint8_t> cdb, Direction direction, std::span<uint8_t> buffer,
                                 std::chrono::milliseconds) {
  bool trayMoved = false;
  CommandResult result = Execute(cdb, direction, buffer, trayMoved);
  if (trayMoved) NotifyMediaChange();
  return result;
}

CommandResult SoftDrive::Execute(std::span<const uint8_t> cdb, Direction direction, std::span<uint8_t> buffer,
                                 bool& trayMoved) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool trayWasOpen = state_->trayOpen;
  CommandResult result;
  if (cdb.empty() || cdb.size() < CdbLength(cdb[0])) {
    result = Sense(mmc::kSenseIllegalRequest, mmc::kAscInvalidOpcode);
  } else {
    state_->garbleAnswer = false;
    result = Dispatch(cdb, buffer);
    if (state_->garbleAnswer && direction == Direction::FromDevice && result.status == mmc::kStatusGood)
      for (uint8_t& byte : buffer) byte ^= kGarbleMask;
    state_->garbleAnswer = false;
  }
  if (cdb[0] != mmc::kRequestSense) state_->lastSense = result;
  LoggedCommand entry;
  entry.cdb.assign(cdb.begin(), cdb.end());
  entry.status = result.status;
  entry.key = result.senseKey();
  entry.asc = result.asc();
  entry.ascq = result.ascq();
  if (direction == Direction::ToDevice && !cdb.empty() && cdb[0] != mmc::kWrite10) entry.data.assign(buffer.begin(), buffer.end());
  if (state_->log.size() >= kCommandLogLimit) state_->log.pop_front();
  state_->log.push_back(std::move(entry));
  trayMoved = state_->trayOpen != trayWasOpen;
  return result;
}

CommandResult SoftDrive::Dispatch(std::span<const uint8_t> cdb, std::span<uint8_t> buffer) {
  State& st = *state_;
  const uint8_t opcode = cdb[0];

  // Scripted faults come first, as a drive's own troubles would.
  int64_t first = 0, last = 0;
  const bool addressed = CommandRange(cdb, first, last);
  for (auto it = st.faults.begin(); it != st.faults.end(); ++it) {
    if (!it->anyOpcode && it->opcode != opcode) continue;
    const bool wholeDisc = it->firstLba == INT64_MIN && it->lastLba == INT64_MAX;
    if (!wholeDisc && (!addressed || last < it->firstLba || first > it->lastLba)) continue;
    if (it->garble) {
      st.garbleAnswer = true;
      if (it->times > 0 && --it->times == 0) st.faults.erase(it);
      break;
    }
    CommandResult fault = Sense(it->key, it->asc, it->ascq);
    std::copy(std::begin(it->keySpecific), std::end(it->keySpecific), fault.sense.begin() + 15);
    if (it->times > 0 && --it->times == 0) st.faults.erase(it);
    return fault;
  }

  if (st.mediumChanged && !PassesUnitAttention(opcode)) {
    st.mediumChanged = false;
    return Sense(mmc::kSenseUnitAttention, mmc::kAscMediumChanged, 0);
  }

  if (st.busyLeft > 0 && !WorksWhileBusy(opcode)) {
    // The sense carries the part done as a progress indication (sense-key specific bytes).
    CommandResult busy = Sense(mmc::kSenseNotReady, mmc::kAscNotReady, mmc::kAscqOperationInProgress);
    const int total = std::max(st.busyTotal, st.busyLeft);
    const uint32_t done = uint32_t(total - st.busyLeft) * 0x10000u / uint32_t(total);
    constexpr uint8_t kSksv = 0x80;
    busy.sense[15] = kSksv;
    busy.sense[16] = uint8_t(done >> 8);
    busy.sense[17] = uint8_t(done);
    --st.busyLeft;
    return busy;
  }

  Context c{options_, st, disc_, cdb, buffer};
  if (NeedsMedium(opcode) && !HasMedium(c)) return NoMedium();

  switch (opcode) {
    case mmc::kTestUnitReady: return HasMedium(c) ? Good() : NoMedium();
    case mmc::kRequestSense: {
      std::vector<uint8_t> sense(st.lastSense.sense.begin(), st.lastSense.sense.end());
      if (st.lastSense.status == mmc::kStatusGood) {
        std::fill(sense.begin(), sense.end(), 0);
        sense[0] = 0x70;
        sense[7] = 10;
      }
      st.lastSense = {};
      return Reply(c, sense, cdb[4]);
    }
    case mmc::kInquiry: return HandleInquiry(c);
    case mmc::kStartStopUnit: {
      const bool loadEject = cdb[4] & 0x02, start = cdb[4] & 0x01;
      if (loadEject) {
        if (!start && st.locked) return Sense(mmc::kSenseIllegalRequest, mmc::kAscMediaLoadEjectFailed, mmc::kAscqRemovalPrevented);
        const bool closing = st.trayOpen && start;
        st.trayOpen = !start;
        if (st.trayOpen) st.sao = {};
        if (closing && disc_) st.mediumChanged = true;
      }
      return Good();
    }
    case mmc::kPreventAllowMediumRemoval: st.locked = cdb[4] & 0x01; return Good();
    case mmc::kGetConfiguration: return HandleGetConfiguration(c);
    case mmc::kModeSense10: return HandleModeSense(c);
    case mmc::kModeSelect10: return HandleModeSelect(c);
    case mmc::kSetCdSpeed: return HandleSetCdSpeed(c);
    case mmc::kGetPerformance: return HandleGetPerformance(c);
    case mmc::kReadDiscInformation: return HandleReadDiscInformation(c);
    case mmc::kReadTocPmaAtip: return HandleReadToc(c);
    case mmc::kReadTrackInformation: return HandleReadTrackInformation(c);
    case mmc::kReadCapacity: return HandleReadCapacity(c);
    case mmc::kRead10: return HandleRead10(c);
    case mmc::kReadCd: return HandleReadCd(c);
    case mmc::kReadSubChannel: return HandleReadSubChannel(c);
    case mmc::kWrite10: return HandleWrite10(c);
    case mmc::kSynchronizeCache: return HandleSynchronizeCache(c);
    case mmc::kCloseTrackSession: return HandleCloseTrackSession(c);
    case mmc::kReserveTrack: return HandleReserveTrack(c);
    case mmc::kSendCueSheet: return HandleSendCueSheet(c);
    case mmc::kBlank: return HandleBlank(c);
    case mmc::kFormatUnit: return HandleFormatUnit(c);
    case mmc::kReadFormatCapacities: return HandleReadFormatCapacities(c);
    default: return Sense(mmc::kSenseIllegalRequest, mmc::kAscInvalidOpcode);
  }
}

CommandResult HandleInquiry(Context& c) {
  if (c.cdb[1] & 0x01) return InvalidField();  // no vital product data pages
  std::vector<uint8_t> answer(96, 0);
  answer[0] = 0x05;  // CD/DVD device
  answer[1] = 0x80;  // removable medium
  answer[2] = 0x05;
  answer[3] = 0x32;
  answer[4] = uint8_t(answer.size() - 5);
  auto put = [&](size_t at, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) answer[at + i] = i < text.size() ? uint8_t(text[i]) : ' ';
  };
  put(8, 8, c.options.vendor);
  put(16, 16, c.options.product);
  put(32, 4, c.options.revision);
  return Reply(c, answer, get_be16(&c.cdb[3]));
}

bool ParseFaultRules(const std::string& text, std::vector<FaultRule>& rules, std::string& error) {
  auto hex = [](const std::string& field, unsigned long& value) {
    if (field.empty()) return false;
    char* end = nullptr;
    value = std::strtoul(field.c_str(), &end, 16);
    return *end == '\0';
  };
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t stop = text.find(';', begin);
    if (stop == std::string::npos) stop = text.size();
    const std::string rule = text.substr(begin, stop - begin);
    begin = stop + 1;
    if (rule.empty()) continue;
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
      const size_t colon = rule.find(':', at);
      parts.push_back(rule.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
    FaultRule fault;
    unsigned long value = 0;
    bool ok = parts.size() == 4;
    if (ok && parts[0] == "*") {
      fault.anyOpcode = true;
    } else if (ok) {
      ok = hex(parts[0], value) && value <= 0xFF;
      fault.opcode = uint8_t(value);
    }
    if (ok && parts[1] != "*") {
      const size_t dash = parts[1].find('-', 1);
      try {
        fault.firstLba = std::stoll(parts[1].substr(0, dash));
        fault.lastLba = dash == std::string::npos ? fault.firstLba : std::stoll(parts[1].substr(dash + 1));
      } catch (const std::exception&) {
        ok = false;
      }
    }
    if (ok) {
      try {
        fault.times = std::stoi(parts[2]);
      } catch (const std::exception&) {
        ok = false;
      }
    }
    if (ok && parts[3] == "garble") {
      fault.garble = true;
    } else if (ok) {
      unsigned long k = 0, a = 0, q = 0;
      const size_t s1 = parts[3].find('/'), s2 = s1 == std::string::npos ? s1 : parts[3].find('/', s1 + 1);
      ok = s2 != std::string::npos && hex(parts[3].substr(0, s1), k) && hex(parts[3].substr(s1 + 1, s2 - s1 - 1), a) &&
           hex(parts[3].substr(s2 + 1), q) && k <= 0xF && a <= 0xFF && q <= 0xFF;
      fault.key = uint8_t(k), fault.asc = uint8_t(a), fault.ascq = uint8_t(q);
    }
    if (!ok) {
      error = "not a fault rule: " + rule;
      return false;
    }
    rules.push_back(fault);
  }
  return true;
}

}  // namespace kestrune::soft
