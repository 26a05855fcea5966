#pragma once
// CDlgAnaly_DevInfo: the drive information page. One list ("Support", "Device Parameter")
// with the capability report of the drive: 29 rows under "<General Features>", "<Read
// Features>" and "<Write Features>".
#include <QTreeWidget>
#include <QWidget>

#include "kestrune/devcmd.h"
#include "shell/task_page.h"

class CDlgAnaly_DevInfo : public QWidget, public CTaskPage {
  Q_OBJECT
 public:
  explicit CDlgAnaly_DevInfo(QWidget* parent = nullptr);
  QWidget* GetWindow() override { return this; }
  void Load(CDevCmdROM* drive) override { Report(drive); }
  // Rebuild the list for drive (empty when the drive does not answer its capabilities page).
  void Report(CDevCmdROM* drive);
  QTreeWidget* List() const { return list_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QTreeWidget* list_;
};
