#include "controls/bmp_btn.h"

#include <QBitmap>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "controls/my_menu.h"
#include "shell/skin.h"

QBitmap ShapeOfBitmap(const QPixmap& bitmap) {
  const QImage image = bitmap.toImage().convertToFormat(QImage::Format_RGB32);
  const qreal ratio = bitmap.devicePixelRatio();
  const QSize logical = bitmap.deviceIndependentSize().toSize();
  QImage shape(logical, QImage::Format_Mono);
  shape.setColor(0, QColor(Qt::color0).rgb());
  shape.setColor(1, QColor(Qt::color1).rgb());
  shape.fill(0);
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const int shapeY = std::min(static_cast<int>(y / ratio), logical.height() - 1);
    for (int x = 0; x < image.width(); ++x) {
      if (shell::IsPureWhite(line[x])) continue;
      shape.setPixel(std::min(static_cast<int>(x / ratio), logical.width() - 1), shapeY, 1);
    }
  }
  return QBitmap::fromImage(shape);
}

CBmpBtn::CBmpBtn(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  // Reached with Tab (and pressed with Space), never taken by a click: a click keeps the
  // focus where the user was working.
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
}

void CBmpBtn::SetBitmaps(const QPixmap& normal, const QPixmap& second) {
  normal_ = normal;
  second_ = second.isNull() ? normal : second;
  normalShown_ = shell::WithoutPureWhite(normal_);
  secondShown_ = normal_.cacheKey() == second_.cacheKey() ? normalShown_ : shell::WithoutPureWhite(second_);
  UpdateShape();
  update();
}

void CBmpBtn::SetSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

bool CBmpBtn::ShowsSecond() const { return selected_ || isDown(); }

const QPixmap& CBmpBtn::CurrentBitmap() const { return ShowsSecond() ? second_ : normal_; }

QSize CBmpBtn::sizeHint() const {
  if (!normal_.isNull()) return normal_.deviceIndependentSize().toSize();
  return QSize(60, 40);
}

void CBmpBtn::UpdateShape() {
  if (normal_.isNull() || normal_.deviceIndependentSize().toSize() != size()) {
    clearMask();
    return;
  }
  setMask(ShapeOfBitmap(normal_));
}

void CBmpBtn::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  UpdateShape();
}

void CBmpBtn::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CBmpBtn::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void CBmpBtn::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPixmap& bitmap = ShowsSecond() ? secondShown_ : normalShown_;
  if (!bitmap.isNull()) {
    painter.drawPixmap(rect(), bitmap);
    if (hovered_ && !ShowsSecond()) painter.fillRect(rect(), QColor(255, 255, 255, 36));
    DrawFocus(painter);
    return;
  }
  // No bitmap in the skin: a plain rounded face with the button's text.
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor face = shell::SkinColor();
  painter.setPen(face.darker(160));
  painter.setBrush(ShowsSecond() ? face.darker(115) : (hovered_ ? face.lighter(108) : face));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text());
  DrawFocus(painter);
}

void CBmpBtn::DrawFocus(QPainter& painter) const {
  if (!hasFocus()) return;
  // A dotted frame just inside the edge, in the skin's text colour: the keyboard's place.
  QPen pen(palette().color(QPalette::Highlight), 1.5, Qt::DotLine);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 5, 5);
}

bool CBmpRoundBtn::ShowsSecond() const { return isDown() || Hovered() || IsSelected(); }

CBtnSplit::CBtnSplit(QWidget* parent) : QToolButton(parent), choices_(new CMyMenu(this)) {
  setPopupMode(QToolButton::MenuButtonPopup);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setMenu(choices_);
  connect(choices_, &QMenu::triggered, this, [this](QAction* action) {
    if (const int id = CMyMenu::IdOf(action)) emit Chosen(id);
  });
}

void CBtnSplit::AddChoice(int id, const QString& text, bool enabled) { choices_->AppendItem(id, text, enabled); }
