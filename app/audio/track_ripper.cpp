#include "audio/track_ripper.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "audio/id3_tag.h"
#include "audio/rip_checksums.h"
#include "audio/rip_names.h"
#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"
#include "platform/settings.h"
#include "platform/tempfiles.h"
#include "sorvanel/auencode.h"

namespace audio {

namespace {

constexpr size_t kSector = size_t(kestrune::mmc::kRawSectorSize);
constexpr unsigned long kSectorsPerRun = 16;
constexpr int kFullProgress = 100;
constexpr const char* kLogName = "rip";
constexpr const char* kLogExtension = ".log";

void Remove(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

// What the reader of one track feeds: the CRC32 of the track's samples as they come, and the
// AccurateRip sums.
struct TrackRipper::TrackRead {
  TrackRead(CDevCmdROM* drive, int retries, const DiscTrack& track, AccurateRipSums sums)
      : reader(drive, retries), start(track.startPos), sums(sums) {}
  SecureReader reader;
  uint32_t start;
  uint32_t crc = 0;
  AccurateRipSums sums;
  uint64_t sectorsRead = 0;

  void Read(uint8_t* block, unsigned long sectors, unsigned long lba) {
    reader.Read(block, sectors, lba);
    crc = Crc32(crc, block, sectors * kSector);
    sums.Add(int64_t(lba - start) * kSamplesPerSector, block, sectors * kSamplesPerSector);
    sectorsRead += sectors;
  }
};

const char* RipExtension(RipFormat format) {
  switch (format) {
    case RipFormat::Wav: return ".wav";
    case RipFormat::Flac: return ".flac";
    default: return ".mp3";
  }
}

int DriveReadOffset(CDevCmdROM* drive) {
  if (drive == nullptr) return 0;
  INQUIRYDATA inquiry;
  std::string name = drive->Inquiry(inquiry) == 0 ? inquiry.IdentificationText() : std::string();
  std::string key = "ReadOffset";
  for (char c : name) key += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  const auto value = platform::Settings::Instance().GetString(key);
  if (!value) return 0;
  try {
    return std::stoi(*value);
  } catch (const std::exception&) {
    return 0;
  }
}

TrackRipper::TrackRipper() = default;
TrackRipper::~TrackRipper() = default;

void TrackRipper::Stop() {
  stop_.store(true);
  if (CAuEncode* encoder = encoder_.load()) encoder->EncodeStop();
}

int TrackRipper::GetProgress() const {
  if (CAuEncode* encoder = encoder_.load()) return std::min(encoder->GetEncodeProgress(), kFullProgress);
  return progress_.load();
}

std::string TrackRipper::GetCurrentFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentFile_;
}

RipResult TrackRipper::Rip(CDevCmdROM* drive, const DiscTracks& disc, const DiscTrack& track,
                           const RipOptions& options) {
  RipResult result;
  result.track = track.number;
  result.title = track.title;
  result.startPos = track.startPos;
  result.endPos = track.endPos;
  progress_.store(0);
  if (stop_.load()) {
    result.stopped = true;
    return result;
  }
  if (drive == nullptr || track.Sectors() == 0) {
    result.error = "the track has no sectors";
    return result;
  }
  const std::string extension = RipExtension(options.format);
  std::string target = RipTargetPath(options.folder, track.title, extension, options.overwrite);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    currentFile_ = target;
  }
  // Written under a temporary name beside the target; a file that cannot be made there
  // means the folder cannot take the track.
  const std::string temporary = TemporaryBeside(target, extension);
  if (temporary.empty()) {
    result.error = "cannot create a file in " + options.folder;
    return result;
  }

  const bool first = !disc.tracks.empty() && track.number == disc.tracks.front().number;
  const bool last = !disc.tracks.empty() && track.number == disc.tracks.back().number;
  TrackRead read(drive, options.retries, track,
                 AccurateRipSums(uint64_t(track.Sectors()) * kSamplesPerSector, first, last, options.readOffset));
  read_ = &read;
  TrackTags tags;
  tags.title = track.title;
  tags.performer = track.performer;
  tags.album = disc.album;
  tags.track = track.number;
  const bool done = options.format == RipFormat::Flac
                        ? RipToFlac(drive, track, temporary, result, tags)
                        : RipWithEncoder(drive, track, temporary, result,
                                         options.format == RipFormat::Mp3 && options.tags ? MakeId3v2Tag(tags)
                                                                                          : std::vector<uint8_t>());
  read_ = nullptr;
  if (!done || stop_.load()) {
    Remove(temporary);
    result.stopped = stop_.load();
    return result;
  }

  // The AccurateRip sums take the samples the read offset moves into the track from the
  // sectors on either side (silence where there are none).
  if (options.readOffset != 0) {
    const long outside = (std::abs(options.readOffset) + long(kSamplesPerSector) - 1) / long(kSamplesPerSector);
    std::vector<uint8_t> sector(kSector);
    const long from = options.readOffset < 0 ? long(track.startPos) - outside : long(track.endPos) + 1;
    for (long lba = from; lba < from + outside; ++lba) {
      std::memset(sector.data(), 0, kSector);
      if (lba >= 0) drive->ReadCD_AudioTrack(sector.data(), kSector, 1, lba);
      read.sums.Add((int64_t(lba) - track.startPos) * kSamplesPerSector, sector.data(), kSamplesPerSector);
    }
  }
  result.crc32 = read.crc;
  result.accurateRipV1 = read.sums.V1();
  result.accurateRipV2 = read.sums.V2();
  result.suspicious = read.reader.Suspicious();
  result.settled = read.reader.Settled();
  if (!PlaceRippedFile(temporary, target, track.title, extension, options.overwrite)) {
    Remove(temporary);
    result.error = "cannot put the file in place: " + target;
    return result;
  }
  result.path = target;
  result.written = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    currentFile_ = target;
  }
  progress_.store(kFullProgress);
  return result;
}

bool TrackRipper::RipWithEncoder(CDevCmdROM* drive, const DiscTrack& track, const std::string& temporary,
                                 RipResult& result, const std::vector<uint8_t>& tag) {
  CAuEncode encoder;
  encoder.SetSectorReader([this](uint8_t* block, unsigned long sectors, unsigned long lba) {
    read_->Read(block, sectors, lba);
  });
  encoder.SetLeadingBytes(tag);
  encoder_.store(&encoder);
  if (stop_.load()) encoder.EncodeStop();
  // START POS to END POS inclusive: the encoder's end is the sector after the last.
  const bool ran = encoder.Encode(drive, track.startPos, track.endPos + 1ul, temporary);
  encoder_.store(nullptr);
  progress_.store(encoder.GetEncodeProgress());
  if (stop_.load()) return false;
  std::error_code ec;
  if (!ran || !std::filesystem::exists(temporary, ec)) {
    result.error = encoder.GetEncodeError().empty() ? "cannot write " + temporary : encoder.GetEncodeError();
    return false;
  }
  return true;
}

bool TrackRipper::RipToFlac(CDevCmdROM* drive, const DiscTrack& track, const std::string& temporary,
                            RipResult& result, const TrackTags& tags) {
  (void)drive;
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(temporary.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    result.error = "cannot create " + temporary + ": " + sf_strerror(nullptr);
    return false;
  }
  // Vorbis comments go before the samples.
  if (!tags.title.empty()) sf_set_string(file, SF_STR_TITLE, tags.title.c_str());
  if (!tags.performer.empty()) sf_set_string(file, SF_STR_ARTIST, tags.performer.c_str());
  if (!tags.album.empty()) sf_set_string(file, SF_STR_ALBUM, tags.album.c_str());
  if (tags.track > 0) sf_set_string(file, SF_STR_TRACKNUMBER, std::to_string(tags.track).c_str());
  std::vector<uint8_t> block(kSectorsPerRun * kSector);
  std::vector<short> samples(kSectorsPerRun * kSamplesPerSector * 2);
  bool ok = true;
  const uint64_t total = track.Sectors();
  for (uint64_t done = 0; ok && done < total && !stop_.load();) {
    const unsigned long count = (unsigned long)std::min<uint64_t>(kSectorsPerRun, total - done);
    read_->Read(block.data(), count, track.startPos + uint32_t(done));
    for (size_t i = 0; i < count * kSamplesPerSector * 2; ++i)
      samples[i] = short(uint16_t(block[2 * i]) | uint16_t(block[2 * i + 1]) << 8);
    const sf_count_t frames = sf_count_t(count) * kSamplesPerSector;
    ok = sf_writef_short(file, samples.data(), frames) == frames;
    done += count;
    progress_.store(int(done * 100 / total));
  }
  if (!ok) result.error = "cannot write " + temporary + ": " + sf_strerror(file);
  if (sf_close(file) != 0 && ok) {
    ok = false;
    result.error = "cannot write " + temporary;
  }
  return ok && !stop_.load();
}

std::string WriteRipLog(const std::string& folder, CDevCmdROM* drive, const DiscTracks& disc,
                        const std::vector<RipResult>& results, const RipOptions& options) {
  const std::string target = RipTargetPath(folder, kLogName, kLogExtension, options.overwrite);
  const std::string temporary = TemporaryBeside(target, kLogExtension);
  if (temporary.empty()) return {};
  std::FILE* f = std::fopen(temporary.c_str(), "w");
  if (f == nullptr) {
    Remove(temporary);
    return {};
  }
  INQUIRYDATA inquiry;
  const std::string driveName = drive && drive->Inquiry(inquiry) == 0 ? inquiry.IdentificationText() : std::string();
  std::fprintf(f, "Torvik rip log\n\n");
  std::fprintf(f, "Drive: %s\n", driveName.c_str());
  std::fprintf(f, "Read offset: %d samples\n", options.readOffset);
  std::fprintf(f, "Secure reading: every run read twice and compared, up to %d more reads a sector\n", options.retries);
  if (!disc.album.empty()) std::fprintf(f, "Album: %s\n", disc.album.c_str());
  if (!disc.albumPerformer.empty()) std::fprintf(f, "Performer: %s\n", disc.albumPerformer.c_str());
  int failed = 0;
  for (const RipResult& r : results) {
    std::fprintf(f, "\nTrack %02d\n", r.track);
    std::fprintf(f, "  Title: %s\n", r.title.c_str());
    std::fprintf(f, "  File: %s\n", r.path.empty() ? "(none)" : r.path.c_str());
    std::fprintf(f, "  Sectors: %u to %u (%u, %s)\n", r.startPos, r.endPos, r.endPos - r.startPos + 1,
                 SectorClock(r.endPos - r.startPos + 1).c_str());
    std::fprintf(f, "  Read offset: %d\n", options.readOffset);
    if (r.written) {
      std::fprintf(f, "  CRC32: %08X\n", r.crc32);
      std::fprintf(f, "  AccurateRip v1: %08X\n", r.accurateRipV1);
      std::fprintf(f, "  AccurateRip v2: %08X\n", r.accurateRipV2);
    }
    if (r.settled > 0) std::fprintf(f, "  Sectors read again until two reads agreed: %llu\n", (unsigned long long)r.settled);
    for (const SuspiciousSector& s : r.suspicious)
      std::fprintf(f, "  Suspicious position: %s (sector %u): %s after %d reads\n",
                   SectorClock(s.lba - r.startPos).c_str(), s.lba,
                   s.unreadable ? "unreadable, silence written" : "reads never agreed", s.reads);
    if (!r.error.empty()) std::fprintf(f, "  Error: %s\n", r.error.c_str());
    if (r.stopped) std::fprintf(f, "  Cancelled\n");
    const bool ok = r.Ok();
    if (!ok) ++failed;
    std::fprintf(f, "  Result: %s\n", ok ? "OK" : r.stopped ? "cancelled" : "FAILED");
  }
  std::fprintf(f, "\n%s\n", failed == 0 ? "All tracks ripped without errors." : "Some tracks were not ripped reliably.");
  const bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
  std::fclose(f);
  std::string placed = target;
  if (!written || !PlaceRippedFile(temporary, placed, kLogName, kLogExtension, options.overwrite)) {
    Remove(temporary);
    return {};
  }
  return placed;
}

}  // namespace audio
