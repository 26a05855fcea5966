#pragma once
// CDlgAudioPlay: the player bar of the ripping page (Pre, Play, Pause, Stop, Next and the
// position slider). It plays an audio track straight from the disc through the wave output
// (audio/cd_player.h), polled by a 500 ms timer on the interface thread.
//
// Embedding: give it the drive (SetDrive) and either a track list to walk with Pre and Next
// (SetTrackList: the rows as the ripping page shows them, its selection) or one track range
// (SetTrackRange). Stop ends playback (the main window calls it through the page when it
// leaves the ripping page or opens the microphone window).
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "audio/cd_player.h"

class CBmpBtn;
class QSlider;
class QTimer;

class CDlgAudioPlay : public QWidget {
  Q_OBJECT
 public:
  // One row of the track list: its "TRACK INDEX", "START POS" and "END POS" texts.
  struct Row {
    QString trackIndex;
    QString startPos;
    QString endPos;
  };
  struct TrackList {
    std::function<int()> rowCount;
    std::function<int()> selectedRow;       // the first selected row, -1 for none
    std::function<void(int row)> selectRow;  // select only this row
    std::function<Row(int row)> row;
  };
  // Play's kinds.
  static constexpr int kPlaySelected = 1;
  static constexpr int kPlayPrevious = 2;
  static constexpr int kPlayNext = 3;

  explicit CDlgAudioPlay(QWidget* parent = nullptr);
  ~CDlgAudioPlay() override;

  void SetDrive(CDevCmdROM* drive) { drive_ = drive; }
  // Bind: the drive and the list (the ripping page calls it on creation and on every load).
  void Bind(CDevCmdROM* drive, TrackList list);
  void SetTrackList(TrackList list) { list_ = std::move(list); }
  // One track to play without a list (Pre and Next replay it).
  void SetTrackRange(int trackIndex, long start, long end);
  // Play the selected, the previous or the next row; true when playback started.
  bool Play(int kind = kPlaySelected);
  void Pause();
  void Stop();

  bool IsPlaying() const { return player_->IsPlaying(); }
  bool IsPaused() const { return player_->IsPaused(); }
  // The track index playing (0 when none).
  int PlayingTrack() const { return playingTrack_; }
  audio::CdTrackPlayer& Player() { return *player_; }

 private:
  void OnPlayButton();
  void OnTimer();
  void OnSliderReleased();
  int TargetRow(int kind) const;

  CDevCmdROM* drive_ = nullptr;
  TrackList list_;
  bool singleTrack_ = false;
  Row single_;
  int playingTrack_ = 0;
  std::unique_ptr<audio::CdTrackPlayer> player_;
  CBmpBtn* pre_ = nullptr;
  CBmpBtn* play_ = nullptr;
  CBmpBtn* pause_ = nullptr;
  CBmpBtn* stop_ = nullptr;
  CBmpBtn* next_ = nullptr;
  QSlider* slider_ = nullptr;
  QTimer* timer_ = nullptr;
};
