#pragma once
// The context menu of the pages: drawn in the skin's colours; Track answers the id chosen.
#include <QMenu>

class CMyMenu : public QMenu {
  Q_OBJECT
 public:
  explicit CMyMenu(QWidget* parent = nullptr);
  // Add an item; id 0 is reserved for "nothing chosen".
  QAction* AppendItem(int id, const QString& text, bool enabled = true);
  void AppendSeparator() { addSeparator(); }
  // Show the menu at a screen position and answer the id chosen, 0 when dismissed.
  int Track(const QPoint& screenPosition);
  // The id of an action of this menu (0 for none).
  static int IdOf(const QAction* action);
};
