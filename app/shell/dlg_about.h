#pragma once
// The about window: the product's name and version on the skin colour.
#include <QDialog>

class CDlgAbout : public QDialog {
  Q_OBJECT
 public:
  explicit CDlgAbout(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
