#include "controls/file_dialogs.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QTreeView>

#include "shell/skin.h"

QString QtFilter(const QString& barFilter) {
  QStringList parts = barFilter.split('|');
  while (!parts.isEmpty() && parts.back().isEmpty()) parts.removeLast();
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    filters << QString("%1 (%2)").arg(parts[i].trimmed(), patterns.simplified());
  }
  return filters.join(";;");
}

CBrowseDirDialog::CBrowseDirDialog(QWidget* parent, const QString& title, const QString& startFolder)
    : QFileDialog(parent, title, startFolder.isEmpty() ? QDir::homePath() : startFolder) {
  setObjectName(QStringLiteral("CBrowseDirDialog"));
  setOption(QFileDialog::DontUseNativeDialog, true);
  setOption(QFileDialog::ShowDirsOnly, true);
  setFileMode(QFileDialog::Directory);
  setAcceptMode(QFileDialog::AcceptOpen);
}

void CBrowseDirDialog::accept() {
  const QStringList chosen = selectedFiles();
  const QString folder = chosen.isEmpty() ? directory().absolutePath() : chosen.front();
  // Only a folder that is there.
  if (!QFileInfo(folder).isDir()) return;
  folder_ = QDir::cleanPath(folder);
  QFileDialog::accept();
}

void CBrowseDirDialog::reject() {
  folder_.clear();
  QFileDialog::reject();
}

QString CBrowseDirDialog::Browse(QWidget* parent, const QString& title, const QString& startFolder) {
  CBrowseDirDialog dialog(parent, title, startFolder);
  dialog.exec();
  return dialog.GetFolder();
}

CMyOpenDlg::CMyOpenDlg(QWidget* parent, const QString& barFilter, const QString& startFolder)
    : QFileDialog(parent, QString(), startFolder.isEmpty() ? QDir::homePath() : startFolder, QtFilter(barFilter)) {
  setObjectName(QStringLiteral("CMyOpenDlg"));
  // Our own dialog, so that a folder can be selected next to files.
  setOption(QFileDialog::DontUseNativeDialog, true);
  setFileMode(QFileDialog::ExistingFiles);
  setAcceptMode(QFileDialog::AcceptOpen);
  for (auto* view : findChildren<QAbstractItemView*>()) {
    if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }
}

void CMyOpenDlg::accept() {
  files_.clear();
  folders_.clear();
  QStringList chosen;
  // What is selected in the file view, folders included.
  if (auto* view = findChild<QListView*>(QStringLiteral("listView"))) {
    auto* model = qobject_cast<QFileSystemModel*>(findChild<QFileSystemModel*>());
    const auto selected = view->selectionModel() ? view->selectionModel()->selectedIndexes() : QModelIndexList();
    for (const QModelIndex& index : selected) {
      QModelIndex source = index;
      if (auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model())) source = proxy->mapToSource(index);
      if (model && source.model() == model && source.column() == 0) chosen << model->filePath(source);
    }
  }
  // Names typed in the name box count too.
  if (chosen.isEmpty()) {
    for (const QString& name : selectedFiles()) chosen << name;
  }
  for (const QString& path : chosen) {
    const QFileInfo info(path);
    if (info.isDir()) folders_ << QDir::cleanPath(path);
    else if (info.isFile()) files_ << QDir::cleanPath(path);
  }
  if (files_.isEmpty() && folders_.isEmpty()) return;
  QDialog::accept();
}
