#include "authoring/compilation_tree.h"

#include <algorithm>

namespace authoring {

TreeItem CompilationTree::FindChild(TreeItem parent, const std::string& name) const {
  if (!parent) return nullptr;
  for (TreeItem child : Children(parent))
    if (Text(child) == name) return child;
  return nullptr;
}

struct MemoryCompilationTree::Node {
  std::string text;
  Node* parent = nullptr;
  bool expanded = false;
  std::vector<std::unique_ptr<Node>> children;
};

namespace {
template <typename N>
TreeItem ItemOf(N* node) { return reinterpret_cast<TreeItem>(node); }
}  // namespace

MemoryCompilationTree::Node* MemoryCompilationTree::NodeOf(TreeItem item) {
  return reinterpret_cast<Node*>(item);
}

MemoryCompilationTree::MemoryCompilationTree() = default;
MemoryCompilationTree::~MemoryCompilationTree() = default;

TreeItem MemoryCompilationTree::Root() const { return ItemOf(root_.get()); }

TreeItem MemoryCompilationTree::Parent(TreeItem item) const {
  return item ? ItemOf(NodeOf(item)->parent) : nullptr;
}

std::vector<TreeItem> MemoryCompilationTree::Children(TreeItem item) const {
  std::vector<TreeItem> items;
  if (!item) return items;
  for (auto& child : NodeOf(item)->children) items.push_back(ItemOf(child.get()));
  return items;
}

std::string MemoryCompilationTree::Text(TreeItem item) const { return item ? NodeOf(item)->text : std::string(); }

void MemoryCompilationTree::SetText(TreeItem item, const std::string& text) {
  if (item) NodeOf(item)->text = text;
}

TreeItem MemoryCompilationTree::InsertRoot(const std::string& label) {
  if (root_) return nullptr;
  root_ = std::make_unique<Node>();
  root_->text = label;
  return ItemOf(root_.get());
}

TreeItem MemoryCompilationTree::Insert(TreeItem parent, const std::string& text) {
  if (!parent) return nullptr;
  auto node = std::make_unique<Node>();
  node->text = text;
  node->parent = NodeOf(parent);
  Node* raw = node.get();
  NodeOf(parent)->children.push_back(std::move(node));
  return ItemOf(raw);
}

void MemoryCompilationTree::Delete(TreeItem item) {
  if (!item) return;
  Node* node = NodeOf(item);
  if (node == root_.get()) {
    root_.reset();
    return;
  }
  auto& siblings = node->parent->children;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [node](const std::unique_ptr<Node>& n) { return n.get() == node; }),
                 siblings.end());
}

void MemoryCompilationTree::DeleteAll() { root_.reset(); }

void MemoryCompilationTree::Expand(TreeItem item) {
  if (item) NodeOf(item)->expanded = true;
}

bool MemoryCompilationTree::IsExpanded(TreeItem item) const { return item && NodeOf(item)->expanded; }

}  // namespace authoring
