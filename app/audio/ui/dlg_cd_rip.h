#pragma once
// The CD ripping page (mode 0 of the main window): the audio tracks of the disc in the
// current drive with their CD-TEXT titles, which the user ticks and renames, and Save, which
// rips the ticked tracks as MP3 or WAV files into a chosen folder, read securely, with a rip
// log beside them. The player bar (CDlgAudioPlay) sits in the frame at the bottom of the page
// and plays the selected track.
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/disc_tracks.h"
#include "audio/track_ripper.h"
#include "shell/task_page.h"

class CDlgAudioPlay;
class CDlgProgress1;
class CListCtrlEx;
class QTimer;

class CDlgCDRip : public QWidget, public CTaskPage {
  Q_OBJECT
 public:
  enum { IDD = 129, IDC_LIST = 1003, IDC_PLAYER_FRAME = 1046 };
  enum { kColIndex = 0, kColTitle, kColTimes, kColStart, kColEnd };

  static constexpr const char* kSaveQuestion =
      "Save mp3 files? \nSelect YES then save to *.mp3, NO save to *.wav, CANCEL to abort!";
  static constexpr const char* kSavingTitle = "Saving...";

  explicit CDlgCDRip(QWidget* parent = nullptr);
  ~CDlgCDRip() override;

  QWidget* GetWindow() override { return this; }
  // Fill the list from the disc in the drive.
  void Load(CDevCmdROM* drive) override;
  // The Save button: rip the ticked tracks.
  void Save() override;
  // Stop the player's playback.
  void StopPlayback() override;

  CListCtrlEx* List() const { return list_; }
  // The frame at the bottom that holds the player bar, and the player.
  QWidget* PlayerFrame() const { return playerFrame_; }
  CDlgAudioPlay* Player() const { return player_; }
  CDevCmdROM* GetDrive() const { return drive_; }
  // START POS and END POS of a track number (1 to 99) as listed; 0 when not listed.
  uint32_t StartPos(int track) const;
  uint32_t EndPos(int track) const;

  // What the last save did, track by track, and its log.
  const std::vector<audio::RipResult>& LastResults() const { return results_; }
  const std::string& LastLog() const { return lastLog_; }

  // How Save chooses its folder (the folder browser; tests replace it). Empty is Cancel.
  using FolderChooser = std::function<QString(QWidget* parent)>;
  void SetFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Job {
    audio::DiscTrack track;
  };
  void LayOut();
  void SaveThread(std::vector<Job> jobs, audio::RipOptions options, audio::DiscTracks disc, CDevCmdROM* drive);
  void OnSaveTimer();
  void ShowOutcome();

  CListCtrlEx* list_;
  QWidget* playerFrame_;
  CDlgAudioPlay* player_;
  std::unique_ptr<CDlgProgress1> progress_;
  QTimer* saveTimer_;
  CDevCmdROM* drive_ = nullptr;
  audio::DiscTracks disc_;
  uint32_t startPos_[100] = {};
  uint32_t endPos_[100] = {};
  std::string targetFolder_;
  bool mp3_ = true;
  std::atomic<bool> done_{true};
  std::atomic<int> progressValue_{0};
  audio::TrackRipper* ripper_ = nullptr;  // the save thread's, while it runs
  std::unique_ptr<audio::TrackRipper> ownRipper_;
  std::thread saveThread_;
  std::vector<audio::RipResult> results_;
  std::string lastLog_;
  bool createFailed_ = false;
  FolderChooser chooseFolder_;
};
