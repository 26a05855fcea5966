#pragma once
// CDlgMicRecord: the microphone window. "Record to disc" writes the sound, while it is being
// recorded, as one audio track onto the CD-R or CD-RW in the writer (audio/mic_record.h);
// "Test record" records into a temporary WAV file that Listen plays back. The main window's
// Record button runs it (registered here as MainCommand::MicRecord): set the drive, pass the
// disc check, run it modally. A 250 ms timer on the interface thread follows the recording.
#include <QDialog>
#include <memory>
#include <string>

#include "audio/cd_player.h"
#include "audio/mic_record.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

class CDlgMicRecord : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* kNoteText =
      "NOTE: Only the closed CD can be played in regular CD players in your home or car stereo. you should close the "
      "CD when last time you record CD.";
  static constexpr const char* kNoRecordText = "No record sound, please record first!";

  explicit CDlgMicRecord(QWidget* parent = nullptr);
  ~CDlgMicRecord() override;

  void SetDrive(CDevCmdRW* drive) { drive_ = drive; }
  // The disc check (its message shown on failure): whether the window may open.
  bool Check();

  void OnRecord();
  void OnStop();
  void OnCancel();
  void OnListen();
  void OnPause();

  audio::MicRecorder& Recorder() { return recorder_; }
  const std::string& TestFilePath() const { return testFile_; }
  bool IsListening() const { return player_.IsPlaying(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void OnTimer();
  void SetIdleButtons();
  void SetBusyButtons(bool listening);
  void ShowUsed(int percent);
  void EndRecording(int message);

  CDevCmdRW* drive_ = nullptr;
  audio::MicRecorder recorder_;
  audio::CdTrackPlayer player_;
  std::string testFile_;
  bool listed_ = false;

  QComboBox* input_ = nullptr;
  QRadioButton* testRecord_ = nullptr;
  QRadioButton* toDisc_ = nullptr;
  QPushButton* listen_ = nullptr;
  QPushButton* pause_ = nullptr;
  QCheckBox* closeDisc_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLineEdit* time_ = nullptr;
  QPushButton* record_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QTimer* timer_ = nullptr;
};
