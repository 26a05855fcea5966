#pragma once
// The two progress windows of long operations. The owner runs them modally and closes them
// from its timer (done(1)) when the worker has finished.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// General progress: a title, a status line, one or two bars (or none) and Cancel.
class CDlgProgress1 : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kClosedByOwner = 1;
  static constexpr int kCancelled = 2;

  explicit CDlgProgress1(QWidget* parent = nullptr);

  void SetTitle(const QString& title);
  void SetOptions(bool showBars, bool twoBars);
  void SetRange(int low1, int high1, int low2, int high2);
  void SetPos(int pos1, int pos2);
  void SetText(const QString& text);
  // Modal run: kClosedByOwner or kCancelled.
  int DoModal();

  void reject() override;  // Escape and the window's close request do not close it

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnCancel();
  void LayOut();

  QLabel* title_;
  QLineEdit* status_;
  QProgressBar* bar1_;
  QProgressBar* bar2_;
  QPushButton* cancel_;
  QString titleText_;
  bool showBars_ = false;
  bool twoBars_ = false;
};

// Erase progress: the label "Erasing......" and one bar; no button.
class CDlgEProgress : public QDialog {
  Q_OBJECT
 public:
  explicit CDlgEProgress(QWidget* parent = nullptr);

  void SetRange(int low, int high);
  void SetPos(int pos);
  int GetPos() const;
  int DoModal();

  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* label_;
  QProgressBar* bar_;
};
