// Reading sectors off the disc model: user data and raw sectors, as a drive gives them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kestrune/mmc.h"
#include "kestrune/sector.h"
#include "kestrune/softdisc.h"

namespace kestrune::soft {

namespace {

// End (exclusive) of the addresses that read with this track's mode: the next track's
// pregap starts another mode, and a session ends at its lead-out.
int32_t ReadableEnd(const Disc& disc, const Track& track) {
  int32_t end = disc.TrackEnd(track);
  if (const Track* next = disc.NextTrack(track)) end = std::min(end, next->pregapStart);
  return end;
}

std::vector<uint8_t>& Scratch(size_t bytes) {
  thread_local std::vector<uint8_t> buffer;
  if (buffer.size() < bytes) buffer.resize(bytes);
  return buffer;
}

// Turn a stored block into a raw sector of the track's mode.
void BlockToRaw(const Track& track, BlockFormat format, const uint8_t* block, int32_t lba, uint8_t* raw) {
  switch (format) {
    case BlockFormat::Raw2352:
      if (raw != block) std::memcpy(raw, block, mmc::kRawSectorSize);
      return;
    case BlockFormat::Mode2_2336:
      sector::EncodeMode2(lba, block, raw);
      return;
    case BlockFormat::User2048:
      switch (track.mode) {
        case TrackMode::Audio:
          std::memcpy(raw, block, mmc::kUserDataSize);
          std::memset(raw + mmc::kUserDataSize, 0, mmc::kRawSectorSize - mmc::kUserDataSize);
          return;
        case TrackMode::Mode1: sector::EncodeMode1(lba, block, raw); return;
        case TrackMode::Mode2Form2: {
          uint8_t data[mmc::kMode2Form2DataSize] = {};
          std::memcpy(data, block, mmc::kUserDataSize);
          sector::EncodeMode2Form2(lba, sector::kForm2Subheader, data, raw);
          return;
        }
        default: sector::EncodeMode2Form1(lba, sector::kForm1Subheader, block, raw); return;
      }
  }
}

void EmptyRaw(const Track& track, int32_t lba, uint8_t* raw) {
  static const uint8_t kZeros[mmc::kMode2Form2DataSize] = {};
  switch (track.mode) {
    case TrackMode::Audio: std::memset(raw, 0, mmc::kRawSectorSize); return;
    case TrackMode::Mode1: sector::EncodeMode1(lba, kZeros, raw); return;
    case TrackMode::Mode2Form1: sector::EncodeMode2Form1(lba, sector::kForm1Subheader, kZeros, raw); return;
    default: sector::EncodeMode2Form2(lba, sector::kForm2Subheader, kZeros, raw); return;
  }
}

// User data out of a stored block; false when the block holds no 2048-byte user data.
bool BlockToUser(BlockFormat format, const uint8_t* block, uint8_t* user) {
  switch (format) {
    case BlockFormat::User2048: std::memcpy(user, block, mmc::kUserDataSize); return true;
    case BlockFormat::Mode2_2336:
      if (block[2] & sector::kSubmodeForm2) return false;
      std::memcpy(user, block + 8, mmc::kUserDataSize);
      return true;
    case BlockFormat::Raw2352: {
      const sector::Kind kind = sector::Identify(block);
      if (kind != sector::Kind::Mode1 && kind != sector::Kind::Mode2Form1) return false;
      std::memcpy(user, block + sector::UserDataOffset(kind), mmc::kUserDataSize);
      return true;
    }
  }
  return false;
}

}  // namespace

ReadResult ReadUserData(Disc& disc, int32_t lba, uint32_t count, uint8_t* out) {
  while (count > 0) {
    const Track* track = disc.TrackAt(lba);
    if (!track || lba < 0) return ReadResult::OutOfRange;
    if (track->mode == TrackMode::Audio || track->mode == TrackMode::Mode2Form2) return ReadResult::IllegalMode;
    int64_t storeIndex = 0;
    int32_t run = 0;
    const Extent* extent = disc.ExtentAt(lba, storeIndex, run);
    const int32_t trackLeft = ReadableEnd(disc, *track) - lba;
    uint32_t n = uint32_t(std::max<int32_t>(1, std::min({run, trackLeft, int32_t(count)})));
    if (!extent || !extent->store->has(storeIndex)) {
      // Sectors never written read as zeros; a sparse store is asked block by block.
      if (extent) n = 1;
      std::memset(out, 0, size_t(n) * mmc::kUserDataSize);
    } else if (extent->store->format() == BlockFormat::User2048) {
      if (!extent->store->read(storeIndex, n, out)) return ReadResult::ReadError;
    } else {
      const int size = BlockSize(extent->store->format());
      std::vector<uint8_t>& scratch = Scratch(size_t(size) * n);
      if (!extent->store->read(storeIndex, n, scratch.data())) return ReadResult::ReadError;
      for (uint32_t i = 0; i < n; ++i)
        if (!BlockToUser(extent->store->format(), scratch.data() + size_t(i) * size, out + size_t(i) * mmc::kUserDataSize))
          return ReadResult::IllegalMode;
    }
    out += size_t(n) * mmc::kUserDataSize;
    lba += int32_t(n);
    count -= n;
  }
  return ReadResult::Ok;
}

ReadResult ReadRawSectors(Disc& disc, int32_t lba, uint32_t count, uint8_t* out) {
  if (!disc.IsCd()) return ReadResult::IllegalMode;
  while (count > 0) {
    const Track* track = disc.TrackAt(lba);
    if (!track) return ReadResult::OutOfRange;
    int64_t storeIndex = 0;
    int32_t run = 0;
    const Extent* extent = disc.ExtentAt(lba, storeIndex, run);
    const int32_t trackLeft = ReadableEnd(disc, *track) - lba;
    uint32_t n = uint32_t(std::max<int32_t>(1, std::min({run, trackLeft, int32_t(count)})));
    if (!extent || !extent->store->has(storeIndex)) {
      if (extent) n = 1;  // a sparse store is asked block by block
      for (uint32_t i = 0; i < n; ++i) EmptyRaw(*track, lba + int32_t(i), out + size_t(i) * mmc::kRawSectorSize);
    } else {
      const BlockFormat format = extent->store->format();
      if (format == BlockFormat::Raw2352) {
        if (!extent->store->read(storeIndex, n, out)) return ReadResult::ReadError;
      } else {
        const int size = BlockSize(format);
        std::vector<uint8_t>& scratch = Scratch(size_t(size) * n);
        if (!extent->store->read(storeIndex, n, scratch.data())) return ReadResult::ReadError;
        for (uint32_t i = 0; i < n; ++i)
          BlockToRaw(*track, format, scratch.data() + size_t(i) * size, lba + int32_t(i),
                     out + size_t(i) * mmc::kRawSectorSize);
      }
    }
    out += size_t(n) * mmc::kRawSectorSize;
    lba += int32_t(n);
    count -= n;
  }
  return ReadResult::Ok;
}

ReadResult ReadRawSector(Disc& disc, int32_t lba, uint8_t* raw) { return ReadRawSectors(disc, lba, 1, raw); }

}  // namespace kestrune::soft
