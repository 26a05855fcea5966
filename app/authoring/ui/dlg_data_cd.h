#pragma once
// The data disc page and the MP3 disc page (one class, two kinds): the compilation as a folder
// tree (root item = disc label) and the selected folder's contents as a file list, the totals
// and a capacity bar below. Every change goes through CFileManager, which mirrors the
// compilation in a temporary compilation folder; adding and loading run on its worker behind
// the modal progress window. On the data page an opened image file can take the
// compilation's place; the Burn command then burns that image.
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "authoring/compilation_tree.h"
#include "authoring/file_manager.h"
#include "shell/task_page.h"

class QLabel;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;
class CListCtrlEx;
class CDlgProgress1;

class CDlgDataCD : public QWidget, public CTaskPage {
  Q_OBJECT
 public:
  // Kinds: 2 data disc, 3 MP3 disc (only MP3 files are taken).
  static constexpr int kKindData = authoring::kModeData;
  static constexpr int kKindMp3 = authoring::kModeMp3;
  // Control ids.
  enum ControlId { IDC_TREE = 1003, IDC_LIST = 1004, IDC_TOTAL_FILES = 1008, IDC_TOTAL_SIZE = 1009, IDC_CAPACITY = 1010 };
  // Context menu items, in the menu's order.
  enum MenuId { ID_ADD_FILES = 1, ID_NEW_FOLDER, ID_DELETE, ID_RENAME, ID_PASTE };
  // Where the last action came from.
  enum Origin { kFromTree = 1, kFromList = 2 };
  // List columns.
  enum Column { kColName, kColPath, kColSize, kColType };

  explicit CDlgDataCD(QWidget* parent = nullptr);
  ~CDlgDataCD() override;

  // --- What the main window and its commands use.
  QWidget* GetWindow() override { return this; }
  void SetKind(int kind) override;
  void SetMainWindow(CMP3CDDlg* window) override { main_ = window; }
  void AddFiles() override;
  void Clear() override;
  bool HoldsImageFile() const override { return !imagePath_.empty(); }
  void OnFileAdded(long long bytes) override { UpdateTotals(1, bytes); }
  bool LoadProject(const std::string& path) override;
  bool SaveProject(const std::string& path) override;
  const std::string& GetProjectPath() const override { return projectPath_; }
  std::function<bool(const std::string&)> ProjectSaver() override;
  std::string GetCompilationFolder() const override { return compilationFolder_; }
  bool ShowImage(const std::string& path) override;
  std::string GetImagePath() const override { return imagePath_; }

  // --- The page's own operations.
  int GetKind() const { return kind_; }
  // Adds files and folders under a tree item (the selected one when null) on the manager's
  // worker, behind the progress window.
  enum class AddKind { Dialog, Dropped, Pasted };
  void AddPaths(const std::vector<std::string>& paths, QTreeWidgetItem* target = nullptr,
                AddKind kind = AddKind::Dialog);
  // A drop of file addresses: onto the tree item under pos (tree coordinates), or, from the
  // list, onto the selected folder. False when the drop holds no local file.
  bool DropUrls(const QList<QUrl>& urls, QTreeWidgetItem* target);
  void OnPaste();
  void OnNewFolder(Origin origin);
  void OnDelete(Origin origin);
  void OnRename(Origin origin);
  // The label edit of a tree item or a list row has ended with this text.
  void RenameTreeItem(QTreeWidgetItem* item, const QString& text);
  void RenameListRow(int row, const QString& text);
  // The selected folder's sub-folders and files.
  void ShowFolder();
  // count files of bytes more (bytes < 0: fewer).
  void UpdateTotals(int count, long long bytes);
  void ResetTotals();
  uint32_t TotalFiles() const { return totalFiles_; }
  double TotalSize() const { return totalSize_; }
  long long TotalBytes() const { return totalBytes_; }
  // The capacity the bar measures against, in 2048-byte sectors, and the compilation's size.
  unsigned long CapacitySectors() const { return capacitySectors_; }
  bool CompilationFits() const;
  void UpdateCapacity();

  // Controls, for the window and the tests.
  QTreeWidget* Tree() const { return tree_; }
  CListCtrlEx* List() const { return list_; }
  QLabel* TotalFilesLabel() const { return totalFilesLabel_; }
  QLabel* TotalSizeLabel() const { return totalSizeLabel_; }
  QProgressBar* CapacityBar() const { return capacityBar_; }
  CDlgProgress1& Progress() { return *progress_; }
  // The disc path of a tree item ("" for the root), and the tree item of a disc path.
  std::string DiscPathOf(QTreeWidgetItem* item) const;
  QTreeWidgetItem* ItemAt(const std::string& discPath) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();
  void ShowContextMenu(Origin origin, const QPoint& globalPos);
  bool EnsureCompilationFolder();
  void RemoveCompilationFolder();
  void InsertRoot();
  // Runs a manager job behind the progress window; the tree is rebuilt when it has ended.
  void RunJob(const std::function<int()>& start);
  void OnJobTimer();
  void SyncTree();
  void SelectTreeItem(authoring::TreeItem item);
  authoring::TreeItem ModelItem(QTreeWidgetItem* item) const;
  QTreeWidgetItem* ViewItem(authoring::TreeItem item) const;
  authoring::TreeItem SelectedFolder() const;
  std::string MirrorOf(authoring::TreeItem item) const;
  void DeleteFolder(authoring::TreeItem item);
  bool RenameFolder(authoring::TreeItem item, const std::string& name);
  void ChangeTotals(long long files, long long bytes);
  void DropPlaylistPair();
  void SetTotalsTexts();

  int kind_ = kKindData;
  CMP3CDDlg* main_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  CListCtrlEx* list_ = nullptr;
  QLabel* totalFilesLabel_ = nullptr;
  QLabel* totalSizeLabel_ = nullptr;
  QProgressBar* capacityBar_ = nullptr;
  QLabel* capacityLabel_ = nullptr;
  std::unique_ptr<CDlgProgress1> progress_;
  QTimer jobTimer_;  // timer 1 of the page: polls the manager's job
  QTimer capacityWatch_;

  // The compilation's folders. The manager's worker changes it while the progress window is
  // up; the tree control is rebuilt from it on the interface thread (SyncTree).
  std::unique_ptr<authoring::MemoryCompilationTree> model_;
  std::map<authoring::TreeItem, QTreeWidgetItem*> views_;
  CFileManager manager_;
  std::string compilationFolder_;
  std::string projectPath_;
  std::string playlistPath_;
  std::string imagePath_;
  uint32_t totalFiles_ = 0;
  double totalSize_ = 0;
  long long totalBytes_ = 0;
  Origin origin_ = kFromTree;
  bool syncing_ = false;
  std::set<authoring::TreeItem> collapsed_;
  unsigned long capacitySectors_ = 0;
  const void* capacityDrive_ = nullptr;
  bool capacityKnown_ = false;
};
