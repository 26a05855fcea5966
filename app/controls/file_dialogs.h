#pragma once
// File dialogs of the program: the filters written as "Text|patterns|...||", the folder
// browser, and an open dialog that returns the selected files and folders together.
#include <QFileDialog>
#include <QStringList>

// "Iso files(*.iso)|*.iso|All (*.*)|*.*||" -> "Iso files(*.iso) (*.iso);;All (*.*) (*.*)".
QString QtFilter(const QString& barFilter);

// The folder browser: folders only; GetFolder is the chosen one, empty on Cancel.
class CBrowseDirDialog : public QFileDialog {
  Q_OBJECT
 public:
  CBrowseDirDialog(QWidget* parent, const QString& title, const QString& startFolder = {});
  QString GetFolder() const { return folder_; }
  void accept() override;
  void reject() override;

  // Run it: the chosen folder, or empty on Cancel.
  static QString Browse(QWidget* parent, const QString& title, const QString& startFolder = {});

 private:
  QString folder_;
};

// An open dialog in which files and folders can be selected together.
class CMyOpenDlg : public QFileDialog {
  Q_OBJECT
 public:
  CMyOpenDlg(QWidget* parent, const QString& barFilter, const QString& startFolder = {});

  QStringList GetFiles() const { return files_; }
  QStringList GetFolders() const { return folders_; }

  void accept() override;

 private:
  QStringList files_;
  QStringList folders_;
};
