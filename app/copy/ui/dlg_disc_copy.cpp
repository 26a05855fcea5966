#include "copy/ui/dlg_disc_copy.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "controls/file_dialogs.h"
#include "copy/copyburn.h"
#include "copy/erase_disc.h"
#include "copy/ui/erase_command.h"
#include "kestrune/devcmd.h"
#include "pellucor/datasource.h"
#include "pellucor/datasource_clonefile.h"
#include "platform/sleep.h"
#include "platform/tempfiles.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/dlg_progress.h"
#include "shell/mp3cd_dlg.h"
#include "shell/skin.h"

namespace {

constexpr int kCopyTimerMs = 50;
constexpr int kTempTimerMs = 50;
constexpr unsigned long kTrayWaitMs = 200;
constexpr const char* kTempName = "Temp.tvl";

const char* kNoTempPathText = "Please input the path to save temp file!";
const char* kCoverTempText = "File already exist, cover it ?";
const char* kCannotCreateText = "this path can't create file, please try again!";
const char* kTempFailedText = "Generate the temp file error, please try again!";
const char* kReplaceDiscText = "Please replace another writable disc!";
const char* kNoFilePathText = "Please input the file path!";
const char* kNoFileText = "the file don't exist!";
const char* kInvalidFileText = "this file is invalid tvl file!";

void Info(const std::string& text) { shell::MessageFromText(text); }

template <typename T>
T* Make(QWidget* parent, const char* name, QRect geometry) {
  auto* widget = new T(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(geometry);
  return widget;
}

// A page's transparent label.
QLabel* Label(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* label = Make<QLabel>(parent, name, geometry);
  label->setText(text);
  label->setAttribute(Qt::WA_TranslucentBackground);
  return label;
}

// Keep the interface thread handling events while work runs on a worker thread.
template <typename F>
void RunBeside(F&& work) {
  erasecmd::RunOffInterfaceThread([&] {
    work();
    return true;
  });
}

TaskPageRegistration g_copyPage(PageKind::DiscCopy, [](QWidget* frame) { return new CDlgDiscCopy(frame); });

}  // namespace

CDlgDiscCopy::CDlgDiscCopy(QWidget* parent) : QWidget(parent), progress_(std::make_unique<CDlgProgress1>(this)) {
  setObjectName(QStringLiteral("CDlgDiscCopy"));
  if (parent) resize(parent->size());
  else resize(528, 338);
  shell::ApplySkinColor(this);

  driveMode_ = Make<QRadioButton>(this, "DriveMode", {8, 6, 120, 20});
  driveMode_->setText(QStringLiteral("Source Device:"));
  sourceList_ = Make<QComboBox>(this, "SourceList", {130, 4, 390, 24});
  onFly_ = Make<QCheckBox>(this, "OnFly", {8, 32, 120, 20});
  onFly_->setText(QStringLiteral("On fly:"));
  onFlyLabel_ = Label(this, "OnFlyLabel", QStringLiteral("Direct copy the source disc to the target disc"), {130, 32, 390, 20});
  tempLabel_ = Label(this, "TempLabel", QStringLiteral("Temp file to save the data of source disc:"), {8, 56, 400, 18});
  tempPath_ = Make<QLineEdit>(this, "TempPath", {8, 76, 480, 22});
  tempBrowse_ = Make<QPushButton>(this, "TempBrowse", {492, 76, 28, 22});
  tempBrowse_->setText(QStringLiteral("..."));
  deleteBox_ = Make<QCheckBox>(this, "DeleteTemp", {8, 102, 200, 20});
  deleteBox_->setText(QStringLiteral("Delete temp file"));
  fileMode_ = Make<QRadioButton>(this, "FileMode", {8, 128, 160, 20});
  fileMode_->setText(QStringLiteral("From copy temp file:"));
  sourceFile_ = Make<QLineEdit>(this, "SourceFile", {170, 127, 318, 22});
  sourceBrowse_ = Make<QPushButton>(this, "SourceBrowse", {492, 127, 28, 22});
  sourceBrowse_->setText(QStringLiteral("..."));
  trackList_ = Make<QTreeWidget>(this, "TrackList", {8, 156, 512, 176});
  trackList_->setRootIsDecorated(false);
  trackList_->setUniformRowHeights(true);
  trackList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  for (QWidget* box : {static_cast<QWidget*>(driveMode_), static_cast<QWidget*>(fileMode_),
                       static_cast<QWidget*>(onFly_), static_cast<QWidget*>(deleteBox_)})
    box->setAttribute(Qt::WA_TranslucentBackground);

  connect(sourceList_, &QComboBox::activated, this, [this] { ReadSourceDrive(); });
  connect(driveMode_, &QRadioButton::clicked, this, [this] { SetDriveMode(true); });
  connect(fileMode_, &QRadioButton::clicked, this, [this] { SetDriveMode(false); });
  connect(onFly_, &QCheckBox::clicked, this, [this] { UpdateTempControls(); });
  connect(tempBrowse_, &QPushButton::clicked, this, [this] { BrowseTempPath(); });
  connect(sourceBrowse_, &QPushButton::clicked, this, [this] { BrowseSourceFile(); });

  // Page start: the source drives, the list's columns, the temporary image's default place.
  FillSourceList();
  trackList_->clear();
  trackList_->setHeaderLabels({QStringLiteral("Session"), QStringLiteral("Track"), QStringLiteral("Track Type"),
                               QStringLiteral("Start Pos"), QStringLiteral("End pos")});
  const int widths[] = {80, 70, 150, 90, 90};
  for (int column = 0; column < 5; ++column) trackList_->setColumnWidth(column, widths[column]);
  initialised_ = true;
  onFly_->setChecked(true);
  ReadSourceDrive();
  std::error_code ec;
  const auto folder = std::filesystem::temp_directory_path(ec);
  if (!ec) tempPath_->setText(QString::fromStdString(platform::JoinPath(folder.string(), kTempName)));
  SetDriveMode(true);
  deleteBox_->setChecked(true);
}

CDlgDiscCopy::~CDlgDiscCopy() { DeleteTempFiles(true); }

void CDlgDiscCopy::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), shell::SkinColor());
}

void CDlgDiscCopy::closeEvent(QCloseEvent* event) {
  DeleteTempFiles(true);
  QWidget::closeEvent(event);
}

// --- Sources and the track list.

void CDlgDiscCopy::FillSourceList() {
  sourceList_->clear();
  DevDeque& drives = DevDeque::Instance();
  for (int i = 0; i < drives.GetDevCount(); ++i) {
    CDevCmdROM* drive = drives.GetDequeItem(i);
    if (drive == nullptr || drive->GetDeviceID() == 0) continue;
    INQUIRYDATA inquiry;
    if (drive->Inquiry(inquiry) != 0) continue;
    char letter[8];
    std::snprintf(letter, sizeof letter, "%c: ", 'A' + drive->GetDeviceID());
    sourceList_->addItem(QString::fromLatin1(letter) + QString::fromStdString(inquiry.IdentificationText()));
  }
  if (sourceList_->count() > 0) sourceList_->setCurrentIndex(0);
}

void CDlgDiscCopy::AddRow(const QString& text) { trackList_->addTopLevelItem(new QTreeWidgetItem({text})); }

void CDlgDiscCopy::FillTrackList(DataSource& source) {
  for (const auto& row : disccopy::TrackRows(source)) {
    trackList_->addTopLevelItem(new QTreeWidgetItem(
        {QString::fromStdString(row.session), QString::fromStdString(row.track), QString::fromStdString(row.type),
         QString::fromStdString(row.start), QString::fromStdString(row.end)}));
  }
}

void CDlgDiscCopy::ReadSourceDrive() {
  trackList_->clear();
  if (sourceList_->count() == 0) return;
  const QString entry = sourceList_->currentText();
  if (entry.isEmpty()) return;
  const int index = entry.at(0).toUpper().toLatin1() - 'A';
  CDevCmdROM* drive = DevDeque::Instance().GetDevice(static_cast<unsigned char>(index));
  if (drive == nullptr || drive->GetDeviceID() == 0) return;
  source_ = drive;
  UpdateOnFly();
  if (drive->TestUnitReady() != 0) {
    AddRow(QStringLiteral("No disc"));
    return;
  }
  DISC_INFO info;
  if (drive->ReadDiscInfo(info) == 0 && info.IsBlank()) {
    AddRow(QStringLiteral("Empty disc"));
    return;
  }
  DataSource_Device device(drive);
  FillTrackList(device);
}

void CDlgDiscCopy::ReadSourceFile() {
  trackList_->clear();
  const std::string path = sourceFile_->text().toStdString();
  if (path.empty()) return;
  DataSource_CloneFile clone(path);
  if (!clone.GetFileInfo()) {
    Info(kInvalidFileText);
    return;
  }
  FillTrackList(clone);
}

void CDlgDiscCopy::RefreshSource() {
  if (driveMode_->isChecked()) ReadSourceDrive();
  else ReadSourceFile();
}

void CDlgDiscCopy::SetTargetDevice(CDevCmdROM* drive) {
  writer_ = dynamic_cast<CDevCmdRW*>(drive);
  UpdateOnFly();
}

// --- Modes.

void CDlgDiscCopy::SetDriveMode(bool driveMode) {
  driveMode_->setChecked(driveMode);
  fileMode_->setChecked(!driveMode);
  sourceList_->setEnabled(driveMode);
  sourceFile_->setEnabled(!driveMode);
  sourceBrowse_->setEnabled(!driveMode);
  for (QWidget* widget : {static_cast<QWidget*>(tempPath_), static_cast<QWidget*>(tempBrowse_),
                          static_cast<QWidget*>(deleteBox_), static_cast<QWidget*>(onFly_),
                          static_cast<QWidget*>(onFlyLabel_), static_cast<QWidget*>(tempLabel_)})
    widget->setVisible(driveMode);
  if (driveMode) {
    deleteBox_->setEnabled(true);
    UpdateOnFly();
  }
}

void CDlgDiscCopy::UpdateOnFly() {
  if (source_ == nullptr || writer_ == nullptr || !initialised_) return;
  if (writer_->GetDeviceID() == source_->GetDeviceID()) {
    onFly_->setChecked(false);
    onFly_->setEnabled(false);
    tempPath_->setEnabled(true);
    tempBrowse_->setEnabled(true);
    deleteBox_->setEnabled(true);
    return;
  }
  onFly_->setEnabled(true);
  tempPath_->setEnabled(true);
  tempBrowse_->setEnabled(true);
  onFly_->setChecked(true);
  UpdateTempControls();
}

void CDlgDiscCopy::UpdateTempControls() {
  const bool throughImage = !onFly_->isChecked();
  tempPath_->setEnabled(throughImage);
  tempBrowse_->setEnabled(throughImage);
  deleteBox_->setEnabled(throughImage);
}

void CDlgDiscCopy::BrowseTempPath() {
  QString path;
  if (chooseFile_) {
    path = chooseFile_(true);
  } else {
    QFileDialog dialog(this, QString(), tempPath_->text(), QtFilter(QStringLiteral("TVL Files(*.tvl)|*.tvl||")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("tvl"));
    dialog.selectFile(QString::fromLatin1(kTempName));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) path = dialog.selectedFiles().front();
  }
  if (!path.isEmpty()) tempPath_->setText(path);
}

void CDlgDiscCopy::BrowseSourceFile() {
  QString path;
  if (chooseFile_) {
    path = chooseFile_(false);
  } else {
    path = QFileDialog::getOpenFileName(this, QString(), sourceFile_->text(),
                                        QtFilter(QStringLiteral("Disc copy temp files(*.tvl)|*.tvl||")));
  }
  if (path.isEmpty()) return;
  sourceFile_->setText(path);
  ReadSourceFile();
}

// --- The temporary image.

void CDlgDiscCopy::DeleteTempFiles(bool onlyIfAsked) {
  if (!tempMadeHere_) return;
  if (onlyIfAsked && !(deleteBox_->isEnabled() && deleteBox_->isChecked())) return;
  disccopy::DeleteTempFiles(tempFile_);
}

bool CDlgDiscCopy::MakeTempFile() {
  const std::string path = tempPath_->text().toStdString();
  if (path.empty()) {
    Info(kNoTempPathText);
    return false;
  }
  std::error_code ec;
  if (std::filesystem::exists(path, ec) &&
      shell::MessageFromText(kCoverTempText, shell::MB_OKCANCEL | shell::MB_ICONQUESTION) != shell::IDOK)
    return false;
  // How big the image will be, and whether its folder can hold it, before anything is written
  // or read from the disc beyond its table of contents.
  const disccopy::TempImageSize size = disccopy::TempImageSizeOf(*source_);
  if (size.bytes > 0) {
    const std::string refusal = disccopy::CheckTempSpace(path, size.bytes);
    if (!refusal.empty()) {
      Info(refusal);
      return false;
    }
  }
  tempFile_ = path;
  tempMadeHere_ = true;
  disccopy::DeleteTempFiles(path);
  if (std::FILE* test = std::fopen(path.c_str(), "wb")) {
    std::fclose(test);
    std::filesystem::remove(path, ec);
  } else {
    Info(kCannotCreateText);
    return false;
  }
  if (size.bytes == 0) return true;
  tempSectorSize_ = size.sectorSize;
  tempSectors_ = size.sectors;

  disccopy::TempImageJob job(*source_, path, size.sectorSize);
  unsigned long result = 0;
  std::thread worker([&] { result = job.Run(); });
  progress_->SetTitle(QStringLiteral("Save temp file..."));
  progress_->SetOptions(true, false);
  QTimer timer;
  connect(&timer, &QTimer::timeout, this, [&] {
    if (job.IsFinished()) {
      progress_->done(CDlgProgress1::kClosedByOwner);
      return;
    }
    const int64_t done = job.GetPos();
    progress_->SetText(QString::number(done) + QStringLiteral(" sectors"));
    progress_->SetPos(tempSectors_ ? int(done * 100 / int64_t(tempSectors_)) : 0, 0);
  });
  timer.start(ScaledInterval(kTempTimerMs));
  const int closed = progress_->DoModal();
  timer.stop();
  if (closed == CDlgProgress1::kCancelled) job.Cancel();
  // A cancelled generation stops at its next read and removes its partial image.
  RunBeside([&] { worker.join(); });
  if (closed == CDlgProgress1::kCancelled || job.IsCancelled()) {
    disccopy::DeleteTempFiles(path);
    return false;
  }
  if (result != 0) {
    Info(kTempFailedText);
    return false;
  }
  return true;
}

// --- Preparing the writer.

bool CDlgDiscCopy::EraseTarget(CDevCmdRW& writer) {
  auto* window = qobject_cast<CMP3CDDlg*>(this->window());
  if (window == nullptr || window->GetCurrentDevice() != &writer) return false;
  return erasecmd::EraseWriterDisc(*window, true);
}

disccopy::PrepareResult CDlgDiscCopy::PrepareTarget() {
  return disccopy::PrepareTargetDisc(writer_, [this](CDevCmdRW& writer) { return EraseTarget(writer); });
}

std::string CDlgDiscCopy::DvdRefusal(DataSource& source) {
  return disccopy::CheckDvdTarget(writer_->GetMediumType(), source.GetDiscType());
}

// --- The copy.

void CDlgDiscCopy::StartCopy(int speedMultiple) {
  if (driveMode_->isChecked()) CopyFromDisc(speedMultiple);
  else CopyFromTempFile(speedMultiple);
}

void CDlgDiscCopy::CopyFromDisc(int speedMultiple) {
  if (source_ == nullptr || writer_ == nullptr) return;
  bool complete = true;
  if (const int message = disccopy::CheckSourceDisc(*source_, complete)) {
    shell::MessageFromTable(message);
    return;
  }
  sourceComplete_ = complete;

  if (onFly_->isChecked()) {
    if (PrepareTarget() != disccopy::PrepareResult::Ready) return;
    DataSource_Device device(source_);
    if (const std::string refusal = DvdRefusal(device); !refusal.empty()) {
      Info(refusal);
      return;
    }
    if (!disccopy::CheckCapacity(device, *writer_).pass) {
      shell::MessageFromTable(shell::IDS_CAPACITY_NOT_ENOUGH);
      return;
    }
    RunCopy(true, speedMultiple);
    writer_->Eject(true);
    return;
  }

  if (!MakeTempFile()) return;
  const bool sameDrive = writer_->GetDeviceID() == source_->GetDeviceID();
  // Round and round until the copy starts or the user stops: each round after a refused disc
  // asks for another, so that a disc that cannot be used never loops without a way out.
  for (bool askForDisc = sameDrive;; askForDisc = true) {
    if (askForDisc) {
      writer_->Eject(true);
      platform::Sleep(kTrayWaitMs);
      if (shell::MessageFromText(kReplaceDiscText, shell::MB_OKCANCEL | shell::MB_ICONQUESTION) != shell::IDOK) {
        DeleteTempFiles(true);
        return;
      }
      // The user closed the tray on the new disc; wait for the drive to read it.
      RunBeside([this] {
        writer_->Eject(false);
        disccopy::WaitUntilReady(*writer_, disccopy::ReadyLimits{});
      });
    }
    const disccopy::PrepareResult prepared = PrepareTarget();
    if (prepared == disccopy::PrepareResult::Cancelled) return;  // the image stays for a copy from it
    if (prepared != disccopy::PrepareResult::Ready) continue;
    DataSource_CloneFile clone(tempFile_);
    if (!clone.GetFileInfo()) {
      Info(kInvalidFileText);
      DeleteTempFiles(true);
      return;
    }
    if (const std::string refusal = DvdRefusal(clone); !refusal.empty()) {
      if (shell::MessageFromText(refusal, shell::MB_RETRYCANCEL | shell::MB_ICONINFORMATION) != shell::IDRETRY) {
        DeleteTempFiles(true);
        return;
      }
      continue;
    }
    if (!disccopy::CheckCapacity(clone, *writer_).pass) {
      shell::MessageFromTable(shell::IDS_CAPACITY_NOT_ENOUGH);
      continue;
    }
    break;
  }
  RunCopy(false, speedMultiple);
  DeleteTempFiles(true);
  writer_->Eject(true);
}

void CDlgDiscCopy::CopyFromTempFile(int speedMultiple) {
  if (writer_ == nullptr) return;
  const std::string path = sourceFile_->text().toStdString();
  if (path.empty()) {
    Info(kNoFilePathText);
    return;
  }
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    Info(kNoFileText);
    return;
  }
  tempFile_ = path;
  tempMadeHere_ = false;
  const disccopy::PrepareResult prepared = PrepareTarget();
  if (prepared == disccopy::PrepareResult::Declined) {
    writer_->Eject(true);
    platform::Sleep(kTrayWaitMs);
    return;
  }
  if (prepared != disccopy::PrepareResult::Ready) return;
  DataSource_CloneFile clone(path);
  if (!clone.GetFileInfo()) {
    Info(kInvalidFileText);
    return;
  }
  if (const std::string refusal = DvdRefusal(clone); !refusal.empty()) {
    shell::MessageFromText(refusal, shell::MB_RETRYCANCEL | shell::MB_ICONINFORMATION);
    return;
  }
  if (!disccopy::CheckCapacity(clone, *writer_).pass) {
    shell::MessageFromTable(shell::IDS_CAPACITY_NOT_ENOUGH);
    return;
  }
  RunCopy(false, speedMultiple);
  writer_->Eject(true);
}

void CDlgDiscCopy::RunCopy(bool sourceIsDrive, int speedMultiple) {
  disccopy::CopyBurnJob::Options options;
  options.writer = writer_;
  options.sourceDrive = source_;
  options.imagePath = tempFile_;
  options.sourceIsDrive = sourceIsDrive;
  options.sourceComplete = sourceComplete_;
  options.speedMultiple = speedMultiple;
  disccopy::CopyBurnJob job(options);
  disccopy::CopyBurnJob::Result result;
  std::thread worker([&] { result = job.Run(); });
  progress_->SetTitle(QStringLiteral("Burning..."));
  progress_->SetOptions(true, false);
  QTimer timer;
  connect(&timer, &QTimer::timeout, this, [&] {
    if (job.IsFinished()) {
      progress_->done(CDlgProgress1::kClosedByOwner);
      return;
    }
    const auto progress = job.GetProgress();
    if (progress.burning) {
      progress_->SetText(QString::fromStdString(progress.text));
      progress_->SetPos(progress.percent, 0);
    }
  });
  timer.start(ScaledInterval(kCopyTimerMs));
  if (progress_->DoModal() == CDlgProgress1::kCancelled) job.Cancel();
  timer.stop();
  RunBeside([&] { worker.join(); });
  if (result.messageId != 0) shell::MessageFromTable(result.messageId);
}
