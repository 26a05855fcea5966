#pragma once
// The pieces of the disc copy page that need no window: the track list of a source, the
// temporary image (its size, the free-space check, its generation with a stop that removes
// the partial image, and removing it with its parts afterwards), and the preparation of the
// writer's disc with its erase question.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrune/devcmd.h"

class DataSource;
class DataSource_CloneFile;

namespace disccopy {

// "AUDIO disc", "DATA disc", ... for a CD_TYPE value; empty for any other value.
std::string DiscTypeName(int discType);

// One row of the track list: "Session %d", the track number, "AUDIO" or "DATA" with its
// mode ("DATA(Mode1)"), its first and last address.
struct TrackRow {
  std::string session, track, type, start, end;
};
std::vector<TrackRow> TrackRows(DataSource& source);

// The temporary image of a source disc: bytes per sector (2352 on a CD, 2048 otherwise) and
// the bytes it takes (the last session's lead-out start times that), 0 when the disc has no
// session or no lead-out.
struct TempImageSize {
  int sectorSize = 0;
  uint64_t sectors = 0;
  uint64_t bytes = 0;
};
TempImageSize TempImageSizeOf(CDevCmdROM& source);

// Empty when the folder of path has room for bytes (more free bytes than that), else the
// message "Current hard disc free space is only %.2f M, but the temp file size is %.2f M,
// please select another!". A folder whose free space cannot be asked passes.
std::string CheckTempSpace(const std::string& path, uint64_t bytes);

// Remove a temporary image and its continuation parts (the path followed by 1, 2, 3, ...
// until one is missing).
void DeleteTempFiles(const std::string& path);

// The generation of a temporary image from the source drive, on a worker thread: Run there,
// poll GetPos, Cancel from any thread. A cancelled generation stops before its next read and
// removes what it had written.
class TempImageJob {
 public:
  TempImageJob(CDevCmdROM& source, std::string path, int sectorSize);
  ~TempImageJob();
  TempImageJob(const TempImageJob&) = delete;
  TempImageJob& operator=(const TempImageJob&) = delete;

  // GeneFile's answer: 0 when the image is complete.
  unsigned long Run();
  void Cancel();
  bool IsFinished() const { return finished_.load(); }
  bool IsCancelled() const { return cancelled_.load(); }
  int64_t GetPos() const;
  unsigned long GetUnreadable() const;

 private:
  CDevCmdROM& source_;
  std::string path_;
  int sectorSize_;
  std::unique_ptr<DataSource_CloneFile> clone_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancelled_{false};
};

// What the preparation of the writer's disc decided.
enum class PrepareResult { Ready, Failed, Cancelled, Declined };

// Check the writer's disc before a copy: a writer ("This is not a CD-RW Device , abort!"),
// ready ("Device not Ready,Please try again!"), a writable disc (else "the disc can't be
// burnd, abort!" and the tray opens), blank, or else the question "the disc is not blank
// disc, erase it?" (Yes, No, Cancel). Yes runs erase, which answers whether the disc is blank
// and ready again; an erase that fails gives Failed, never Ready.
PrepareResult PrepareTargetDisc(CDevCmdROM* writer, const std::function<bool(CDevCmdRW& writer)>& erase);

}  // namespace disccopy
