#pragma once
// BurnFile: the track source of the track-at-once burn manager. Drive mode reads a track of
// the disc in a reading drive; project mode reads a track of a compilation project (tvd): an
// audio track is its audio file decoded to CD audio, a data track the ISO 9660 image built
// sector by sector from the compilation folder.
//
// Calling order: set up (SetDevice or SetProject); to enumerate, GetSessionNum, GetFirstSession,
// GetLastSession, then per session OpenSession, GetTrackNum / GetFirstTrack / GetLastTrack,
// CloseSession; to read, OpenSession, OpenTrack, GetTrackKind, GetTrackLength, GetData once
// per sector, CloseTrack. Used by one thread at a time (the generator thread while a track
// burns); GetCurrText may be called from any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "authoring/data_file.h"
#include "kestrune/devcmd.h"
#include "kestrune/tocdata.h"
#include "mirrodal/audecode.h"

namespace burn {

// Kinds of track a source holds.
inline constexpr int kTrackNone = 0;
inline constexpr int kTrackAudio = 1;  // 2352-byte CD audio sectors
inline constexpr int kTrackData = 2;   // 2048-byte user data sectors

// A project's track length is rounded up to a whole number of these.
inline constexpr uint32_t kProjectTrackRounding = 32;

// The text a source shows before it reads anything.
inline constexpr const char* kProcessingText = "Processing...";

}  // namespace burn

class BurnFile {
 public:
  BurnFile();
  virtual ~BurnFile();
  BurnFile(const BurnFile&) = delete;
  BurnFile& operator=(const BurnFile&) = delete;

  // Drive mode: reads the drive's full TOC (sessions stay empty when that fails).
  void SetDevice(CDevCmdROM* drive);
  // Project mode: the project file and the compilation folder handed to the image builder.
  void SetProject(const CString& projectPath, const CString& tempFolder);
  bool IsProjectMode() const { return projectMode_; }

  // The project's disc kind (byte 4: 1, 2 or 3), else 0 (also in drive mode).
  int GetDiscKind() const;
  int GetSessionNum() const;
  int GetFirstSession() const;
  int GetLastSession() const;

  // Open a session of the source; false when it is not one of the source's sessions or the
  // project cannot be read.
  bool OpenSession(int session);
  // Forget the open session.
  void CloseSession();
  // The open session's number of tracks, first and last track number (0 without one).
  int GetTrackNum() const;
  int GetFirstTrack() const;
  int GetLastTrack() const;

  // Open a track of the open session; false when it is not one of its tracks, or the
  // project or the drive cannot give it (a data track whose image cannot be built).
  bool OpenTrack(int track);
  // Close the open track (an audio track's decoder is closed).
  void CloseTrack();
  int GetOpenSession() const { return openSession_; }
  int GetOpenTrack() const { return openTrack_; }

  // burn::kTrackAudio, burn::kTrackData or burn::kTrackNone.
  int GetTrackKind();
  // The open track's length in sectors; in project mode rounded up to a multiple of 32.
  uint32_t GetTrackLength();

  // Deliver the next sector of the open track (length: its sector size). Drive mode answers
  // the read command's result; project mode the decoder's (audio) or 0 (data).
  unsigned long GetData(uint8_t* destination, unsigned long length);

  // What is being read: "Processing...", the audio file, or the data image's current file.
  CString GetCurrText() const;
  // Counts the changes of the current text, so that a reader copies it only when it changed.
  uint32_t GetTextChanges() const { return textChanges_.load(); }
  // True when GetData writes every byte of each sector (the data track of a project, laid
  // out by the image builder): the caller need not clear the sector first.
  bool FillsWholeSectors() const { return projectMode_ && openTrack_ != 0 && trackKindCache_ == burn::kTrackData; }

  // Why the last OpenTrack of a data track failed (the image builder's reason).
  std::string GetError() const { return error_; }
  // Project mode: the first sector GetData could not deliver whole, "PATH: reason" (a source
  // file that vanished, shrank or could not be read; an audio file that failed to decode);
  // empty while every sector was whole. Cleared when a track is opened.
  std::string GetReadFailure() const;

 private:
  int ProjectByte(long offset) const;
  int SessionRecordByte(int index) const;
  bool OpenProjectSession(int session);
  bool OpenProjectTrack(int track);
  bool OpenDriveTrack(int track);
  const TocData* DriveSession() const;
  int ProjectTrackKind() const;
  void SetCurrText(const CString& text);
  void NoteReadFailure(const std::string& failure);

  CString projectPath_;
  CString tempFolder_;
  mutable std::mutex textMutex_;
  CString currText_;
  int openSession_ = 0;
  int openTrack_ = 0;
  long sessionRecordPos_ = 0;
  long trackPos_ = 0;  // drive mode: next sector to read; project mode: the track record
  CDataFile dataFile_;
  // What the data image builder was laid out from. Opening the same data track again before
  // any of its sectors has been delivered (the burn command measures every track, then burns
  // it) keeps that layout instead of laying the image out a second time.
  struct DataLayoutKey {
    std::string project, folder;
    long trackPos = 0;
    int64_t projectSize = -1, projectTime = -1;
    bool operator==(const DataLayoutKey&) const = default;
  };
  DataLayoutKey dataKey_;
  bool dataFresh_ = false;
  uint32_t dataFileChanges_ = 0;
  bool dataTextTaken_ = false;
  std::atomic<uint32_t> textChanges_{0};
  bool firstRead_ = true;
  int trackKindCache_ = burn::kTrackNone;
  CAuDecode decoder_;
  CDevCmdROM* drive_ = nullptr;
  bool projectMode_ = false;
  SessionInfo sessions_;
  uint32_t trackLength_ = 0;
  bool sourceIsCd_ = true;  // drive mode: the source disc is a CD (else a DVD)
  std::string error_;
  std::string audioPath_;
  std::string readFailure_;  // guarded by textMutex_ (read by the window and the writer thread)
};
