#pragma once
// The tree and the list that the disc readers fill: small interfaces of our own, so that the
// analysis page's Qt views, torvik-cli and the tests use the same reading code. Items carry a
// text, an image index and a 32-bit item data value; list rows carry one text per column.
#include <cstdint>
#include <string>
#include <vector>

namespace analysis {

// Images of the analysis page's image list.
inline constexpr int kImageFolder = 0;
inline constexpr int kImageOpenFolder = 1;
inline constexpr int kImageFile = 2;
inline constexpr int kImageAudioTrack = 3;
inline constexpr int kImageDataTrack = 4;

// Item data of list rows: folders count from 0, files from 5000, so that a list sorted by item
// data shows folders first.
inline constexpr uint32_t kFirstFileRowData = 5000;

class FolderTree {
 public:
  using Item = uintptr_t;  // 0 is "no item" (and the invisible root when used as a parent)
  virtual ~FolderTree() = default;
  // Add an item last under parent (0: top level).
  virtual Item InsertItem(const std::string& text, int image, int selectedImage, Item parent) = 0;
  virtual void SetItemData(Item item, uint32_t data) = 0;
  virtual uint32_t GetItemData(Item item) const = 0;
  virtual std::string GetItemText(Item item) const = 0;
  virtual Item GetParentItem(Item item) const = 0;
  virtual Item GetChildItem(Item item) const = 0;        // first child
  virtual Item GetNextSiblingItem(Item item) const = 0;
};

class FolderList {
 public:
  virtual ~FolderList() = default;
  virtual void DeleteAllItems() = 0;
  virtual void DeleteAllColumns() = 0;
  virtual int InsertColumn(int column, const std::string& heading, int width) = 0;
  // Insert a row at position row (0 = top); answers the row's index.
  virtual int InsertItem(int row, const std::string& text, int image) = 0;
  virtual void SetItemText(int row, int column, const std::string& text) = 0;
  virtual void SetItemData(int row, uint32_t data) = 0;
};

// In-memory tree for torvik-cli and the tests.
class MemoryFolderTree : public FolderTree {
 public:
  struct Node {
    std::string text;
    int image = 0;
    int selectedImage = 0;
    uint32_t data = 0;
    Item parent = 0;
    std::vector<Item> children;
  };
  Item InsertItem(const std::string& text, int image, int selectedImage, Item parent) override;
  void SetItemData(Item item, uint32_t data) override;
  uint32_t GetItemData(Item item) const override;
  std::string GetItemText(Item item) const override;
  Item GetParentItem(Item item) const override;
  Item GetChildItem(Item item) const override;
  Item GetNextSiblingItem(Item item) const override;

  const Node* Find(Item item) const;
  const std::vector<Item>& Children(Item parent) const;  // parent 0: the top level
  // First child of parent whose text equals text; 0 when none.
  Item ChildNamed(Item parent, const std::string& text) const;
  size_t size() const { return nodes_.size(); }

 private:
  std::vector<Node> nodes_;  // item i + 1 is nodes_[i]
  std::vector<Item> top_;
};

// In-memory report list.
class MemoryFolderList : public FolderList {
 public:
  struct Row {
    std::vector<std::string> texts;
    int image = 0;
    uint32_t data = 0;
  };
  void DeleteAllItems() override { rows_.clear(); }
  void DeleteAllColumns() override { columns_.clear(); }
  int InsertColumn(int column, const std::string& heading, int width) override;
  int InsertItem(int row, const std::string& text, int image) override;
  void SetItemText(int row, int column, const std::string& text) override;
  void SetItemData(int row, uint32_t data) override;

  const std::vector<std::string>& Columns() const { return columns_; }
  const std::vector<Row>& Rows() const { return rows_; }
  // Text of a row's column by heading; empty when either is missing.
  std::string Text(int row, const std::string& heading) const;
  // Sort rows by the text of a column, case-insensitively and stably.
  void SortByColumn(const std::string& heading);

 private:
  std::vector<std::string> columns_;
  std::vector<int> widths_;
  std::vector<Row> rows_;
};

}  // namespace analysis
