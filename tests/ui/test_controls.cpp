// Bitmap buttons and the pictures every skin shares.
#include <gtest/gtest.h>

#include <QBitmap>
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
