#include "audio/ui/dlg_audio_cd.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "audio/audio_project.h"
#include "controls/file_dialogs.h"
#include "controls/list_ctrl_ex.h"
#include "controls/palvenor.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/dlg_progress.h"
#include "shell/mp3cd_dlg.h"
#include "shell/skin.h"

namespace {

constexpr int kTotalsHeight = 20;
constexpr int kAddTimerMs = 50;
constexpr double kMebibyte = 1048576.0;
constexpr const char* kAddFilter =
    "Mp3 and wave files(*.mp3;*.wav)|*.mp3;*.wav|MP3 files (*.mp3)|*.mp3|Wave files (*.wav)|*.wav||";
constexpr const char* kCannotDecode = "Sorry, some files can't be decode now !\nPlease select another file.";
const QColor kListText(162, 246, 166);
const QColor kListBackground(0, 0, 0);

bool RunOpenDialog(QWidget* parent, QStringList& files, QStringList& folders) {
  CMyOpenDlg dialog(parent, QString::fromLatin1(kAddFilter));
  if (dialog.exec() != QDialog::Accepted) return false;
  files = dialog.GetFiles();
  folders = dialog.GetFolders();
  return true;
}

// Local paths from dropped or pasted data: file URLs, or one path a line of plain text.
std::vector<std::string> PathsOf(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr) return paths;
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  } else if (data->hasText()) {
    for (const QString& line : data->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      const QString path = line.trimmed();
      if (path.startsWith(QLatin1String("file://"))) paths.push_back(QUrl(path).toLocalFile().toStdString());
      else if (path.startsWith(QLatin1Char('/'))) paths.push_back(path.toStdString());
    }
  }
  return paths;
}

}  // namespace

CDlgAudioCD::CDlgAudioCD(QWidget* parent)
    : QWidget(parent),
      list_(new CListCtrlExBase(this)),
      totalFilesBox_(new CTransBtn(this)),
      totalSizeBox_(new CTransBtn(this)),
      progress_(std::make_unique<CDlgProgress1>(this)),
      addTimer_(new QTimer(this)),
      chooser_(RunOpenDialog) {
  setObjectName(QStringLiteral("CDlgAudioCD"));
  setAcceptDrops(true);
  list_->setObjectName(QString::number(IDC_LIST));
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->InsertColumn(kColIndex, QStringLiteral("Track Index"), 100);
  list_->InsertColumn(kColTitle, QStringLiteral("TITLE"), 200);
  list_->InsertColumn(kColTimes, QStringLiteral("TIMES"), 90);
  list_->InsertColumn(kColPath, QStringLiteral("PATH"), 90);
  list_->InsertColumn(kColSectors, QStringLiteral("SECTORS"), 60);
  list_->SetColors(kListText, kListBackground);
  list_->installEventFilter(this);
  totalFilesBox_->setObjectName(QString::number(IDC_TOTAL_FILES));
  totalSizeBox_->setObjectName(QString::number(IDC_TOTAL_SIZE));
  addTimer_->setInterval(ScaledInterval(kAddTimerMs));
  connect(addTimer_, &QTimer::timeout, this, &CDlgAudioCD::OnAddTimer);
  shell::ApplySkinColor(this);
  totalFilesBox_->SetWindowText(QStringLiteral("Total files: 0"));
  totalSizeBox_->SetWindowText(QStringLiteral("Total size: 0 M"));
  LayOut();
}

CDlgAudioCD::~CDlgAudioCD() {
  adder_.Stop();
  adder_.Wait();
}

void CDlgAudioCD::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void CDlgAudioCD::LayOut() {
  const QRect area = rect();
  const int listHeight = std::max(0, area.height() - kTotalsHeight);
  list_->setGeometry(0, 0, area.width(), listHeight);
  totalFilesBox_->setGeometry(0, listHeight, area.width() / 2, kTotalsHeight);
  totalSizeBox_->setGeometry(area.width() / 2, listHeight, area.width() - area.width() / 2, kTotalsHeight);
}

void CDlgAudioCD::ShowTotals() {
  if (fileCount_ == 0) totalSize_ = 0;
  totalFilesBox_->SetWindowText(QString::asprintf("Total files: %u", fileCount_));
  totalSizeBox_->SetWindowText(QString::asprintf("Total size: %.2f M", totalSize_));
}

void CDlgAudioCD::AppendRow(int number, const std::string& path, uint32_t sectors) {
  const int row = list_->InsertItem(list_->GetItemCount(), QString::number(number));
  list_->SetItemText(row, kColTitle, QString::fromStdString(std::filesystem::path(path).filename().string()));
  list_->SetItemText(row, kColTimes, QString::fromStdString(audio::SectorTime(sectors)));
  list_->SetItemText(row, kColPath, QString::fromStdString(path));
  list_->SetItemText(row, kColSectors, QString::number(sectors));
  ++fileCount_;
  totalSize_ += double(sectors) * audio::kCdSectorBytes / kMebibyte;
}

// --- Adding.

void CDlgAudioCD::AddFiles() {
  QStringList files, folders;
  if (!chooser_ || !chooser_(this, files, folders)) return;
  std::vector<std::string> paths;
  for (const QString& folder : folders) paths.push_back(folder.toStdString());
  for (const QString& file : files) paths.push_back(file.toStdString());
  RunAdd(paths);
}

void CDlgAudioCD::AddPaths(const std::vector<std::string>& paths) { RunAdd(paths); }

void CDlgAudioCD::RunAdd(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  adder_.Start(paths, list_->GetItemCount());
  addTimer_->start();
  progress_->SetOptions(false, false);
  if (progress_->DoModal() == CDlgProgress1::kCancelled) adder_.Stop();
  addTimer_->stop();
  adder_.Wait();
  TakeFoundRows();
  ShowTotals();
  if (adder_.TooMany()) shell::MessageFromTable(shell::IDS_AUDIO_CD_MAX_SONGS);
  if (adder_.Undecodable()) shell::MessageFromText(kCannotDecode);
}

void CDlgAudioCD::OnAddTimer() {
  TakeFoundRows();
  if (adder_.IsDone()) {
    progress_->done(CDlgProgress1::kClosedByOwner);
    addTimer_->stop();
    return;
  }
  progress_->SetText(QString::fromStdString(adder_.CurrentFile()));
}

void CDlgAudioCD::TakeFoundRows() {
  const auto rows = adder_.TakeRows();
  for (const auto& row : rows) AppendRow(list_->GetItemCount() + 1, row.path, row.sectors);
  if (!rows.empty()) ShowTotals();
}

void CDlgAudioCD::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CDlgAudioCD::dropEvent(QDropEvent* event) {
  const auto paths = PathsOf(event->mimeData());
  event->acceptProposedAction();
  // The add runs its own modal window: not from inside the drop's handling.
  QTimer::singleShot(0, this, [this, paths] { RunAdd(paths); });
}

void CDlgAudioCD::Paste() { RunAdd(PathsOf(QApplication::clipboard()->mimeData())); }

// --- Rows.

void CDlgAudioCD::Clear() {
  list_->DeleteAllItems();
  projectPath_.clear();
  fileCount_ = 0;
  ShowTotals();
}

void CDlgAudioCD::DeleteSelected() {
  std::vector<int> rows;
  for (QTreeWidgetItem* item : list_->selectedItems()) rows.push_back(list_->indexOfTopLevelItem(item));
  if (rows.empty() || rows.size() > size_t(audio::kMaxAudioTracks)) return;
  std::sort(rows.begin(), rows.end());
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const double bytes = list_->GetItemText(*it, kColSectors).toDouble() * audio::kCdSectorBytes;
    list_->DeleteItem(*it);
    if (fileCount_ > 0) --fileCount_;
    totalSize_ = std::max(0.0, totalSize_ - bytes / kMebibyte);
  }
  ShowTotals();
}

bool CDlgAudioCD::MoveRow(int row, int by) {
  const int other = row + by;
  if (row < 0 || other < 0 || row >= list_->GetItemCount() || other >= list_->GetItemCount() || by == 0) return false;
  for (int column = kColTitle; column <= kColSectors; ++column) {
    const QString text = list_->GetItemText(row, column);
    list_->SetItemText(row, column, list_->GetItemText(other, column));
    list_->SetItemText(other, column, text);
  }
  list_->clearSelection();
  list_->SelectRow(other);
  return true;
}

void CDlgAudioCD::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Enter and Escape are the page's: they never close the window.
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
    event->accept();
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    event->accept();
    Paste();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool CDlgAudioCD::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Delete) {
      DeleteSelected();
      return true;
    }
    if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && (key->modifiers() & Qt::ControlModifier)) {
      const int row = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
      MoveRow(row, key->key() == Qt::Key_Up ? -1 : 1);
      return true;
    }
    if (key->matches(QKeySequence::Paste)) {
      Paste();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// --- Projects.

bool CDlgAudioCD::LoadProject(const std::string& path) {
  list_->DeleteAllItems();
  fileCount_ = 0;
  std::vector<std::string> files;
  if (!audio::ReadAudioProject(path, files)) {
    ShowTotals();
    return false;
  }
  bool undecodable = false;
  for (size_t i = 0; i < files.size() && int(i) < audio::kMaxAudioTracks; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(files[i], ec)) continue;  // gone: left out
    const uint32_t sectors = audio::DecodedSectors(files[i]);
    if (sectors == 0) {
      undecodable = true;
      continue;
    }
    AppendRow(int(i + 1), files[i], sectors);
  }
  projectPath_ = path;
  ShowTotals();
  if (undecodable) shell::MessageFromText(kCannotDecode);
  return true;
}

bool CDlgAudioCD::SaveProject(const std::string& path) {
  if (!audio::SaveAudioProjectFile(path, TrackPaths())) return false;
  projectPath_ = path;
  return true;
}

std::vector<std::string> CDlgAudioCD::TrackPaths() const {
  std::vector<std::string> paths;
  for (int row = 0; row < list_->GetItemCount(); ++row) paths.push_back(list_->GetItemText(row, kColPath).toStdString());
  return paths;
}

std::vector<uint32_t> CDlgAudioCD::TrackSectors() const {
  std::vector<uint32_t> sectors;
  for (int row = 0; row < list_->GetItemCount(); ++row) sectors.push_back(list_->GetItemText(row, kColSectors).toUInt());
  return sectors;
}

static TaskPageRegistration g_audioPage(PageKind::AudioCD, [](QWidget* frame) { return new CDlgAudioCD(frame); });
