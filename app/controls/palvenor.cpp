#include "controls/palvenor.h"

#include <QFontDatabase>
#include <QPainter>

CHListBox::CHListBox(QWidget* parent) : QListWidget(parent) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setUniformItemSizes(true);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

int CHListBox::InsertString(int index, const QString& text) {
  if (index < 0 || index > count()) index = count();
  insertItem(index, text);
  return index;
}

QString CHListBox::GetText(int index) const {
  const QListWidgetItem* line = item(index);
  return line ? line->text() : QString();
}

CTransBtn::CTransBtn(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
}

void CTransBtn::SetCheck(bool checked) {
  selected_ = checked;
  update();
}

void CTransBtn::nextCheckState() { SetCheck(!selected_); }

QSize CTransBtn::sizeHint() const {
  return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(8, 6);
}

void CTransBtn::paintEvent(QPaintEvent*) {
  // No background: the page's skin colour shows through.
  QPainter painter(this);
  QFont f = font();
  f.setBold(selected_);
  painter.setFont(f);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect().adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}
