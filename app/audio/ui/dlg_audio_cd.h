#pragma once
// The audio CD page (mode 1 of the main window): the MP3 and WAV files that become the
// tracks of an audio CD, each checked with the decoder and shown with its length, with the
// running totals below. Files come from the Add button, from a drop on the page and from the
// clipboard; Delete removes the selected rows, Ctrl+Up and Ctrl+Down move the current row.
// The window's Burn, Open and Save commands take the rows in order.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_adder.h"
#include "shell/task_page.h"

class CDlgProgress1;
class CListCtrlExBase;
class CTransBtn;
class QTimer;

class CDlgAudioCD : public QWidget, public CTaskPage {
  Q_OBJECT
 public:
  enum { IDD = 133, IDC_LIST = 1015, IDC_TOTAL_FILES = 1019, IDC_TOTAL_SIZE = 1020 };
  // List columns.
  enum { kColIndex = 0, kColTitle, kColTimes, kColPath, kColSectors };

  explicit CDlgAudioCD(QWidget* parent = nullptr);
  ~CDlgAudioCD() override;

  QWidget* GetWindow() override { return this; }
  // The Add button: choose files and folders, then add them.
  void AddFiles() override;
  // The New button: no rows, no project path, totals at 0.
  void Clear() override;

  // Add these files and folders in order, as a drop does (a path that cannot be examined
  // ends the add). Runs the adding thread with its progress window; returns when it ended.
  void AddPaths(const std::vector<std::string>& paths);
  // Delete the selected rows (1 to 99 of them).
  void DeleteSelected();
  // Move a row up (by -1) or down (by 1); the numbers stay with the places.
  bool MoveRow(int row, int by);

  // Projects: the rows from an audio project, and the rows saved as one.
  bool LoadProject(const std::string& path);
  bool SaveProject(const std::string& path);
  const std::string& GetProjectPath() const { return projectPath_; }

  // The files of the rows in order (PATH), and their lengths in sectors (SECTORS).
  std::vector<std::string> TrackPaths() const;
  std::vector<uint32_t> TrackSectors() const;

  unsigned GetFileCount() const { return fileCount_; }
  double GetTotalSize() const { return totalSize_; }
  CListCtrlExBase* List() const { return list_; }

  // How the Add button chooses (the open dialog of files and folders; tests replace it).
  // False is Cancel.
  using OpenChooser = std::function<bool(QWidget* parent, QStringList& files, QStringList& folders)>;
  void SetOpenChooser(OpenChooser chooser) { chooser_ = std::move(chooser); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void LayOut();
  void Paste();
  void RunAdd(const std::vector<std::string>& paths);
  void OnAddTimer();
  void TakeFoundRows();
  void AppendRow(int number, const std::string& path, uint32_t sectors);
  void ShowTotals();

  CListCtrlExBase* list_;
  CTransBtn* totalFilesBox_;
  CTransBtn* totalSizeBox_;
  std::unique_ptr<CDlgProgress1> progress_;
  QTimer* addTimer_;
  audio::AudioAdder adder_;
  OpenChooser chooser_;
  unsigned fileCount_ = 0;
  double totalSize_ = 0;
  std::string projectPath_;
};
