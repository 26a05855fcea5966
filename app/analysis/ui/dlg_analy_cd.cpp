#include "analysis/ui/dlg_analy_cd.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFocusEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <map>

#include "analysis/file_system_of_item.h"
#include "analysis/iso_reader.h"
#include "analysis/replace_file.h"
#include "analysis/ui/qt_folder_views.h"
#include "controls/file_dialogs.h"
#include "copy/safe_name.h"
#include "platform/tempfiles.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/dlg_progress.h"
#include "shell/mp3cd_dlg.h"

using analysis_ui::QtFolderList;
using analysis_ui::QtFolderTree;

namespace {

constexpr int kProgressMs = 100;
constexpr int kColumnWidth = 100;
constexpr int kSessionPrefix = 8;  // "Session "

TaskPageRegistration registration(PageKind::AnalyCD, [](QWidget* frame) { return new CDlgAnaly_CD(frame); });

std::string Text(const QTreeWidgetItem* item, int column) { return column < 0 ? std::string() : item->text(column).toStdString(); }

}  // namespace

CSplitterBar::CSplitterBar(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::SplitHCursor);
  setAttribute(Qt::WA_StyledBackground);
}

void CSplitterBar::mousePressEvent(QMouseEvent* event) {
  dragging_ = event->button() == Qt::LeftButton;
}

void CSplitterBar::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) emit Moved(mapToParent(event->position().toPoint()).x());
}

void CSplitterBar::mouseReleaseEvent(QMouseEvent* event) {
  if (dragging_) emit Moved(mapToParent(event->position().toPoint()).x());
  dragging_ = false;
}

CDlgAnaly_CD::CDlgAnaly_CD(QWidget* parent)
    : QWidget(parent),
      tree_(new QTreeWidget(this)),
      splitter_(new CSplitterBar(this)),
      list_(new QTreeWidget(this)),
      progress_(std::make_unique<CDlgProgress1>(this)),
      progressTimer_(new QTimer(this)),
      cdText_(std::make_unique<FS_CDTEXT_INFO>()) {
  setObjectName(QStringLiteral("CDlgAnaly_CD"));
  tree_->setObjectName(QStringLiteral("Tree1"));
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  splitter_->setObjectName(QStringLiteral("Splitter"));
  list_->setObjectName(QStringLiteral("List1"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->header()->setSectionsClickable(true);
  list_->header()->setSortIndicatorShown(true);
  {
    QtFolderList columns(*list_, {});
    int column = 0;
    for (const char* heading : {"NAME", "TIME", "TYPE", "SIZE", "POS"}) columns.InsertColumn(column++, heading, kColumnWidth);
    columns.InsertColumn(column, "len", 0);
  }
  tree_->installEventFilter(this);
  list_->installEventFilter(this);
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelection(); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) { OnListDoubleClick(row); });
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) { OnHeaderClicked(column); });
  connect(splitter_, &CSplitterBar::Moved, this, &CDlgAnaly_CD::OnSplitterMoved);
  connect(progressTimer_, &QTimer::timeout, this, [this] {
    if (progressDone_ && progressDone_()) {
      progressTimer_->stop();
      progress_->done(CDlgProgress1::kClosedByOwner);
    } else if (progressUpdate_) {
      progressUpdate_();
    }
  });
  saver_.SetFolderQuestion([](const std::string& question) {
    return shell::MessageFromText(question, shell::MB_YESNO | shell::MB_ICONQUESTION) == shell::IDYES;
  });
  saver_.SetMessage([](int id, const std::string&) { shell::MessageFromTable(id); });
  if (parent) resize(parent->size());
  LayOut(-1);
}

CDlgAnaly_CD::~CDlgAnaly_CD() {
  cancelRequested_ = true;
  encoder_.EncodeStop();
  saver_.Cancel();
  if (worker_.joinable()) worker_.join();
}

void CDlgAnaly_CD::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut(splitterX_);
}

void CDlgAnaly_CD::LayOut(int splitterX) {
  const int half = kSplitterWidth / 2;
  if (splitterX < 0 || splitterX - half < kSmallestPane || width() - splitterX - half < kSmallestPane)
    splitterX = width() / 2;
  splitterX_ = splitterX;
  tree_->setGeometry(0, 0, std::max(0, splitterX - half), height());
  splitter_->setGeometry(splitterX - half, 0, kSplitterWidth, height());
  list_->setGeometry(splitterX + half, 0, std::max(0, width() - splitterX - half), height());
}

void CDlgAnaly_CD::OnSplitterMoved(int x) {
  const int half = kSplitterWidth / 2;
  if (x - half < kSmallestPane || width() - x - half < kSmallestPane) return;
  LayOut(x);
}

bool CDlgAnaly_CD::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (watched == tree_) focusSide_ = kFocusTree;
    if (watched == list_) focusSide_ = kFocusList;
  }
  return QWidget::eventFilter(watched, event);
}

void CDlgAnaly_CD::Analyse(CDevCmdROM* drive) {
  tree_->clear();
  // The list shows the selected item of this disc, not what the last disc held.
  list_->clear();
  drive_ = drive;
  if (!drive) return;
  *cdText_ = FS_CDTEXT_INFO{};
  drive->GetCDText(*cdText_);  // a disc without CD-TEXT leaves the texts empty
  tree_->clear();
  {
    QSignalBlocker quiet(tree_);
    QtFolderTree tree(*tree_, analysis_ui::AnalysisIcons());
    analysis_.Build(*drive, tree);
  }
  tree_->expandToDepth(1);
  if (QTreeWidgetItem* first = tree_->topLevelItem(0))
    if (first->childCount() > 0) tree_->setCurrentItem(first->child(0));
}

int CDlgAnaly_CD::ColumnOf(const QString& heading) const {
  const QTreeWidgetItem* header = list_->headerItem();
  for (int c = 0; c < list_->columnCount(); ++c)
    if (header->text(c).compare(heading, Qt::CaseInsensitive) == 0) return c;
  return -1;
}

void CDlgAnaly_CD::OnTreeSelection() {
  QTreeWidgetItem* item = tree_->currentItem();
  if (!item || !drive_) return;
  QtFolderTree tree(*tree_, analysis_ui::AnalysisIcons());
  QtFolderList list(*list_, analysis_ui::AnalysisIcons());
  // The list's columns are those of the last listing; the adapter learns them anew.
  if (analysis_.ShowItem(tree, QtFolderTree::ItemOf(item), list, *cdText_)) {
    const int type = ColumnOf(QStringLiteral("TYPE"));
    if (type >= 0) analysis_ui::SortList(*list_, type, Qt::AscendingOrder);  // files before folders
  }
}

void CDlgAnaly_CD::OnHeaderClicked(int column) {
  const bool again = list_->property(analysis_ui::kSortColumnProperty).toInt() == column &&
                     list_->header()->sortIndicatorOrder() == Qt::AscendingOrder;
  analysis_ui::SortList(*list_, column, again ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void CDlgAnaly_CD::OnListDoubleClick(QTreeWidgetItem* row) {
  if (!row) return;
  const int type = ColumnOf(QStringLiteral("TYPE"));
  if (type < 0 || row->text(type) == QLatin1String("File")) return;
  QTreeWidgetItem* folder = tree_->currentItem();
  if (!folder) return;
  for (int i = 0; i < folder->childCount(); ++i) {
    if (folder->child(i)->text(0) == row->text(0)) {
      folder->setExpanded(true);
      tree_->setCurrentItem(folder->child(i));
      return;
    }
  }
}

int CDlgAnaly_CD::FileSystemOf(QTreeWidgetItem* item) {
  QtFolderTree tree(*tree_, {});
  return analysis::FileSystemOfItem(tree, QtFolderTree::ItemOf(item), analysis_.Sessions(), *drive_);
}

void CDlgAnaly_CD::SaveSelection() {
  if (!drive_ || drive_->TestUnitReady() != 0 || !workerDone_) return;
  QTreeWidgetItem* item = tree_->currentItem();
  if (!item) return;
  const QString text = item->text(0);
  if (text.contains(QLatin1String(analysis::DiscAnalysis::kAudioTrack))) {
    SaveAudioTrack(item);
    return;
  }
  const uint32_t data = item->data(0, analysis_ui::kItemDataRole).toUInt();
  if (data == 0 && text.contains(QLatin1String("Session"))) return;
  if (focusSide_ == kFocusList) SaveListEntries(item);
  else if (focusSide_ == kFocusTree) SaveTreeFolder(item);
}

QString CDlgAnaly_CD::AskSavePath(const QString& defaultExtension, const QString& filter) {
  if (chooseSavePath_) return chooseSavePath_(defaultExtension, filter);
  QFileDialog dialog(this, QString(), QString(), QtFilter(filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(defaultExtension);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

QString CDlgAnaly_CD::AskFolder() {
  if (chooseFolder_) return chooseFolder_();
  return CBrowseDirDialog::Browse(this, QString());
}

bool CDlgAnaly_CD::RunProgress(const std::function<bool()>& done, const std::function<void()>& update) {
  progress_->SetTitle(QString::fromLatin1(kSavingTitle));
  progress_->SetOptions(true, false);
  progressDone_ = done;
  progressUpdate_ = update;
  progressTimer_->start(ScaledInterval(kProgressMs));
  const int answer = progress_->DoModal();
  progressTimer_->stop();
  progressDone_ = nullptr;
  progressUpdate_ = nullptr;
  update();
  return answer != CDlgProgress1::kCancelled;
}

void CDlgAnaly_CD::JoinWorker() {
  // The worker may be asking the user a question through this thread: keep answering events
  // until it has ended.
  while (!workerDone_) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  if (worker_.joinable()) worker_.join();
}

void CDlgAnaly_CD::SaveAudioTrack(QTreeWidgetItem* item) {
  const std::string text = item->text(0).toStdString();
  const std::string word = analysis::DiscAnalysis::kAudioTrack;
  const int track = analysis::NumberAfterSpace(text.substr(text.find(word)), 2);
  if (track <= 0 || !item->parent()) return;
  const int session = item->parent()->text(0).mid(kSessionPrefix).toInt();
  unsigned long start = 0, end = 0;
  if (!analysis::AudioTrackRange(analysis_.Sessions(), session, track, start, end)) return;
  const QString path = AskSavePath(QStringLiteral("mp3"), QString::fromLatin1(kAudioFilter));
  if (path.isEmpty()) return;
  const std::string target = path.toStdString();
  // The path is tried by creating a new file beside the target; the encoder writes there,
  // and the target is replaced only by a complete file.
  const std::string temp = analysis::ReserveSiblingName(target);
  if (temp.empty()) {
    shell::MessageFromTable(shell::IDS_PATH_CANNOT_CREATE);
    return;
  }
  CDevCmdROM* drive = drive_;
  auto ok = std::make_shared<std::atomic<bool>>(false);
  workerDone_ = false;
  cancelRequested_ = false;
  worker_ = std::thread([this, drive, start, end, temp, ok] {
    *ok = encoder_.Encode(drive, start, end, temp);
    workerDone_ = true;
  });
  const QString shown = path;
  const bool finished = RunProgress([this] { return workerDone_.load(); },
                                    [this, shown] {
                                      progress_->SetPos(encoder_.GetEncodeProgress(), 0);
                                      progress_->SetText(shown);
                                    });
  if (!finished) {
    cancelRequested_ = true;
    encoder_.EncodeStop();
  }
  JoinWorker();
  const std::string error = encoder_.GetEncodeError();
  std::error_code ec;
  if (!finished) {
    std::filesystem::remove(temp, ec);
    return;
  }
  if (!*ok || !error.empty()) {
    std::filesystem::remove(temp, ec);
    shell::MessageFromText(error.empty() ? shell::LoadString(shell::IDS_WRITE_FILE_FAILED) : error);
    return;
  }
  if (!analysis::ReplaceWith(temp, target)) shell::MessageFromTable(shell::IDS_WRITE_FILE_FAILED);
}

void CDlgAnaly_CD::SaveListEntries(QTreeWidgetItem* treeItem) {
  const QList<QTreeWidgetItem*> rows = list_->selectedItems();
  if (rows.isEmpty()) return;
  const int nameColumn = 0, typeColumn = ColumnOf(QStringLiteral("TYPE"));
  const int sizeColumn = ColumnOf(QStringLiteral("SIZE")), posColumn = ColumnOf(QStringLiteral("POS"));
  if (typeColumn < 0 || posColumn < 0) return;  // the CD-TEXT of a track holds nothing to save
  const QString folder = AskFolder();
  if (folder.isEmpty() || !treeItem) return;
  const int fileSystem = FileSystemOf(treeItem);
  QtFolderTree tree(*tree_, {});
  const int session = analysis::DiscAnalysis::SessionOfItem(tree, QtFolderTree::ItemOf(treeItem));

  // An ISO 9660 file may be recorded in several extents: take them from the folder's records.
  std::map<uint32_t, std::vector<analysis::IsoExtent>> isoExtents;
  if (fileSystem == analysis::kFileSystemIso) {
    analysis::DriveSectorSource source(*drive_);
    analysis::IsoReader reader(source, analysis_.ModeKind());
    const analysis::SessionVolume* volume = analysis_.Volume(session);
    reader.SetJoliet(volume ? volume->joliet : analysis_.Joliet());
    std::vector<analysis::IsoEntry> records;
    if (reader.ReadDirectory(treeItem->data(0, analysis_ui::kItemDataRole).toUInt(), 0, records))
      for (const auto& record : records)
        if (!record.directory) isoExtents[record.location] = record.extents;
  }
  std::vector<Entry> entries;
  for (const QTreeWidgetItem* row : rows) {
    Entry entry;
    entry.name = Text(row, nameColumn);
    entry.file = Text(row, typeColumn) == "File";
    entry.pos = static_cast<uint32_t>(std::stoul("0" + Text(row, posColumn)));
    entry.size = sizeColumn >= 0 ? std::stoull("0" + Text(row, sizeColumn)) : 0;
    auto it = isoExtents.find(entry.pos);
    if (entry.file && it != isoExtents.end()) entry.extents = it->second;
    entries.push_back(std::move(entry));
  }
  RunFileSave(std::move(entries), folder.toStdString(), fileSystem, session);
}

void CDlgAnaly_CD::SaveTreeFolder(QTreeWidgetItem* treeItem) {
  const uint32_t data = treeItem->data(0, analysis_ui::kItemDataRole).toUInt();
  if (data == 0) return;
  const QString folder = AskFolder();
  if (folder.isEmpty()) return;
  QtFolderTree tree(*tree_, {});
  Entry entry;
  entry.pos = data;
  // A data track's item is named after the track; its folder after the track's text too.
  entry.name = treeItem->text(0).toStdString();
  RunFileSave({entry}, folder.toStdString(), FileSystemOf(treeItem),
              analysis::DiscAnalysis::SessionOfItem(tree, QtFolderTree::ItemOf(treeItem)));
}

void CDlgAnaly_CD::RunFileSave(std::vector<Entry> entries, const std::string& folder, int fileSystem, int session) {
  if (fileSystem == analysis::kFileSystemNone) return;
  const analysis::SessionVolume* volume = analysis_.Volume(session);
  const bool joliet = volume ? volume->joliet : analysis_.Joliet();
  const int modeKind = analysis_.ModeKind();
  saver_.Prepare(*drive_);
  saver_.SetSessionStart(volume ? volume->trackStart : 0);
  workerDone_ = false;
  cancelRequested_ = false;
  worker_ = std::thread([this, entries = std::move(entries), folder, fileSystem, joliet, modeKind] {
    // Names from the disc never leave the chosen folder, and two entries never share one.
    copydata::FolderNames names;
    std::vector<std::string> failures;
    for (const Entry& entry : entries) {
      if (cancelRequested_) break;
      const std::string target = platform::JoinPath(folder, names.Take(entry.name));
      if (!entry.file)
        saver_.SaveFolder(modeKind, entry.pos, target, fileSystem, joliet, false);
      else if (!entry.extents.empty())
        saver_.SaveIsoFile(modeKind, entry.extents, entry.size, target, false);
      else
        saver_.SaveFile(modeKind, entry.pos, entry.size, target, fileSystem, joliet, false);
      for (std::string& failure : saver_.GetFailures()) failures.push_back(std::move(failure));
    }
    saveFailures_ = std::move(failures);  // read by the window thread once the worker has ended
    workerDone_ = true;
  });
  const bool finished = RunProgress([this] { return workerDone_.load(); },
                                    [this] {
                                      progress_->SetPos(saver_.GetProgress(), 0);
                                      progress_->SetText(QString::fromStdString(saver_.GetCurrentName()));
                                    });
  if (!finished) {
    cancelRequested_ = true;
    saver_.Cancel();
  }
  JoinWorker();
  update();
  if (finished && !saveFailures_.empty()) {
    std::string text = "Some files could not be saved whole:";
    for (const std::string& failure : saveFailures_) text += "\n" + failure;
    shell::MessageFromText(text);
  }
}
