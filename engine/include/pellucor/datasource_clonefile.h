#pragma once
// DataSource_CloneFile: a clone image file (extension tvl). GeneFile reads every session and
// track of the disc in a drive into the image; the rest of the class presents the image as a
// disc source to the session-at-once writer.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrune/cloneimage.h"
#include "kestrune/devcmd.h"
#include "pellucor/datasource.h"

namespace platform {
class AtomicFile;
}

class DataSource_CloneFile : public DataSource {
 public:
  // GeneFile results.
  enum GeneResult : unsigned long {
    kGeneOk = 0,
    kGeneNoDrive = 1,
    kGeneNotReady = 2,
    kGeneEmptyPath = 3,
    kGeneCannotCreate = 4,
    kGeneNoToc = 5,
    kGeneNoSessionInfo = 6,
    kGeneNoSession = 7,
    kGeneTrackNotInToc = 8,
    kGeneNoTrackInfo = 9,
    kGeneTrackNotInTocData = 10,
    kGeneCannotCreatePart = 11,
    // The stored sector size does not suit the medium (2352 on a CD, 2048 on other media).
    kGeneBadSectorSize = 12,
    // GeneFile_Stop ended the reading; the partial image and its parts were removed.
    kGeneStopped = 13,
  };

  // A run of sectors GeneFile could not read (stored as zeros).
  struct UnreadableRange {
    long first = 0;
    long count = 0;
  };

  // Reads the image's header when the file exists; does not create it.
  explicit DataSource_CloneFile(const CString& path);
  ~DataSource_CloneFile() override;

  // Write the image from the disc in drive, storing sectorSize bytes per sector (2352 for
  // raw CD sectors, 2048 for DVD user data). 0 on success, else a GeneResult.
  unsigned long GeneFile(CDevCmdROM* drive, int sectorSize);
  // Address of the next sector GeneFile reads; polled from another thread.
  int64_t GeneFile_GetPos() const { return genePos_.load(); }
  // Stop a GeneFile running on another thread before its next read: it answers kGeneStopped
  // and leaves no image behind. A stop given before GeneFile starts stops it at once.
  void GeneFile_Stop() { geneStop_.store(true); }
  // Sectors the last GeneFile could not read (stored as zeros) and where they are.
  unsigned long GeneFile_GetUnreadable() const;
  std::vector<UnreadableRange> GeneFile_GetUnreadableRanges() const;

  // Read the header into the sessions and the track table.
  bool GetFileInfo();

  // A new part begins before a file would grow beyond this many bytes (1 GiB; lowered by
  // tests and benchmarks to exercise the parts with small discs).
  void SetPartSizeLimit(uint64_t bytes) { partSizeLimit_ = bytes; }

  bool OpenSession(int session) override;
  bool OpenTrack(int track) override;
  void CloseSession() override {}
  void CloseTrack() override {}
  int GetFirstTrackNo(int session) override;
  int GetLastTrackNo(int session) override;
  CD_TYPE GetDiscType() override;
  int GetSessionNum() override;
  int GetTrackNum() override;
  unsigned char GetTrackMode() override;
  MODE_FORM GetTrackModeForm() override;
  long GetTrackLength() override;
  // Delivers the next sector of the open track; 1 when the image holds no (whole) sector there.
  long GetSectorData(uint8_t* destination, int length) override;
  bool FillsWholeSector() const override { return true; }
  void GetSessionInfo(SessionInfo& out) override;
  void SetStartAdd(long) override {}
  DataSource* CloneSource() override;
  unsigned long GetTrackStartAdd() override;

  const CString& GetPath() const { return imagePath_; }
  // Number of continuation parts the header names.
  int GetPartCount() const { return header_.partCount; }

 private:
  const kestrune::clone::TrackEntry* TrackEntryOf(int track) const;
  const TocData* OpenSessionToc() const;
  MODE_FORM ReadModeForm(int track);
  // The image's files being written: the base file first, then each continuation part; each
  // is renamed into place only when the whole image has been read.
  using Outputs = std::vector<std::unique_ptr<platform::AtomicFile>>;
  unsigned long WriteSectors(CDevCmdROM* drive, long start, long count, bool isCd, bool dataTrack,
                             int sectorSize, Outputs& outputs, uint64_t& fileSize);
  void NoteUnreadable(long address);

  CString imagePath_;
  bool headerValid_ = false;
  kestrune::clone::Header header_;
  kestrune::clone::PartStream stream_;
  std::atomic<int64_t> genePos_{0};
  std::atomic<bool> geneStop_{false};
  MODE_FORM modeForm_ = MODE1;
  uint64_t readPosition_ = 0;  // stream offset of the next sector
  uint8_t partNumber_ = 0;
  uint64_t partSizeLimit_ = kestrune::clone::kPartSizeLimit;
  mutable std::mutex unreadableMutex_;
  std::vector<UnreadableRange> unreadable_;
};
