#pragma once
// The analysis readers' tree and list (analysis/folder_view.h) on Qt's tree widgets: items
// keep their item data in Qt::UserRole, and the list's rows sort by any column (numbers as
// numbers, texts without regard to case).
#include <QIcon>
#include <QTreeWidget>
#include <vector>

#include "analysis/folder_view.h"

namespace analysis_ui {

inline constexpr int kItemDataRole = Qt::UserRole;

// The five icons of the analysis page: folder, open folder, file, audio track, data track.
std::vector<QIcon> AnalysisIcons();

class QtFolderTree : public analysis::FolderTree {
 public:
  QtFolderTree(QTreeWidget& tree, std::vector<QIcon> icons) : tree_(tree), icons_(std::move(icons)) {}
  Item InsertItem(const std::string& text, int image, int selectedImage, Item parent) override;
  void SetItemData(Item item, uint32_t data) override;
  uint32_t GetItemData(Item item) const override;
  std::string GetItemText(Item item) const override;
  Item GetParentItem(Item item) const override;
  Item GetChildItem(Item item) const override;
  Item GetNextSiblingItem(Item item) const override;

  static Item ItemOf(QTreeWidgetItem* item) { return reinterpret_cast<Item>(item); }
  static QTreeWidgetItem* WidgetItem(Item item) { return reinterpret_cast<QTreeWidgetItem*>(item); }

 private:
  QTreeWidget& tree_;
  std::vector<QIcon> icons_;
};

// Sort a list's rows by a column (the rows compare as ListRow says).
inline constexpr const char* kSortColumnProperty = "torvikSortColumn";
void SortList(QTreeWidget& list, int column, Qt::SortOrder order);

// A list row that sorts numbers as numbers and texts case-insensitively.
class ListRow : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override;
};

class QtFolderList : public analysis::FolderList {
 public:
  QtFolderList(QTreeWidget& list, std::vector<QIcon> icons) : list_(list), icons_(std::move(icons)) {}
  void DeleteAllItems() override { list_.clear(); }
  void DeleteAllColumns() override;
  int InsertColumn(int column, const std::string& heading, int width) override;
  int InsertItem(int row, const std::string& text, int image) override;
  void SetItemText(int row, int column, const std::string& text) override;
  void SetItemData(int row, uint32_t data) override;

 private:
  QTreeWidget& list_;
  std::vector<QIcon> icons_;
  QStringList headings_;
};

}  // namespace analysis_ui
