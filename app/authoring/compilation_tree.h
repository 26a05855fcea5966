#pragma once
// The compilation as a folder tree: the root item carries the disc label, every other item
// is a folder of the disc. CFileManager works on this interface; the data page's tree control
// implements it, and MemoryCompilationTree serves torvik-cli and the tests.
#include <memory>
#include <string>
#include <vector>

namespace authoring {

struct TreeItemTag;
using TreeItem = TreeItemTag*;  // null: no item

class CompilationTree {
 public:
  virtual ~CompilationTree() = default;
  virtual TreeItem Root() const = 0;
  virtual TreeItem Parent(TreeItem item) const = 0;
  virtual std::vector<TreeItem> Children(TreeItem item) const = 0;
  virtual std::string Text(TreeItem item) const = 0;
  virtual void SetText(TreeItem item, const std::string& text) = 0;
  // Inserts the root item (the tree must be empty) or a child as the last child of parent.
  virtual TreeItem InsertRoot(const std::string& label) = 0;
  virtual TreeItem Insert(TreeItem parent, const std::string& text) = 0;
  // Removes the item with everything under it.
  virtual void Delete(TreeItem item) = 0;
  virtual void DeleteAll() = 0;
  // Display only: show the item's children, repaint.
  virtual void Expand(TreeItem) {}
  virtual void Redraw() {}

  // The child of parent whose text is name, or null.
  TreeItem FindChild(TreeItem parent, const std::string& name) const;
};

class MemoryCompilationTree : public CompilationTree {
 public:
  MemoryCompilationTree();
  ~MemoryCompilationTree() override;
  TreeItem Root() const override;
  TreeItem Parent(TreeItem item) const override;
  std::vector<TreeItem> Children(TreeItem item) const override;
  std::string Text(TreeItem item) const override;
  void SetText(TreeItem item, const std::string& text) override;
  TreeItem InsertRoot(const std::string& label) override;
  TreeItem Insert(TreeItem parent, const std::string& text) override;
  void Delete(TreeItem item) override;
  void DeleteAll() override;
  void Expand(TreeItem item) override;
  bool IsExpanded(TreeItem item) const;

 private:
  struct Node;
  static Node* NodeOf(TreeItem item);
  std::unique_ptr<Node> root_;
};

}  // namespace authoring
