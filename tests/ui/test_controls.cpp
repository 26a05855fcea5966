// Bitmap buttons and the pictures every skin shares.
#include <gtest/gtest.h>

#include <QBitmap>
#include <QPalette>
#include <functional>
#include <QPainter>
#include <QTest>

#include "controls/bmp_btn.h"
#include "shell/artwork.h"
#include "shell/main_layout.h"

namespace {

// A bitmap of one colour whose top-left corner pixel is pure white (left out).
QPixmap CornerCut(QColor colour) {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(colour);
  image.setPixelColor(0, 0, Qt::white);
  return QPixmap::fromImage(image);
}

QColor Shown(QWidget& widget, QPoint at) { return widget.grab().toImage().pixelColor(at); }

}  // namespace

TEST(BmpBtn, SelectedStateDrawsTheSecondBitmap) {
  CBmpBtn button;
  button.resize(40, 30);
  button.SetBitmaps(CornerCut(Qt::red), CornerCut(Qt::blue));
  EXPECT_EQ(Shown(button, {20, 15}), QColor(Qt::red));
  button.SetSelected(true);
  EXPECT_TRUE(button.IsSelected());
  EXPECT_EQ(Shown(button, {20, 15}), QColor(Qt::blue));
  button.SetSelected(false);
  EXPECT_EQ(Shown(button, {20, 15}), QColor(Qt::red));
}

TEST(BmpBtn, PureWhitePixelsAreLeftOut) {
  CBmpBtn button;
  button.resize(40, 30);
  button.SetBitmaps(CornerCut(Qt::red), CornerCut(Qt::blue));
  EXPECT_FALSE(button.mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(button.mask().contains(QPoint(1, 0)));
  EXPECT_TRUE(button.mask().contains(QPoint(39, 29)));
}

TEST(BmpRoundBtn, SecondBitmapWhilePressed) {
  CBmpRoundBtn button;
  button.resize(40, 30);
  button.SetBitmaps(CornerCut(Qt::red), CornerCut(Qt::green));
  int clicks = 0;
  QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
  button.setDown(true);
  EXPECT_EQ(Shown(button, {20, 15}), QColor(Qt::green));
  button.setDown(false);
  QTest::mouseClick(&button, Qt::LeftButton, {}, {20, 15});
  EXPECT_EQ(clicks, 1);
}

TEST(BmpBtn, WithoutBitmapsItStillShowsItsName) {
  CBmpBtn button;
  button.setText("Burn");
  button.resize(60, 40);
  const QImage shown = button.grab().toImage();
  // Something is drawn: not a single flat colour.
  bool varied = false;
  for (int y = 0; y < shown.height() && !varied; ++y)
    for (int x = 0; x < shown.width() && !varied; ++x) varied = shown.pixel(x, y) != shown.pixel(0, 0);
  EXPECT_TRUE(varied);
  EXPECT_TRUE(button.mask().isEmpty());
}

TEST(Artwork, WindowShapeLeavesOutTheCornersOnly) {
  const QImage shape = artwork::FixedBitmap(artwork::kShapeBitmap);
  ASSERT_EQ(shape.size(), QSize(shell::layout::kWidth, shell::layout::kHeight));
  EXPECT_EQ(shape.pixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(shape.pixel(shape.width() - 1, shape.height() - 1), 0xFFFFFFFFu);
  EXPECT_NE(shape.pixel(shape.width() / 2, shape.height() / 2), 0xFFFFFFFFu);
  EXPECT_NE(shape.pixel(shape.width() / 2, 0), 0xFFFFFFFFu);
  EXPECT_NE(shape.pixel(0, shape.height() / 2), 0xFFFFFFFFu);
}

TEST(Artwork, FixedBitmapsExistAndUnknownNumbersHaveNone) {
  for (int id : {artwork::kIconBitmap, artwork::kMinimiseBitmap, artwork::kCloseBitmap, artwork::kAboutBitmap})
    EXPECT_FALSE(artwork::FixedBitmap(id).isNull()) << id;
  EXPECT_TRUE(artwork::FixedBitmap(150).isNull());
}

TEST(Artwork, PaintedButtonsUsePureWhiteOnlyOutsideTheirShape) {
  const auto skins = artwork::ShippedSkins();
  ASSERT_GE(skins.size(), 2);
  for (const auto& skin : skins) {
    const QImage button = artwork::RoundButton(skin, artwork::Icon::Burn, "Burn", {60, 50}, 1);
    EXPECT_EQ(button.pixel(0, 0), 0xFFFFFFFFu);  // the rounded corner
    for (int y = 8; y < 42; ++y)
      for (int x = 8; x < 52; ++x) ASSERT_NE(button.pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
  }
}

TEST(BmpBtn, FineBitmapKeepsTheButtonsSizeAndShapeInWindowPixels) {
  // 2 x 2 window pixels painted twice as fine: the top-left window pixel is all white (left
  // out), the top-right one only partly white (kept, its white part drawn see-through).
  QImage fine(4, 4, QImage::Format_RGB32);
  fine.fill(Qt::red);
  for (QPoint white : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1), QPoint(3, 0)})
    fine.setPixelColor(white, Qt::white);
  QPixmap bitmap = QPixmap::fromImage(fine);
  bitmap.setDevicePixelRatio(2);
  const QBitmap shape = ShapeOfBitmap(bitmap);
  ASSERT_EQ(shape.size(), QSize(2, 2));
  const QRegion region(shape);
  EXPECT_FALSE(region.contains(QPoint(0, 0)));
  EXPECT_TRUE(region.contains(QPoint(1, 0)));
  EXPECT_TRUE(region.contains(QPoint(0, 1)));
  EXPECT_TRUE(region.contains(QPoint(1, 1)));

  CBmpBtn button;
  button.resize(2, 2);
  button.SetBitmaps(bitmap, bitmap);
  EXPECT_EQ(button.sizeHint(), QSize(2, 2));
  EXPECT_FALSE(button.mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(button.mask().contains(QPoint(1, 1)));
}

TEST(BmpBtn, PureWhiteIsNeverDrawnEvenInsideTheShape) {
  QWidget parent;
  parent.resize(40, 30);
  parent.setAutoFillBackground(true);
  QPalette palette = parent.palette();
  palette.setColor(QPalette::Window, Qt::darkGreen);
  parent.setPalette(palette);
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::red);
  image.setPixelColor(20, 15, Qt::white);  // inside the shape: the parent shows through
  CBmpBtn button(&parent);
  button.resize(40, 30);
  button.SetBitmaps(QPixmap::fromImage(image), QPixmap::fromImage(image));
  const QImage shown = parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const int ratio = static_cast<int>(shown.devicePixelRatio());
  int white = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) white += (shown.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
  EXPECT_EQ(white, 0);
  EXPECT_EQ(shown.pixelColor(10 * ratio, 10 * ratio), QColor(Qt::red));
  if (ratio == 1) {
    EXPECT_EQ(shown.pixelColor(20, 15), QColor(Qt::darkGreen));
  }
}

TEST(Artwork, FineArtCoversTheSameWindowPixels) {
  const auto skin = artwork::ShippedSkins().front();
  struct Picture {
    const char* name;
    std::function<QImage(int)> paint;
  } pictures[] = {
      {"background", [&](int s) { return artwork::MainBackground(skin, s); }},
      {"task", [&](int s) { return artwork::TaskButton(skin, artwork::Icon::RipCD, "Rip CD", 2, s); }},
      {"tool", [&](int s) { return artwork::RoundButton(skin, artwork::Icon::Burn, "Burn", {60, 50}, 1, s); }},
      {"skin", [&](int s) { return artwork::SkinButton(skin, s); }},
      {"close", [&](int s) { return artwork::FixedBitmap(artwork::kCloseBitmap, s); }},
      {"shape", [&](int s) { return artwork::FixedBitmap(artwork::kShapeBitmap, s); }},
  };
  for (const auto& picture : pictures) {
    const QImage plain = picture.paint(1);
    const QImage fine = picture.paint(2);
    EXPECT_EQ(fine.size(), plain.size() * 2) << picture.name;
    EXPECT_EQ(fine.devicePixelRatio(), 2.0) << picture.name;
    EXPECT_EQ(fine.deviceIndependentSize(), plain.deviceIndependentSize()) << picture.name;
    // The same drawing: the fine one brought down to the plain size differs from the plain one
    // by little more than the smoothing of the edges.
    const QImage down = fine.scaled(plain.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB32);
    const QImage base = plain.convertToFormat(QImage::Format_RGB32);
    double difference = 0;
    for (int y = 0; y < base.height(); ++y) {
      for (int x = 0; x < base.width(); ++x) {
        const QRgb a = base.pixel(x, y), b = down.pixel(x, y);
        difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
      }
    }
    EXPECT_LT(difference / (3.0 * base.width() * base.height()), 16.0) << picture.name;
  }
}

// Where the window shape keeps a window pixel, the skin's background has drawn every device
// pixel of it at both densities: no white shows at the rounded corners.
TEST(Artwork, WindowShapeLiesInsideEveryBackground) {
  const QRegion shape(ShapeOfBitmap(QPixmap::fromImage(artwork::FixedBitmap(artwork::kShapeBitmap))));
  for (const auto& skin : artwork::ShippedSkins()) {
    for (int scale : artwork::kArtScales) {
      const QImage background = artwork::MainBackground(skin, scale);
      int whiteInside = 0;
      for (int y = 0; y < background.height(); ++y)
        for (int x = 0; x < background.width(); ++x)
          if (background.pixel(x, y) == 0xFFFFFFFFu && shape.contains(QPoint(x / scale, y / scale))) ++whiteInside;
      EXPECT_EQ(whiteInside, 0) << skin.name.toStdString() << " at " << scale;
    }
  }
}
