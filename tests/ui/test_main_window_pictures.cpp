// What the main window looks like in each task: the skin's pictures are where the layout puts
// them. With TORVIK_SCREENSHOT_DIR set, each mode is also saved there as a PNG (run under
// xvfb-run with QT_QPA_PLATFORM=xcb for pictures of a real X display).
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>

#include "controls/bmp_btn.h"
#include "kestrune/devcmd.h"
#include "platform/settings.h"
#include "shell/core/message_box.h"
#include "shell/main_layout.h"
#include "shell/mp3cd_dlg.h"
#include "shell/skin.h"
#include "test_support.h"

namespace fs = std::filesystem;
using D = CMP3CDDlg;

namespace {

// The window's picture at a control's place shows the control's current bitmap.
bool ShowsBitmap(const QImage& shot, QWidget* control) {
  auto* button = qobject_cast<CBmpBtn*>(control);
  if (!button || button->CurrentBitmap().isNull()) return false;
  const QImage bitmap = button->CurrentBitmap().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint at = control->geometry().topLeft();
  const QPoint inner(bitmap.width() / 2, bitmap.height() / 2);
  return shot.pixel(at + inner) == bitmap.pixel(inner);
}

}  // namespace

TEST(MainWindowPictures, EveryTaskShowsItsSkinnedControls) {
  testsupport::TempDir dir;
  shell::ScriptedMessageBoxes messages;
  shell::SetProgramFolder(fs::path(TORVIK_BINARY_DIR) / "app");
  std::string error;
  ASSERT_TRUE(DevDeque::Instance().InitWith({"writer:cdrw:" + (dir / "d.tvdisc").string(),
                                             "writer:dvdplusrw:" + (dir / "e.tvdisc").string()},
                                            false, error))
      << error;
  const QString saveTo = qEnvironmentVariable("TORVIK_SCREENSHOT_DIR");
  struct Step {
    int button;
    int mode;
    int task;
    const char* name;
  } steps[] = {
      {D::IDC_CDRIP, D::kModeCDRip, 1, "rip"},        {D::IDC_AUDIOCD, D::kModeAudioCD, 2, "audio"},
      {D::IDC_DO3ZU, D::kModeMp3, 4, "mp3"},          {D::IDC_DATACD, D::kModeData, 3, "data"},
      {D::IDC_CDANALYSE, D::kModeAnalyCD, 5, "analysis"}, {D::IDC_ANASE, D::kModeAnalySector, 5, "sector"},
      {D::IDC_DISCCOPY, D::kModeDiscCopy, 6, "copy"},
  };
  for (const char* skin : {"Skin1", "Graphite"}) {
    ASSERT_TRUE(shell::WriteSkinSetting(skin));
    CMP3CDDlg window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const auto& step : steps) {
      static_cast<QAbstractButton*>(window.Control(step.button))->click();
      ASSERT_EQ(window.GetMode(), step.mode);
      const int task = step.task;
      const char* name = step.name;
      QTest::qWait(20);
      const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
      ASSERT_EQ(shot.size(), QSize(shell::layout::kWidth, shell::layout::kHeight));
      // The background where no control sits is the skin's.
      const QImage background = window.Skin().background.toImage().convertToFormat(QImage::Format_RGB32);
      EXPECT_EQ(shot.pixel(100, 30), background.pixel(100, 30)) << skin << " " << name;
      // The highlighted task button draws its second bitmap; the others their first.
      for (int id : {D::IDC_CDRIP, D::IDC_AUDIOCD, D::IDC_DATACD, D::IDC_DO3ZU, D::IDC_CDANALYSE, D::IDC_DISCCOPY})
        EXPECT_TRUE(ShowsBitmap(shot, window.Control(id))) << skin << " " << name << " " << id;
      EXPECT_EQ(window.HighlightedTask(), task) << name;
      for (int id : {D::IDC_ERASE, D::IDC_EJECT, D::IDC_LOAD, D::IDC_HELP, D::IDC_EXIT})
        EXPECT_TRUE(ShowsBitmap(shot, window.Control(id))) << skin << " " << name << " " << id;
      if (!saveTo.isEmpty()) {
        QDir().mkpath(saveTo);
        shot.save(QString("%1/torvik-%2-%3.png").arg(saveTo, skin, name));
      }
    }
  }
  platform::Settings::Instance().Remove("Skin");
  shell::SetProgramFolder({});
  shell::SetSkinColorRef(shell::kDefaultSkinColor);
  DevDeque::Instance().Clear();
}
