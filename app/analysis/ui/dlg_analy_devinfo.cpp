#include "analysis/ui/dlg_analy_devinfo.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "analysis/capability_report.h"

namespace {

constexpr int kSupportWidth = 200;
constexpr int kParameterWidth = 350;

TaskPageRegistration registration(PageKind::AnalyDevInfo, [](QWidget* frame) { return new CDlgAnaly_DevInfo(frame); });

}  // namespace

CDlgAnaly_DevInfo::CDlgAnaly_DevInfo(QWidget* parent) : QWidget(parent), list_(new QTreeWidget(this)) {
  setObjectName(QStringLiteral("CDlgAnaly_DevInfo"));
  list_->setObjectName(QStringLiteral("List1"));
  list_->setRootIsDecorated(false);
  list_->setColumnCount(2);
  list_->setHeaderLabels({QStringLiteral("Support"), QStringLiteral("Device Parameter")});
  list_->header()->resizeSection(0, kSupportWidth);
  list_->header()->resizeSection(1, kParameterWidth);
  if (parent) resize(parent->size());
  list_->setGeometry(rect());
}

void CDlgAnaly_DevInfo::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  list_->setGeometry(rect());
}

void CDlgAnaly_DevInfo::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape would close the page as a dialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CDlgAnaly_DevInfo::Report(CDevCmdROM* drive) {
  list_->clear();
  if (!drive) return;
  for (const analysis::CapabilityRow& row : analysis::CapabilityReport(*drive)) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, QString::fromStdString(row.support));
    item->setText(1, QString::fromStdString(row.parameter));
  }
}
