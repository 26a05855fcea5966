#include "analysis/folder_view.h"

#include <algorithm>
#include <cctype>

namespace analysis {

FolderTree::Item MemoryFolderTree::InsertItem(const std::string& text, int image, int selectedImage,
                                              Item parent) {
  if (parent != 0 && Find(parent) == nullptr) return 0;
  Node node;
  node.text = text;
  node.image = image;
  node.selectedImage = selectedImage;
  node.parent = parent;
  nodes_.push_back(std::move(node));
  Item item = nodes_.size();
  if (parent == 0)
    top_.push_back(item);
  else
    nodes_[parent - 1].children.push_back(item);
  return item;
}

const MemoryFolderTree::Node* MemoryFolderTree::Find(Item item) const {
  if (item == 0 || item > nodes_.size()) return nullptr;
  return &nodes_[item - 1];
}

void MemoryFolderTree::SetItemData(Item item, uint32_t data) {
  if (Find(item)) nodes_[item - 1].data = data;
}

uint32_t MemoryFolderTree::GetItemData(Item item) const {
  const Node* node = Find(item);
  return node ? node->data : 0;
}

std::string MemoryFolderTree::GetItemText(Item item) const {
  const Node* node = Find(item);
  return node ? node->text : std::string();
}

FolderTree::Item MemoryFolderTree::GetParentItem(Item item) const {
  const Node* node = Find(item);
  return node ? node->parent : 0;
}

const std::vector<FolderTree::Item>& MemoryFolderTree::Children(Item parent) const {
  static const std::vector<Item> kNone;
  if (parent == 0) return top_;
  const Node* node = Find(parent);
  return node ? node->children : kNone;
}

FolderTree::Item MemoryFolderTree::GetChildItem(Item item) const {
  const auto& children = Children(item);
  return children.empty() ? 0 : children.front();
}

FolderTree::Item MemoryFolderTree::GetNextSiblingItem(Item item) const {
  const Node* node = Find(item);
  if (!node) return 0;
  const auto& siblings = Children(node->parent);
  auto it = std::find(siblings.begin(), siblings.end(), item);
  if (it == siblings.end() || ++it == siblings.end()) return 0;
  return *it;
}

FolderTree::Item MemoryFolderTree::ChildNamed(Item parent, const std::string& text) const {
  for (Item child : Children(parent))
    if (Find(child)->text == text) return child;
  return 0;
}

int MemoryFolderList::InsertColumn(int column, const std::string& heading, int width) {
  column = std::clamp(column, 0, static_cast<int>(columns_.size()));
  columns_.insert(columns_.begin() + column, heading);
  widths_.insert(widths_.begin() + std::min<size_t>(column, widths_.size()), width);
  for (auto& row : rows_)
    if (static_cast<size_t>(column) <= row.texts.size()) row.texts.insert(row.texts.begin() + column, "");
  return column;
}

int MemoryFolderList::InsertItem(int row, const std::string& text, int image) {
  row = std::clamp(row, 0, static_cast<int>(rows_.size()));
  Row r;
  r.texts.assign(std::max<size_t>(columns_.size(), 1), "");
  r.texts[0] = text;
  r.image = image;
  rows_.insert(rows_.begin() + row, std::move(r));
  return row;
}

void MemoryFolderList::SetItemText(int row, int column, const std::string& text) {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0) return;
  auto& texts = rows_[row].texts;
  if (static_cast<size_t>(column) >= texts.size()) texts.resize(column + 1);
  texts[column] = text;
}

void MemoryFolderList::SetItemData(int row, uint32_t data) {
  if (row >= 0 && row < static_cast<int>(rows_.size())) rows_[row].data = data;
}

std::string MemoryFolderList::Text(int row, const std::string& heading) const {
  auto it = std::find(columns_.begin(), columns_.end(), heading);
  if (it == columns_.end() || row < 0 || row >= static_cast<int>(rows_.size())) return {};
  size_t column = it - columns_.begin();
  const auto& texts = rows_[row].texts;
  return column < texts.size() ? texts[column] : std::string();
}

static std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void MemoryFolderList::SortByColumn(const std::string& heading) {
  auto it = std::find(columns_.begin(), columns_.end(), heading);
  if (it == columns_.end()) return;
  size_t column = it - columns_.begin();
  std::stable_sort(rows_.begin(), rows_.end(), [column](const Row& a, const Row& b) {
    std::string ta = column < a.texts.size() ? a.texts[column] : "";
    std::string tb = column < b.texts.size() ? b.texts[column] : "";
    return Lower(ta) < Lower(tb);
  });
}

}  // namespace analysis
