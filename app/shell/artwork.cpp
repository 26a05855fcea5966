#include "shell/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "shell/main_layout.h"

namespace artwork {
namespace {

constexpr QRgb kPureWhite = 0xFFFFFFFF;
// The whitest colour a drawing may use: pure white is reserved for "left out".
const QColor kNearWhite(254, 254, 254);

// A transparent picture of `size` window pixels, painted `scale` times finer: a painter on it
// still draws in window pixels.
QImage Canvas(QSize size, int scale) {
  QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  return image;
}

// Flatten a drawing onto the colour it will sit on; untouched pixels become pure white, so
// that a shaped control leaves them out, and no drawn pixel is pure white.
QImage Flatten(const QImage& drawing, const QColor& under) {
  QImage out(drawing.size(), QImage::Format_RGB32);
  out.setDevicePixelRatio(drawing.devicePixelRatio());
  out.fill(under);
  {
    QPainter p(&out);
    p.drawImage(0, 0, drawing);
  }
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    const auto* src = reinterpret_cast<const QRgb*>(drawing.constScanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      if (qAlpha(src[x]) == 0) line[x] = kPureWhite;
      else if (line[x] == kPureWhite) line[x] = kNearWhite.rgb();
    }
  }
  return out;
}

QPen Pen(const QColor& colour, qreal width) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// A disc of radius r at c, with its hole and a light reflection.
void Disc(QPainter& p, QPointF c, qreal r, const QColor& ink, const QColor& fill) {
  QRadialGradient shine(c - QPointF(r * 0.3, r * 0.4), r * 1.3);
  shine.setColorAt(0, fill.lighter(135));
  shine.setColorAt(1, fill);
  p.setPen(Pen(ink, 1.4));
  p.setBrush(shine);
  p.drawEllipse(c, r, r);
  p.setPen(Pen(ink.lighter(160), 0.9));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(c.x() - r * 0.62, c.y() - r * 0.62, r * 1.24, r * 1.24), 100 * 16, 70 * 16);
  p.setPen(Pen(ink, 1.1));
  p.setBrush(kNearWhite);
  p.drawEllipse(c, r * 0.26, r * 0.26);
}

// A small round badge at c for the overlay of a disc icon.
void Badge(QPainter& p, QPointF c, qreal r, const QColor& ink) {
  p.setPen(Pen(ink.darker(130), 1.0));
  p.setBrush(ink);
  p.drawEllipse(c, r, r);
}

void Note(QPainter& p, QPointF at, qreal s, const QColor& colour) {
  p.setPen(Pen(colour, 1.3));
  p.drawLine(at + QPointF(1.5 * s, 1.8 * s), at + QPointF(1.5 * s, -2.2 * s));
  p.drawLine(at + QPointF(1.5 * s, -2.2 * s), at + QPointF(3.0 * s, -1.4 * s));
  p.setBrush(colour);
  p.drawEllipse(at + QPointF(0.4 * s, 1.9 * s), 1.2 * s, 0.95 * s);
}

void Magnifier(QPainter& p, QPointF c, qreal r, const QColor& ink) {
  p.setPen(Pen(ink, 2.4));
  p.drawLine(c + QPointF(r * 0.7, r * 0.7), c + QPointF(r * 1.7, r * 1.7));
  p.setPen(Pen(ink, 1.6));
  p.setBrush(QColor(230, 242, 255, 200));
  p.drawEllipse(c, r, r);
}

void Document(QPainter& p, QRectF r, const QColor& ink, const QColor& fill) {
  QPainterPath page;
  const qreal fold = r.width() * 0.35;
  page.moveTo(r.topLeft());
  page.lineTo(r.right() - fold, r.top());
  page.lineTo(r.right(), r.top() + fold);
  page.lineTo(r.bottomRight());
  page.lineTo(r.bottomLeft());
  page.closeSubpath();
  p.setPen(Pen(ink, 1.3));
  p.setBrush(fill);
  p.drawPath(page);
  p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
  p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

void Plus(QPainter& p, QPointF c, qreal s, const QColor& colour) {
  p.setPen(Pen(colour.darker(140), 1.0));
  p.setBrush(colour);
  p.drawEllipse(c, s, s);
  p.setPen(Pen(kNearWhite, 1.6));
  p.drawLine(c - QPointF(s * 0.55, 0), c + QPointF(s * 0.55, 0));
  p.drawLine(c - QPointF(0, s * 0.55), c + QPointF(0, s * 0.55));
}

void Flame(QPainter& p, QPointF base, qreal s) {
  QPainterPath flame;
  flame.moveTo(base);
  flame.cubicTo(base + QPointF(-4.5 * s, -1 * s), base + QPointF(-2.5 * s, -5 * s), base + QPointF(0.2 * s, -8.5 * s));
  flame.cubicTo(base + QPointF(0.8 * s, -5 * s), base + QPointF(4.5 * s, -3.5 * s), base);
  QLinearGradient g(base + QPointF(0, -8 * s), base);
  g.setColorAt(0, QColor(255, 214, 64));
  g.setColorAt(1, QColor(226, 64, 24));
  p.setPen(Pen(QColor(160, 40, 10), 0.9));
  p.setBrush(g);
  p.drawPath(flame);
}

void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour, qreal width) {
  p.setPen(Pen(colour, width));
  p.drawLine(from, to);
  QLineF line(to, from);
  QLineF a = line;
  a.setLength(3.6);
  a.setAngle(line.angle() + 35);
  QLineF b = line;
  b.setLength(3.6);
  b.setAngle(line.angle() - 35);
  p.drawLine(a);
  p.drawLine(b);
}

}  // namespace

QFont ArtFont(int pixelSize, bool bold) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

QList<SkinPalette> ShippedSkins() {
  SkinPalette steel;
  steel.name = QStringLiteral("Skin1");
  steel.page = QColor(222, 229, 239);
  steel.face = QColor(203, 214, 230);
  steel.panel = QColor(186, 200, 221);
  steel.header1 = QColor(49, 86, 146);
  steel.header2 = QColor(24, 47, 88);
  steel.headerText = QColor(250, 252, 254);
  steel.accent = QColor(38, 104, 204);
  steel.accentLight = QColor(96, 156, 240);
  steel.text = QColor(22, 36, 62);
  steel.buttonTop = QColor(250, 252, 254);
  steel.buttonBottom = QColor(214, 224, 239);
  steel.outline = QColor(86, 108, 145);

  SkinPalette graphite;
  graphite.name = QStringLiteral("Graphite");
  graphite.page = QColor(232, 229, 224);
  graphite.face = QColor(206, 202, 196);
  graphite.panel = QColor(62, 63, 68);
  graphite.header1 = QColor(48, 49, 54);
  graphite.header2 = QColor(26, 27, 30);
  graphite.headerText = QColor(245, 240, 232);
  graphite.accent = QColor(224, 116, 28);
  graphite.accentLight = QColor(246, 160, 74);
  graphite.text = QColor(238, 234, 228);
  graphite.buttonTop = QColor(92, 94, 101);
  graphite.buttonBottom = QColor(66, 67, 73);
  graphite.outline = QColor(30, 30, 33);
  return {steel, graphite};
}

void DrawIcon(QPainter& p, Icon icon, const QRectF& box, const QColor& ink, const QColor& fill) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  p.scale(box.width() / 24.0, box.height() / 24.0);
  const QColor green(46, 160, 80), red(214, 58, 48), blue(40, 110, 210), amber(236, 170, 40);
  switch (icon) {
    case Icon::RipCD:
      Disc(p, {10, 10}, 8.5, ink, fill);
      Badge(p, {17.5, 17.5}, 5.5, green);
      Arrow(p, {17.5, 14.2}, {17.5, 20.6}, kNearWhite, 1.6);
      break;
    case Icon::AudioCD:
      Disc(p, {10, 10}, 8.5, ink, fill);
      Badge(p, {17.5, 17.5}, 5.5, QColor(150, 70, 200));
      Note(p, {16.4, 17.4}, 1.15, kNearWhite);
      break;
    case Icon::DataCD:
      Disc(p, {10, 10}, 8.5, ink, fill);
      Document(p, QRectF(13.5, 12.5, 8.5, 10.5), ink, QColor(255, 248, 214));
      p.setPen(Pen(ink, 0.9));
      for (qreal y : {16.5, 18.5, 20.5}) p.drawLine(QPointF(15.2, y), QPointF(20.2, y));
      break;
    case Icon::Mp3Disc: {
      Disc(p, {10, 10}, 8.5, ink, fill);
      QRectF tag(9.5, 14.5, 14, 8.5);
      p.setPen(Pen(QColor(150, 40, 40), 0.9));
      p.setBrush(red);
      p.drawRoundedRect(tag, 2, 2);
      p.setPen(kNearWhite);
      QFont f = ArtFont(6, true);
      f.setPixelSize(6);
      p.setFont(f);
      p.drawText(tag, Qt::AlignCenter, QStringLiteral("MP3"));
      break;
    }
    case Icon::AnalyseCD:
    case Icon::AnalyseDisc:
      Disc(p, {10, 10}, 8.5, ink, fill);
      Magnifier(p, {15.5, 15.5}, 4.2, ink);
      break;
    case Icon::DiscCopy:
      Disc(p, {9, 9}, 7.5, ink, fill);
      Disc(p, {15, 15}, 7.5, ink, fill);
      break;
    case Icon::Refresh: {
      p.setPen(Pen(green.darker(120), 2.6));
      p.setBrush(Qt::NoBrush);
      p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
      p.setPen(Pen(green.darker(120), 1.0));
      p.setBrush(green.darker(120));
      QPolygonF head({QPointF(13.5, 1.5), QPointF(19.5, 5.2), QPointF(13.2, 8.6)});
      p.drawPolygon(head);
      break;
    }
    case Icon::Save: {
      p.setPen(Pen(ink, 1.4));
      p.setBrush(blue);
      p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
      p.setBrush(kNearWhite);
      p.drawRect(QRectF(6.5, 3, 11, 7));
      p.setBrush(QColor(60, 60, 70));
      p.drawRect(QRectF(13.5, 4.2, 2.5, 4.6));
      p.setBrush(QColor(230, 236, 246));
      p.drawRect(QRectF(6, 13.5, 12, 7.5));
      break;
    }
    case Icon::MicRecord: {
      p.setPen(Pen(ink, 1.4));
      QLinearGradient g(8, 0, 16, 0);
      g.setColorAt(0, QColor(120, 124, 134));
      g.setColorAt(0.5, QColor(220, 224, 232));
      g.setColorAt(1, QColor(110, 114, 124));
      p.setBrush(g);
      p.drawRoundedRect(QRectF(8.5, 2, 7, 12.5), 3.5, 3.5);
      p.setBrush(Qt::NoBrush);
      p.drawArc(QRectF(5.5, 6, 13, 12), 180 * 16, 180 * 16);
      p.drawLine(QPointF(12, 18), QPointF(12, 21.5));
      p.drawLine(QPointF(8, 21.8), QPointF(16, 21.8));
      p.setPen(Qt::NoPen);
      p.setBrush(red);
      p.drawEllipse(QPointF(19.5, 4.5), 2.6, 2.6);
      break;
    }
    case Icon::Open: {
      p.setPen(Pen(QColor(150, 105, 20), 1.3));
      p.setBrush(amber.darker(110));
      QPainterPath back;
      back.moveTo(2.5, 19.5);
      back.lineTo(2.5, 5);
      back.lineTo(9, 5);
      back.lineTo(11, 7.5);
      back.lineTo(19.5, 7.5);
      back.lineTo(19.5, 19.5);
      back.closeSubpath();
      p.drawPath(back);
      p.setBrush(amber.lighter(115));
      QPolygonF front({QPointF(2.5, 19.5), QPointF(6.5, 10.5), QPointF(22.5, 10.5), QPointF(19.5, 19.5)});
      p.drawPolygon(front);
      break;
    }
    case Icon::NewFile: {
      Document(p, QRectF(4.5, 2.5, 13, 18.5), ink, kNearWhite);
      p.setPen(Pen(amber.darker(115), 1.6));
      const QPointF c(18, 18);
      for (int i = 0; i < 4; ++i) {
        QLineF ray(c, c + QPointF(4, 0));
        ray.setAngle(45.0 * i);
        ray.setLength(4);
        QLineF both(ray.pointAt(-1), ray.p2());
        p.drawLine(both);
      }
      break;
    }
    case Icon::AddFiles:
      Document(p, QRectF(3, 2.5, 13, 17), ink, kNearWhite);
      p.setPen(Pen(ink.lighter(150), 0.9));
      for (qreal y : {9.0, 11.5, 14.0}) p.drawLine(QPointF(5.5, y), QPointF(12.5, y));
      Plus(p, {17.5, 17.5}, 5, green);
      break;
    case Icon::Burn:
      Disc(p, {10.5, 11.5}, 8.5, ink, fill);
      Flame(p, {17.5, 22.5}, 1.25);
      break;
    case Icon::AnalyseSector: {
      p.setPen(Pen(ink, 1.0));
      for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
          const bool hot = (row == 1 && col == 2) || (row == 2 && col == 1);
          p.setBrush(hot ? blue : QColor(236, 240, 248));
          p.drawRect(QRectF(2.5 + col * 4.8, 2.5 + row * 4.8, 4, 4));
        }
      }
      Magnifier(p, {16, 16}, 3.8, ink);
      break;
    }
    case Icon::Erase: {
      p.save();
      p.translate(12, 12);
      p.rotate(-35);
      p.setPen(Pen(ink, 1.3));
      p.setBrush(QColor(236, 112, 140));
      p.drawRoundedRect(QRectF(-9, -4.5, 11, 9), 1.5, 1.5);
      p.setBrush(QColor(90, 140, 220));
      p.drawRoundedRect(QRectF(2, -4.5, 7, 9), 1.5, 1.5);
      p.restore();
      p.setPen(Pen(ink.lighter(140), 1.2));
      p.drawLine(QPointF(3, 21.5), QPointF(21, 21.5));
      break;
    }
    case Icon::Eject: {
      p.setPen(Pen(ink, 1.2));
      p.setBrush(fill.darker(105));
      p.drawPolygon(QPolygonF({QPointF(12, 3.5), QPointF(21, 13.5), QPointF(3, 13.5)}));
      p.drawRoundedRect(QRectF(3, 16.5, 18, 4), 1, 1);
      break;
    }
    case Icon::CloseTray: {
      p.setPen(Pen(ink, 1.2));
      p.setBrush(fill.darker(105));
      p.drawPolygon(QPolygonF({QPointF(3, 4), QPointF(21, 4), QPointF(12, 14)}));
      p.drawRoundedRect(QRectF(3, 16.5, 18, 4), 1, 1);
      break;
    }
    case Icon::Help: {
      p.setPen(Pen(blue.darker(130), 1.2));
      p.setBrush(blue);
      p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
      p.setPen(kNearWhite);
      p.setFont(ArtFont(15, true));
      p.drawText(QRectF(2, 2, 20, 20), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    case Icon::Exit: {
      p.setPen(Pen(red, 2.4));
      p.setBrush(Qt::NoBrush);
      p.drawArc(QRectF(4, 5, 16, 16), 125 * 16, 290 * 16);
      p.drawLine(QPointF(12, 2.5), QPointF(12, 12));
      break;
    }
    case Icon::Skin: {
      QPainterPath palette;
      palette.addEllipse(QRectF(2, 4, 20, 16));
      QPainterPath thumb;
      thumb.addEllipse(QRectF(13, 13, 5, 4));
      p.setPen(Pen(QColor(120, 84, 40), 1.1));
      p.setBrush(QColor(232, 200, 150));
      p.drawPath(palette.subtracted(thumb));
      const QColor dots[] = {red, amber, green, blue};
      const QPointF at[] = {{7, 9}, {11.5, 7.5}, {16.5, 9}, {7, 14}};
      p.setPen(Qt::NoPen);
      for (int i = 0; i < 4; ++i) {
        p.setBrush(dots[i]);
        p.drawEllipse(at[i], 1.9, 1.9);
      }
      break;
    }
  }
  p.restore();
}

QImage MainBackground(const SkinPalette& skin, int scale) {
  using namespace shell::layout;
  QImage image = Canvas({kWidth, kHeight}, scale);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF whole(0.5, 0.5, kWidth - 1, kHeight - 1);

  QPainterPath outline;
  outline.addRoundedRect(whole, kCornerRadius, kCornerRadius);
  p.setClipPath(outline);
  QLinearGradient face(0, 0, 0, kHeight);
  face.setColorAt(0, skin.face.lighter(104));
  face.setColorAt(1, skin.face.darker(104));
  p.fillRect(image.rect(), face);

  QLinearGradient header(0, 0, 0, kHeaderHeight);
  header.setColorAt(0, skin.header1);
  header.setColorAt(1, skin.header2);
  p.fillRect(QRect(0, 0, kWidth, kHeaderHeight), header);
  p.setPen(QPen(skin.accent, 2));
  p.drawLine(QPointF(0, kHeaderHeight - 1), QPointF(kWidth, kHeaderHeight - 1));

  // The logo: a disc and the product name.
  DrawIcon(p, Icon::Burn, QRectF(12, 9, 34, 34), skin.header2, skin.accentLight);
  p.setPen(skin.headerText);
  p.setFont(ArtFont(24, true));
  p.drawText(QRectF(52, 4, 140, 32), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Torvik"));
  p.setFont(ArtFont(10, false));
  QColor tagline = skin.headerText;
  tagline.setAlpha(190);
  p.setPen(tagline);
  p.drawText(QRectF(53, 32, 140, 14), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("CD & DVD burning suite"));

  auto band = [&](const QRect& r) {
    QPainterPath path;
    path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.setPen(QPen(skin.outline, 1));
    p.setBrush(skin.panel);
    p.drawPath(path);
  };
  band(kTaskPanel);
  band(kToolbarBand);

  // The page frame: a recess in the skin colour.
  const QRectF frame = QRectF(kPageFrame).adjusted(-2.5, -2.5, 2.5, 2.5);
  p.setPen(QPen(skin.outline, 1));
  p.setBrush(skin.page);
  p.drawRoundedRect(frame, 6, 6);
  // A faint mark in the frame, seen only while no page covers it.
  {
    const QPointF centre = QRectF(kPageFrame).center();
    QColor mark = skin.outline;
    mark.setAlpha(26);
    p.setPen(QPen(mark, 6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 92, 92);
    p.setPen(QPen(mark, 3));
    p.drawEllipse(centre, 26, 26);
    p.drawArc(QRectF(centre.x() - 66, centre.y() - 66, 132, 132), 100 * 16, 70 * 16);
    p.drawArc(QRectF(centre.x() - 66, centre.y() - 66, 132, 132), 280 * 16, 70 * 16);
  }

  p.setClipping(false);
  p.setPen(QPen(skin.outline.darker(130), 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawPath(outline);
  p.end();
  return Flatten(image, skin.face);
}

QImage TaskButton(const SkinPalette& skin, Icon icon, const QString& label, int state, int scale) {
  const QSize size = shell::layout::kTaskButton;
  QImage image = Canvas(size, scale);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF r = QRectF(0.5, 0.5, size.width() - 1, size.height() - 1);
  const bool selected = state == 2;
  QLinearGradient g(0, 0, 0, size.height());
  if (selected) {
    g.setColorAt(0, skin.accentLight);
    g.setColorAt(1, skin.accent);
  } else {
    g.setColorAt(0, skin.buttonTop);
    g.setColorAt(1, skin.buttonBottom);
  }
  p.setPen(QPen(selected ? skin.accent.darker(140) : skin.outline, 1));
  p.setBrush(g);
  p.drawRoundedRect(r, 9, 9);
  if (selected) {
    // A marker on the left edge says "this task is open".
    p.setPen(Qt::NoPen);
    p.setBrush(kNearWhite);
    p.drawRoundedRect(QRectF(4, 12, 4, size.height() - 24), 2, 2);
  }
  const QColor textColour = selected ? kNearWhite : skin.text;
  DrawIcon(p, icon, QRectF(12, 9, 32, 32), QColor(40, 48, 66), selected ? QColor(236, 242, 252) : QColor(214, 222, 236));
  p.setPen(textColour);
  p.setFont(ArtFont(13, true));
  p.drawText(QRectF(50, 0, size.width() - 54, size.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
  p.end();
  return Flatten(image, skin.panel);
}

QImage RoundButton(const SkinPalette& skin, Icon icon, const QString& label, QSize size, int state, int scale) {
  QImage image = Canvas(size, scale);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF r = QRectF(0.5, 0.5, size.width() - 1, size.height() - 1);
  const bool hot = state == 2;
  QLinearGradient g(0, 0, 0, size.height());
  g.setColorAt(0, hot ? skin.buttonTop.lighter(106) : skin.buttonTop);
  g.setColorAt(1, hot ? skin.buttonBottom : skin.buttonBottom.darker(103));
  p.setPen(QPen(hot ? skin.accent : skin.outline, hot ? 1.6 : 1));
  p.setBrush(g);
  p.drawRoundedRect(r.adjusted(0.3, 0.3, -0.3, -0.3), 10, 10);
  const bool tall = size.height() >= 44;
  const qreal iconSize = tall ? 24 : 20;
  QRectF iconBox;
  QRectF textBox;
  if (tall) {
    iconBox = QRectF((size.width() - iconSize) / 2, 5, iconSize, iconSize);
    textBox = QRectF(0, 30, size.width(), size.height() - 32);
  } else {
    iconBox = QRectF(8, (size.height() - iconSize) / 2, iconSize, iconSize);
    textBox = QRectF(iconBox.right() + 4, 0, size.width() - iconBox.right() - 8, size.height());
  }
  DrawIcon(p, icon, iconBox, QColor(40, 48, 66), QColor(214, 222, 236));
  const bool lightText = skin.text.lightness() > 128;
  p.setPen(!hot ? skin.text : lightText ? skin.accentLight : skin.accent.darker(125));
  p.setFont(ArtFont(11, true));
  p.drawText(textBox, Qt::AlignCenter, label);
  p.end();
  return Flatten(image, skin.panel);
}

QImage SkinButton(const SkinPalette& skin, int scale) {
  const QSize size = shell::layout::kSmallButton;
  QImage image = Canvas(size, scale);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(skin.headerText, 1));
  p.setBrush(skin.header1.lighter(125));
  p.drawEllipse(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1));
  DrawIcon(p, Icon::Skin, QRectF(3, 3, size.width() - 6, size.height() - 6), skin.text, skin.page);
  p.end();
  return Flatten(image, skin.header2);
}

QImage FixedBitmap(int id, int scale) {
  using namespace shell::layout;
  if (id == kShapeBitmap) {
    QImage shape = Canvas({kWidth, kHeight}, scale);
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // A little rounder than the background's outline, so that the window keeps no pixel of
    // which the background has painted only a part, at either density.
    p.drawRoundedRect(QRectF(0, 0, kWidth, kHeight), kCornerRadius + 1, kCornerRadius + 1);
    p.end();
    return Flatten(shape, Qt::black);
  }
  if (id == kIconBitmap) {
    QImage icon = Canvas({64, 64}, scale);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 64);
    g.setColorAt(0, QColor(49, 86, 146));
    g.setColorAt(1, QColor(24, 47, 88));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1, 1, 62, 62), 14, 14);
    DrawIcon(p, Icon::Burn, QRectF(6, 6, 52, 52), QColor(20, 30, 50), QColor(150, 190, 245));
    p.end();
    return icon;
  }
  if (id == kMinimiseBitmap || id == kCloseBitmap || id == kAboutBitmap) {
    const QSize size = kSmallButton;
    QImage image = Canvas(size, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor rim(250, 250, 250, 200);
    QColor body = id == kCloseBitmap ? QColor(200, 52, 44) : QColor(82, 96, 122);
    p.setPen(QPen(rim, 1));
    p.setBrush(body);
    p.drawEllipse(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1));
    p.setPen(QPen(kNearWhite, 2, Qt::SolidLine, Qt::RoundCap));
    const qreal c = size.width() / 2.0;
    if (id == kMinimiseBitmap) {
      p.drawLine(QPointF(c - 5, c + 1), QPointF(c + 5, c + 1));
    } else if (id == kCloseBitmap) {
      p.drawLine(QPointF(c - 4.5, c - 4.5), QPointF(c + 4.5, c + 4.5));
      p.drawLine(QPointF(c - 4.5, c + 4.5), QPointF(c + 4.5, c - 4.5));
    } else {
      p.setFont(ArtFont(14, true));
      p.setPen(kNearWhite);
      QFont f = ArtFont(14, true);
      f.setItalic(true);
      p.setFont(f);
      p.drawText(QRectF(0, 0, size.width(), size.height()), Qt::AlignCenter, QStringLiteral("i"));
    }
    p.end();
    return Flatten(image, QColor(40, 46, 58));
  }
  return {};
}

}  // namespace artwork
