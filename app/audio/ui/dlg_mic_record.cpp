#include "audio/ui/dlg_mic_record.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/tempfiles.h"
#include "platform/wave.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/mp3cd_dlg.h"
#include "shell/skin.h"
#include "shell/task_page.h"

namespace {

constexpr int kTimerMs = 250;
constexpr int kMaxInputDevices = 10;

template <typename Widget>
Widget* Named(Widget* widget, const char* id, const QString& name) {
  widget->setObjectName(QString::fromLatin1(id));
  widget->setAccessibleName(name);
  return widget;
}

// Wave-input errors come without an icon.
void ShowPlain(const std::string& text) { shell::MessageFromText(text, shell::MB_OK); }

}  // namespace

CDlgMicRecord::CDlgMicRecord(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CDlgMicRecord"));
  setWindowTitle(tr("Record sound"));
  shell::ApplySkinColor(this);
  auto* layout = new QVBoxLayout(this);
  auto* inputRow = new QHBoxLayout;
  inputRow->addWidget(new QLabel(tr("Input device :"), this));
  input_ = Named(new QComboBox(this), "1067", tr("Input device"));
  inputRow->addWidget(input_, 1);
  layout->addLayout(inputRow);

  auto* modes = new QGridLayout;
  testRecord_ = Named(new QRadioButton(tr("Test record"), this), "1073", tr("Test record"));
  toDisc_ = Named(new QRadioButton(tr("Record to disc"), this), "1072", tr("Record to disc"));
  listen_ = Named(new QPushButton(tr("Listen"), this), "1021", tr("Listen"));
  pause_ = Named(new QPushButton(tr("Pause"), this), "1022", tr("Pause"));
  closeDisc_ = Named(new QCheckBox(tr("Close Disc"), this), "1071", tr("Close Disc"));
  modes->addWidget(testRecord_, 0, 0);
  modes->addWidget(listen_, 0, 1);
  modes->addWidget(pause_, 0, 2);
  modes->addWidget(toDisc_, 1, 0);
  modes->addWidget(closeDisc_, 1, 1, 1, 2);
  layout->addLayout(modes);

  auto* capacity = new QHBoxLayout;
  capacity->addWidget(new QLabel(tr("capacity of Disc :"), this));
  bar_ = Named(new QProgressBar(this), "1070", tr("capacity of Disc"));
  bar_->setRange(0, 100);
  capacity->addWidget(bar_, 1);
  time_ = Named(new QLineEdit(this), "1065", tr("Recorded time"));
  time_->setReadOnly(true);
  capacity->addWidget(time_);
  layout->addLayout(capacity);

  auto* note = new QLabel(QString::fromLatin1(kNoteText), this);
  note->setWordWrap(true);
  layout->addWidget(note);

  auto* buttons = new QHBoxLayout;
  record_ = Named(new QPushButton(tr("Record"), this), "1019", tr("Record"));
  stop_ = Named(new QPushButton(tr("Stop"), this), "1020", tr("Stop"));
  cancel_ = Named(new QPushButton(tr("Cancel"), this), "1007", tr("Cancel"));
  buttons->addStretch(1);
  for (QPushButton* b : {record_, stop_, cancel_}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  for (QPushButton* b : {listen_, pause_}) b->setAutoDefault(false);

  timer_ = new QTimer(this);
  timer_->setInterval(kTimerMs);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(); });
  connect(record_, &QPushButton::clicked, this, [this] { OnRecord(); });
  connect(stop_, &QPushButton::clicked, this, [this] { OnStop(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
  connect(listen_, &QPushButton::clicked, this, [this] { OnListen(); });
  connect(pause_, &QPushButton::clicked, this, [this] { OnPause(); });
  connect(testRecord_, &QRadioButton::toggled, this, [this](bool test) {
    listen_->setEnabled(test);
    pause_->setEnabled(test);
  });

  toDisc_->setChecked(true);
  listen_->setEnabled(false);
  pause_->setEnabled(false);
  stop_->setEnabled(false);
  time_->hide();
  testFile_ = platform::NewTempFileName("wav");
  if (!testFile_.empty()) std::remove(testFile_.c_str());
}

CDlgMicRecord::~CDlgMicRecord() {
  timer_->stop();
  player_.Stop();
  recorder_.Stop();
  if (!testFile_.empty()) std::remove(testFile_.c_str());
}

bool CDlgMicRecord::Check() {
  if (drive_ == nullptr) return false;
  audio::RecordSpace space;
  const int message = audio::CheckRecordDisc(*drive_, space);
  if (message != 0) {
    shell::MessageFromTable(message);
    return false;
  }
  ShowUsed(space.UsedPercent());
  return true;
}

void CDlgMicRecord::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (listed_) return;
  listed_ = true;
  std::vector<std::string> devices = platform::WaveDevices(platform::WaveDirection::Input);
  if (devices.empty()) {
    shell::MessageFromTable(shell::IDS_NO_AUDIO_DEVICE);
    return;
  }
  if (devices.size() > size_t(kMaxInputDevices)) devices.resize(kMaxInputDevices);
  for (const auto& name : devices) input_->addItem(QString::fromStdString(name));
  input_->setCurrentIndex(0);
}

void CDlgMicRecord::ShowUsed(int percent) { bar_->setValue(std::clamp(percent, 0, 100)); }

void CDlgMicRecord::SetIdleButtons() {
  record_->setEnabled(true);
  stop_->setEnabled(false);
  cancel_->setEnabled(true);
  listen_->setEnabled(testRecord_->isChecked());
  pause_->setEnabled(testRecord_->isChecked());
  time_->hide();
}

void CDlgMicRecord::SetBusyButtons(bool listening) {
  record_->setEnabled(false);
  stop_->setEnabled(!listening);
  cancel_->setEnabled(false);
  listen_->setEnabled(false);
  pause_->setEnabled(listening);
  time_->show();
}

void CDlgMicRecord::OnRecord() {
  if (recorder_.IsRecording() || player_.IsPlaying()) return;
  if (input_->currentIndex() < 0) {
    shell::MessageFromTable(shell::IDS_NO_AUDIO_DEVICE);
    return;
  }
  const std::string device = input_->currentText().toStdString();
  int result = 0;
  if (toDisc_->isChecked()) {
    if (drive_ == nullptr) return;
    result = recorder_.StartDisc(*drive_, device, closeDisc_->isChecked());
    ShowUsed(recorder_.GetUsedPercent());
  } else {
    result = recorder_.StartTest(testFile_, device);
  }
  if (result > 0) {
    shell::MessageFromTable(result);
    return;
  }
  if (result < 0) {
    ShowPlain(recorder_.GetError());
    return;
  }
  time_->setText(QString::fromStdString(audio::RecordTimeText(0, recorder_.IsTest())));
  SetBusyButtons(false);
  timer_->start();
}

void CDlgMicRecord::EndRecording(int message) {
  timer_->stop();
  const bool finished = recorder_.Stop();
  if (!recorder_.IsTest()) ShowUsed(recorder_.GetUsedPercent());
  SetIdleButtons();
  if (message != 0) shell::MessageFromTable(message);
  // A disc whose track or session the drive would not close is no finished recording.
  else if (!finished) shell::MessageFromTable(recorder_.IsTest() ? shell::IDS_WRITE_FILE_FAILED : shell::IDS_BURN_FAILED);
}

void CDlgMicRecord::OnStop() {
  if (recorder_.IsRecording()) EndRecording(0);
}

void CDlgMicRecord::OnTimer() {
  if (player_.IsPlaying()) {
    // Listening ends by itself once the recording has been played to its end.
    if (!player_.Poll()) {
      timer_->stop();
      SetIdleButtons();
    } else {
      time_->setText(QString::fromStdString(audio::RecordTimeText(player_.GetPlayPosition(), true)));
    }
    return;
  }
  switch (recorder_.Poll()) {
    case audio::MicRecorder::State::Idle: return;
    case audio::MicRecorder::State::Recording: {
      const long sectors = recorder_.IsTest() ? recorder_.GetElapsed() : recorder_.GetWritten();
      time_->setText(QString::fromStdString(audio::RecordTimeText(sectors, recorder_.IsTest())));
      if (!recorder_.IsTest()) ShowUsed(recorder_.GetUsedPercent());
      return;
    }
    case audio::MicRecorder::State::DiscFull: EndRecording(shell::IDS_DISC_FULL_CLOSED); return;
    case audio::MicRecorder::State::WriteFailed:
      EndRecording(recorder_.IsTest() ? shell::IDS_WRITE_FILE_FAILED : shell::IDS_BURN_FAILED);
      return;
    case audio::MicRecorder::State::InputFailed: EndRecording(shell::IDS_NO_AUDIO_DEVICE); return;
  }
}

void CDlgMicRecord::OnListen() {
  if (recorder_.IsRecording() || player_.IsPlaying()) return;
  switch (player_.PlayFile(testFile_)) {
    case audio::CdTrackPlayer::Result::Started: break;
    case audio::CdTrackPlayer::Result::NothingToPlay: shell::MessageFromText(kNoRecordText); return;
    case audio::CdTrackPlayer::Result::NoDevice: shell::MessageFromTable(shell::IDS_NO_AUDIO_DEVICE); return;
    case audio::CdTrackPlayer::Result::DeviceFailed: shell::MessageFromTable(shell::IDS_AUDIO_OUTPUT_ERROR); return;
  }
  time_->setText(QString::fromStdString(audio::RecordTimeText(0, true)));
  SetBusyButtons(true);
  timer_->start();
}

void CDlgMicRecord::OnPause() {
  if (!player_.IsPlaying()) return;
  player_.Stop();
  timer_->stop();
  SetIdleButtons();
}

void CDlgMicRecord::OnCancel() {
  if (recorder_.IsRecording()) return;
  player_.Stop();
  if (!testFile_.empty()) std::remove(testFile_.c_str());
  QDialog::reject();
}

void CDlgMicRecord::reject() {
  // Escape and the window's close button act as Cancel, never in the middle of a recording.
  if (recorder_.IsRecording()) return;
  OnCancel();
}

namespace {

const MainCommandRegistration kMicRecordCommand(MainCommand::MicRecord, [](CMP3CDDlg& window) {
  auto* writer = dynamic_cast<CDevCmdRW*>(window.GetCurrentDevice());
  if (writer == nullptr) return;
  CDlgMicRecord dialog(&window);
  dialog.SetDrive(writer);
  if (!dialog.Check()) return;
  dialog.exec();
});

}  // namespace
