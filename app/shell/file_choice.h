#pragma once
// The window's own file dialogs for opening and saving projects and images: Qt's dialog (not
// the desktop's), named so that it can be found while it runs ("OpenFileDialog",
// "SaveFileDialog"). Filters are written as "Text|patterns|...||". An empty answer is Cancel.
#include <QString>

class QWidget;

namespace shell {

// An existing file.
QString ChooseOpenFile(QWidget* parent, const QString& barFilter);
// A file to write, offered as defaultName; defaultSuffix is added to a name typed without
// one; an existing file is replaced only after the dialog's own question.
QString ChooseSaveFile(QWidget* parent, const QString& barFilter, const QString& defaultName,
                       const QString& defaultSuffix);

}  // namespace shell
