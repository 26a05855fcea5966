#include "shell/file_choice.h"

#include <QFileDialog>

#include "controls/file_dialogs.h"

namespace shell {

QString ChooseOpenFile(QWidget* parent, const QString& barFilter) {
  QFileDialog dialog(parent, QStringLiteral("Open"));
  dialog.setObjectName(QStringLiteral("OpenFileDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilter(QtFilter(barFilter));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

QString ChooseSaveFile(QWidget* parent, const QString& barFilter, const QString& defaultName,
                       const QString& defaultSuffix) {
  QFileDialog dialog(parent, QStringLiteral("Save As"));
  dialog.setObjectName(QStringLiteral("SaveFileDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(QtFilter(barFilter));
  dialog.setDefaultSuffix(defaultSuffix);
  dialog.selectFile(defaultName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

}  // namespace shell
