#include "shell/dlg_progress.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/skin.h"

namespace {

// The window as designed, with both bars.
constexpr int kWidth = 300;
constexpr int kHeight = 132;
constexpr QRect kTitle{12, 6, 276, 20};
constexpr QRect kStatus{12, 28, 276, 20};
constexpr QRect kBar1{12, 58, 276, 16};
constexpr QRect kBar2{12, 80, 276, 16};
constexpr QRect kCancel{110, 102, 80, 24};
constexpr int kBarAboveCancel = 20;
constexpr int kCancelExtraLift = 5;

bool IsEnterOrEscape(const QKeyEvent* event) {
  const int key = event->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

QProgressBar* MakeBar(QWidget* parent, const char* id) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QString::fromLatin1(id));
  bar->setTextVisible(false);
  bar->setRange(0, 100);
  bar->setValue(0);
  return bar;
}

}  // namespace

CDlgProgress1::CDlgProgress1(QWidget* parent)
    : QDialog(parent),
      title_(new QLabel(this)),
      status_(new QLineEdit(this)),
      bar1_(MakeBar(this, "1006")),
      bar2_(MakeBar(this, "1020")),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      titleText_(QString::fromStdString(shell::LoadString(shell::IDS_PROCESSING))) {
  setObjectName(QStringLiteral("CDlgProgress1"));
  setModal(true);
  shell::ApplySkinColor(this);
  title_->setObjectName(QStringLiteral("1063"));
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  status_->setObjectName(QStringLiteral("1005"));
  status_->setReadOnly(true);
  status_->setFrame(false);
  status_->setFocusPolicy(Qt::NoFocus);
  status_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
  cancel_->setObjectName(QStringLiteral("1007"));
  cancel_->setAutoDefault(false);
  cancel_->setDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &CDlgProgress1::OnCancel);
  LayOut();
}

void CDlgProgress1::SetTitle(const QString& title) { titleText_ = title; }

void CDlgProgress1::SetOptions(bool showBars, bool twoBars) {
  showBars_ = showBars;
  twoBars_ = twoBars;
}

void CDlgProgress1::SetRange(int low1, int high1, int low2, int high2) {
  bar1_->setRange(low1, high1);
  bar2_->setRange(low2, high2);
}

void CDlgProgress1::SetPos(int pos1, int pos2) {
  bar1_->setValue(pos1);
  bar2_->setValue(pos2);
}

void CDlgProgress1::SetText(const QString& text) {
  if (text == status_->text()) return;
  status_->setText(text);
  // A line longer than the window shows its beginning, as an edit line does; all of it is in
  // the tooltip.
  status_->setCursorPosition(0);
  status_->setToolTip(status_->fontMetrics().horizontalAdvance(text) > status_->width() ? text : QString());
}

int CDlgProgress1::DoModal() {
  // Opening: both bars at 0, the title, and the layout chosen by the options.
  bar1_->setValue(bar1_->minimum());
  bar2_->setValue(bar2_->minimum());
  title_->setText(titleText_);
  setWindowTitle(titleText_);
  LayOut();
  return exec();
}

void CDlgProgress1::LayOut() {
  title_->setGeometry(kTitle);
  status_->setGeometry(kStatus);
  bar1_->setGeometry(kBar1);
  bar2_->setGeometry(kBar2);
  QRect cancel = kCancel;
  int height = kHeight;
  if (showBars_ && twoBars_) {
    bar1_->show();
    bar2_->show();
  } else if (showBars_) {
    bar1_->show();
    bar2_->hide();
    height = kHeight * 4 / 5;
    cancel.moveTop(kCancel.top() - (kHeight - height) - kCancelExtraLift);
    bar1_->move(kBar1.left(), cancel.top() - kBarAboveCancel);
  } else {
    bar1_->hide();
    bar2_->hide();
    height = kHeight * 2 / 3;
    cancel.moveTop(kCancel.top() - (kHeight - height) - kCancelExtraLift);
  }
  cancel_->setGeometry(cancel);
  setFixedSize(kWidth, height);
}

void CDlgProgress1::showEvent(QShowEvent* event) {
  // A new run starts empty; the window system's own show (after the first, or on restoring
  // the window) keeps what the owner's timer has shown.
  if (!event->spontaneous()) {
    status_->clear();
    bar1_->setRange(0, 100);
    bar1_->setValue(0);
  }
  QDialog::showEvent(event);
}

void CDlgProgress1::OnCancel() {
  const int answer = shell::MessageFromTable(shell::IDS_CONFIRM_CANCEL, shell::MB_YESNO | shell::MB_ICONQUESTION);
  if (answer == shell::IDYES) done(kCancelled);
}

void CDlgProgress1::reject() {}

void CDlgProgress1::keyPressEvent(QKeyEvent* event) {
  if (IsEnterOrEscape(event)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CDlgProgress1::closeEvent(QCloseEvent* event) { event->ignore(); }

CDlgEProgress::CDlgEProgress(QWidget* parent)
    : QDialog(parent),
      label_(new QLabel(QString::fromStdString(shell::LoadString(shell::IDS_ERASING)), this)),
      bar_(MakeBar(this, "1006")) {
  setObjectName(QStringLiteral("CDlgEProgress"));
  setModal(true);
  setWindowTitle(QStringLiteral("Torvik"));
  shell::ApplySkinColor(this);
  label_->setObjectName(QStringLiteral("Erasing"));
  QFont bold = label_->font();
  bold.setBold(true);
  label_->setFont(bold);
  label_->setGeometry(12, 6, 276, 18);
  bar_->setGeometry(12, 28, 276, 16);
  setFixedSize(kWidth, 52);
}

void CDlgEProgress::SetRange(int low, int high) { bar_->setRange(low, high); }
void CDlgEProgress::SetPos(int pos) { bar_->setValue(pos); }
int CDlgEProgress::GetPos() const { return bar_->value(); }
int CDlgEProgress::DoModal() { return exec(); }
void CDlgEProgress::reject() {}

void CDlgEProgress::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    bar_->setRange(0, 100);
    bar_->setValue(0);
  }
  QDialog::showEvent(event);
}

void CDlgEProgress::keyPressEvent(QKeyEvent* event) {
  if (IsEnterOrEscape(event)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CDlgEProgress::closeEvent(QCloseEvent* event) { event->ignore(); }
