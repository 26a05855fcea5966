#pragma once
// CDlgAnaly_Sector: the sector page. A sector number with a spin arrow, an "all mode" check
// box (raw 2352-byte sectors on a CD) and a list that shows the sector as a hexadecimal dump
// with its characters. The main window's Save command writes the sector to a file.
#include <QWidget>
#include <functional>
#include <vector>

#include "kestrune/devcmd.h"
#include "shell/task_page.h"

class CHListBox;
class QCheckBox;
class QLineEdit;
class QScrollBar;

class CDlgAnaly_Sector : public QWidget, public CTaskPage {
  Q_OBJECT
 public:
  static constexpr const char* kDefaultName = "Sector.dat";
  static constexpr const char* kFilter = "Data Files(*.dat)|*.dat||";
  static constexpr int kListTop = 40;

  explicit CDlgAnaly_Sector(QWidget* parent = nullptr);
  QWidget* GetWindow() override { return this; }
  void Load(CDevCmdROM* drive) override;
  void Save() override;

  // Read the sector whose number is in the box and rebuild the list.
  void Show();

  // How the save dialog is answered (a file dialog by default; tests replace it). Empty: Cancel.
  void SetSavePathChooser(std::function<QString()> chooser) { chooseSavePath_ = std::move(chooser); }

  QLineEdit* NumberBox() const { return number_; }
  QScrollBar* Spin() const { return spin_; }
  QCheckBox* AllMode() const { return allMode_; }
  CHListBox* Dump() const { return dump_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnSpin(int action);
  QString AskSavePath();

  QLineEdit* number_;
  QScrollBar* spin_;
  QCheckBox* allMode_;
  CHListBox* dump_;
  CDevCmdROM* drive_ = nullptr;
  std::vector<uint8_t> sector_;
  std::function<QString()> chooseSavePath_;
};
