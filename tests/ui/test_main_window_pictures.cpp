// What the windows look like: the main window in each task with both shipped skins, the skin
// chooser and the progress windows. The skin's pictures are where the layout puts them, at the
// screen's density: on a screen of two device pixels per window pixel (QT_SCALE_FACTOR=2) the
// buttons and the background draw their twice-as-fine art, never a doubled plain bitmap.
// With TORVIK_SCREENSHOT_DIR set, every picture is also saved there as a PNG named after the
// mode, the skin and the scale ("mode3_skin1_200.png"); run under xvfb-run with
// QT_QPA_PLATFORM=xcb for pictures of a real X display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "controls/bmp_btn.h"
#include "kestrune/devcmd.h"
#include "platform/settings.h"
#include "shell/core/message_box.h"
#include "shell/dlg_progress.h"
#include "shell/dlg_skin.h"
#include "shell/main_layout.h"
#include "shell/mp3cd_dlg.h"
#include "shell/skin.h"
#include "test_support.h"

namespace fs = std::filesystem;
using D = CMP3CDDlg;

namespace {

qreal Ratio() { return qApp->devicePixelRatio(); }

// The picture of a widget with its device pixels, and its size in window pixels.
QImage Picture(QWidget& widget) {
  return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QSize WindowPixels(const QImage& shot) { return shot.deviceIndependentSize().toSize(); }

QPoint DevicePoint(QPoint at, qreal ratio) {
  return QPoint(static_cast<int>(std::lround(at.x() * ratio)), static_cast<int>(std::lround(at.y() * ratio)));
}

// Save a picture as "<name>_<percent>.png" when pictures are asked for; what the window's
// shape leaves out is left transparent, as a display shows it.
void SaveIfAsked(const QImage& shot, const QString& name, const QRegion& shape = {}) {
  const QString folder = qEnvironmentVariable("TORVIK_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  QImage picture = shot.convertToFormat(QImage::Format_ARGB32);
  if (!shape.isEmpty()) {
    const qreal ratio = picture.devicePixelRatio();
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        if (!shape.contains(QPoint(static_cast<int>(x / ratio), static_cast<int>(y / ratio))))
          picture.setPixel(x, y, 0);
  }
  const int percent = static_cast<int>(std::lround(Ratio() * 100));
  EXPECT_TRUE(picture.save(QString("%1/%2_%3.png").arg(folder, name).arg(percent)));
}

// The window's picture at a control's place shows the control's current bitmap, device pixel
// for device pixel: the bitmap is as fine as the screen.
bool ShowsBitmap(const QImage& shot, QWidget* control) {
  auto* button = qobject_cast<CBmpBtn*>(control);
  if (!button || button->CurrentBitmap().isNull()) return false;
  const QPixmap& pixmap = button->CurrentBitmap();
  if (pixmap.devicePixelRatio() != shot.devicePixelRatio()) return false;
  const QImage bitmap = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint at = DevicePoint(control->geometry().topLeft(), shot.devicePixelRatio());
  for (const QPoint inner : {QPoint(bitmap.width() / 2, bitmap.height() / 2),
                             QPoint(bitmap.width() / 3, bitmap.height() / 2 + 1)}) {
    if (shot.pixel(at + inner) != bitmap.pixel(inner)) return false;
  }
  return true;
}

class ShippedSkinsScope {
 public:
  ShippedSkinsScope() { shell::SetProgramFolder(fs::path(TORVIK_BINARY_DIR) / "app"); }
  ~ShippedSkinsScope() {
    platform::Settings::Instance().Remove("Skin");
    shell::SetProgramFolder({});
    shell::SetSkinColorRef(shell::kDefaultSkinColor);
  }
};

}  // namespace

TEST(MainWindowPictures, EveryTaskShowsItsSkinnedControlsAtTheScreensDensity) {
  testsupport::TempDir dir;
  shell::ScriptedMessageBoxes messages;
  ShippedSkinsScope skins;
  std::string error;
  ASSERT_TRUE(DevDeque::Instance().InitWith({"writer:cdrw:" + (dir / "d.tvdisc").string(),
                                             "writer:dvdplusrw:" + (dir / "e.tvdisc").string()},
                                            false, error))
      << error;
  struct Step {
    int button;
    int mode;
    int task;
  } steps[] = {
      {D::IDC_CDRIP, D::kModeCDRip, 1},        {D::IDC_AUDIOCD, D::kModeAudioCD, 2},
      {D::IDC_DO3ZU, D::kModeMp3, 4},          {D::IDC_DATACD, D::kModeData, 3},
      {D::IDC_CDANALYSE, D::kModeAnalyCD, 5},  {D::IDC_ANASE, D::kModeAnalySector, 5},
      {0, D::kModeDevInfo, 5},                 {D::IDC_DISCCOPY, D::kModeDiscCopy, 6},
  };
  const qreal ratio = Ratio();
  for (const char* skin : {"Skin1", "Graphite"}) {
    ASSERT_TRUE(shell::WriteSkinSetting(skin));
    CMP3CDDlg window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The background and every skinned button carry art as fine as the screen.
    EXPECT_EQ(window.Skin().background.devicePixelRatio(), ratio > 1 ? 2.0 : 1.0) << skin;
    EXPECT_EQ(window.Skin().background.deviceIndependentSize().toSize(),
              QSize(shell::layout::kWidth, shell::layout::kHeight));
    for (int id : {D::IDC_MINIMISE, D::IDC_CLOSE, D::IDC_ABOUT, D::IDC_SKIN}) {
      auto* button = qobject_cast<CBmpBtn*>(window.Control(id));
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->NormalBitmap().devicePixelRatio(), ratio > 1 ? 2.0 : 1.0) << id;
      EXPECT_EQ(button->NormalBitmap().deviceIndependentSize().toSize(), shell::layout::kSmallButton) << id;
      EXPECT_EQ(button->size(), shell::layout::kSmallButton) << id;
    }
    {
      // The round header buttons sit on the dark header: no white rim shows around them.
      const QImage shot = Picture(window);
      for (int id : {D::IDC_SKIN, D::IDC_ABOUT, D::IDC_MINIMISE, D::IDC_CLOSE}) {
        const QRect place = window.Control(id)->geometry();
        int white = 0;
        for (int y = DevicePoint(place.topLeft(), ratio).y(); y <= DevicePoint(place.bottomRight(), ratio).y(); ++y)
          for (int x = DevicePoint(place.topLeft(), ratio).x(); x <= DevicePoint(place.bottomRight(), ratio).x(); ++x)
            if ((shot.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) ++white;
        EXPECT_EQ(white, 0) << skin << " " << id;
      }
    }
    for (const auto& step : steps) {
      // Mode 6 has no button of its own that is ever shown.
      if (step.button) static_cast<QAbstractButton*>(window.Control(step.button))->click();
      else window.SwitchMode(step.mode);
      ASSERT_EQ(window.GetMode(), step.mode);
      QTest::qWait(20);
      const QImage shot = Picture(window);
      const std::string where = std::string(skin) + " mode " + std::to_string(step.mode);
      ASSERT_EQ(WindowPixels(shot), QSize(shell::layout::kWidth, shell::layout::kHeight)) << where;
      ASSERT_EQ(shot.devicePixelRatio(), ratio) << where;
      // The background where no control sits is the skin's, at the screen's density.
      const QImage background = window.Skin().background.toImage().convertToFormat(QImage::Format_RGB32);
      for (QPoint at : {QPoint(100, 30), QPoint(60, 20), QPoint(300, 50)}) {
        const QPoint device = DevicePoint(at, ratio);
        EXPECT_EQ(shot.pixel(device), background.pixel(device)) << where;
      }
      // The highlighted task button draws its second bitmap; the others their first.
      for (int id : {D::IDC_CDRIP, D::IDC_AUDIOCD, D::IDC_DATACD, D::IDC_DO3ZU, D::IDC_CDANALYSE, D::IDC_DISCCOPY})
        EXPECT_TRUE(ShowsBitmap(shot, window.Control(id))) << where << " " << id;
      EXPECT_EQ(window.HighlightedTask(), step.task) << where;
      for (int id : {D::IDC_ERASE, D::IDC_EJECT, D::IDC_LOAD, D::IDC_HELP, D::IDC_EXIT, D::IDC_SKIN, D::IDC_ABOUT,
                     D::IDC_MINIMISE, D::IDC_CLOSE})
        EXPECT_TRUE(ShowsBitmap(shot, window.Control(id))) << where << " " << id;
      for (int id : {D::IDC_REF, D::IDC_SAVE, D::IDC_RECORD, D::IDC_OPENB, D::IDC_NEWB, D::IDC_SAVEB, D::IDC_ADD,
                     D::IDC_BURN, D::IDC_ANACD, D::IDC_ANASE}) {
        QWidget* tool = window.Control(id);
        if (tool->isVisible()) {
          EXPECT_TRUE(ShowsBitmap(shot, tool)) << where << " " << id;
        }
      }
      // The boxes keep their places and their text fits them.
      for (int id : {D::IDC_DRIVES, D::IDC_SPEEDS}) {
        auto* box = qobject_cast<QComboBox*>(window.Control(id));
        if (!box->isVisible()) continue;
        EXPECT_GE(box->height(), box->fontMetrics().height() + 4) << where << " " << id;
      }
      const QString name = QString("mode%1_%2").arg(step.mode).arg(QString::fromLatin1(skin).toLower());
      SaveIfAsked(shot, name, window.mask());
    }
  }
  DevDeque::Instance().Clear();
}

TEST(MainWindowPictures, SkinChooserPreviewsTheShippedSkins) {
  ShippedSkinsScope skins;
  shell::SkinImages images;
  ASSERT_TRUE(shell::LoadSkin("Skin1", images));
  CDlgSkin chooser;
  chooser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
  ASSERT_EQ(chooser.List()->count(), 2);
  EXPECT_EQ(chooser.List()->item(0)->text(), "Graphite");
  EXPECT_EQ(chooser.List()->item(1)->text(), "Skin1");
  for (int row : {1, 0}) {
    chooser.List()->setCurrentRow(row);
    QTest::qWait(10);
    const QImage shot = Picture(chooser);
    // The preview shows the skin's header band, not the chooser's plain background.
    const QRect preview = chooser.PreviewArea();
    const QPoint inHeader = DevicePoint(preview.topLeft() + QPoint(preview.width() / 2, 8), Ratio());
    EXPECT_NE(QColor(shot.pixel(inHeader)), shell::SkinColor()) << row;
    SaveIfAsked(shot, QString("chooser_%1").arg(chooser.List()->item(row)->text().toLower()));
  }
}

TEST(MainWindowPictures, ProgressWindowsKeepTheirTextInside) {
  ShippedSkinsScope skins;
  shell::SkinImages images;
  ASSERT_TRUE(shell::LoadSkin("Skin1", images));
  const QString file = "Writing track 3 of 12: Tramontane - Northern Lights.mp3";
  CDlgProgress1 progress;
  progress.SetTitle("Burning the disc...");
  progress.SetOptions(true, true);
  QTimer::singleShot(0, &progress, [&] {
    progress.SetText(file);
    progress.SetPos(42, 70);
    QTest::qWait(10);
    auto* title = progress.findChild<QLabel*>("1063");
    auto* status = progress.findChild<QLineEdit*>("1005");
    // Every line of text is tall enough for its font; the title fits its width, and a status
    // longer than its line shows its beginning.
    for (QWidget* text : {static_cast<QWidget*>(title), static_cast<QWidget*>(status)})
      EXPECT_GE(text->height(), text->fontMetrics().height()) << text->objectName().toStdString();
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
    EXPECT_EQ(status->text(), file);
    EXPECT_EQ(status->cursorPosition(), 0);
    EXPECT_TRUE(progress.findChild<QProgressBar*>("1020")->isVisible());
    SaveIfAsked(Picture(progress), "progress");
    progress.done(CDlgProgress1::kClosedByOwner);
  });
  EXPECT_EQ(progress.DoModal(), CDlgProgress1::kClosedByOwner);

  CDlgEProgress erase;
  QTimer::singleShot(0, &erase, [&] {
    erase.SetPos(35);
    QTest::qWait(10);
    auto* label = erase.findChild<QLabel*>("Erasing");
    EXPECT_GE(label->height(), label->fontMetrics().height());
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    SaveIfAsked(Picture(erase), "erase_progress");
    erase.done(1);
  });
  EXPECT_EQ(erase.DoModal(), 1);
}
