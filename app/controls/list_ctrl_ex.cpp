#include "controls/list_ctrl_ex.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>

#include "shell/skin.h"

namespace {
constexpr int kCheckBoxSize = 13;
constexpr int kCheckBoxMargin = 4;

// Draws the first column's text after the room of the check box.
class CheckRoomDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem shifted = option;
    auto* list = qobject_cast<const CListCtrlExBase*>(parent());
    if (index.column() == 0 && (!list || list->CheckBoxesShown())) shifted.rect.setLeft(option.rect.left() + kCheckBoxSize + 2 * kCheckBoxMargin);
    QStyledItemDelegate::paint(painter, shifted, index);
  }
};
}  // namespace

CListHeaderCtrl::CListHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setHighlightSections(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CListHeaderCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (!rect.isValid()) return;
  const QColor skin = shell::SkinColor();
  QLinearGradient face(rect.topLeft(), rect.bottomLeft());
  face.setColorAt(0, skin.lighter(112));
  face.setColorAt(1, skin.darker(108));
  painter->save();
  painter->fillRect(rect, face);
  painter->setPen(skin.darker(150));
  painter->drawLine(rect.bottomLeft(), rect.bottomRight());
  painter->drawLine(rect.topRight(), rect.bottomRight());
  const QString text = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
  QFont bold = font();
  bold.setBold(true);
  painter->setFont(bold);
  painter->setPen(palette().color(QPalette::ButtonText));
  painter->drawText(rect.adjusted(6, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
  painter->restore();
}

CListCtrlExBase::CListCtrlExBase(QWidget* parent) : QTreeWidget(parent) {
  setHeader(new CListHeaderCtrl(this));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAllColumnsShowFocus(true);
  setColumnCount(0);
  setItemDelegate(new CheckRoomDelegate(this));
}

int CListCtrlExBase::InsertColumn(int column, const QString& title, int width) {
  QStringList titles;
  for (int i = 0; i < columnCount(); ++i) titles << headerItem()->text(i);
  column = std::clamp(column, 0, static_cast<int>(titles.size()));
  titles.insert(column, title);
  setColumnCount(static_cast<int>(titles.size()));
  setHeaderLabels(titles);
  setColumnWidth(column, width);
  return column;
}

void CListCtrlExBase::ShiftChecks(int from, int by) {
  // Rows from `from` on move by one: down after an insert (by 1), up after a delete (by -1).
  if (from < 0 || from >= kCheckedRows) return;
  if (by > 0) {
    for (int row = kCheckedRows - 1; row > from; --row) checks_[row] = checks_[row - 1];
    checks_[from] = false;
  } else {
    for (int row = from; row + 1 < kCheckedRows; ++row) checks_[row] = checks_[row + 1];
    checks_[kCheckedRows - 1] = false;
  }
}

int CListCtrlExBase::InsertItem(int row, const QString& text) {
  row = std::clamp(row, 0, GetItemCount());
  auto* item = new QTreeWidgetItem(QStringList{text});
  insertTopLevelItem(row, item);
  ShiftChecks(row, 1);
  return row;
}

bool CListCtrlExBase::SetItemText(int row, int column, const QString& text) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (!item || column < 0 || column >= columnCount()) return false;
  item->setText(column, text);
  return true;
}

QString CListCtrlExBase::GetItemText(int row, int column) const {
  QTreeWidgetItem* item = topLevelItem(row);
  return item ? item->text(column) : QString();
}

bool CListCtrlExBase::DeleteItem(int row) {
  QTreeWidgetItem* item = takeTopLevelItem(row);
  if (!item) return false;
  delete item;
  ShiftChecks(row, -1);
  return true;
}

void CListCtrlExBase::DeleteAllItems() {
  clear();
  checks_.reset();
}

int CListCtrlExBase::GetSelectedRow() const {
  const auto items = selectedItems();
  return items.isEmpty() ? -1 : indexOfTopLevelItem(items.front());
}

void CListCtrlExBase::SelectRow(int row) {
  if (QTreeWidgetItem* item = topLevelItem(row)) setCurrentItem(item);
}

bool CListCtrlExBase::GetCheck(int row) const {
  return row >= 0 && row < kCheckedRows && row < GetItemCount() && checks_[row];
}

bool CListCtrlExBase::SetCheck(int row, bool checked) {
  if (row < 0 || row >= kCheckedRows || row >= GetItemCount()) return false;
  if (checks_[row] == checked) return true;
  checks_[row] = checked;
  viewport()->update();
  emit CheckChanged(row, checked);
  return true;
}

void CListCtrlExBase::SetAllChecks(bool checked) {
  for (int row = 0; row < std::min(GetItemCount(), kCheckedRows); ++row) SetCheck(row, checked);
}

void CListCtrlExBase::SetCheckBoxes(bool shown) {
  checkBoxes_ = shown;
  viewport()->update();
}

void CListCtrlExBase::SetColors(const QColor& text, const QColor& background) {
  QPalette p = palette();
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Base, background);
  p.setColor(QPalette::AlternateBase, background);
  setPalette(p);
}

QRect CListCtrlExBase::CheckBoxRect(int row) const {
  QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return {};
  const QRect cell = visualItemRect(item);
  return QRect(cell.left() + kCheckBoxMargin, cell.center().y() - kCheckBoxSize / 2, kCheckBoxSize, kCheckBoxSize);
}

void CListCtrlExBase::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QTreeWidget::drawRow(painter, option, index);
  if (!checkBoxes_) return;
  const int row = index.row();
  QStyleOptionButton box;
  box.rect = QRect(option.rect.left() + kCheckBoxMargin, option.rect.center().y() - kCheckBoxSize / 2,
                   kCheckBoxSize, kCheckBoxSize);
  box.state = QStyle::State_Enabled | (GetCheck(row) ? QStyle::State_On : QStyle::State_Off);
  box.palette = palette();
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, this);
}

void CListCtrlExBase::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (checkBoxes_ && index.isValid() && CheckBoxRect(index.row()).contains(event->position().toPoint())) {
    SetCheck(index.row(), !GetCheck(index.row()));
    SelectRow(index.row());
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

void CListCtrlExBase::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && checkBoxes_) {
    const int row = GetSelectedRow();
    if (row >= 0) SetCheck(row, !GetCheck(row));
    event->accept();
    return;
  }
  // Enter and Escape belong to the list: they never reach (and close) the page.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

CListCtrlEx::CListCtrlEx(QWidget* parent) : CListCtrlExBase(parent) {}

void CListCtrlEx::EditTitle(int row) {
  if (titleColumn_ < 0 || !topLevelItem(row)) return;
  if (editing_ >= 0) FinishEdit(false);
  editing_ = row;
  QTreeWidgetItem* item = topLevelItem(row);
  scrollToItem(item);
  QRect cell = visualRect(indexFromItem(item, titleColumn_));
  editor_ = new QLineEdit(viewport());
  editor_->setObjectName(QStringLiteral("TitleEdit"));
  editor_->setText(item->text(titleColumn_));
  editor_->setGeometry(cell);
  editor_->selectAll();
  editor_->installEventFilter(this);
  editor_->show();
  editor_->setFocus();
}

void CListCtrlEx::FinishEdit(bool take) {
  if (editing_ < 0) return;
  const int row = editing_;
  editing_ = -1;
  QLineEdit* editor = editor_;
  editor_ = nullptr;
  const QString edited = editor->text().trimmed();
  editor->removeEventFilter(this);
  editor->setObjectName(QString());
  editor->hide();
  editor->deleteLater();
  setFocus();
  if (!take) return;
  const QString title = rule_ ? rule_(row, edited) : edited;
  SetItemText(row, titleColumn_, title);
  emit TitleEdited(row, title);
}

bool CListCtrlEx::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      FinishEdit(true);
      return true;
    }
    if (key == Qt::Key_Escape) {
      FinishEdit(false);
      return true;
    }
  }
  if (watched == editor_ && event->type() == QEvent::FocusOut) FinishEdit(true);
  return CListCtrlExBase::eventFilter(watched, event);
}

void CListCtrlEx::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F2) && titleColumn_ >= 0) {
    const int row = GetSelectedRow();
    if (row >= 0) EditTitle(row);
    event->accept();
    return;
  }
  CListCtrlExBase::keyPressEvent(event);
}
