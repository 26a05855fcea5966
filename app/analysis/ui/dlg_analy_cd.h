#pragma once
// CDlgAnaly_CD: the disc analysis page. The tree on the left shows the disc's sessions and
// tracks (with their file systems and folders) and the lead-out; the list on the right shows
// what the selected item holds (a folder's entries, an audio track's CD-TEXT). The main
// window's Save command saves the selected audio track as MP3 or WAV, or copies the selected
// files and folders (or the selected tree folder) to a local folder.
#include <QTreeWidget>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/disc_analysis.h"
#include "copy/get_cd_data.h"
#include "kestrune/devcmd.h"
#include "shell/task_page.h"
#include "sorvanel/auencode.h"

class CDlgProgress1;
class QTimer;

// The bar between the tree and the list; dragging it reports the new x (in the page).
class CSplitterBar : public QWidget {
  Q_OBJECT
 public:
  explicit CSplitterBar(QWidget* parent);
 signals:
  void Moved(int x);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool dragging_ = false;
};

class CDlgAnaly_CD : public QWidget, public CTaskPage {
  Q_OBJECT
 public:
  static constexpr int kFocusTree = 1;
  static constexpr int kFocusList = 2;
  static constexpr int kSplitterWidth = 6;
  static constexpr int kSmallestPane = 101;
  static constexpr const char* kSavingTitle = "Saving files...";
  static constexpr const char* kAudioFilter = "Mp3 files(*.mp3)|*.mp3|Wav files(*.wav)|*.wav||";

  explicit CDlgAnaly_CD(QWidget* parent = nullptr);
  ~CDlgAnaly_CD() override;

  QWidget* GetWindow() override { return this; }
  void Load(CDevCmdROM* drive) override { Analyse(drive); }
  void Save() override { SaveSelection(); }

  void Analyse(CDevCmdROM* drive);
  void SaveSelection();
  // The splitter reports a new x position.
  void OnSplitterMoved(int x);

  // How the save dialogs are answered (file dialogs by default; tests replace them). An empty
  // answer is Cancel. The save-file chooser gets the default extension and the filter.
  using SavePathChooser = std::function<QString(const QString& defaultExtension, const QString& filter)>;
  void SetSavePathChooser(SavePathChooser chooser) { chooseSavePath_ = std::move(chooser); }
  void SetFolderChooser(std::function<QString()> chooser) { chooseFolder_ = std::move(chooser); }

  QTreeWidget* Tree() const { return tree_; }
  QTreeWidget* List() const { return list_; }
  QWidget* Splitter() const { return splitter_; }
  CDlgProgress1& Progress() { return *progress_; }
  int FocusSide() const { return focusSide_; }
  const analysis::DiscAnalysis& Analysis() const { return analysis_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    uint32_t pos = 0;
    uint64_t size = 0;
    std::string name;
    bool file = false;
    std::vector<analysis::IsoExtent> extents;  // ISO files, when known
  };
  void LayOut(int splitterX);
  void OnTreeSelection();
  void OnListDoubleClick(QTreeWidgetItem* row);
  void OnHeaderClicked(int column);
  int ColumnOf(const QString& heading) const;
  int FileSystemOf(QTreeWidgetItem* item);
  void SaveAudioTrack(QTreeWidgetItem* item);
  void SaveListEntries(QTreeWidgetItem* treeItem);
  void SaveTreeFolder(QTreeWidgetItem* treeItem);
  // Run the file saver over entries into folder on a worker thread, with the progress window.
  void RunFileSave(std::vector<Entry> entries, const std::string& folder, int fileSystem, int session);
  // Show the progress window until done() holds; false when the user cancelled.
  bool RunProgress(const std::function<bool()>& done, const std::function<void()>& update);
  void JoinWorker();
  QString AskSavePath(const QString& defaultExtension, const QString& filter);
  QString AskFolder();

  QTreeWidget* tree_;
  CSplitterBar* splitter_;
  QTreeWidget* list_;
  std::unique_ptr<CDlgProgress1> progress_;
  QTimer* progressTimer_;
  std::function<bool()> progressDone_;
  std::function<void()> progressUpdate_;
  int splitterX_ = -1;

  CDevCmdROM* drive_ = nullptr;
  analysis::DiscAnalysis analysis_;
  std::unique_ptr<FS_CDTEXT_INFO> cdText_;
  CAuEncode encoder_;
  CGetCDData saver_;
  std::thread worker_;
  std::atomic<bool> workerDone_{true};
  std::atomic<bool> cancelRequested_{false};
  std::vector<std::string> saveFailures_;  // written by the worker before it reports done
  int focusSide_ = 0;
  SavePathChooser chooseSavePath_;
  std::function<QString()> chooseFolder_;
};
