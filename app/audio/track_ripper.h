#pragma once
// Ripping audio tracks to files, as the ripping page and torvik-cli do it: each track read
// securely (secure_read.h) from START POS to END POS inclusive, written as MP3 (through the
// track encoder, with an ID3v2 tag in front), WAV (through the track encoder) or FLAC (with
// Vorbis comments), first under a temporary name beside the target and put in its place when
// complete; its CRC32 and AccurateRip checksums are kept for the rip log. A track with a
// sector that could not be read reliably is written but counts as failed.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "audio/disc_tracks.h"
#include "audio/secure_read.h"

class CDevCmdROM;
class CAuEncode;

namespace audio {

enum class RipFormat { Mp3, Wav, Flac };

// ".mp3", ".wav", ".flac".
const char* RipExtension(RipFormat format);

struct RipOptions {
  std::string folder;
  RipFormat format = RipFormat::Mp3;
  bool overwrite = false;  // replace a file of the same name instead of adding "-a"
  bool tags = true;        // ID3v2 tag / Vorbis comments
  int readOffset = 0;      // the drive's read offset in samples, for the AccurateRip sums
  int retries = SecureReader::kDefaultRetries;
};

struct RipResult {
  int track = 0;
  std::string title;
  std::string path;           // the file written (empty when none)
  bool written = false;       // the file is in place
  bool stopped = false;       // cancelled: no file
  std::string error;          // why nothing (or not all) could be written
  uint32_t startPos = 0, endPos = 0;
  std::vector<SuspiciousSector> suspicious;
  uint64_t settled = 0;
  uint32_t crc32 = 0, accurateRipV1 = 0, accurateRipV2 = 0;
  // Written completely and every sector read reliably.
  bool Ok() const { return written && error.empty() && suspicious.empty(); }
};

// The setting that holds a drive's read offset ("ReadOffset <drive name>"), 0 when not set.
int DriveReadOffset(CDevCmdROM* drive);

class TrackRipper {
 public:
  TrackRipper();
  ~TrackRipper();
  TrackRipper(const TrackRipper&) = delete;
  TrackRipper& operator=(const TrackRipper&) = delete;

  // Rip one track of the disc (on the caller's thread). The target name is chosen from the
  // title (safe, "-a" while taken); the disc tells the tags and which tracks come first and
  // last for AccurateRip.
  RipResult Rip(CDevCmdROM* drive, const DiscTracks& disc, const DiscTrack& track, const RipOptions& options);

  // Any thread: stop the track being ripped (its file is not kept).
  void Stop();
  bool IsStopped() const { return stop_.load(); }
  // Percent of the current track, 0 to 100, and the file being written.
  int GetProgress() const;
  std::string GetCurrentFile() const;

 private:
  bool RipWithEncoder(CDevCmdROM* drive, const DiscTrack& track, const std::string& temporary, RipResult& result,
                      const std::vector<uint8_t>& tag);
  bool RipToFlac(CDevCmdROM* drive, const DiscTrack& track, const std::string& temporary, RipResult& result,
                 const struct TrackTags& tags);

  std::atomic<bool> stop_{false};
  std::atomic<int> progress_{0};
  std::atomic<CAuEncode*> encoder_{nullptr};
  mutable std::mutex mutex_;
  std::string currentFile_;
  // The sector reader of the current track and what it feeds.
  struct TrackRead;
  TrackRead* read_ = nullptr;
};

// The rip log: one section per track (read offset, CRC32, AccurateRip v1 and v2, every
// suspicious position with its track time), written as a new file beside the tracks
// ("rip.log", "-a" while taken unless overwrite). The path written, empty when it could not be.
std::string WriteRipLog(const std::string& folder, CDevCmdROM* drive, const DiscTracks& disc,
                        const std::vector<RipResult>& results, const RipOptions& options);

}  // namespace audio
