#include "audio/cd_player.h"

#include <algorithm>
#include <cstring>

#include "kestrune/mmc.h"

namespace audio {

namespace {

constexpr int kSectorBytes = kestrune::mmc::kRawSectorSize;
constexpr size_t kBlockBytes = size_t(kPlaySectorsPerBlock) * size_t(kSectorBytes);
constexpr uint64_t kFramesPerSector = uint64_t(kSectorBytes) / platform::kWaveBlockAlign;

}  // namespace

CdTrackPlayer::CdTrackPlayer() = default;

CdTrackPlayer::~CdTrackPlayer() { Stop(); }

CdTrackPlayer::Result CdTrackPlayer::Play(CDevCmdROM* drive, long start, long end, long trackStart,
                                          const std::string& device) {
  Stop();
  if (drive == nullptr || end <= start) return Result::NothingToPlay;
  drive_ = drive;
  filePath_.clear();
  start_ = start;
  end_ = end;
  trackStart_ = trackStart < 0 ? start : trackStart;
  const long sectors = end - start;
  blocks_ = uint32_t((sectors + kPlaySectorsPerBlock - 1) / kPlaySectorsPerBlock);
  lastBlockBytes_ = size_t(sectors - long(blocks_ - 1) * kPlaySectorsPerBlock) * size_t(kSectorBytes);
  return Begin(device);
}

CdTrackPlayer::Result CdTrackPlayer::PlayFile(const std::string& path, const std::string& device) {
  Stop();
  CPlayFile file;
  if (!file.Open(path) || file.AtEnd()) return Result::NothingToPlay;
  drive_ = nullptr;
  filePath_ = path;
  // Whole frames of sound after the first byte read.
  fileBytes_ = (file.GetLength() - file.GetPosition()) / platform::kWaveBlockAlign * platform::kWaveBlockAlign;
  if (fileBytes_ == 0) return Result::NothingToPlay;
  start_ = trackStart_ = 0;
  end_ = long((fileBytes_ + kSectorBytes - 1) / kSectorBytes);
  blocks_ = uint32_t((fileBytes_ + kBlockBytes - 1) / kBlockBytes);
  lastBlockBytes_ = size_t(fileBytes_ - uint64_t(blocks_ - 1) * kBlockBytes);
  return Begin(device);
}

CdTrackPlayer::Result CdTrackPlayer::Begin(const std::string& device) {
  const std::vector<std::string> devices = platform::WaveDevices(platform::WaveDirection::Output);
  if (devices.empty()) return Result::NoDevice;
  deviceName_ = device.empty() ? devices.front() : device;
  ring_.InitBlock(int(kBlockBytes), 1, blocks_, kPlayRingBytes);
  output_.assign(kBlockBytes, 0);
  stop_ = false;
  paused_ = false;
  handed_ = 0;
  allHanded_ = false;
  played_ = false;
  unreadable_ = 0;
  deviceError_.clear();
  reader_ = std::thread(&CdTrackPlayer::ReadThread, this);
  // Let the reader get ahead before the device starts asking.
  ring_.WaitFull(kReadAheadMs);
  device_ = platform::WaveDevice::Open(
      platform::WaveDirection::Output, deviceName_, [this](uint8_t*, size_t) { Feed(); }, deviceError_);
  if (!device_) {
    Stop();
    return Result::DeviceFailed;
  }
  active_ = true;
  Feed();
  return Result::Started;
}

void CdTrackPlayer::ReadThread() {
  long address = start_;
  CPlayFile file;
  const bool fromFile = !filePath_.empty();
  if (fromFile) file.Open(filePath_);
  for (uint32_t block = 0; block < blocks_ && !stop_.load(); ++block) {
    uint8_t* slot = ring_.GetGeneBuf();
    if (slot == nullptr) break;
    if (fromFile) {
      // A file that cannot be read any more plays on as silence to its measured end.
      file.Read(slot, block + 1 == blocks_ ? lastBlockBytes_ : kBlockBytes);
    } else {
      FillFromDrive(slot, address);
    }
    ring_.CommitSector();
  }
  // Once every block is with the device, let it play them to the end.
  std::unique_lock<std::mutex> lock(endMutex_);
  endChanged_.wait(lock, [this] { return stop_.load() || (allHanded_.load() && !paused_.load()); });
  if (stop_.load()) return;
  lock.unlock();
  device_->Drain();
  played_ = true;
}

void CdTrackPlayer::FillFromDrive(uint8_t* slot, long& address) {
  for (int k = 0; k < kPlaySectorsPerBlock && address < end_ && !stop_.load(); ++k, ++address) {
    uint8_t* sector = slot + size_t(k) * size_t(kSectorBytes);
    // A sector that cannot be read plays as silence.
    if (drive_->ReadCD_All(sector, kSectorBytes, 1, address) != 0) {
      std::memset(sector, 0, size_t(kSectorBytes));
      unreadable_.fetch_add(1);
    }
  }
}

void CdTrackPlayer::Feed() {
  if (stop_.load()) return;
  const uint32_t n = handed_.load();
  if (n < blocks_) {
    const size_t length = n + 1 == blocks_ ? lastBlockBytes_ : kBlockBytes;
    if (!ring_.GetUserBuf(output_.data(), int(length))) return;  // stopped
    handed_ = n + 1;
    device_->Queue(output_.data(), length);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    allHanded_ = true;
  }
  endChanged_.notify_all();
}

void CdTrackPlayer::Pause() {
  if (!active_) return;
  paused_ = true;
  device_->Pause();
}

void CdTrackPlayer::Resume() {
  if (!active_) return;
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    paused_ = false;
  }
  endChanged_.notify_all();
  device_->Restart();
}

CdTrackPlayer::Result CdTrackPlayer::Seek(long sector) {
  if (!active_ || drive_ == nullptr || !filePath_.empty()) return Result::NothingToPlay;
  const long trackStart = trackStart_, end = end_;
  sector = std::clamp(sector, trackStart, end - 1);
  return Play(drive_, sector, end, trackStart, deviceName_);
}

void CdTrackPlayer::Stop() {
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    stop_ = true;
  }
  endChanged_.notify_all();
  ring_.Stop();
  if (device_) device_->Reset();
  Join();
  if (device_) device_->Close();
  device_.reset();
  active_ = false;
  paused_ = false;
}

void CdTrackPlayer::Join() {
  if (reader_.joinable()) reader_.join();
}

bool CdTrackPlayer::Poll() {
  if (!active_) return false;
  const bool failed = device_ && !device_->GetError().empty();
  if (played_.load() || failed) {
    Stop();
    return false;
  }
  return true;
}

long CdTrackPlayer::GetPlayPosition() const {
  if (!device_) return start_;
  return std::min(end_, start_ + long(device_->GetFrames() / kFramesPerSector));
}

int CdTrackPlayer::GetPercent() const {
  if (end_ <= trackStart_) return 0;
  const long done = GetPlayPosition() - trackStart_;
  return int(std::clamp<long>(done * 100 / (end_ - trackStart_), 0, 100));
}

}  // namespace audio
