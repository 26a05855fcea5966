#pragma once
// The skin chooser: the skin folders in ascending byte order of their names, a preview of the
// chosen skin's background, OK and Cancel. Its result is the chosen name, empty on Cancel.
#include <QDialog>
#include <QString>

class QListWidget;
class QListWidgetItem;

class CDlgSkin : public QDialog {
  Q_OBJECT
 public:
  explicit CDlgSkin(QWidget* parent = nullptr);

  QString GetSkinName() const { return chosen_; }
  QRect PreviewArea() const;
  QString PreviewFile() const { return previewFile_; }
  QListWidget* List() const { return list_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void reject() override;

 private:
  void FillList();
  void OnSelect(int row);

  QListWidget* list_;
  QString root_;
  QString chosen_;
  QString previewFile_;
};
