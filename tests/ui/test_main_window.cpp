// The main window against software drives: drive boxes, speed boxes, task switching, the
// toolbar, skins, pages, closing and the timers.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <QKeyEvent>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <thread>

#include "controls/bmp_btn.h"
#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"
#include "kestrune/softdrive.h"
#include "platform/settings.h"
#include "shell/core/message_box.h"
#include "shell/dlg_progress.h"
#include "shell/main_layout.h"
#include "shell/mp3cd_dlg.h"
#include "shell/skin.h"
#include "test_support.h"

namespace fs = std::filesystem;
using D = CMP3CDDlg;

namespace {

QStringList Entries(QComboBox* box) {
  QStringList entries;
  for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
  return entries;
}

QStringList Letters(QComboBox* box) {
  QStringList letters;
  for (const QString& entry : Entries(box)) letters << (entry.startsWith('[') ? entry : entry.left(3));
  return letters;
}

kestrune::soft::SoftDrive& SoftOf(unsigned char letter) {
  return static_cast<kestrune::soft::SoftDrive&>(DevDeque::Instance().GetDevice(letter)->GetTransport());
}

void Click(QWidget* button) {
  ASSERT_NE(button, nullptr);
  static_cast<QAbstractButton*>(button)->click();
}

// Keep the event loop running until done() holds or a generous limit passes.
bool WaitFor(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(1);
  }
  return true;
}

// A page of the test program: a real widget that records what the window asks of it.
class RecordingPage : public QWidget, public CTaskPage {
 public:
  explicit RecordingPage(QWidget* frame) : QWidget(frame) {}
  QWidget* GetWindow() override { return this; }
  void Load(CDevCmdROM* drive) override { loads.push_back(drive); }
  void Save() override { ++saves; }
  void StopPlayback() override { ++stops; }
  void AddFiles() override { ++adds; }
  void Clear() override { ++clears; }
  void SetKind(int value) override { kind = value; }
  void SetMainWindow(CMP3CDDlg* window) override { main = window; }
  bool HoldsImageFile() const override { return holdsImage; }
  void OnFileAdded(long long bytes) override { added += bytes; }
  void SetTargetDevice(CDevCmdROM* drive) override { targets.push_back(drive); }
  void RefreshSource() override { ++refreshes; }

  std::vector<CDevCmdROM*> loads, targets;
  int saves = 0, stops = 0, adds = 0, clears = 0, refreshes = 0, kind = 0;
  long long added = 0;
  bool holdsImage = false;
  CMP3CDDlg* main = nullptr;
};

// Pages made while a scope lives, by kind.
class PageScope {
 public:
  explicit PageScope(std::initializer_list<PageKind> kinds) : kinds_(kinds) {
    for (PageKind kind : kinds_) {
      // The program's own page of this kind comes back when the scope ends.
      const PageFactory* own = FindTaskPage(kind);
      previous_[kind] = own ? *own : PageFactory();
    }
    for (PageKind kind : kinds_)
      RegisterTaskPage(kind, [this, kind](QWidget* frame) {
        auto* page = new RecordingPage(frame);
        made_[kind].push_back(page);
        return page;
      });
  }
  ~PageScope() {
    for (PageKind kind : kinds_) RegisterTaskPage(kind, previous_[kind]);
  }
  RecordingPage* Page(PageKind kind, size_t n = 0) {
    auto& pages = made_[kind];
    return n < pages.size() ? pages[n] : nullptr;
  }
  size_t Count(PageKind kind) { return made_[kind].size(); }

 private:
  std::vector<PageKind> kinds_;
  std::map<PageKind, std::vector<RecordingPage*>> made_;
  std::map<PageKind, PageFactory> previous_;
};

// No page of any kind while a scope lives; the program's own pages come back at its end.
class NoPagesScope {
 public:
  NoPagesScope() {
    for (PageKind kind : {PageKind::CDRip, PageKind::AudioCD, PageKind::DataCD, PageKind::AnalyCD,
                          PageKind::AnalySector, PageKind::AnalyDevInfo, PageKind::DiscCopy}) {
      const PageFactory* own = FindTaskPage(kind);
      own_[kind] = own ? *own : PageFactory();
      RegisterTaskPage(kind, nullptr);
    }
  }
  ~NoPagesScope() {
    for (auto& [kind, factory] : own_) RegisterTaskPage(kind, factory);
  }

 private:
  std::map<PageKind, PageFactory> own_;
};

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::SetProgramFolder(fs::path(TORVIK_BINARY_DIR) / "app");
    platform::Settings::Instance().Remove("Skin");
    std::vector<char> zeros(300 * 2048, 0);
    std::ofstream(dir_ / "disc.iso", std::ios::binary).write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    std::ofstream(dir_ / "broken.iso", std::ios::binary) << "not an image";
  }
  void TearDown() override {
    DevDeque::Instance().Clear();
    shell::SetProgramFolder({});
    shell::SetSkinColorRef(shell::kDefaultSkinColor);
  }
  // D: CD-R writer, E: reader with an image, F: DVD-R writer (unless given otherwise).
  void UseDrives(std::vector<std::string> descriptions = {}) {
    if (descriptions.empty())
      descriptions = {"writer:cdr:" + (dir_ / "d.tvdisc").string(), "reader:" + (dir_ / "disc.iso").string(),
               "writer:dvdr:" + (dir_ / "f.tvdisc").string()};
    std::string error;
    ASSERT_TRUE(DevDeque::Instance().InitWith(descriptions, false, error)) << error;
  }
  std::string Path(const char* name) { return (dir_ / name).string(); }

  testsupport::TempDir dir_;
  shell::ScriptedMessageBoxes messages_;
};

}  // namespace

TEST_F(MainWindow, OpensOnTheRippingPageSkinnedAndShaped) {
  UseDrives();
  CMP3CDDlg window;
  EXPECT_EQ(window.windowTitle(), "Torvik!");
  EXPECT_EQ(window.GetMode(), D::kModeCDRip);
  EXPECT_EQ(window.HighlightedTask(), 1);
  EXPECT_EQ(window.size(), QSize(shell::layout::kWidth, shell::layout::kHeight));
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(window.mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(window.mask().contains(QPoint(window.width() / 2, window.height() / 2)));
  // No skin stored: "Skin1" is loaded and remembered.
  EXPECT_EQ(shell::ReadSkinSetting(), "Skin1");
  uint32_t skin1 = 0;
  ASSERT_TRUE(shell::ReadSkinColorFile(fs::path(TORVIK_BINARY_DIR) / "app/Skin/Skin1/RGB.txt", skin1));
  EXPECT_EQ(shell::GetSkinColorRef(), skin1);
  EXPECT_FALSE(window.Skin().background.isNull());
  EXPECT_EQ(window.Control(D::IDC_CDRIP)->toolTip(), "Record CD by MicroPhone");
  EXPECT_EQ(window.Control(D::IDC_LOAD)->toolTip(), "Close the disc");
  EXPECT_EQ(window.Control(D::IDC_EXIT)->toolTip(), "Exit");
  EXPECT_EQ(window.Control(D::IDC_HELP)->toolTip(), "help");
  EXPECT_TRUE(window.Control(D::IDC_SKIN)->toolTip().isEmpty());
  EXPECT_TRUE(messages_.Requests().empty());
}

TEST_F(MainWindow, StoredSkinIsUsedAtStart) {
  UseDrives();
  ASSERT_TRUE(shell::WriteSkinSetting("Graphite"));
  CMP3CDDlg window;
  uint32_t graphite = 0;
  ASSERT_TRUE(shell::ReadSkinColorFile(fs::path(TORVIK_BINARY_DIR) / "app/Skin/Graphite/RGB.txt", graphite));
  EXPECT_EQ(shell::GetSkinColorRef(), graphite);
  EXPECT_EQ(shell::ReadSkinSetting(), "Graphite");
}

TEST_F(MainWindow, DriveBoxesPerMode) {
  UseDrives();
  CMP3CDDlg window;
  const QString d = "D: " + QString::fromStdString([] {
    INQUIRYDATA inquiry;
    DevDeque::Instance().GetDevice('D' - 'A')->Inquiry(inquiry);
    return inquiry.IdentificationText();
  }());
  struct Case {
    int mode;
    QStringList letters;
    bool enabled;
  } cases[] = {
      {D::kModeAudioCD, {"D: ", "F: "}, true},
      {D::kModeMp3, {"D: ", "F: "}, true},
      {D::kModeData, {"D: ", "F: ", "[Image File]"}, true},
      {D::kModeAnalyCD, {"D: ", "E: ", "F: ", "[Image File]"}, true},
      {D::kModeAnalySector, {"D: ", "E: ", "F: ", "[Image File]"}, false},
      {D::kModeDevInfo, {"D: ", "E: ", "F: ", "[Image File]"}, false},
      {D::kModeDiscCopy, {"D: ", "F: "}, true},
      {D::kModeCDRip, {"D: ", "E: ", "F: "}, true},
  };
  EXPECT_EQ(Letters(window.DriveBox()), (QStringList{"D: ", "E: ", "F: "}));
  for (const auto& c : cases) {
    window.SwitchMode(c.mode);
    EXPECT_EQ(Letters(window.DriveBox()), c.letters) << c.mode;
    EXPECT_EQ(window.DriveBox()->isEnabled(), c.enabled) << c.mode;
    EXPECT_EQ(window.DriveBox()->itemText(0), d) << c.mode;
  }
  // The entry is the letter and the INQUIRY text as the drive gives it, padding kept.
  EXPECT_TRUE(d.startsWith("D: TORVIK  ")) << d.toStdString();
  EXPECT_EQ(d.size(), 3 + 28);
}

TEST_F(MainWindow, SelectionFollowsTheModeAndIsRemembered) {
  UseDrives();
  CMP3CDDlg window;
  DevDeque& drives = DevDeque::Instance();
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice('D' - 'A'));
  window.SwitchMode(D::kModeAnalyCD);
  window.DriveBox()->setCurrentIndex(1);
  window.OnDriveSelChange();
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice('E' - 'A'));
  // Sector view keeps the analysis drive and greys the box.
  window.SwitchMode(D::kModeAnalySector);
  EXPECT_EQ(window.DriveBox()->currentIndex(), 1);
  EXPECT_FALSE(window.DriveBox()->isEnabled());
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice('E' - 'A'));
  window.SwitchMode(D::kModeAudioCD);
  window.DriveBox()->setCurrentIndex(1);
  window.OnDriveSelChange();
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice('F' - 'A'));
  window.SwitchMode(D::kModeCDRip);
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice('D' - 'A'));
  window.SwitchMode(D::kModeAudioCD);
  EXPECT_EQ(window.DriveBox()->currentIndex(), 1);
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice('F' - 'A'));
  // The data page's "[Image File]" writes to the image-file device.
  window.SwitchMode(D::kModeData);
  window.DriveBox()->setCurrentIndex(2);
  window.OnDriveSelChange();
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice(0));
  EXPECT_FALSE(window.SpeedBox()->isEnabled());
  EXPECT_TRUE(messages_.Requests().empty());
}

TEST_F(MainWindow, ImageFileForTheAnalysisPage) {
  UseDrives();
  CMP3CDDlg window;
  DevDeque& drives = DevDeque::Instance();
  window.SwitchMode(D::kModeAnalyCD);
  window.DriveBox()->setCurrentIndex(1);
  window.OnDriveSelChange();

  // Cancel restores the entry chosen before.
  window.SetImageFileChooser([] { return QString(); });
  window.DriveBox()->setCurrentIndex(3);
  window.OnDriveSelChange();
  EXPECT_EQ(window.DriveBox()->currentIndex(), 1);
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice('E' - 'A'));

  // A file that is no image is refused.
  window.SetImageFileChooser([&] { return QString::fromStdString(Path("broken.iso")); });
  window.DriveBox()->setCurrentIndex(3);
  window.OnDriveSelChange();
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"This is not valid image File!"});
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice('E' - 'A'));

  // An image becomes the current drive, and the sector view keeps it.
  window.SetImageFileChooser([&] { return QString::fromStdString(Path("disc.iso")); });
  window.DriveBox()->setCurrentIndex(3);
  window.OnDriveSelChange();
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice(0));
  EXPECT_EQ(drives.GetDevice(0)->TestUnitReady(), 0u);
  window.SwitchMode(D::kModeAnalySector);
  EXPECT_EQ(window.DriveBox()->currentText(), "[Image File]");
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice(0));
  EXPECT_EQ(messages_.Requests().size(), 1u);
}

// The image-file device (drive 0) is a writer too, but the window offers it only as the
// "[Image File]" entry of modes 3 to 6: never as a drive of its own, never for recording, and
// a task without a writer of its own does not inherit it.
TEST_F(MainWindow, ImageFileWriterOnlyAsItsOwnEntry) {
  UseDrives();
  PageScope pages({PageKind::DiscCopy});
  CMP3CDDlg window;
  DevDeque& drives = DevDeque::Instance();
  CDevCmdROM* image = drives.GetDevice(0);
  ASSERT_NE(dynamic_cast<CDevCmdRW*>(image), nullptr);
  for (int mode : {D::kModeAudioCD, D::kModeMp3, D::kModeData, D::kModeDiscCopy, D::kModeCDRip, D::kModeAnalyCD}) {
    window.SwitchMode(mode);
    const QStringList entries = Entries(window.DriveBox());
    ASSERT_FALSE(entries.isEmpty()) << mode;
    EXPECT_EQ(entries.last() == "[Image File]", mode == D::kModeData || mode == D::kModeAnalyCD) << mode;
    for (int i = 0; i < entries.size(); ++i) {
      EXPECT_FALSE(entries[i].startsWith("A:")) << mode;
      if (entries[i] == "[Image File]") {
        EXPECT_EQ(i, entries.size() - 1) << mode;
        continue;
      }
      window.DriveBox()->setCurrentIndex(i);
      window.OnDriveSelChange();
      EXPECT_NE(window.GetCurrentDevice(), image) << mode << " " << i;
      EXPECT_NE(window.GetCurrentDevice(), nullptr) << mode << " " << i;
    }
  }
  // The analysis page's image is read through drive 0; it records nothing.
  window.SetImageFileChooser([&] { return QString::fromStdString(Path("disc.iso")); });
  window.DriveBox()->setCurrentIndex(window.DriveBox()->count() - 1);
  window.OnDriveSelChange();
  ASSERT_EQ(window.GetCurrentDevice(), image);
  window.OnRecord();
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"This is not a CD-RW Device , abort!"});
  // Back on a writer task, the writer chosen there before is the drive again.
  window.SwitchMode(D::kModeDiscCopy);
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice('F' - 'A'));
  RecordingPage* copy = pages.Page(PageKind::DiscCopy);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->targets.back(), drives.GetDevice('F' - 'A'));
  for (CDevCmdROM* target : copy->targets) EXPECT_NE(target, image);
}

TEST_F(MainWindow, TaskWithoutAWriterHasNoDrive) {
  UseDrives({"reader:" + Path("disc.iso")});
  PageScope pages({PageKind::DiscCopy});
  CMP3CDDlg window;
  DevDeque& drives = DevDeque::Instance();
  // The image of the analysis page, then the tasks that need a writer: none is there.
  window.SwitchMode(D::kModeAnalyCD);
  window.SetImageFileChooser([&] { return QString::fromStdString(Path("disc.iso")); });
  window.DriveBox()->setCurrentIndex(1);
  window.OnDriveSelChange();
  ASSERT_EQ(window.GetCurrentDevice(), drives.GetDevice(0));
  for (int mode : {D::kModeAudioCD, D::kModeMp3, D::kModeDiscCopy}) {
    window.SwitchMode(mode);
    EXPECT_EQ(window.DriveBox()->count(), 0) << mode;
    EXPECT_EQ(window.GetCurrentDevice(), nullptr) << mode;
    EXPECT_EQ(window.GetSelectedSpeed(), 1) << mode;
  }
  RecordingPage* copy = pages.Page(PageKind::DiscCopy);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->targets, std::vector<CDevCmdROM*>{nullptr});
  window.OnRecord();
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"There is no device, abort!"});
  // The data task still offers the image file, and the ripping task the reader.
  window.SwitchMode(D::kModeData);
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice(0));
  window.SwitchMode(D::kModeCDRip);
  EXPECT_EQ(window.GetCurrentDevice(), drives.GetDevice('D' - 'A'));
}

TEST_F(MainWindow, ToolbarOrderAndPlacesPerMode) {
  UseDrives();
  CMP3CDDlg window;
  const QRect anchor = window.Control(D::IDC_ANCHOR)->geometry();
  const int all[] = {D::IDC_REF,   D::IDC_SAVE,  D::IDC_RECORD, D::IDC_OPENB, D::IDC_NEWB, D::IDC_SAVEB,
                     D::IDC_ADD,   D::IDC_BURN,  D::IDC_ANACD,  D::IDC_ANASE, D::IDC_ANADE};
  struct Case {
    int mode;
    std::vector<int> shown;
  } cases[] = {
      {D::kModeCDRip, {D::IDC_REF, D::IDC_SAVE, D::IDC_RECORD}},
      {D::kModeAudioCD, {D::IDC_OPENB, D::IDC_NEWB, D::IDC_SAVEB, D::IDC_ADD, D::IDC_BURN}},
      {D::kModeMp3, {D::IDC_OPENB, D::IDC_NEWB, D::IDC_SAVEB, D::IDC_ADD, D::IDC_BURN}},
      {D::kModeData, {D::IDC_OPENB, D::IDC_NEWB, D::IDC_SAVEB, D::IDC_ADD, D::IDC_BURN}},
      {D::kModeAnalyCD, {D::IDC_REF, D::IDC_SAVE, D::IDC_ANACD, D::IDC_ANASE}},
      {D::kModeAnalySector, {D::IDC_REF, D::IDC_SAVE, D::IDC_ANACD, D::IDC_ANASE}},
      {D::kModeDevInfo, {D::IDC_REF, D::IDC_SAVE, D::IDC_ANACD, D::IDC_ANASE}},
      {D::kModeDiscCopy, {D::IDC_REF, D::IDC_BURN}},
  };
  window.show();
  for (const auto& c : cases) {
    window.SwitchMode(c.mode);
    for (size_t i = 0; i < c.shown.size(); ++i) {
      QWidget* button = window.Control(c.shown[i]);
      EXPECT_TRUE(button->isVisible()) << c.mode << " " << c.shown[i];
      const QRect expected(QPoint(anchor.left() + int(i) * (anchor.width() + 3), anchor.top()), anchor.size());
      EXPECT_EQ(button->geometry(), expected) << c.mode << " " << c.shown[i];
    }
    for (int id : all) {
      if (std::find(c.shown.begin(), c.shown.end(), id) == c.shown.end()) {
        EXPECT_FALSE(window.Control(id)->isVisible()) << c.mode << " " << id;
      }
    }
    EXPECT_EQ(window.SpeedBox()->isVisible(), c.mode == 1 || c.mode == 2 || c.mode == 3 || c.mode == 7) << c.mode;
  }
  // The hidden anchor never shows; the erase, tray, help and exit buttons always do.
  EXPECT_FALSE(window.Control(D::IDC_ANCHOR)->isVisible());
  for (int id : {D::IDC_ERASE, D::IDC_EJECT, D::IDC_LOAD, D::IDC_HELP, D::IDC_EXIT, D::IDC_SKIN, D::IDC_ABOUT})
    EXPECT_TRUE(window.Control(id)->isVisible()) << id;
}

TEST_F(MainWindow, TaskButtonsSwitchAndHighlight) {
  UseDrives();
  CMP3CDDlg window;
  struct Case {
    int button;
    int mode;
    int task;
  } cases[] = {
      {D::IDC_AUDIOCD, D::kModeAudioCD, 2}, {D::IDC_DATACD, D::kModeData, 3},  {D::IDC_DO3ZU, D::kModeMp3, 4},
      {D::IDC_CDANALYSE, D::kModeAnalyCD, 5}, {D::IDC_ANASE, D::kModeAnalySector, 5},
      {D::IDC_CDANALYSE, D::kModeAnalySector, 5},  // stays on the analysis mode shown
      {D::IDC_ANACD, D::kModeAnalyCD, 5},   {D::IDC_DISCCOPY, D::kModeDiscCopy, 6},
      {D::IDC_CDRIP, D::kModeCDRip, 1},
  };
  for (const auto& c : cases) {
    Click(window.Control(c.button));
    EXPECT_EQ(window.GetMode(), c.mode) << c.button;
    EXPECT_EQ(window.HighlightedTask(), c.task) << c.button;
  }
  // Drive information is reached through the analysis button while it is current.
  window.SwitchMode(D::kModeDevInfo);
  Click(window.Control(D::IDC_CDANALYSE));
  EXPECT_EQ(window.GetMode(), D::kModeDevInfo);
}

TEST_F(MainWindow, SpeedBoxProbesTheWriter) {
  UseDrives();
  const unsigned char d = 'D' - 'A';
  struct Case {
    const char* what;
    std::function<void()> arrange;
    QStringList entries;
  } cases[] = {
      {"every descriptor accepted", [] {}, {"Best Speed", "4X", "8X", "16X", "24X", "32X", "40X", "48X"}},
      {"some accepted", [&] { SoftOf(d).SetAcceptedWriteSpeeds({704, 2816, 7040}); }, {"Best Speed", "4X", "16X", "40X"}},
      {"descriptors refused, the table probe answers",
       [&] {
         kestrune::soft::FaultRule refuse;
         refuse.opcode = kestrune::mmc::kSetCdSpeed;
         refuse.times = 7;
         refuse.key = 5;
         refuse.asc = 0x24;
         SoftOf(d).AddFault(refuse);
       },
       {"Best Speed", "4X", "8X", "16X", "32X", "40X", "48X"}},
      {"none accepted", [&] { SoftOf(d).SetAcceptedWriteSpeeds({}); }, {"Best Speed", "4X", "8X", "12X"}},
  };
  for (const auto& c : cases) {
    UseDrives();
    c.arrange();
    CMP3CDDlg window;
    window.SwitchMode(D::kModeAudioCD);
    EXPECT_EQ(Entries(window.SpeedBox()), c.entries) << c.what;
    EXPECT_EQ(window.SpeedBox()->currentIndex(), 0) << c.what;
    EXPECT_TRUE(window.SpeedBox()->isEnabled()) << c.what;
  }
}

TEST_F(MainWindow, DvdWriterThatAcceptsNoSpeedOffersOneX) {
  UseDrives({"writer:dvdr:" + Path("f.tvdisc")});
  SoftOf('D' - 'A').SetAcceptedWriteSpeeds({});
  CMP3CDDlg window;
  window.SwitchMode(D::kModeDiscCopy);
  EXPECT_EQ(Entries(window.SpeedBox()), (QStringList{"Best Speed", "1X"}));
  EXPECT_EQ(window.GetSelectedSpeed(), 1);
}

TEST_F(MainWindow, DvdSpeedsAreCountedInDvdUnits) {
  UseDrives({"writer:dvdr:" + Path("f.tvdisc")});
  CMP3CDDlg window;
  window.SwitchMode(D::kModeData);
  EXPECT_EQ(Entries(window.SpeedBox()), (QStringList{"Best Speed", "2X", "4X", "8X", "12X", "16X"}));
}

TEST_F(MainWindow, SelectedSpeed) {
  UseDrives();
  SoftOf('D' - 'A').SetAcceptedWriteSpeeds({704, 1408, 2816});
  CMP3CDDlg window;
  window.SwitchMode(D::kModeMp3);
  ASSERT_EQ(Entries(window.SpeedBox()), (QStringList{"Best Speed", "4X", "8X", "16X"}));
  EXPECT_EQ(window.GetSelectedSpeed(), 4);  // "Best Speed" answers the first speed
  window.SpeedBox()->setCurrentIndex(3);
  EXPECT_EQ(window.GetSelectedSpeed(), 16);
  window.SpeedBox()->setCurrentIndex(2);
  EXPECT_EQ(window.GetSelectedSpeed(), 8);
}

TEST_F(MainWindow, ImageFileTargetOnlyWritesAtOneX) {
  UseDrives({"reader:" + Path("disc.iso")});
  CMP3CDDlg window;
  window.SwitchMode(D::kModeData);
  EXPECT_EQ(Entries(window.DriveBox()), QStringList{"[Image File]"});
  EXPECT_FALSE(window.SpeedBox()->isEnabled());
  EXPECT_EQ(window.GetSelectedSpeed(), 1);
  EXPECT_EQ(window.GetCurrentDevice(), DevDeque::Instance().GetDevice(0));
}

TEST_F(MainWindow, NoDrivesAtAll) {
  DevDeque::Instance().Clear();
  CMP3CDDlg window;
  EXPECT_EQ(window.GetMode(), D::kModeCDRip);
  EXPECT_EQ(window.DriveBox()->count(), 0);
  EXPECT_EQ(window.GetCurrentDevice(), nullptr);
  const std::string noDevice = "There is no device, abort!";
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{noDevice});  // the opening selection
  Click(window.Control(D::IDC_RECORD));
  Click(window.Control(D::IDC_SAVE));
  window.OnDriveSelChange();
  EXPECT_EQ(messages_.Texts(), (std::vector<std::string>{noDevice, noDevice, noDevice, noDevice}));
  EXPECT_EQ(window.GetSelectedSpeed(), 1);
}

TEST_F(MainWindow, RecordAndSaveCheckTheDrive) {
  UseDrives();
  PageScope pages({PageKind::CDRip});
  CMP3CDDlg window;
  RecordingPage* rip = pages.Page(PageKind::CDRip);
  ASSERT_NE(rip, nullptr);
  // A reader cannot record.
  window.DriveBox()->setCurrentIndex(1);
  window.OnDriveSelChange();
  Click(window.Control(D::IDC_RECORD));
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"This is not a CD-RW Device , abort!"});
  // Save with a disc saves from the page; without one it says so.
  Click(window.Control(D::IDC_SAVE));
  EXPECT_EQ(rip->saves, 1);
  window.DriveBox()->setCurrentIndex(0);
  window.OnDriveSelChange();
  ASSERT_EQ(window.GetCurrentDevice()->Eject(true), 0u);
  Click(window.Control(D::IDC_SAVE));
  EXPECT_EQ(rip->saves, 1);
  EXPECT_EQ(messages_.Texts().back(), "Device not Ready,Please try again!");
  // The microphone window is another part's: recording on a writer first stops playback.
  Click(window.Control(D::IDC_RECORD));
  EXPECT_EQ(rip->stops, 1);
}

TEST_F(MainWindow, PagesAreMadeOnFirstUseAndGivenTheDrive) {
  UseDrives();
  PageScope pages({PageKind::CDRip, PageKind::DataCD, PageKind::AnalyCD, PageKind::AnalySector,
                   PageKind::AnalyDevInfo, PageKind::DiscCopy});
  CMP3CDDlg window;
  DevDeque& drives = DevDeque::Instance();
  CDevCmdROM* d = drives.GetDevice('D' - 'A');
  CDevCmdROM* f = drives.GetDevice('F' - 'A');
  RecordingPage* rip = pages.Page(PageKind::CDRip);
  ASSERT_NE(rip, nullptr);
  EXPECT_EQ(rip->loads, std::vector<CDevCmdROM*>{d});
  EXPECT_EQ(rip->GetWindow()->parentWidget(), window.Control(D::IDC_FRAME));
  EXPECT_EQ(rip->GetWindow()->geometry(), window.Control(D::IDC_FRAME)->rect());

  // MP3 and data pages: two pages of one kind, each told its kind and the window.
  window.SwitchMode(D::kModeMp3);
  window.SwitchMode(D::kModeData);
  ASSERT_EQ(pages.Count(PageKind::DataCD), 2u);
  EXPECT_EQ(pages.Page(PageKind::DataCD, 0)->kind, 3);
  EXPECT_EQ(pages.Page(PageKind::DataCD, 1)->kind, 2);
  EXPECT_EQ(pages.Page(PageKind::DataCD, 1)->main, &window);
  EXPECT_EQ(rip->stops, 2);  // leaving the ripping page stops its playback
  // Only the current page shows.
  window.show();
  EXPECT_TRUE(pages.Page(PageKind::DataCD, 1)->isVisible());
  EXPECT_FALSE(pages.Page(PageKind::DataCD, 0)->isVisible());
  EXPECT_FALSE(rip->isVisible());
  // Files added by the compilation's worker reach the page shown.
  window.PostFileAdded(1234);
  window.PostFileAdded(66);
  ASSERT_TRUE(WaitFor([&] { return pages.Page(PageKind::DataCD, 1)->added == 1300; }));
  Click(window.Control(D::IDC_ADD));
  EXPECT_EQ(pages.Page(PageKind::DataCD, 1)->adds, 1);

  // The analysis page loads at creation and on refresh; the sector page on every switch.
  window.SwitchMode(D::kModeAnalyCD);
  RecordingPage* analysis = pages.Page(PageKind::AnalyCD);
  ASSERT_NE(analysis, nullptr);
  EXPECT_EQ(analysis->loads.size(), 1u);
  Click(window.Control(D::IDC_REF));
  EXPECT_EQ(analysis->loads.size(), 2u);
  window.SwitchMode(D::kModeAnalySector);
  window.SwitchMode(D::kModeAnalyCD);
  window.SwitchMode(D::kModeAnalySector);
  EXPECT_EQ(pages.Page(PageKind::AnalySector)->loads.size(), 2u);
  EXPECT_EQ(analysis->loads.size(), 2u);
  window.SwitchMode(D::kModeDevInfo);
  window.SwitchMode(D::kModeAnalyCD);
  window.SwitchMode(D::kModeDevInfo);
  EXPECT_EQ(pages.Page(PageKind::AnalyDevInfo)->loads.size(), 1u);

  // The disc copy page is handed the writer on every switch and on a new choice.
  window.SwitchMode(D::kModeDiscCopy);
  RecordingPage* copy = pages.Page(PageKind::DiscCopy);
  ASSERT_NE(copy, nullptr);
  window.DriveBox()->setCurrentIndex(1);
  window.OnDriveSelChange();
  Click(window.Control(D::IDC_REF));
  EXPECT_EQ(copy->targets.back(), f);
  EXPECT_EQ(copy->refreshes, 1);
  EXPECT_EQ(pages.Count(PageKind::CDRip), 1u);
}

TEST_F(MainWindow, AbsentPagesLeaveTheFrameEmptyAndButtonsIdle) {
  UseDrives();
  NoPagesScope noPages;
  CMP3CDDlg window;
  for (int mode = 0; mode < D::kModeCount; ++mode) {
    window.SwitchMode(mode);
    EXPECT_EQ(window.GetPage(mode), nullptr);
  }
  EXPECT_TRUE(window.Control(D::IDC_FRAME)->findChildren<QWidget*>().isEmpty());
  window.SwitchMode(D::kModeAnalyCD);
  Click(window.Control(D::IDC_SAVE));
  Click(window.Control(D::IDC_REF));
  EXPECT_TRUE(messages_.Requests().empty());
}

TEST_F(MainWindow, ClosingAsksToSaveCompilations) {
  UseDrives();
  PageScope pages({PageKind::DataCD});
  int saved = 0;
  const CommandHandler* registered = FindMainCommand(MainCommand::SaveProject);
  const CommandHandler before = registered ? *registered : CommandHandler();
  RegisterMainCommand(MainCommand::SaveProject, [&](CMP3CDDlg&) { ++saved; });
  {
    CMP3CDDlg window;
    window.show();
    // The ripping page closes without a question.
    Click(window.Control(D::IDC_EXIT));
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(messages_.Requests().empty());
  }
  {
    CMP3CDDlg window;
    window.show();
    window.SwitchMode(D::kModeMp3);
    messages_.Answer(shell::IDCANCEL);
    Click(window.Control(D::IDC_EXIT));
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(messages_.Requests().size(), 1u);
    EXPECT_EQ(messages_.Requests()[0].text, "Save this TVD file?");
    EXPECT_EQ(messages_.Requests()[0].style, unsigned(shell::MB_YESNOCANCEL | shell::MB_ICONINFORMATION));
    messages_.Answer(shell::IDYES);
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(saved, 1);
  }
  {
    CMP3CDDlg window;
    window.show();
    window.SwitchMode(D::kModeData);
    messages_.Answer(shell::IDNO);
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(saved, 1);
  }
  {
    // An image file on the data page, or the small close button: no question.
    CMP3CDDlg window;
    window.show();
    window.SwitchMode(D::kModeData);
    pages.Page(PageKind::DataCD, 2)->holdsImage = true;
    window.close();
    EXPECT_FALSE(window.isVisible());
    CMP3CDDlg second;
    second.show();
    second.SwitchMode(D::kModeMp3);
    Click(second.Control(D::IDC_CLOSE));
    EXPECT_FALSE(second.isVisible());
  }
  EXPECT_EQ(messages_.Requests().size(), 3u);
  RegisterMainCommand(MainCommand::SaveProject, before);
}

TEST_F(MainWindow, NewAsksThenClears) {
  UseDrives();
  PageScope pages({PageKind::AudioCD});
  CMP3CDDlg window;
  window.SwitchMode(D::kModeAudioCD);
  RecordingPage* audio = pages.Page(PageKind::AudioCD);
  ASSERT_NE(audio, nullptr);
  messages_.Answer(shell::IDCANCEL);
  Click(window.Control(D::IDC_NEWB));
  EXPECT_EQ(audio->clears, 0);
  messages_.Answer(shell::IDNO);
  Click(window.Control(D::IDC_NEWB));
  EXPECT_EQ(audio->clears, 1);
  EXPECT_EQ(messages_.Requests()[0].style, unsigned(shell::MB_YESNOCANCEL | shell::MB_ICONQUESTION));
}

TEST_F(MainWindow, EnterAndEscapeDoNotCloseIt) {
  UseDrives();
  CMP3CDDlg window;
  window.show();
  QTest::keyClick(&window, Qt::Key_Escape);
  QTest::keyClick(&window, Qt::Key_Return);
  QTest::keyClick(&window, Qt::Key_Enter);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindow, SkinButtonLoadsTheChosenSkin) {
  UseDrives();
  CMP3CDDlg window;
  const QImage before = window.Skin().background.toImage();
  window.SetSkinChooser([] { return QString(); });  // Cancel
  Click(window.Control(D::IDC_SKIN));
  EXPECT_EQ(shell::ReadSkinSetting(), "Skin1");
  EXPECT_EQ(window.Skin().background.toImage(), before);
  window.SetSkinChooser([] { return QString("Graphite"); });
  Click(window.Control(D::IDC_SKIN));
  EXPECT_EQ(shell::ReadSkinSetting(), "Graphite");
  EXPECT_NE(window.Skin().background.toImage(), before);
  auto* burn = static_cast<CBmpBtn*>(window.Control(D::IDC_BURN));
  EXPECT_EQ(burn->NormalBitmap().toImage(), window.Skin().buttons.at(D::IDC_BURN).first.toImage());
}

TEST_F(MainWindow, EjectAndLoadMoveTheTray) {
  UseDrives();
  CMP3CDDlg window;
  Click(window.Control(D::IDC_EJECT));
  EXPECT_TRUE(SoftOf('D' - 'A').TrayOpen());
  Click(window.Control(D::IDC_LOAD));
  EXPECT_FALSE(SoftOf('D' - 'A').TrayOpen());
}

TEST_F(MainWindow, BurnTimerFeedsAndClosesTheProgressWindow) {
  UseDrives();
  CMP3CDDlg window;
  std::atomic<int> progress{0};
  window.SetBurnStatusSource([&] { return D::BurnStatus{"/music/song.mp3", progress.load()}; });
  window.SetIdle(false);
  CDlgProgress1& dialog = window.GetProgress();
  dialog.SetOptions(true, false);
  window.StartBurnTimer();
  bool fed = false;
  QTimer::singleShot(0, &window, [&] {
    progress = 37;
    fed = WaitFor([&] { return dialog.findChild<QProgressBar*>("1006")->value() == 37; });
    window.SetIdle(true);
  });
  EXPECT_EQ(dialog.DoModal(), CDlgProgress1::kClosedByOwner);
  EXPECT_TRUE(fed);
}

TEST_F(MainWindow, CountedEraseTimerEndsWithTheTrayOpen) {
  UseDrives({"writer:cdrw:" + Path("rw.tvdisc")});
  CMP3CDDlg window;
  window.SetCountedErase(true);
  window.SetEraseCounter(800);
  window.StartEraseTimer();
  int halfway = -1;
  QTimer::singleShot(0, &window, [&] {
    WaitFor([&] { return window.GetEProgress().GetPos() == 50; });
    halfway = window.GetEProgress().GetPos();
    window.SetEraseCounter(1617);
  });
  EXPECT_EQ(window.GetEProgress().DoModal(), 1);
  EXPECT_EQ(halfway, 50);
  EXPECT_EQ(window.GetEProgress().GetPos(), 100);
  EXPECT_TRUE(SoftOf('D' - 'A').TrayOpen());
}

TEST_F(MainWindow, DiscLeavingAndArrivingRefreshesThePage) {
  UseDrives();
  PageScope pages({PageKind::CDRip});
  CMP3CDDlg window;
  RecordingPage* rip = pages.Page(PageKind::CDRip);
  ASSERT_NE(rip, nullptr);
  const size_t opened = rip->loads.size();
  // Let the watch see the drive once, then take the disc out.
  QTest::qWait(5 * ScaledInterval(1500) + 5);
  ASSERT_EQ(window.GetCurrentDevice()->Eject(true), 0u);
  ASSERT_TRUE(WaitFor([&] { return rip->loads.size() > opened; }));
  const size_t removed = rip->loads.size();
  ASSERT_EQ(window.GetCurrentDevice()->Eject(false), 0u);
  ASSERT_TRUE(WaitFor([&] { return rip->loads.size() > removed; }));
}

// A software drive tells of its own media, from whichever thread changed it; the window then
// asks nothing of it on its own.
TEST_F(MainWindow, SoftwareDrivesTellOfTheirMedia) {
  UseDrives();
  PageScope pages({PageKind::CDRip, PageKind::DiscCopy});
  CMP3CDDlg window;
  RecordingPage* rip = pages.Page(PageKind::CDRip);
  ASSERT_NE(rip, nullptr);
  auto& soft = SoftOf('D' - 'A');
  soft.ClearLog();
  QTest::qWait(4 * ScaledInterval(1500) + 5);
  for (const auto& command : soft.CommandLog()) EXPECT_FALSE(command.Is(kestrune::mmc::kTestUnitReady));

  // The tray opened by a worker: the page is read again.
  size_t before = rip->loads.size();
  std::thread([&] { ASSERT_EQ(window.GetCurrentDevice()->Eject(true), 0u); }).join();
  ASSERT_TRUE(WaitFor([&] { return rip->loads.size() > before; }));
  // A disc put in: the page is read again after the disc has settled.
  before = rip->loads.size();
  soft.InsertDisc(soft.RemoveDisc());
  ASSERT_TRUE(WaitFor([&] { return rip->loads.size() > before; }));
  EXPECT_EQ(window.GetCurrentDevice()->TestUnitReady(), 0u);

  // Another drive's notices, and notices while work runs, change nothing.
  QTest::qWait(3 * ScaledInterval(2000) + 5);
  before = rip->loads.size();
  window.OnMediaNotice(SoftOf('F' - 'A').name());
  window.OnMediaNotice("/dev/sr9");
  window.SetIdle(false);
  window.OnMediaNotice(soft.name());
  window.SetIdle(true);
  QTest::qWait(3 * ScaledInterval(2000) + 5);
  EXPECT_EQ(rip->loads.size(), before);
  // The drive chosen now is the one listened to.
  window.DriveBox()->setCurrentIndex(2);
  window.OnDriveSelChange();
  before = rip->loads.size();
  ASSERT_EQ(SoftOf('F' - 'A').RemoveDisc() != nullptr, true);
  ASSERT_TRUE(WaitFor([&] { return rip->loads.size() > before; }));
}

// A window that has closed is not told any more.
TEST_F(MainWindow, NoticesOutliveNoWindow) {
  UseDrives();
  {
    CMP3CDDlg window;
    ASSERT_EQ(window.GetCurrentDevice(), DevDeque::Instance().GetDevice('D' - 'A'));
  }
  auto& soft = SoftOf('D' - 'A');
  ASSERT_NE(soft.RemoveDisc(), nullptr);
  QCoreApplication::processEvents();
  EXPECT_TRUE(messages_.Requests().empty());
}

namespace {

// Takes the place of the desktop's browser for file addresses.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened.push_back(url); }
};

}  // namespace

TEST_F(MainWindow, HelpOpensTheBundledManualInTheBrowser) {
  UseDrives();
  UrlCatcher browser;
  QDesktopServices::setUrlHandler("file", &browser, "Open");
  CMP3CDDlg window;
  Click(window.Control(D::IDC_HELP));
  ASSERT_EQ(browser.opened.size(), 1u);
  const QString manual = browser.opened[0].toLocalFile();
  EXPECT_EQ(manual, QString::fromStdString((fs::path(TORVIK_BINARY_DIR) / "app/help/Torvik.html").string()));
  QFile file(manual);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("<html"));
  EXPECT_TRUE(messages_.Requests().empty());
  // A program folder without the manual says so and opens nothing.
  shell::SetProgramFolder(dir_.path());
  Click(window.Control(D::IDC_HELP));
  EXPECT_EQ(browser.opened.size(), 1u);
  ASSERT_EQ(messages_.Texts().size(), 1u);
  EXPECT_NE(messages_.Texts()[0].find("Torvik.html"), std::string::npos);
  QDesktopServices::unsetUrlHandler("file");
}

#include "test_main_window.moc"
