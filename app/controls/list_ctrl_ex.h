#pragma once
// Report lists: rows of columns with a check flag per row (kept for the first 512 rows; later
// rows count as unticked) and, in CListCtrlEx, an editable title column.
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>
#include <bitset>
#include <functional>

// The header of a report list, drawn in the skin's colours.
class CListHeaderCtrl : public QHeaderView {
  Q_OBJECT
 public:
  explicit CListHeaderCtrl(QWidget* parent = nullptr);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

class CListCtrlExBase : public QTreeWidget {
  Q_OBJECT
 public:
  static constexpr int kCheckedRows = 512;

  explicit CListCtrlExBase(QWidget* parent = nullptr);

  int InsertColumn(int column, const QString& title, int width);
  // Insert a row at index (clamped to the end) with its first column's text; answers its index.
  int InsertItem(int row, const QString& text);
  bool SetItemText(int row, int column, const QString& text);
  QString GetItemText(int row, int column) const;
  int GetItemCount() const { return topLevelItemCount(); }
  bool DeleteItem(int row);
  void DeleteAllItems();
  int GetSelectedRow() const;  // -1 when none
  void SelectRow(int row);

  bool GetCheck(int row) const;
  // False for a row at or past the 512 kept flags.
  bool SetCheck(int row, bool checked);
  void SetAllChecks(bool checked);

  // Whether the rows carry check boxes (they do unless turned off).
  void SetCheckBoxes(bool shown);
  bool CheckBoxesShown() const { return checkBoxes_; }

  // Text and background colours of the rows.
  void SetColors(const QColor& text, const QColor& background);

 signals:
  void CheckChanged(int row, bool checked);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The box drawn in front of the first column.
  QRect CheckBoxRect(int row) const;

 private:
  std::bitset<kCheckedRows> checks_;
  bool checkBoxes_ = true;
  void ShiftChecks(int from, int by);
};

class CListCtrlEx : public CListCtrlExBase {
  Q_OBJECT
 public:
  explicit CListCtrlEx(QWidget* parent = nullptr);

  // The column whose text the user may edit (-1: none).
  void SetTitleColumn(int column) { titleColumn_ = column; }
  int TitleColumn() const { return titleColumn_; }
  // Open the edit box over the title of a row.
  void EditTitle(int row);
  bool IsEditing() const { return editing_ >= 0; }
  // The open edit box, nullptr when none.
  QLineEdit* TitleEditor() const { return editor_; }
  // Decides the text an edit leaves (the row, the edited text trimmed); by default the text.
  void SetTitleRule(std::function<QString(int row, const QString& edited)> rule) { rule_ = std::move(rule); }

 signals:
  void TitleEdited(int row, const QString& title);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FinishEdit(bool take);

  int titleColumn_ = -1;
  int editing_ = -1;
  QLineEdit* editor_ = nullptr;
  std::function<QString(int, const QString&)> rule_;
};
