#pragma once
// The main window: a skinned, borderless, shaped window with the drive box, the write-speed
// box, six task buttons, a toolbar whose buttons change with the task, a few fixed buttons and
// the frame that shows the current task page.
#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/skin.h"
#include "shell/task_page.h"

class QComboBox;
class QPushButton;
class QTimer;
class QWidget;
class CBmpBtn;
class CDevCmdROM;
class CDlgEProgress;
class CDlgProgress1;
namespace platform {
class MediaEventSocket;
}
namespace kestrune {
class Transport;
}

// A window timer's interval: the product's milliseconds times the time scale (at least 1).
int ScaledInterval(int ms);

class CMP3CDDlg : public QDialog {
  Q_OBJECT
 public:
  // The tasks; the value is the mode number.
  enum TaskMode {
    kModeNone = -1,
    kModeCDRip = 0,
    kModeAudioCD = 1,
    kModeMp3 = 2,
    kModeData = 3,
    kModeAnalyCD = 4,
    kModeAnalySector = 5,
    kModeDevInfo = 6,
    kModeDiscCopy = 7,
    kModeCount = 8,
  };

  // Control ids.
  enum ControlId {
    IDC_CDRIP = 1001, IDC_AUDIOCD = 1023, IDC_DATACD = 1024, IDC_DO3ZU = 1017, IDC_CDANALYSE = 1031,
    IDC_DISCCOPY = 1018, IDC_REF = 1048, IDC_SAVE = 1049, IDC_RECORD = 1059, IDC_OPENB = 1051,
    IDC_NEWB = 1058, IDC_SAVEB = 1052, IDC_ADD = 1053, IDC_BURN = 1054, IDC_ANACD = 1055, IDC_ANASE = 1056,
    IDC_ANADE = 1057, IDC_ERASE = 1028, IDC_EJECT = 1040, IDC_LOAD = 1041, IDC_HELP = 1042, IDC_EXIT = 1043,
    IDC_MINIMISE = 1019, IDC_CLOSE = 1062, IDC_ABOUT = 1066, IDC_SKIN = 1095, IDC_DRIVES = 1002,
    IDC_SPEEDS = 1077, IDC_ANCHOR = 1050, IDC_FRAME = 1000,
  };

  static constexpr const char* kImageFileEntry = "[Image File]";
  static constexpr const char* kBestSpeedEntry = "Best Speed";
  static constexpr int kBurnTimer = 1;
  static constexpr int kEraseTimer = 2;
  static constexpr int kCountedEraseEnd = 1617;
  static constexpr int kCountedEraseScale = 1600;

  explicit CMP3CDDlg(QWidget* parent = nullptr);
  ~CMP3CDDlg() override;

  // --- What the pages and commands of other parts use.
  CDevCmdROM* GetCurrentDevice() const { return currentDevice_; }
  int GetMode() const { return mode_; }
  int GetSelectedSpeed() const;
  void RefreshPage();
  CTaskPage* GetPage(int mode) const;
  CDlgProgress1& GetProgress() { return *progress_; }
  CDlgEProgress& GetEProgress() { return *eProgress_; }
  // Idle: no burn runs. The burn flow clears it and sets it again when done.
  bool IsIdle() const { return idle_.load(); }
  void SetIdle(bool idle) { idle_.store(idle); }
  // The wipe erase's progress, read by timer 2.
  void SetCountedErase(bool counted) { eraseCounted_.store(counted); }
  void SetEraseCounter(int counter) { eraseCounter_.store(counter); }
  void AddEraseCounter(int amount) { eraseCounter_.fetch_add(amount); }
  // Timer 1 reads the running burn through this (current file, percent) while not idle.
  struct BurnStatus {
    QString currentFile;
    int progress = 0;
  };
  void SetBurnStatusSource(std::function<BurnStatus()> source) { burnStatus_ = std::move(source); }
  // Timer 2 reads the running erase through this (from any thread's job; the timer never asks
  // the drive itself). Without a source the counted-erase fields above are read, and the
  // erase is over once the counter reaches kCountedEraseEnd.
  struct EraseStatus {
    bool finished = false;
    bool counted = false;  // a wipe: counter is the figure
    int counter = 0;
    int percent = -1;      // the drive's own figure, -1 when it gives none
  };
  void SetEraseStatusSource(std::function<EraseStatus()> source) { eraseStatus_ = std::move(source); }
  void StartBurnTimer();   // timer 1, every 50 ms
  void StartEraseTimer();  // timer 2, every 1,000 ms
  void StopTimer(int id);
  // A file was added to a compilation (any thread): handed to the MP3 or data page.
  void PostFileAdded(long long bytes);

  // --- The main window's own operations.
  void FillDriveList(bool writersOnly);
  bool SelectDrive();
  void SwitchMode(int mode);
  void LayoutToolbar();
  void FillSpeedList();
  void LoadSkin(const std::string& name);

  // How the image file of the analysis page is chosen (a file dialog; tests replace it).
  // An empty answer is Cancel.
  void SetImageFileChooser(std::function<QString()> chooser) { chooseImageFile_ = std::move(chooser); }
  // How the skin chooser runs (CDlgSkin; tests replace it). An empty answer changes nothing.
  void SetSkinChooser(std::function<QString()> chooser) { chooseSkin_ = std::move(chooser); }

  // The controls, by id, for the tests and the pages.
  QWidget* Control(int id) const;
  QComboBox* DriveBox() const { return driveBox_; }
  QComboBox* SpeedBox() const { return speedBox_; }
  int HighlightedTask() const;  // 1 to 6, 0 when none
  const shell::SkinImages& Skin() const { return skin_; }

 public slots:
  void OnDriveSelChange();
  void OnRefresh();
  void OnSave();
  void OnAdd();
  void OnNew();
  void OnRecord();
  void OnHelp();
  void OnAbout();
  void OnSkin();
  void OnEject();
  void OnCloseTray();
  void OnExit();
  void OnCloseNow();
  void OnDeviceChange(bool arrival);
  // The medium of a drive may have changed (the drive named as its transport names itself:
  // "/dev/sr0", "soft:..."): when it is the current drive, refresh as a disc arrival or
  // removal, by whether the drive is ready now.
  void OnMediaNotice(const std::string& device);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void reject() override;

 private:
  void CreateControls();
  void CreateTooltips();
  void ShapeWindow();
  void ApplySkinBitmaps();
  CBmpBtn* AddButton(int id, const char* name, QRect geometry, bool round);
  // Name, place and register a button made by the caller.
  CBmpBtn* PlaceButton(CBmpBtn* button, int id, const char* name, QRect geometry);
  void HighlightTask(int task);
  void RunCommand(MainCommand command);
  void EnsurePage(int mode);
  void ShowOnlyPage(int mode);
  bool IsWriterMode(int mode) const;
  bool AskSaveProject(unsigned icon);  // false when the user cancelled
  void OnBurnTimer();
  void OnEraseTimer();
  void FinishErase();
  void PollMedia();
  // Notices of the current drive's media: software drives tell of their own, real drives
  // through the kernel's device events; any other is polled.
  void StartMediaEvents();
  void WatchCurrentDrive();
  bool CurrentDriveSendsNotices();
  bool MayLookAtCurrentDrive() const;
  void StopListening();

  // The pages by mode (modes 2 and 3 have a data page each).
  std::array<std::unique_ptr<CTaskPage>, kModeCount> pages_;
  std::array<bool, kModeCount> created_{};
  int mode_ = kModeNone;
  std::array<int, kModeCount> remembered_;
  CDevCmdROM* currentDevice_ = nullptr;
  std::atomic<bool> idle_{true};
  std::atomic<bool> eraseCounted_{false};
  std::atomic<int> eraseCounter_{0};
  std::unique_ptr<CDlgEProgress> eProgress_;
  std::unique_ptr<CDlgProgress1> progress_;
  shell::SkinImages skin_;
  std::function<BurnStatus()> burnStatus_;
  std::function<EraseStatus()> eraseStatus_;
  std::function<QString()> chooseImageFile_;
  std::function<QString()> chooseSkin_;
  std::map<int, QWidget*> controls_;
  std::map<int, CBmpBtn*> taskButtons_;  // task number (1 to 6) -> button
  QComboBox* driveBox_ = nullptr;
  QComboBox* speedBox_ = nullptr;
  QWidget* frame_ = nullptr;
  QPushButton* anchor_ = nullptr;
  QRect anchorRect_;
  int burnTimer_ = 0;
  int eraseTimer_ = 0;
  QTimer* mediaWatch_ = nullptr;
  static constexpr int kMediaWatchMs = 1500;
  int lastMediaReady_ = -1;  // -1 unknown, 0 no disc, 1 ready
  CDevCmdROM* watchedDevice_ = nullptr;
  std::unique_ptr<platform::MediaEventSocket> mediaEvents_;
  kestrune::Transport* listenedDrive_ = nullptr;  // the software drive whose notices come here
  bool closingNow_ = false;
  bool dragging_ = false;
  QPoint dragOffset_;
};
