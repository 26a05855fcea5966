#pragma once
// The disc copy page: copies a CD or DVD onto the disc in the writer chosen in the main
// window's drive box, on the fly from a source drive, through a temporary clone image in a
// folder the user picks (forced when source and writer are one drive: the page then asks for
// another disc), or from an existing clone image file.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "copy/disc_copy.h"
#include "shell/task_page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class CDevCmdROM;
class CDevCmdRW;
class CDlgProgress1;
class QTreeWidget;
class DataSource;

class CDlgDiscCopy : public QWidget, public CTaskPage {
  Q_OBJECT
 public:
  explicit CDlgDiscCopy(QWidget* parent = nullptr);
  ~CDlgDiscCopy() override;

  QWidget* GetWindow() override { return this; }
  void SetTargetDevice(CDevCmdROM* drive) override;
  void RefreshSource() override;
  // The Burn button: StartCopy.
  void Burn(int speedMultiple) override { StartCopy(speedMultiple); }
  // With "Source Device:" chosen CopyFromDisc, else CopyFromTempFile.
  void StartCopy(int speedMultiple);

  // Copy from the chosen source drive (on the fly or through the temporary image).
  void CopyFromDisc(int speedMultiple);
  // Copy from the clone image named in the source file box.
  void CopyFromTempFile(int speedMultiple);
  // Remove the temporary image this page made (onlyIfAsked: only when the delete box is on).
  void DeleteTempFiles(bool onlyIfAsked);

  // The controls, for the window and the tests.
  QComboBox* SourceList() const { return sourceList_; }
  QCheckBox* OnFlyBox() const { return onFly_; }
  QLineEdit* TempPathEdit() const { return tempPath_; }
  QLineEdit* SourceFileEdit() const { return sourceFile_; }
  QRadioButton* DriveModeButton() const { return driveMode_; }
  QRadioButton* FileModeButton() const { return fileMode_; }
  QCheckBox* DeleteBox() const { return deleteBox_; }
  QTreeWidget* TrackList() const { return trackList_; }
  CDlgProgress1& Progress() { return *progress_; }

  // The file dialogs of the two "..." buttons (tests replace them); an empty answer is Cancel.
  void SetFileChooser(std::function<QString(bool save)> chooser) { chooseFile_ = std::move(chooser); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FillSourceList();
  void ReadSourceDrive();
  void ReadSourceFile();
  void FillTrackList(DataSource& source);
  void AddRow(const QString& text);
  void SetDriveMode(bool driveMode);
  void UpdateOnFly();
  void UpdateTempControls();
  bool MakeTempFile();
  // The copy thread with its progress window; answers when the window has closed.
  void RunCopy(bool sourceIsDrive, int speedMultiple);
  // Check the writer's disc and erase it when the user agrees (through the main window's erase).
  disccopy::PrepareResult PrepareTarget();
  bool EraseTarget(CDevCmdRW& writer);
  // The DVD check: empty when the copy may go on, else the message.
  std::string DvdRefusal(DataSource& source);
  void BrowseTempPath();
  void BrowseSourceFile();

  QComboBox* sourceList_ = nullptr;
  QCheckBox* onFly_ = nullptr;
  QLabel* onFlyLabel_ = nullptr;
  QLineEdit* tempPath_ = nullptr;
  QLabel* tempLabel_ = nullptr;
  QPushButton* tempBrowse_ = nullptr;
  QTreeWidget* trackList_ = nullptr;
  QRadioButton* driveMode_ = nullptr;
  QRadioButton* fileMode_ = nullptr;
  QLineEdit* sourceFile_ = nullptr;
  QPushButton* sourceBrowse_ = nullptr;
  QCheckBox* deleteBox_ = nullptr;
  std::unique_ptr<CDlgProgress1> progress_;
  std::function<QString(bool save)> chooseFile_;

  CDevCmdROM* source_ = nullptr;
  CDevCmdRW* writer_ = nullptr;
  std::string tempFile_;     // the image in use
  bool tempMadeHere_ = false;
  int tempSectorSize_ = 0;
  uint64_t tempSectors_ = 0;
  bool sourceComplete_ = true;
  bool initialised_ = false;
};
