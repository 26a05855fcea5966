#include "shell/dlg_about.h"

#include <QDialogButtonBox>
#include <QPainter>
#include <QPushButton>

#include "shell/artwork.h"
#include "shell/skin.h"

CDlgAbout::CDlgAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CDlgAbout"));
  setWindowTitle(QStringLiteral("About Torvik"));
  setFixedSize(340, 170);
  shell::ApplySkinColor(this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
  buttons->setGeometry(width() - 110, height() - 42, 100, 32);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

void CDlgAbout::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), shell::SkinColor());
  p.setRenderHint(QPainter::Antialiasing);
  p.drawImage(QRect(18, 22, 64, 64), artwork::FixedBitmap(artwork::kIconBitmap, artwork::ArtScaleFor(devicePixelRatioF())));
  const QColor ink = palette().color(QPalette::WindowText);
  p.setPen(ink);
  QFont title = font();
  title.setPointSizeF(title.pointSizeF() * 1.8);
  title.setBold(true);
  p.setFont(title);
  p.drawText(QRect(100, 20, 230, 36), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Torvik"));
  p.setFont(font());
  p.drawText(QRect(100, 58, 230, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Version 3.21"));
  p.drawText(QRect(100, 80, 230, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("CD and DVD burning suite"));
  p.drawText(QRect(100, 100, 230, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quelmark"));
}
