#include "analysis/ui/qt_folder_views.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <algorithm>

namespace analysis_ui {

std::vector<QIcon> AnalysisIcons() {
  QStyle* style = QApplication::style();
  return {style->standardIcon(QStyle::SP_DirClosedIcon), style->standardIcon(QStyle::SP_DirOpenIcon),
          style->standardIcon(QStyle::SP_FileIcon), style->standardIcon(QStyle::SP_MediaVolume),
          style->standardIcon(QStyle::SP_DriveCDIcon)};
}

namespace {
QIcon IconAt(const std::vector<QIcon>& icons, int image) {
  return image >= 0 && static_cast<size_t>(image) < icons.size() ? icons[image] : QIcon();
}
}  // namespace

analysis::FolderTree::Item QtFolderTree::InsertItem(const std::string& text, int image, int, Item parent) {
  auto* item = parent ? new QTreeWidgetItem(WidgetItem(parent)) : new QTreeWidgetItem(&tree_);
  item->setText(0, QString::fromStdString(text));
  item->setIcon(0, IconAt(icons_, image));
  item->setData(0, kItemDataRole, 0u);
  return ItemOf(item);
}

void QtFolderTree::SetItemData(Item item, uint32_t data) {
  if (item) WidgetItem(item)->setData(0, kItemDataRole, data);
}

uint32_t QtFolderTree::GetItemData(Item item) const {
  return item ? WidgetItem(item)->data(0, kItemDataRole).toUInt() : 0;
}

std::string QtFolderTree::GetItemText(Item item) const {
  return item ? WidgetItem(item)->text(0).toStdString() : std::string();
}

analysis::FolderTree::Item QtFolderTree::GetParentItem(Item item) const {
  return item ? ItemOf(WidgetItem(item)->parent()) : 0;
}

analysis::FolderTree::Item QtFolderTree::GetChildItem(Item item) const {
  if (!item) return tree_.topLevelItemCount() ? ItemOf(tree_.topLevelItem(0)) : 0;
  QTreeWidgetItem* parent = WidgetItem(item);
  return parent->childCount() ? ItemOf(parent->child(0)) : 0;
}

analysis::FolderTree::Item QtFolderTree::GetNextSiblingItem(Item item) const {
  if (!item) return 0;
  QTreeWidgetItem* self = WidgetItem(item);
  QTreeWidgetItem* parent = self->parent();
  if (parent) {
    const int at = parent->indexOfChild(self);
    return at + 1 < parent->childCount() ? ItemOf(parent->child(at + 1)) : 0;
  }
  const int at = tree_.indexOfTopLevelItem(self);
  return at + 1 < tree_.topLevelItemCount() ? ItemOf(tree_.topLevelItem(at + 1)) : 0;
}

bool ListRow::operator<(const QTreeWidgetItem& other) const {
  const QTreeWidget* list = treeWidget();
  const int column = list ? list->property(kSortColumnProperty).toInt() : 0;
  const QString a = text(column), b = other.text(column);
  bool aNumber = false, bNumber = false;
  const qlonglong x = a.toLongLong(&aNumber), y = b.toLongLong(&bNumber);
  if (aNumber && bNumber) return x < y;
  return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

void SortList(QTreeWidget& list, int column, Qt::SortOrder order) {
  list.setProperty(kSortColumnProperty, column);
  list.sortItems(column, order);
}

void QtFolderList::DeleteAllColumns() {
  for (int i = 0; i < list_.columnCount(); ++i) list_.setColumnHidden(i, false);
  headings_.clear();
  list_.setColumnCount(0);
  list_.setHeaderLabels(headings_);
}

int QtFolderList::InsertColumn(int column, const std::string& heading, int width) {
  column = std::clamp(column, 0, static_cast<int>(headings_.size()));
  headings_.insert(column, QString::fromStdString(heading));
  list_.setColumnCount(static_cast<int>(headings_.size()));
  list_.setHeaderLabels(headings_);
  list_.header()->resizeSection(column, width);
  list_.setColumnHidden(column, width == 0);
  return column;
}

int QtFolderList::InsertItem(int row, const std::string& text, int image) {
  row = std::clamp(row, 0, list_.topLevelItemCount());
  auto* item = new ListRow();
  item->setText(0, QString::fromStdString(text));
  item->setIcon(0, IconAt(icons_, image));
  list_.insertTopLevelItem(row, item);
  return row;
}

void QtFolderList::SetItemText(int row, int column, const std::string& text) {
  if (QTreeWidgetItem* item = list_.topLevelItem(row)) item->setText(column, QString::fromStdString(text));
}

void QtFolderList::SetItemData(int row, uint32_t data) {
  if (QTreeWidgetItem* item = list_.topLevelItem(row)) item->setData(0, kItemDataRole, data);
}

}  // namespace analysis_ui
