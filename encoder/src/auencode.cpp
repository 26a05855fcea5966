#include "sorvanel/auencode.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "kestrune/bytes.h"
#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"
#include "platform/atomic_file.h"
#include "platform/file.h"
#include "sorvanel/layer3.h"

namespace {

constexpr uint32_t kSectorBytes = uint32_t(kestrune::mmc::kRawSectorSize);  // CD audio sector
constexpr unsigned long kSectorsPerRead = 16;
constexpr uint32_t kReadBlockBytes = kSectorsPerRead * kSectorBytes;   // 37,632
constexpr uint32_t kRingBytes = 320 * kSectorBytes;                     // 752,640
constexpr uint32_t kWaveReadBytes = 10 * kSectorBytes;                  // 23,520
constexpr uint32_t kTakeBytes = 4608;                                   // 2,304 samples
constexpr uint32_t kWaveHeaderBytes = 44;
constexpr uint32_t kCdRate = 44100;
constexpr uint16_t kCdChannels = 2;
constexpr uint16_t kCdBits = 16;
constexpr int kFullProgress = 100;

using File = platform::UniqueFile;

std::string UpperEnding(const std::string& path) {
  std::string ending = path.size() >= 4 ? path.substr(path.size() - 4) : path;
  for (auto& c : ending) c = char(std::toupper(static_cast<unsigned char>(c)));
  return ending;
}


void MakeWaveHeader(uint8_t* header, uint32_t dataBytes) {
  std::memcpy(header, "RIFF", 4);
  kestrune::set_le32(header + 4, dataBytes + 36);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  kestrune::set_le32(header + 16, 16);
  kestrune::set_le16(header + 20, 1);  // PCM
  kestrune::set_le16(header + 22, kCdChannels);
  kestrune::set_le32(header + 24, kCdRate);
  kestrune::set_le32(header + 28, kCdRate * kCdChannels * (kCdBits / 8));
  kestrune::set_le16(header + 32, kCdChannels * (kCdBits / 8));
  kestrune::set_le16(header + 34, kCdBits);
  std::memcpy(header + 36, "data", 4);
  kestrune::set_le32(header + 40, dataBytes);
}

}  // namespace

CAuEncode::CAuEncode() = default;

CAuEncode::~CAuEncode() {
  stop_ = true;
  ring_.Stop(true);
  if (reader_.joinable()) reader_.join();
}

void CAuEncode::SetError(const CString& error) { error_ = error; }
CString CAuEncode::GetEncodeError() const { return error_; }

void CAuEncode::EncodeStop() {
  stop_ = true;
  ring_.Stop(true);  // releases a reader waiting for room
}

bool CAuEncode::FindWaveData(const CString& path, uint64_t& dataOffset, uint64_t& dataLength, CString& reason) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    reason = "cannot open " + path;
    return false;
  }
  std::error_code ec;
  const uint64_t fileSize = std::filesystem::file_size(path, ec);
  if (ec) {
    reason = "cannot read " + path;
    return false;
  }
  uint8_t riff[12];
  if (std::fread(riff, 1, 12, f.get()) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    reason = "not a WAV file: " + path;
    return false;
  }
  bool haveFormat = false;
  uint64_t position = 12;
  while (position + 8 <= fileSize) {
    uint8_t head[8];
    if (std::fseek(f.get(), long(position), SEEK_SET) != 0 || std::fread(head, 1, 8, f.get()) != 8) break;
    const uint32_t size = kestrune::get_le32(head + 4);
    const uint64_t body = position + 8;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      uint8_t fmt[40] = {};
      const size_t want = std::min<uint32_t>(size, sizeof fmt);
      if (size < 16 || std::fread(fmt, 1, want, f.get()) != want) {
        reason = "damaged format chunk in " + path;
        return false;
      }
      uint16_t tag = kestrune::get_le16(fmt);
      // WAVE_FORMAT_EXTENSIBLE carries the real format in its sub-format GUID.
      if (tag == 0xFFFE && size >= 40) tag = kestrune::get_le16(fmt + 24);
      const uint16_t channels = kestrune::get_le16(fmt + 2);
      const uint32_t rate = kestrune::get_le32(fmt + 4);
      const uint16_t blockAlign = kestrune::get_le16(fmt + 12);
      const uint16_t bits = kestrune::get_le16(fmt + 14);
      if (tag != 1 || channels != kCdChannels || rate != kCdRate || bits != kCdBits ||
          blockAlign != kCdChannels * (kCdBits / 8)) {
        reason = "not CD audio (44,100 Hz, 2 channels, 16-bit PCM): " + path;
        return false;
      }
      haveFormat = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!haveFormat) {
        reason = "no format chunk before the data in " + path;
        return false;
      }
      dataOffset = body;
      // A length beyond the end of the file (a stream's placeholder) ends at the file's end.
      dataLength = std::min<uint64_t>(size, fileSize - body);
      return true;
    }
    position = body + size + (size & 1);  // chunks are padded to an even length
  }
  reason = "no sample data in " + path;
  return false;
}

bool CAuEncode::Encode(CDevCmdROM* drive, unsigned long startSector, unsigned long endSector, const CString& target) {
  stop_ = false;
  failed_ = false;
  readFailed_ = false;
  error_.clear();
  if (drive == nullptr || target.empty() || endSector <= startSector) {
    SetError("refused: no drive, no target or an empty range");
    return false;
  }
  drive_ = drive;
  startSector_ = uint32_t(startSector);
  sectorCount_ = uint32_t(endSector - startSector);
  targetPath_ = target;
  const std::string ending = UpperEnding(target);
  if (ending == ".WAV") {
    EncodeWav();
    return !failed_;
  }
  if (ending == ".MP3") {
    RunMp3WithReader(&CAuEncode::ReadFunc);
    return !failed_;
  }
  SetError("refused: the target must end in .wav or .mp3");
  return false;
}

bool CAuEncode::Encode(const CString& sourceWav, const CString& targetMp3) {
  stop_ = false;
  failed_ = false;
  readFailed_ = false;
  error_.clear();
  if (sourceWav.empty() || targetMp3.empty()) {
    SetError("refused: no source or no target");
    return false;
  }
  uint64_t offset = 0, length = 0;
  CString reason;
  if (!FindWaveData(sourceWav, offset, length, reason)) {
    SetError(reason);
    return false;
  }
  sourceDataOffset_ = offset;
  sectorCount_ = uint32_t(std::min<uint64_t>(length / kSectorBytes, UINT32_MAX / kSectorBytes));
  sourcePath_ = sourceWav;
  targetPath_ = targetMp3;
  RunMp3WithReader(&CAuEncode::ReadFunc_Wave);
  return !failed_;
}

void CAuEncode::RunMp3WithReader(unsigned (*reader)(CAuEncode*)) {
  ring_.Init(kRingBytes, sectorCount_ * kSectorBytes);
  reader_ = std::thread(reader, this);
  // No fixed wait for the reader: the first take of the loop waits for the ring's first
  // block (or for the end of a shorter stream) and goes on the moment it is there.
  EncodeMp3();
  // The reader ends by itself at the end of its range; a stop, a failure or a target that
  // could not be created leaves it waiting for room, which stopping the ring releases.
  ring_.Stop(true);
  reader_.join();
}

// Read n sectors at current: 16 while more than 16 remain before the end, otherwise one. A
// failed read leaves silence (the block was cleared).
bool CAuEncode::ReadSectors(uint8_t* block, unsigned long current, unsigned long end, unsigned long& count) {
  count = end - current > kSectorsPerRead ? kSectorsPerRead : 1;
  std::memset(block, 0, kReadBlockBytes);
  if (sectorReader_) sectorReader_(block, count, current);
  else drive_->ReadCD_AudioTrack(block, count * kSectorBytes, count, long(current));
  return true;
}

unsigned CAuEncode::ReadFunc(CAuEncode* self) {
  std::vector<uint8_t> block(kReadBlockBytes);
  const unsigned long end = self->startSector_ + self->sectorCount_;
  for (unsigned long current = self->startSector_; current < end && !self->stop_;) {
    unsigned long count = 0;
    self->ReadSectors(block.data(), current, end, count);
    self->ring_.PutData(block.data(), uint32_t(count * kSectorBytes));
    current += count;
  }
  return 0;
}

// The source could not give all its samples: the encoder waiting for them is released and
// told why, instead of waiting for ever.
void CAuEncode::ReaderFailed(const CString& reason) {
  readError_ = reason;
  readFailed_.store(true);
  ring_.Stop(true);
}

unsigned CAuEncode::ReadFunc_Wave(CAuEncode* self) {
  File f(std::fopen(self->sourcePath_.c_str(), "rb"));
  if (!f) {
    self->ReaderFailed("cannot open " + self->sourcePath_ + ": " + std::strerror(errno));
    return 0;
  }
  std::vector<uint8_t> block(kWaveReadBytes);
  const uint64_t total = uint64_t(self->sectorCount_) * kSectorBytes;
  if (std::fseek(f.get(), long(self->sourceDataOffset_), SEEK_SET) != 0) {
    self->ReaderFailed("cannot read " + self->sourcePath_ + ": " + std::strerror(errno));
    return 0;
  }
  uint64_t done = 0;
  while (done < total && !self->stop_) {
    const size_t want = size_t(std::min<uint64_t>(kWaveReadBytes, total - done));
    const size_t got = std::fread(block.data(), 1, want, f.get());
    if (got > 0) self->ring_.PutData(block.data(), uint32_t(got));
    done += got;
    if (got < want) {
      self->ReaderFailed(std::ferror(f.get()) ? "cannot read " + self->sourcePath_ + ": " + std::strerror(errno)
                                              : self->sourcePath_ + " became shorter while it was encoded");
      break;
    }
  }
  return 0;
}

void CAuEncode::EncodeMp3() {
  // Written beside the target and renamed over it only when whole: a failed or stopped
  // encoding leaves a file that was there as it was.
  platform::AtomicFile out(targetPath_);
  if (!out.IsOpen() || !out.Stream()) {
    SetError("cannot create " + targetPath_ + ": " + out.Error());
    failed_ = true;
    return;
  }
  if (!leadingBytes_.empty() && !out.Write(leadingBytes_.data(), leadingBytes_.size())) {
    SetError("cannot write " + targetPath_ + ": " + out.Error());
    failed_ = true;
    return;  // the temporary goes, a file that was there stays
  }
  sorvanel::Layer3Encoder encoder;
  sorvanel::Layer3Config config;  // 44,100 Hz, stereo, 128 kbit/s, original
  int samplesPerCall = 0, outputSize = 0;
  bool ok = encoder.Start(config, samplesPerCall, outputSize);
  std::vector<int16_t> input(size_t(samplesPerCall), 0);
  std::vector<uint8_t> output(std::max<size_t>(kTakeBytes, size_t(outputSize)));
  auto put = [&](int bytes) {
    if (bytes < 0) {
      SetError("the MP3 encoder failed");
      return false;
    }
    if (bytes > 0 && !out.Write(output.data(), size_t(bytes))) {
      SetError("cannot write " + targetPath_);
      return false;
    }
    return true;
  };
  const uint64_t total = uint64_t(sectorCount_) * kSectorBytes;
  uint64_t done = 0;
  while (ok && total > 0 && !stop_) {
    ring_.GetData(input.data(), kTakeBytes);
    const uint32_t got = ring_.GetLastLength();
    if (readFailed_.load()) {
      SetError(readError_);
      ok = false;
      break;
    }
    if (stop_) break;
    done += kTakeBytes;
    // The last take is counted whole: the percent stops at 100.
    progress_ = int(std::min<uint64_t>((done / kSectorBytes) * 100 / sectorCount_, kFullProgress));
    // A short final take carries only its own samples; the rest of the block is not used.
    std::memset(output.data(), 0, kTakeBytes);
    ok = put(encoder.Encode(int(got / 2), input.data(), output.data()));
    if (done >= total) break;
  }
  if (ok && !stop_) ok = put(encoder.Finish(output.data()));
  if (ok && !stop_ && !out.Commit()) {
    SetError("cannot write " + targetPath_ + ": " + out.Error());
    ok = false;
  }
  if (!ok) failed_ = true;
  if (stop_ || !ok) out.Abandon();
}

void CAuEncode::EncodeWav() {
  platform::AtomicFile out(targetPath_);  // renamed over the target only when whole
  if (!out.IsOpen()) {
    SetError("cannot create " + targetPath_ + ": " + out.Error());
    failed_ = true;
    return;
  }
  uint8_t header[kWaveHeaderBytes];
  MakeWaveHeader(header, sectorCount_ * kSectorBytes);
  bool ok = out.Write(header, sizeof header);
  std::vector<uint8_t> block(kReadBlockBytes);
  const unsigned long end = startSector_ + sectorCount_;
  for (unsigned long current = startSector_; ok && current < end && !stop_;) {
    progress_ = int(uint64_t(current - startSector_) * 100 / sectorCount_);
    unsigned long count = 0;
    ReadSectors(block.data(), current, end, count);
    ok = out.Write(block.data(), count * kSectorBytes);
    current += count;
  }
  if (ok && !stop_) ok = out.Commit();
  if (!ok) {
    SetError("cannot write " + targetPath_ + ": " + out.Error());
    failed_ = true;
  }
  if (stop_ || !ok) out.Abandon();
}
