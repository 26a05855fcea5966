#include "analysis/ui/dlg_analy_sector.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>

#include "analysis/replace_file.h"
#include "analysis/sector_dump.h"
#include "controls/file_dialogs.h"
#include "controls/palvenor.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"

namespace {

constexpr int kFirstSector = 16;

TaskPageRegistration registration(PageKind::AnalySector, [](QWidget* frame) { return new CDlgAnaly_Sector(frame); });

bool IsEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

}  // namespace

CDlgAnaly_Sector::CDlgAnaly_Sector(QWidget* parent)
    : QWidget(parent),
      number_(new QLineEdit(QString::number(kFirstSector), this)),
      spin_(new QScrollBar(Qt::Vertical, this)),
      allMode_(new QCheckBox(QStringLiteral("all mode"), this)),
      dump_(new CHListBox(this)),
      sector_(analysis::kSectorBufferBytes, 0) {
  setObjectName(QStringLiteral("CDlgAnaly_Sector"));
  number_->setObjectName(QStringLiteral("SectorNumber"));
  spin_->setObjectName(QStringLiteral("Spin"));
  allMode_->setObjectName(QStringLiteral("AllMode"));
  dump_->setObjectName(QStringLiteral("List1"));
  QFont courier(QStringLiteral("Courier New"));
  courier.setStyleHint(QFont::Monospace);
  setFont(courier);
  dump_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  allMode_->setChecked(true);
  // The arrow only steps: the bar stays in its middle.
  spin_->setRange(0, 2);
  spin_->setValue(1);
  number_->setGeometry(8, 8, 100, 24);
  spin_->setGeometry(110, 8, 16, 24);
  allMode_->setGeometry(140, 8, 120, 24);
  number_->installEventFilter(this);
  connect(spin_, &QScrollBar::actionTriggered, this, &CDlgAnaly_Sector::OnSpin);
  connect(allMode_, &QCheckBox::clicked, this, [this] { Show(); });
  if (parent) resize(parent->size());
  dump_->setGeometry(0, kListTop, width(), std::max(0, height() - kListTop));
}

void CDlgAnaly_Sector::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  dump_->setGeometry(0, kListTop, width(), std::max(0, height() - kListTop));
}

bool CDlgAnaly_Sector::eventFilter(QObject* watched, QEvent* event) {
  if (watched == number_ && event->type() == QEvent::KeyPress && IsEnter(static_cast<QKeyEvent*>(event))) {
    Show();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void CDlgAnaly_Sector::keyPressEvent(QKeyEvent* event) {
  if (IsEnter(event) || event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CDlgAnaly_Sector::Load(CDevCmdROM* drive) {
  drive_ = drive;
  Show();
}

void CDlgAnaly_Sector::Show() {
  bool number = false;
  const long n = number_->text().trimmed().toLong(&number);
  if (!number || n < 0 || !drive_) return;
  if (drive_->TestUnitReady() != 0) return;
  analysis::SectorRead read = analysis::ReadSectorForView(*drive_, n, allMode_->isChecked());
  allMode_->setEnabled(read.allModeEnabled);
  sector_ = read.buffer;
  dump_->ResetContent();
  if (!read.ok) return;
  for (const std::string& line : analysis::SectorDumpLines(sector_.data(), read.shownBytes))
    dump_->AddString(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
}

void CDlgAnaly_Sector::OnSpin(int action) {
  if (action != QAbstractSlider::SliderSingleStepSub && action != QAbstractSlider::SliderSingleStepAdd) return;
  long n = number_->text().trimmed().toLong();
  // The upper arrow counts up, the lower one down, never below 0.
  if (action == QAbstractSlider::SliderSingleStepSub) ++n;
  else if (n > 0) --n;
  number_->setText(QString::asprintf("%ld", n));
  spin_->setSliderPosition(1);
  dump_->hide();
  Show();
  dump_->show();
}

QString CDlgAnaly_Sector::AskSavePath() {
  if (chooseSavePath_) return chooseSavePath_();
  QFileDialog dialog(this, QString(), QString::fromLatin1(kDefaultName), QtFilter(QString::fromLatin1(kFilter)));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("dat"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

void CDlgAnaly_Sector::Save() {
  const QString path = AskSavePath();
  if (path.isEmpty()) return;
  // The whole buffer: after a 2048-byte read its last 304 bytes are zero.
  if (!analysis::WriteFileReplacing(path.toStdString(), sector_.data(), sector_.size()))
    shell::MessageFromTable(shell::IDS_WRITE_FILE_FAILED);
}
