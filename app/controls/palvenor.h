#pragma once
// Two small controls the sector and audio CD pages use: a list box that takes lines, and a
// transparent button that shows a text and keeps a check state.
#include <QAbstractButton>
#include <QListWidget>

class CHListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit CHListBox(QWidget* parent = nullptr);
  // Insert a line at index (-1 or past the end: at the end); answers its index.
  int InsertString(int index, const QString& text);
  int AddString(const QString& text) { return InsertString(-1, text); }
  void ResetContent() { clear(); }
  int GetCount() const { return count(); }
  QString GetText(int index) const;
};

class CTransBtn : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CTransBtn(QWidget* parent = nullptr);
  void SetWindowText(const QString& text) { setText(text); update(); }
  void SetCheck(bool checked);
  bool GetSelect() const { return selected_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override;

 private:
  bool selected_ = false;
};
