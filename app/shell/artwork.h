#pragma once
// The drawings of Torvik's own skins and fixed bitmaps: every picture is painted here, so the
// skin generator and the window use one hand. Pure white (255, 255, 255) marks the pixels a
// shaped window or a rounded button leaves out.
#include <QColor>
#include <QImage>
#include <QString>

namespace artwork {

struct SkinPalette {
  QString name;
  QColor page;         // the skin colour: every page's background
  QColor face;         // the window's face
  QColor panel;        // the task column and toolbar band
  QColor header1, header2;  // the header band gradient, top to bottom
  QColor headerText;
  QColor accent, accentLight;
  QColor text;         // labels on the face
  QColor buttonTop, buttonBottom;  // a raised button's gradient
  QColor outline;
};

// The palettes of the skins the program ships.
QList<SkinPalette> ShippedSkins();

enum class Icon {
  RipCD, AudioCD, DataCD, Mp3Disc, AnalyseCD, DiscCopy,
  Refresh, Save, MicRecord, Open, NewFile, AddFiles, Burn, AnalyseDisc, AnalyseSector,
  Erase, Eject, CloseTray, Help, Exit, Skin,
};

// Draw an icon into a square.
void DrawIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& ink, const QColor& fill);

// Every picture is drawn in window pixels; `scale` paints it that many times finer (2 for the
// "@2x" art of high-density screens). The image then holds scale x scale device pixels per
// window pixel and carries that device pixel ratio, so it covers the same place on screen.

// Main window background (layout of shell/main_layout.h).
QImage MainBackground(const SkinPalette& skin, int scale = 1);
// A task button: state 1 plain, state 2 selected.
QImage TaskButton(const SkinPalette& skin, Icon icon, const QString& label, int state, int scale = 1);
// A rounded button with an icon over a label: state 1 plain, state 2 under the mouse.
QImage RoundButton(const SkinPalette& skin, Icon icon, const QString& label, QSize size, int state, int scale = 1);
// The skin button in the header (one picture for both states).
QImage SkinButton(const SkinPalette& skin, int scale = 1);

// Fixed bitmaps: 128 the program icon, 151 the window shape, 192 minimise, 193 close,
// 197 about. A null image for any other number.
QImage FixedBitmap(int id, int scale = 1);

// The scales the art is painted at: 1 and 2 ("@2x").
inline constexpr int kArtScales[] = {1, 2};
// The art for a screen of that many device pixels per window pixel: the fine art above one.
inline constexpr int ArtScaleFor(double deviceRatio) { return deviceRatio > 1.0 ? 2 : 1; }
inline constexpr int kIconBitmap = 128;
inline constexpr int kShapeBitmap = 151;
inline constexpr int kMinimiseBitmap = 192;
inline constexpr int kCloseBitmap = 193;
inline constexpr int kAboutBitmap = 197;

// The font every drawing uses, at a pixel size.
QFont ArtFont(int pixelSize, bool bold);

}  // namespace artwork
