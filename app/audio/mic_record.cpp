#include "audio/mic_record.h"

#include <cstdio>
#include <cstring>

#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "pellucor/write_recovery.h"
#include "platform/sleep.h"
#include "shell/core/string_table.h"

namespace mmc = kestrune::mmc;

namespace audio {

namespace {

constexpr int kSectorBytes = mmc::kRawSectorSize;
constexpr size_t kWriteBytes = size_t(kRecordSectorsPerWrite) * size_t(kSectorBytes);
constexpr size_t kInputBufferBytes = platform::kWaveBytesPerSecond;
// Two one-second input buffers: one is filled while the other is handed on.
constexpr int kInputBuffers = 2;
constexpr long kLeadInOffset = 150;
constexpr long kNoLeadOut = 0xFFFFFF;
constexpr long kMinutesPerHour = 90;
constexpr long kAddressOfNinetyMinutes = 450150;
constexpr unsigned long kBusyRetryMs = 2000;
constexpr int kBusyRetriesAfterStop = 15;
constexpr unsigned long kIdlePollMs = 50;
constexpr unsigned long kFlushPollMs = 1000;
constexpr unsigned long kClosePollMs = 600;
constexpr int kReadyPolls = 600;
constexpr unsigned long kTrayMs = 2000;
// The test recording's header: its sizes are fixed, since the length is not known ahead.
constexpr uint32_t kWavRiffSize = 235200036;
constexpr uint32_t kWavDataSize = 235200000;

void PutLe32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}
void PutLe16(uint8_t* at, uint16_t v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}

std::vector<uint8_t> WavHeader() {
  std::vector<uint8_t> h(44);
  std::memcpy(&h[0], "RIFF", 4);
  PutLe32(&h[4], kWavRiffSize);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  PutLe32(&h[16], 16);
  PutLe16(&h[20], 1);
  PutLe16(&h[22], uint16_t(platform::kWaveChannels));
  PutLe32(&h[24], platform::kWaveRate);
  PutLe32(&h[28], platform::kWaveBytesPerSecond);
  PutLe16(&h[32], uint16_t(platform::kWaveBlockAlign));
  PutLe16(&h[34], uint16_t(platform::kWaveBits));
  std::memcpy(&h[36], "data", 4);
  PutLe32(&h[40], kWavDataSize);
  return h;
}

void PollReady(CDevCmdRW& writer, unsigned long sleepMs) {
  for (int i = 0; i < kReadyPolls && writer.TestUnitReady() != 0; ++i) platform::Sleep(sleepMs);
}

}  // namespace

long LeadOutAddress(const uint8_t* lmsf) {
  const long l = lmsf[0], m = lmsf[1], s = lmsf[2], f = lmsf[3];
  if (m == 255 && s == 255 && f == 255) return kNoLeadOut;
  if (l != 0) return ((l * kMinutesPerHour + m) * 60 + s - 2) * 75 + f;
  if (m == 0 && s == 0 && f == 0) return 0;
  const long address = (m * 60 + s) * 75 + f;
  return m >= kMinutesPerHour ? address - kAddressOfNinetyMinutes : address - kLeadInOffset;
}

std::string RecordTimeText(long sectors, bool twoDigits) {
  const long t = sectors + kLeadInOffset;
  char text[32];
  std::snprintf(text, sizeof text, twoDigits ? "%02ld:%02ld:%02ld" : "%ld:%ld:%ld", t / 4500, t / 75 % 60, t % 75);
  return text;
}

int CheckRecordDisc(CDevCmdRW& writer, RecordSpace& space) {
  space = RecordSpace();
  if (writer.TestUnitReady() != 0) {
    writer.Eject(true);
    return shell::IDS_DEVICE_NOT_READY;
  }
  if (!mmc::IsWritableCdProfile(writer.GetMediumType())) return shell::IDS_CANNOT_RECORD_DISC;
  DISC_INFO info;
  if (writer.ReadDiscInfo(info) != 0) return shell::IDS_READ_DISC_INFO_ERROR;
  if (info.IsComplete()) return shell::IDS_DISC_CLOSED;
  space.trackNumber = info.LastTrackOfLastSession();
  long capacity = 0;
  if (info.IsBlank()) {
    TRACK_INFO track;
    capacity = writer.ReadTrackInfoEx(track, 1, 1) == 0 ? long(track.TrackSize()) : LeadOutAddress(info.LastLeadOutStartMsf());
    if (capacity <= 0) return shell::IDS_CAPACITY_ERROR;
    space.usableEnd = space.free = capacity - kRecordReserveSectors;
  } else {
    capacity = LeadOutAddress(info.LastLeadOutStartMsf());
    unsigned long next = 0;
    if (capacity <= 0 || writer.GetNextWriteAdd(next) != 0) return shell::IDS_CAPACITY_ERROR;
    space.usableEnd = capacity - kRecordReserveSectors;
    space.free = space.usableEnd - long(next);
  }
  if (space.free < 0) return shell::IDS_NO_SPACE_TO_RECORD;
  return 0;
}

MicRecorder::MicRecorder() = default;

MicRecorder::~MicRecorder() { Stop(); }

int MicRecorder::GetUsedPercent() const {
  if (space_.usableEnd <= 0) return 0;
  return int((space_.usableEnd - free_.load()) * 100 / space_.usableEnd);
}

MicRecorder::State MicRecorder::Poll() const {
  if (state_ == State::Idle) return State::Idle;
  const int trouble = trouble_.load();
  return trouble != 0 ? State(trouble) : State::Recording;
}

bool MicRecorder::OpenInput(const std::string& device) {
  input_ = platform::WaveDevice::Open(
      platform::WaveDirection::Input, device, [this](uint8_t* buffer, size_t bytes) { OnInput(buffer, bytes); }, error_);
  if (!input_) {
    error_ = kInputOpenError;
    return false;
  }
  buffers_.assign(kInputBuffers, std::vector<uint8_t>(kInputBufferBytes, 0));
  for (auto& buffer : buffers_) {
    if (!input_->Queue(buffer.data(), buffer.size())) {
      error_ = kInputAddError;
      return false;
    }
  }
  if (!input_->Start()) {
    error_ = kInputStartError;
    return false;
  }
  return true;
}

int MicRecorder::StartDisc(CDevCmdRW& writer, const std::string& inputDevice, bool closeDisc) {
  Stop();
  error_.clear();
  const int check = CheckRecordDisc(writer, space_);
  if (check != 0) return check;
  writer_ = &writer;
  test_ = false;
  closeDisc_ = closeDisc;
  WriteParam param;
  param.writeType = mmc::kWriteTypeTao;
  param.param[WriteParam::kUnderrunProtectionByte] = 1;
  param.param[WriteParam::kMultiSessionByte] = closeDisc ? 0 : 1;
  unsigned long next = 0;
  if (writer.SetWriteParam(param) != 0 || writer.GetNextWriteAdd(next) != 0) return shell::IDS_BURN_FAILED;
  writeParam_ = param;
  nextWritable_ = long(next);
  free_ = space_.free;
  elapsed_ = produced_ = written_ = 0;
  trouble_ = 0;
  buffersDelivered_ = 0;
  stopping_ = false;
  inputEnded_ = false;
  writer.LockVolumn(true);
  writer.Lock(true);
  ring_.InitBlock(kSectorBytes, kRecordSectorsPerWrite, static_cast<unsigned long>(space_.free), kRecordRingBytes);
  state_ = State::Recording;
  writer_thread_ = std::thread(&MicRecorder::WriteThread, this);
  if (!OpenInput(inputDevice)) {
    Stop();
    return -1;
  }
  return 0;
}

int MicRecorder::StartTest(const std::string& wavPath, const std::string& inputDevice) {
  Stop();
  error_.clear();
  test_ = true;
  std::remove(wavPath.c_str());
  wav_ = platform::OpenFile(wavPath, "wb");
  const std::vector<uint8_t> header = WavHeader();
  if (!wav_ || std::fwrite(header.data(), 1, header.size(), wav_.get()) != header.size()) {
    wav_.reset();
    return shell::IDS_WRITE_FILE_FAILED;
  }
  elapsed_ = produced_ = written_ = 0;
  trouble_ = 0;
  buffersDelivered_ = 0;
  stopping_ = false;
  inputEnded_ = false;
  state_ = State::Recording;
  if (!OpenInput(inputDevice)) {
    Stop();
    return -1;
  }
  return 0;
}

void MicRecorder::OnInput(uint8_t* buffer, size_t bytes) {
  const size_t sectors = bytes / size_t(kSectorBytes);
  if (test_) {
    if (wav_ && bytes > 0 && std::fwrite(buffer, 1, bytes, wav_.get()) != bytes) trouble_ = int(State::WriteFailed);
  } else {
    PutSectors(buffer, sectors);
  }
  elapsed_.fetch_add(long(sectors));
  if (bytes == kInputBufferBytes) buffersDelivered_.fetch_add(1);
  // The buffer goes back to the device for the next second, unless the recording ends.
  if (!stopping_.load() && input_) input_->Queue(buffer, kInputBufferBytes);
}

void MicRecorder::PutSectors(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Sound beyond the room on the disc, or after the writer gave up, has nowhere to go.
    if (produced_.load() >= space_.free || trouble_.load() != 0) return;
    uint8_t* slot = ring_.GetGeneBuf(false);
    if (slot == nullptr) return;
    if (bytes != nullptr) std::memcpy(slot, bytes + i * size_t(kSectorBytes), size_t(kSectorBytes));
    else std::memset(slot, 0, size_t(kSectorBytes));
    ring_.CommitSector();
    produced_.fetch_add(1);
  }
}

void MicRecorder::WriteThread() {
  std::vector<uint8_t> block(kWriteBytes);
  long address = nextWritable_.load();
  while (trouble_.load() == 0) {
    if (written_.load() + kRecordSectorsPerWrite > produced_.load()) {
      if (inputEnded_.load()) break;
      platform::Sleep(kIdlePollMs);
      continue;
    }
    if (!ring_.GetUserBuf(block.data(), int(block.size()))) break;
    unsigned long rc = writer_->Write(address, block.data(), block.size(), kRecordSectorsPerWrite);
    // The drive is busy writing: the same sectors again every two seconds.
    for (int afterStop = 0; rc != 0 && IsWriterBusy(writer_->GetSenseData()) && afterStop < kBusyRetriesAfterStop;) {
      if (stopping_.load()) ++afterStop;
      platform::Sleep(kBusyRetryMs);
      rc = writer_->Write(address, block.data(), block.size(), kRecordSectorsPerWrite);
    }
    if (rc != 0) {
      trouble_ = int(State::WriteFailed);
      break;
    }
    address += kRecordSectorsPerWrite;
    nextWritable_ = address;
    written_.fetch_add(kRecordSectorsPerWrite);
    const long left = free_.fetch_sub(kRecordSectorsPerWrite) - kRecordSectorsPerWrite;
    if (left <= 0 || address >= space_.usableEnd) {
      trouble_ = int(State::DiscFull);
      break;
    }
  }
  // Release an input waiting for room in the ring: nothing more will be taken.
  if (trouble_.load() != 0) ring_.Stop();
}

bool MicRecorder::Stop() {
  if (state_ == State::Idle) return true;
  stopping_ = true;
  // The input's last, partly filled buffer still comes back through the callback.
  if (input_) {
    input_->Reset();
    input_->Close();
    input_.reset();
  }
  bool finished = true;
  if (test_) {
    if (wav_ && !platform::CloseFile(wav_)) finished = false;
    wav_.reset();
  } else {
    // The last write is a whole one: silence up to its end.
    const long part = produced_.load() % kRecordSectorsPerWrite;
    if (part != 0) PutSectors(nullptr, size_t(kRecordSectorsPerWrite - part));
    inputEnded_ = true;
    if (writer_thread_.joinable()) writer_thread_.join();
    ring_.Stop();
    finished = FinishDisc();
  }
  state_ = State::Idle;
  return finished;
}

bool MicRecorder::FinishDisc() {
  bool ok = true;
  const bool closeSession = closeDisc_ || trouble_.load() == int(State::DiscFull);
  if (writer_->SynCache() != 0) ok = false;
  PollReady(*writer_, kFlushPollMs);
  // Nothing written leaves no track to close.
  if (written_.load() > 0 && writer_->CloseTrack(space_.trackNumber) != 0) ok = false;
  if (closeSession) {
    // A disc that ran full is closed for good: no further session is to follow.
    if (!closeDisc_) {
      WriteParam param = writeParam_;
      param.param[WriteParam::kMultiSessionByte] = 0;
      writer_->SetWriteParam(param);
    }
    if (writer_->CloseSession() != 0) ok = false;
  }
  for (int i = 0; i < kReadyPolls && writer_->TestUnitReady() != 0 && IsWriterBusy(writer_->GetSenseData()); ++i)
    platform::Sleep(kClosePollMs);
  writer_->LockVolumn(false);
  writer_->Lock(false);
  writer_->Eject(true);
  platform::Sleep(kTrayMs);
  writer_->Eject(false);
  return ok;
}

}  // namespace audio
