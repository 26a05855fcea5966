#include "authoring/ui/dlg_data_cd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QThread>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "authoring/file_list.h"
#include "authoring/playlist.h"
#include "authoring/project_file.h"
#include "burn/burn_job.h"
#include "controls/file_dialogs.h"
#include "controls/list_ctrl_ex.h"
#include "controls/my_menu.h"
#include "kestrune/devcmd.h"
#include "platform/tempfiles.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/dlg_progress.h"
#include "shell/mp3cd_dlg.h"
#include "shell/skin.h"

using authoring::TreeItem;

namespace {

constexpr const char* kDataRoot = "DataCD";
constexpr const char* kMp3Root = "Do3ZU";
constexpr const char* kNewFolder = "NewFolder";
constexpr const char* kFileType = "File";
constexpr const char* kImageRoot = "Image File [%1]";
constexpr const char* kBadName = "This name cannot be used on the disc: %1";
constexpr const char* kRecordsLeftOut = "Some records of the project were left out:\n%1";
constexpr double kMebibytesPerByte = 9.5367431640625e-7;
constexpr int kJobTimerMs = 50;
constexpr int kCapacityWatchMs = 2000;
constexpr int kColumnWidth = 100;
constexpr int kItemRole = Qt::UserRole;      // tree: the model item; list: the pair's index (-1 folder)
constexpr int kNameRole = Qt::UserRole + 1;  // list: the name before an edit
// A CD-R of 80 minutes and a single-layer DVD, in 2048-byte sectors.
constexpr unsigned long kCdSectors = 359849;
constexpr unsigned long kDvdSectors = 2295104;
constexpr long long kSectorBytes = 2048;
constexpr int kBarSteps = 1000;

// Page layout, in pixels of the page (the main window's frame is 528 x 338).
constexpr QRect kTreeRect{0, 0, 178, 286};
constexpr QRect kListRect{184, 0, 344, 286};
constexpr QRect kTotalFilesRect{2, 290, 170, 18};
constexpr QRect kTotalSizeRect{184, 290, 200, 18};
constexpr QRect kCapacityRect{0, 312, 528, 22};

QString Text(int id) { return QString::fromStdString(shell::LoadString(id)); }
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

std::string UpperTrimmed(const std::string& text) {
  QString t = Q(text).trimmed().toUpper();
  return S(t);
}

// A name the list files and project records can carry as one disc folder or file name.
bool UsableDiscName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos &&
         name.find('/') == std::string::npos && !authoring::IsFileListName(name) && authoring::FitsRecord(name);
}

std::string ListOf(const std::string& folder) { return platform::JoinPath(folder, authoring::kFileListName); }

long long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

// A playlist the program itself made: "<temp>/Temp<n>.M3U".
bool IsProgramPlaylist(const std::string& source) {
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  const std::filesystem::path path(source);
  return !ec && path.parent_path() == temp.lexically_normal() && UpperTrimmed(path.extension().string()) == ".M3U";
}

// The local files of a drop or a paste.
std::vector<std::string> LocalFiles(const QList<QUrl>& urls) {
  std::vector<std::string> paths;
  for (const QUrl& url : urls)
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.push_back(S(url.toLocalFile()));
  return paths;
}

const QIcon& FolderIcon() {
  static const QIcon icon = QFileIconProvider().icon(QFileIconProvider::Folder);
  return icon;
}

const QIcon& FileIcon() {
  static const QIcon icon = QFileIconProvider().icon(QFileIconProvider::File);
  return icon;
}

}  // namespace

CDlgDataCD::CDlgDataCD(QWidget* parent)
    : QWidget(parent),
      progress_(std::make_unique<CDlgProgress1>(this)),
      model_(std::make_unique<authoring::MemoryCompilationTree>()) {
  setObjectName(QStringLiteral("CDlgDataCD"));
  shell::ApplySkinColor(this);
  CreateControls();
  manager_.SetWindow([this](unsigned message, uint64_t param) {
    if (message != authoring::kMsgFileAdded) return;
    // The main window hands the notice to the page of its current task.
    if (main_) {
      main_->PostFileAdded(static_cast<long long>(param));
    } else {
      QMetaObject::invokeMethod(this, [this, param] { OnFileAdded(static_cast<long long>(param)); },
                                Qt::QueuedConnection);
    }
  });
  jobTimer_.setInterval(ScaledInterval(kJobTimerMs));
  connect(&jobTimer_, &QTimer::timeout, this, &CDlgDataCD::OnJobTimer);
  capacityWatch_.setInterval(ScaledInterval(kCapacityWatchMs));
  connect(&capacityWatch_, &QTimer::timeout, this, [this] {
    // Only a look at which drive is chosen; the drive itself is asked only when that changed,
    // and never while a burn or another job runs.
    const void* drive = main_ ? main_->GetCurrentDevice() : nullptr;
    if (isVisible() && drive != capacityDrive_ && (!main_ || main_->IsIdle()) && !QApplication::activeModalWidget())
      UpdateCapacity();
  });
  capacityWatch_.start();
  SetKind(kKindData);
}

CDlgDataCD::~CDlgDataCD() {
  jobTimer_.stop();
  manager_.Stop();
  manager_.Wait();
  manager_.SetWindow({});
  RemoveCompilationFolder();
  if (!playlistPath_.empty()) ::unlink(playlistPath_.c_str());
}

void CDlgDataCD::CreateControls() {
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QString::number(IDC_TREE));
  tree_->setAccessibleName(QStringLiteral("Disc folders"));
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setGeometry(kTreeRect);
  tree_->setEditTriggers(QAbstractItemView::EditKeyPressed);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setAcceptDrops(true);
  tree_->viewport()->setAcceptDrops(true);
  tree_->setDropIndicatorShown(true);
  tree_->setFocusPolicy(Qt::StrongFocus);
  tree_->installEventFilter(this);
  tree_->viewport()->installEventFilter(this);

  list_ = new CListCtrlEx(this);
  list_->setObjectName(QString::number(IDC_LIST));
  list_->setAccessibleName(QStringLiteral("Files of the selected folder"));
  list_->SetCheckBoxes(false);
  list_->setGeometry(kListRect);
  for (const char* title : {"NAME", "PATH", "SIZE", "TYPE"})
    list_->InsertColumn(list_->columnCount(), QString::fromLatin1(title), kColumnWidth);
  list_->SetTitleColumn(kColName);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setAcceptDrops(true);
  list_->viewport()->setAcceptDrops(true);
  list_->setFocusPolicy(Qt::StrongFocus);
  list_->installEventFilter(this);
  list_->viewport()->installEventFilter(this);

  totalFilesLabel_ = new QLabel(this);
  totalFilesLabel_->setObjectName(QString::number(IDC_TOTAL_FILES));
  totalFilesLabel_->setGeometry(kTotalFilesRect);
  totalSizeLabel_ = new QLabel(this);
  totalSizeLabel_->setObjectName(QString::number(IDC_TOTAL_SIZE));
  totalSizeLabel_->setGeometry(kTotalSizeRect);
  capacityBar_ = new QProgressBar(this);
  capacityBar_->setObjectName(QString::number(IDC_CAPACITY));
  capacityBar_->setAccessibleName(QStringLiteral("Disc space used by the compilation"));
  capacityBar_->setGeometry(kCapacityRect);
  capacityBar_->setRange(0, kBarSteps);
  capacityBar_->setTextVisible(true);
  capacityBar_->setAlignment(Qt::AlignCenter);
  capacityBar_->setFocusPolicy(Qt::TabFocus);
  setTabOrder(tree_, list_);
  setTabOrder(list_, capacityBar_);
  ResetTotals();

  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] {
    if (!syncing_) {
      origin_ = kFromTree;
      ShowFolder();
    }
  });
  connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
    if (!syncing_) RenameTreeItem(item, item->text(0));
  });
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    if (syncing_) return;
    if (TreeItem m = ModelItem(item)) {
      model_->Expand(m);
      collapsed_.erase(m);
    }
  });
  connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    if (!syncing_)
      if (TreeItem m = ModelItem(item)) collapsed_.insert(m);
  });
  connect(tree_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { ShowContextMenu(kFromTree, tree_->viewport()->mapToGlobal(pos)); });
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { ShowContextMenu(kFromList, list_->viewport()->mapToGlobal(pos)); });
  connect(list_, &CListCtrlEx::TitleEdited, this, [this](int row, const QString& title) { RenameListRow(row, title); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { origin_ = kFromList; });
  // A sub-folder's row opens that folder.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) {
    if (row->data(0, kItemRole).toInt() >= 0) return;
    if (TreeItem child = model_->FindChild(SelectedFolder(), S(row->text(kColName))))
      SelectTreeItem(child);
  });
}

// --- Kind, root and the compilation folder.

void CDlgDataCD::SetKind(int kind) {
  kind_ = kind == kKindMp3 ? kKindMp3 : kKindData;
  manager_.SetMode(kind_);
  // An empty compilation carries the label of its kind.
  const TreeItem root = model_->Root();
  if (root && model_->Children(root).empty() && totalFiles_ == 0 &&
      (model_->Text(root) == kDataRoot || model_->Text(root) == kMp3Root))
    model_->SetText(root, kind_ == kKindMp3 ? kMp3Root : kDataRoot);
  if (!model_->Root()) InsertRoot();
  if (kind_ == kKindMp3 && playlistPath_.empty()) playlistPath_ = platform::NewTempFileName("M3U");
  SyncTree();
  ShowFolder();
}

void CDlgDataCD::InsertRoot() {
  if (model_->Root()) return;
  model_->InsertRoot(kind_ == kKindMp3 ? kMp3Root : kDataRoot);
}

bool CDlgDataCD::EnsureCompilationFolder() {
  if (!compilationFolder_.empty() && platform::FolderExists(compilationFolder_)) return true;
  compilationFolder_ = platform::NewTempFolder();
  if (compilationFolder_.empty()) return false;
  // The root folder always has its list, as every other folder of the compilation.
  return authoring::WriteFileList(ListOf(compilationFolder_), {});
}

void CDlgDataCD::RemoveCompilationFolder() {
  if (!compilationFolder_.empty()) platform::RemoveFolder(compilationFolder_);
  compilationFolder_.clear();
}

std::string CDlgDataCD::MirrorOf(TreeItem item) const {
  const std::string local = authoring::DiscToLocal(CFileManager::GetItemPath(*model_, item));
  return local.empty() ? compilationFolder_ : platform::JoinPath(compilationFolder_, local);
}

void CDlgDataCD::Clear() {
  imagePath_.clear();
  projectPath_.clear();
  RemoveCompilationFolder();
  model_->DeleteAll();
  collapsed_.clear();
  InsertRoot();
  ResetTotals();
  if (kind_ == kKindMp3) {
    if (playlistPath_.empty()) playlistPath_ = platform::NewTempFileName("M3U");
    else if (std::FILE* f = std::fopen(playlistPath_.c_str(), "wb")) std::fclose(f);
  }
  SyncTree();
  ShowFolder();
  UpdateCapacity();
}

// --- The tree control and its model.

TreeItem CDlgDataCD::ModelItem(QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  return reinterpret_cast<TreeItem>(item->data(0, kItemRole).value<quintptr>());
}

QTreeWidgetItem* CDlgDataCD::ViewItem(TreeItem item) const {
  auto it = views_.find(item);
  return it == views_.end() ? nullptr : it->second;
}

TreeItem CDlgDataCD::SelectedFolder() const {
  TreeItem item = ModelItem(tree_->currentItem());
  return item ? item : model_->Root();
}

void CDlgDataCD::SyncTree() {
  if (!imagePath_.empty()) return;
  syncing_ = true;
  const TreeItem selected = ModelItem(tree_->currentItem());
  tree_->clear();
  views_.clear();
  const TreeItem root = model_->Root();
  if (root) {
    std::function<void(QTreeWidgetItem*, TreeItem)> add = [&](QTreeWidgetItem* parent, TreeItem item) {
      auto* view = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
      view->setText(0, Q(model_->Text(item)));
      view->setIcon(0, FolderIcon());
      view->setData(0, kItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
      view->setFlags(view->flags() | Qt::ItemIsEditable);
      views_[item] = view;
      for (TreeItem child : model_->Children(item)) add(view, child);
    };
    add(nullptr, root);
    for (auto& [item, view] : views_)
      view->setExpanded(item == root || (model_->IsExpanded(item) && !collapsed_.count(item)));
    QTreeWidgetItem* current = ViewItem(selected);
    tree_->setCurrentItem(current ? current : ViewItem(root));
  }
  syncing_ = false;
}

void CDlgDataCD::SelectTreeItem(TreeItem item) {
  if (QTreeWidgetItem* view = ViewItem(item)) tree_->setCurrentItem(view);
}

std::string CDlgDataCD::DiscPathOf(QTreeWidgetItem* item) const {
  TreeItem m = ModelItem(item);
  return m ? CFileManager::GetItemPath(*model_, m) : std::string();
}

QTreeWidgetItem* CDlgDataCD::ItemAt(const std::string& discPath) const {
  TreeItem item = model_->Root();
  size_t at = 0;
  while (item && at < discPath.size()) {
    if (discPath[at] == '\\') {
      ++at;
      continue;
    }
    const size_t end = std::min(discPath.find('\\', at), discPath.size());
    item = model_->FindChild(item, discPath.substr(at, end - at));
    at = end;
  }
  return ViewItem(item);
}

// --- The file list.

void CDlgDataCD::ShowFolder() {
  list_->DeleteAllItems();
  if (!imagePath_.empty() || compilationFolder_.empty()) return;
  const TreeItem folder = SelectedFolder();
  const std::string mirror = MirrorOf(folder);
  QList<QTreeWidgetItem*> rows;
  for (const auto& entry : authoring::ListFolder(mirror)) {
    if (!entry.isFolder) continue;
    auto* row = new QTreeWidgetItem(QStringList{Q(entry.name)});
    row->setIcon(kColName, FolderIcon());
    row->setData(0, kItemRole, -1);
    row->setData(0, kNameRole, Q(entry.name));
    rows << row;
  }
  const auto pairs = authoring::ReadFileList(ListOf(mirror));
  const bool root = folder == model_->Root();
  for (size_t i = 0; i < pairs.size(); ++i) {
    // The MP3 disc's playlist is made at every save and burn; it is no file of the user's.
    if (root && kind_ == kKindMp3 && pairs[i].discName == authoring::kPlaylistName && pairs[i].source == playlistPath_)
      continue;
    const long long size = FileSize(pairs[i].source);
    auto* row = new QTreeWidgetItem(QStringList{Q(pairs[i].discName), Q(pairs[i].source),
                                                size >= 0 ? QString::number(size) : QString(), kFileType});
    row->setIcon(kColName, FileIcon());
    row->setData(0, kItemRole, static_cast<int>(i));
    row->setData(0, kNameRole, Q(pairs[i].discName));
    rows << row;
  }
  list_->addTopLevelItems(rows);
}

// --- Totals and capacity.

void CDlgDataCD::UpdateTotals(int count, long long bytes) {
  // A negative byte count takes files away.
  ChangeTotals(bytes < 0 ? -static_cast<long long>(count) : count, bytes);
}

void CDlgDataCD::ChangeTotals(long long files, long long bytes) {
  const long long count = std::max(0LL, static_cast<long long>(totalFiles_) + files);
  totalFiles_ = static_cast<uint32_t>(count);
  totalBytes_ = totalFiles_ == 0 ? 0 : std::max(0LL, totalBytes_ + bytes);
  totalSize_ = static_cast<double>(totalBytes_) * kMebibytesPerByte;
  SetTotalsTexts();
  UpdateCapacity();
}

void CDlgDataCD::ResetTotals() {
  totalFiles_ = 0;
  totalBytes_ = 0;
  totalSize_ = 0;
  SetTotalsTexts();
  UpdateCapacity();
}

void CDlgDataCD::SetTotalsTexts() {
  totalFilesLabel_->setText(QStringLiteral("Total files: %1").arg(totalFiles_));
  totalSizeLabel_->setText(totalFiles_ == 0 ? QStringLiteral("Total size: 0 M")
                                            : QString::asprintf("Total size: %.2f M", totalSize_));
  totalFilesLabel_->setAccessibleName(totalFilesLabel_->text());
  totalSizeLabel_->setAccessibleName(totalSizeLabel_->text());
}

bool CDlgDataCD::CompilationFits() const {
  const unsigned long long sectors = (static_cast<unsigned long long>(totalBytes_) + kSectorBytes - 1) / kSectorBytes;
  const unsigned long capacity = capacityKnown_ ? capacitySectors_ : (sectors + burn::kCapacitySpare <= kCdSectors ? kCdSectors : kDvdSectors);
  return sectors + burn::kCapacitySpare <= capacity;
}

void CDlgDataCD::UpdateCapacity() {
  CDevCmdROM* drive = main_ ? main_->GetCurrentDevice() : nullptr;
  if (drive != capacityDrive_) {
    capacityDrive_ = drive;
    capacityKnown_ = false;
    capacitySectors_ = 0;
    // The free space of the disc in the chosen writer; the image-file writer has no disc.
    auto* writer = dynamic_cast<CDevCmdRW*>(drive);
    unsigned long sectors = 0;
    if (writer && writer->GetDeviceID() != 0 && writer->TestUnitReady() == 0 &&
        writer->GetBlackDiscCapacity(sectors) == 0 && sectors > 0) {
      capacitySectors_ = sectors;
      capacityKnown_ = true;
    }
  }
  const unsigned long long sectors = (static_cast<unsigned long long>(totalBytes_) + kSectorBytes - 1) / kSectorBytes;
  unsigned long capacity = capacitySectors_;
  QString medium = QStringLiteral("the disc");
  if (!capacityKnown_) {
    const bool cd = sectors + burn::kCapacitySpare <= kCdSectors;
    capacity = cd ? kCdSectors : kDvdSectors;
    medium = cd ? QStringLiteral("a 700 MB CD") : QStringLiteral("a 4.7 GB DVD");
  }
  const bool fits = sectors + burn::kCapacitySpare <= capacity;
  capacityBar_->setValue(static_cast<int>(std::min<unsigned long long>(kBarSteps, sectors * kBarSteps / capacity)));
  const double usedMb = static_cast<double>(totalBytes_) * kMebibytesPerByte;
  const double capacityMb = static_cast<double>(capacity) * kSectorBytes * kMebibytesPerByte;
  const QString text = QString::asprintf("%.1f M of %.1f M", usedMb, capacityMb) + QStringLiteral(" on ") + medium +
                       (fits ? QString() : QStringLiteral(": too much"));
  capacityBar_->setFormat(text);
  capacityBar_->setAccessibleDescription(text);
  capacityBar_->setProperty("fits", fits);
  capacityBar_->setStyleSheet(fits ? QString()
                                   : QStringLiteral("QProgressBar::chunk { background: #d02020; }"
                                                    "QProgressBar { color: #b00000; }"));
}

void CDlgDataCD::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The disc may have changed while the page was hidden.
  if (main_ && main_->IsIdle() && !QApplication::activeModalWidget()) {
    capacityDrive_ = reinterpret_cast<const void*>(1);
    UpdateCapacity();
  }
}

// --- Manager jobs behind the progress window.

void CDlgDataCD::RunJob(const std::function<int()>& start) {
  if (!EnsureCompilationFolder()) return;
  manager_.SetCompilationFolder(compilationFolder_);
  manager_.SetMode(kind_);
  if (start() == 0) return;
  progress_->SetOptions(false, false);
  progress_->SetTitle(Text(shell::IDS_PROCESSING));
  jobTimer_.start();
  const int ended = progress_->DoModal();
  jobTimer_.stop();
  if (ended == CDlgProgress1::kCancelled) {
    manager_.Stop();
    // The worker may still ask a question: keep answering events (no user input reaches the
    // window) until it has ended.
    while (!manager_.IsDone()) {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
      QThread::msleep(2);
    }
  }
  manager_.Wait();
  // The file notices the worker posted.
  QCoreApplication::sendPostedEvents();
  SyncTree();
  ShowFolder();
}

void CDlgDataCD::OnJobTimer() {
  progress_->SetText(Q(manager_.GetStatusText()));
  if (manager_.IsDone()) {
    jobTimer_.stop();
    progress_->done(CDlgProgress1::kClosedByOwner);
  }
}

// --- Adding.

void CDlgDataCD::AddFiles() {
  CMyOpenDlg dialog(this, kind_ == kKindMp3 ? QStringLiteral("MP3 files (*.mp3)|*.mp3||")
                                            : QStringLiteral("All Files (*.*)|*.*||"));
  dialog.setObjectName(QStringLiteral("AddFilesDialog"));
  if (dialog.exec() != QDialog::Accepted) return;
  std::vector<std::string> paths;
  for (const QString& path : dialog.GetFolders()) paths.push_back(S(path));
  for (const QString& path : dialog.GetFiles()) paths.push_back(S(path));
  AddPaths(paths, nullptr, AddKind::Dialog);
}

void CDlgDataCD::AddPaths(const std::vector<std::string>& paths, QTreeWidgetItem* target, AddKind kind) {
  if (paths.empty()) return;
  // Files added to an image file start a new compilation.
  if (!imagePath_.empty()) Clear();
  const TreeItem item = target && ModelItem(target) ? ModelItem(target) : SelectedFolder();
  RunJob([&] {
    switch (kind) {
      case AddKind::Dropped: return manager_.StartAddDropped(*model_, item, paths);
      case AddKind::Pasted: return manager_.StartAddPasted(*model_, item, paths);
      default: return manager_.StartAddFiles(*model_, item, paths);
    }
  });
  UpdateCapacity();
}

bool CDlgDataCD::DropUrls(const QList<QUrl>& urls, QTreeWidgetItem* target) {
  const auto paths = LocalFiles(urls);
  if (paths.empty()) return false;
  AddPaths(paths, target, AddKind::Dropped);
  return true;
}

void CDlgDataCD::OnPaste() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (!data || !data->hasUrls()) return;
  AddPaths(LocalFiles(data->urls()), nullptr, AddKind::Pasted);
}

// --- New folder, rename, delete.

void CDlgDataCD::OnNewFolder(Origin origin) {
  if (!imagePath_.empty() || !EnsureCompilationFolder()) return;
  const TreeItem parent = SelectedFolder();
  const std::string base = MirrorOf(parent);
  std::string name = kNewFolder;
  for (int n = 1; platform::FolderExists(platform::JoinPath(base, name)); ++n) name = kNewFolder + std::to_string(n);
  const TreeItem item = model_->Insert(parent, name);
  const std::string mirror = platform::JoinPath(base, name);
  if (!item || ::mkdir(mirror.c_str(), 0777) != 0 || !authoring::WriteFileList(ListOf(mirror), {})) {
    if (item) model_->Delete(item);
    SyncTree();
    shell::MessageFromTable(shell::IDS_INSERT_FOLDER_ERROR, shell::MB_OK | shell::MB_ICONERROR);
    return;
  }
  model_->Expand(parent);
  collapsed_.erase(parent);
  SyncTree();
  ShowFolder();
  if (origin == kFromTree) {
    QTreeWidgetItem* view = ViewItem(item);
    tree_->setCurrentItem(view);
    tree_->editItem(view);
    return;
  }
  for (int row = 0; row < list_->GetItemCount(); ++row) {
    if (list_->GetItemText(row, kColType).isEmpty() && list_->GetItemText(row, kColName) == Q(name)) {
      list_->SelectRow(row);
      list_->EditTitle(row);
      break;
    }
  }
}

void CDlgDataCD::OnRename(Origin origin) {
  if (!imagePath_.empty()) return;
  if (origin == kFromTree) {
    if (QTreeWidgetItem* item = tree_->currentItem()) tree_->editItem(item);
    return;
  }
  const int row = list_->GetSelectedRow();
  if (row >= 0) list_->EditTitle(row);
}

bool CDlgDataCD::RenameFolder(TreeItem item, const std::string& wanted) {
  const std::string name = S(Q(wanted).trimmed());
  const std::string old = model_->Text(item);
  if (name.empty() || UpperTrimmed(name) == UpperTrimmed(old)) return false;
  if (item == model_->Root()) {
    // The root item's text is the disc label; nothing on disk changes.
    model_->SetText(item, name);
    return true;
  }
  if (!UsableDiscName(name)) {
    shell::MessageFromText(S(QString::fromLatin1(kBadName).arg(Q(name))));
    return false;
  }
  const TreeItem parent = model_->Parent(item);
  for (TreeItem sibling : model_->Children(parent)) {
    if (sibling != item && UpperTrimmed(model_->Text(sibling)) == UpperTrimmed(name)) {
      shell::MessageFromTable(shell::IDS_FOLDER_EXISTS);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(MirrorOf(item), platform::JoinPath(MirrorOf(parent), name), ec);
  if (ec) {
    shell::MessageFromTable(shell::IDS_RENAME_FOLDER_FAILED);
    return false;
  }
  model_->SetText(item, name);
  return true;
}

void CDlgDataCD::RenameTreeItem(QTreeWidgetItem* item, const QString& text) {
  const TreeItem m = ModelItem(item);
  if (!m) return;
  const bool renamed = RenameFolder(m, S(text));
  // The item shows the name the folder has now.
  syncing_ = true;
  item->setText(0, Q(model_->Text(m)));
  syncing_ = false;
  if (renamed) ShowFolder();
}

void CDlgDataCD::RenameListRow(int row, const QString& text) {
  QTreeWidgetItem* rowItem = list_->topLevelItem(row);
  if (!rowItem) return;
  const int index = rowItem->data(0, kItemRole).toInt();
  const std::string old = S(rowItem->data(0, kNameRole).toString());
  const TreeItem folder = SelectedFolder();
  if (index < 0) {
    if (TreeItem child = model_->FindChild(folder, old); child && RenameFolder(child, S(text))) SyncTree();
    ShowFolder();
    return;
  }
  const std::string name = S(text.trimmed());
  const std::string list = ListOf(MirrorOf(folder));
  auto pairs = authoring::ReadFileList(list);
  if (name.empty() || UpperTrimmed(name) == UpperTrimmed(old) || index >= static_cast<int>(pairs.size())) {
    ShowFolder();
    return;
  }
  if (!UsableDiscName(name)) {
    shell::MessageFromText(S(QString::fromLatin1(kBadName).arg(Q(name))));
    ShowFolder();
    return;
  }
  bool taken = model_->FindChild(folder, name) != nullptr;
  for (size_t i = 0; i < pairs.size(); ++i)
    if (static_cast<int>(i) != index && UpperTrimmed(pairs[i].discName) == UpperTrimmed(name)) taken = true;
  if (taken) {
    shell::MessageFromTable(shell::IDS_FILE_EXISTS);
  } else {
    pairs[static_cast<size_t>(index)].discName = name;
    if (!authoring::WriteFileList(list, pairs)) shell::MessageFromTable(shell::IDS_WRITE_FILE_FAILED);
  }
  ShowFolder();
}

void CDlgDataCD::DeleteFolder(TreeItem item) {
  if (!item || item == model_->Root()) return;
  const std::string mirror = MirrorOf(item);
  uint32_t files = 0;
  double bytes = 0;
  CFileManager::CountFolder(mirror, files, bytes);
  if (!platform::RemoveFolder(mirror)) return;
  collapsed_.erase(item);
  model_->Delete(item);
  if (files > 0) ChangeTotals(-static_cast<long long>(files), -static_cast<long long>(bytes));
}

void CDlgDataCD::OnDelete(Origin origin) {
  if (!imagePath_.empty()) return;
  const TreeItem folder = SelectedFolder();
  if (origin == kFromList && !list_->selectedItems().isEmpty()) {
    std::vector<int> fileRows;
    std::vector<std::string> folders;
    for (QTreeWidgetItem* row : list_->selectedItems()) {
      const int index = row->data(0, kItemRole).toInt();
      if (index < 0) folders.push_back(S(row->data(0, kNameRole).toString()));
      else fileRows.push_back(index);
    }
    for (const auto& name : folders) DeleteFolder(model_->FindChild(folder, name));
    if (!fileRows.empty()) {
      const std::string list = ListOf(MirrorOf(folder));
      const auto pairs = authoring::ReadFileList(list);
      std::vector<authoring::FilePair> kept;
      long long files = 0, bytes = 0;
      for (size_t i = 0; i < pairs.size(); ++i) {
        if (std::find(fileRows.begin(), fileRows.end(), static_cast<int>(i)) == fileRows.end()) {
          kept.push_back(pairs[i]);
          continue;
        }
        ++files;
        bytes += std::max(0LL, FileSize(pairs[i].source));
      }
      if (authoring::WriteFileList(list, kept)) ChangeTotals(-files, -bytes);
      else shell::MessageFromTable(shell::IDS_WRITE_FILE_FAILED);
    }
  } else if (folder != model_->Root()) {
    const TreeItem parent = model_->Parent(folder);
    DeleteFolder(folder);
    syncing_ = true;
    tree_->setCurrentItem(ViewItem(parent));
    syncing_ = false;
  }
  SyncTree();
  ShowFolder();
}

// --- Context menu, keys, drops.

void CDlgDataCD::ShowContextMenu(Origin origin, const QPoint& globalPos) {
  origin_ = origin;
  CMyMenu menu(this);
  menu.setObjectName(QStringLiteral("DataCDMenu"));
  const bool compilation = imagePath_.empty();
  menu.AppendItem(ID_ADD_FILES, QStringLiteral("Add Files"));
  menu.AppendItem(ID_NEW_FOLDER, QStringLiteral("New Folder"), compilation);
  menu.AppendItem(ID_DELETE, QStringLiteral("Delete"), compilation);
  menu.AppendItem(ID_RENAME, QStringLiteral("Remane"), compilation);
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  menu.AppendItem(ID_PASTE, QStringLiteral("Paste"), clip && clip->hasUrls());
  switch (menu.Track(globalPos)) {
    case ID_ADD_FILES: AddFiles(); break;
    case ID_NEW_FOLDER: OnNewFolder(origin); break;
    case ID_DELETE: OnDelete(origin); break;
    case ID_RENAME: OnRename(origin); break;
    case ID_PASTE: OnPaste(); break;
    default: break;
  }
}

bool CDlgDataCD::eventFilter(QObject* watched, QEvent* event) {
  const bool onTree = watched == tree_ || watched == tree_->viewport();
  const bool onList = watched == list_ || watched == list_->viewport();
  if (!onTree && !onList) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDropEvent*>(event);
      if (!drag->mimeData()->hasUrls()) return false;
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!drop->mimeData()->hasUrls()) return false;
      // On the tree the item under the cursor is the target; on the list the folder shown.
      QTreeWidgetItem* target = onTree ? tree_->itemAt(drop->position().toPoint()) : nullptr;
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      const QList<QUrl> urls = drop->mimeData()->urls();
      // The add runs behind a modal window: not inside the drop's own handling.
      QMetaObject::invokeMethod(this, [this, urls, item = ModelItem(target)] { DropUrls(urls, ViewItem(item)); },
                                Qt::QueuedConnection);
      return true;
    }
    case QEvent::KeyPress: {
      if (watched != tree_ && watched != list_) return false;
      auto* key = static_cast<QKeyEvent*>(event);
      const Origin origin = onTree ? kFromTree : kFromList;
      if (key->key() == Qt::Key_Delete) {
        if (onList && list_->IsEditing()) return false;
        OnDelete(origin);
        return true;
      }
      if (key->matches(QKeySequence::Paste)) {
        OnPaste();
        return true;
      }
      if (key->key() == Qt::Key_Insert) {
        OnNewFolder(origin);
        return true;
      }
      return false;
    }
    case QEvent::FocusIn: origin_ = onTree ? kFromTree : kFromList; return false;
    default: return false;
  }
}

// --- Projects.

void CDlgDataCD::DropPlaylistPair() {
  // A playlist the program made for an MP3 disc is made again at every save and burn: it is
  // not kept as a file of the compilation (on the MP3 page any root "Playlist.M3U" is).
  const std::string list = ListOf(compilationFolder_);
  auto pairs = authoring::ReadFileList(list);
  const auto end = std::remove_if(pairs.begin(), pairs.end(), [this](const authoring::FilePair& pair) {
    return pair.discName == authoring::kPlaylistName && (kind_ == kKindMp3 || IsProgramPlaylist(pair.source));
  });
  if (end == pairs.end()) return;
  pairs.erase(end, pairs.end());
  authoring::WriteFileList(list, pairs);
}

bool CDlgDataCD::LoadProject(const std::string& path) {
  imagePath_.clear();
  projectPath_.clear();
  list_->DeleteAllItems();
  ResetTotals();
  RemoveCompilationFolder();
  model_->DeleteAll();
  collapsed_.clear();
  if (!EnsureCompilationFolder()) {
    InsertRoot();
    SyncTree();
    return false;
  }
  RunJob([&] { return manager_.StartLoadProject(path, *model_, compilationFolder_); });
  const bool loaded = manager_.LastJobSucceeded() && model_->Root();
  InsertRoot();
  DropPlaylistPair();
  // The totals of what the compilation holds now.
  uint32_t files = 0;
  double bytes = 0;
  CFileManager::CountFolder(compilationFolder_, files, bytes);
  totalFiles_ = 0;
  totalBytes_ = 0;
  ChangeTotals(files, static_cast<long long>(bytes));
  SyncTree();
  ShowFolder();
  const auto refused = manager_.RefusedRecords();
  if (!refused.empty()) {
    QStringList lines;
    for (const auto& record : refused) lines << Q(record);
    shell::MessageFromText(S(QString::fromLatin1(kRecordsLeftOut).arg(lines.join('\n'))));
  }
  if (loaded) projectPath_ = path;
  return loaded;
}

std::function<bool(const std::string&)> CDlgDataCD::ProjectSaver() {
  if (!imagePath_.empty() || !EnsureCompilationFolder()) return {};
  const std::string label = model_->Root() ? model_->Text(model_->Root()) : std::string(kDataRoot);
  return [folder = compilationFolder_, label, mp3 = kind_ == kKindMp3, playlist = playlistPath_](
             const std::string& project) {
    if (mp3 && (playlist.empty() || !authoring::AddPlaylist(folder, playlist))) return false;
    CFileManager manager;
    return manager.SaveProject(folder, project, label) == 1;
  };
}

bool CDlgDataCD::SaveProject(const std::string& path) {
  auto saver = ProjectSaver();
  if (!saver || path.empty()) return false;
  // Written beside the old project first; it takes the old one's place only when complete.
  std::string partial = path + ".XXXXXX";
  const int fd = ::mkstemp(partial.data());
  if (fd < 0) return false;
  ::close(fd);
  const bool saved = saver(partial) && std::rename(partial.c_str(), path.c_str()) == 0;
  if (!saved) ::unlink(partial.c_str());
  if (saved) {
    ::chmod(path.c_str(), 0644);
    projectPath_ = path;
  }
  return saved;
}

// --- Image files.

bool CDlgDataCD::ShowImage(const std::string& path) {
  std::unique_ptr<CDevCmdRW> reader = NewImageFileDrive();
  if (!reader || !reader->SetImageFile(path)) return false;
  SessionInfo sessions;
  if (reader->GetSessionInfo(sessions) != 0) return false;
  Clear();
  imagePath_ = path;
  syncing_ = true;
  tree_->clear();
  views_.clear();
  auto* root = new QTreeWidgetItem(tree_, QStringList{QString::fromLatin1(kImageRoot).arg(Q(path))});
  root->setIcon(0, QFileIconProvider().icon(QFileIconProvider::Drive));
  long long sectors = 0;
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& session = sessions[s];
    const long leadOut = session.GetLeadOutStartPosEx();
    for (int t = session.GetFirstTrackNo(); t >= 1 && t <= session.GetLastTrackNo(); ++t) {
      const TocData::_Data* track = session.GetTrackData(t);
      if (!track) continue;
      QString text;
      if (track->is_data_track()) {
        static const char* kKinds[] = {"", "(ISO)", "(UDF)", "(UDF&ISO)"};
        const int kind = reader->JudgeFileSystem(track->GetStartPos());
        text = QStringLiteral("DATA TRACK %1").arg(t) + QString::fromLatin1(kind >= 1 && kind <= 3 ? kKinds[kind] : "");
      } else {
        text = QStringLiteral("AUDIO TRACK %1").arg(t);
      }
      auto* item = new QTreeWidgetItem(root, QStringList{text});
      item->setIcon(0, FileIcon());
      const TocData::_Data* next = session.GetTrackData(t + 1);
      const long end = next ? next->GetStartPos() : leadOut;
      if (end > track->GetStartPos()) sectors += end - track->GetStartPos();
    }
  }
  root->setExpanded(true);
  tree_->setCurrentItem(root);
  syncing_ = false;
  // The bar measures the image's tracks.
  totalBytes_ = sectors * kSectorBytes;
  UpdateCapacity();
  return true;
}

namespace {
TaskPageRegistration registration(PageKind::DataCD, [](QWidget* frame) -> CTaskPage* { return new CDlgDataCD(frame); });
}  // namespace
