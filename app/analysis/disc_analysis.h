#pragma once
// What the disc analysis page shows, without any window: the disc's sessions and tracks with
// their kinds and file systems read into a tree ("Session 1", "DATA TRACK 1(ISO)" with its
// folders, "AUDIO TRACK 2", "(Lead Out) 123456", or "Blank Disc"), the list of what a tree
// item holds (a folder's entries, an audio track's CD-TEXT), and the sector range of an
// audio track. The page, torvik-cli info and the tests share it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analy_udf.h"
#include "analysis/folder_view.h"
#include "analysis/sector_source.h"
#include "kestrune/devcmd.h"

namespace analysis {

// JudgeFileSystem's answers.
inline constexpr int kFileSystemNone = 0;
inline constexpr int kFileSystemIso = 1;
inline constexpr int kFileSystemUdf = 2;
inline constexpr int kFileSystemUdfAndIso = 3;

// The tag a data track's item carries for a file system: "(ISO)", "(UDF)", "(UDF&ISO)" or "".
const char* FileSystemTag(int judgement);

// One track as the tree shows it.
struct AnalysedTrack {
  int session = 0;
  int number = 0;
  bool audio = false;
  long start = 0;
  int judgement = kFileSystemNone;  // first data track of a session only
  std::string itemText;             // "AUDIO TRACK 2", "DATA TRACK 1(ISO)"
};

// A session's volume: where its first data track starts, and how it was read.
struct SessionVolume {
  uint32_t trackStart = 0;
  int judgement = kFileSystemNone;
  bool joliet = false;
  std::unique_ptr<CAnaly_UDF> udf;  // when the track holds UDF and it could be opened
};

class DiscAnalysis {
 public:
  static constexpr const char* kBlankDisc = "Blank Disc";
  static constexpr const char* kSessionFormat = "Session %d";
  static constexpr const char* kLeadOutFormat = "(Lead Out) %d";
  static constexpr const char* kAudioTrack = "AUDIO TRACK";
  static constexpr const char* kDataTrack = "DATA TRACK";

  DiscAnalysis() = default;
  DiscAnalysis(const DiscAnalysis&) = delete;
  DiscAnalysis& operator=(const DiscAnalysis&) = delete;

  // Read the disc in drive into tree (emptied by the caller). With folders false the file
  // systems are judged but their folders are not read. Nothing is added when the drive is
  // not ready.
  void Build(CDevCmdROM& drive, FolderTree& tree, bool folders = true);

  // Fill list with what item holds: an audio track's CD-TEXT (from text), a folder's
  // entries. Answers true when a folder was listed (the caller sorts it by its "TYPE").
  bool ShowItem(const FolderTree& tree, FolderTree::Item item, FolderList& list, const FS_CDTEXT_INFO& text);

  const SessionInfo& Sessions() const { return sessions_; }
  const std::vector<AnalysedTrack>& Tracks() const { return tracks_; }
  int ModeKind() const { return modeKind_; }
  bool Joliet() const { return joliet_; }
  int LastJudgement() const { return lastJudgement_; }
  bool Blank() const { return blank_; }
  long LeadOut() const { return leadOut_; }
  CDevCmdROM* Drive() const { return drive_; }
  // The volume of a session (1 on); nullptr when its first track holds no data.
  const SessionVolume* Volume(int session) const;
  // The session (1 on) a tree item belongs to: the number in the text of the "Session" item
  // it lies under; 0 when none.
  static int SessionOfItem(const FolderTree& tree, FolderTree::Item item);

 private:
  bool ReadToc(CDevCmdROM& drive, std::vector<uint8_t>& toc);
  void AddTracks(CDevCmdROM& drive, FolderTree& tree, FolderTree::Item sessionItem, int session, bool folders);

  CDevCmdROM* drive_ = nullptr;
  std::unique_ptr<DriveSectorSource> source_;
  SessionInfo sessions_;
  std::vector<AnalysedTrack> tracks_;
  std::map<int, SessionVolume> volumes_;
  int modeKind_ = 1;
  bool joliet_ = false;
  int lastJudgement_ = kFileSystemNone;
  bool blank_ = false;
  long leadOut_ = 0;
};

// A full-TOC answer made up for a DVD from its first track's information: one session, one
// data track at address 0 and the lead-out at the track's start plus its size. False when the
// track information cannot be read.
bool MakeUpDvdToc(CDevCmdROM& drive, const DISC_INFO& info, std::vector<uint8_t>& toc);

// The six CD-TEXT rows of track t (0 the disc): "TITLE", "ARTIST", "szSpecialTitle",
// "szComposer", "szSongster", "ISRC" with their texts.
std::vector<std::pair<std::string, std::string>> CdTextRows(const FS_CDTEXT_INFO& text, int track);
// One CD-TEXT field as text (at most its size, stopping at its NUL).
std::string CdTextField(const char* field, size_t size);

// The sectors of audio track t of session k (1 on): its start, and the first sector after it
// (the next track's start, or the session's lead-out, or for a session without a lead-out the
// next session's track t + 1). False when the session or track is not there.
bool AudioTrackRange(const SessionInfo& sessions, int session, int track, unsigned long& start,
                     unsigned long& end);

}  // namespace analysis
