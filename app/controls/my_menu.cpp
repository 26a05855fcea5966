#include "controls/my_menu.h"

#include "shell/skin.h"

CMyMenu::CMyMenu(QWidget* parent) : QMenu(parent) {
  const QColor skin = shell::SkinColor();
  const QColor text = skin.lightness() > 110 ? QColor(24, 30, 44) : QColor(244, 244, 244);
  setStyleSheet(QString("QMenu { background: %1; border: 1px solid %2; padding: 3px; }"
                        "QMenu::item { padding: 5px 22px 5px 18px; color: %3; border-radius: 3px; }"
                        "QMenu::item:selected { background: %4; color: %5; }"
                        "QMenu::item:disabled { color: %6; }"
                        "QMenu::separator { height: 1px; background: %2; margin: 3px 6px; }")
                    .arg(skin.lighter(108).name(), skin.darker(150).name(), text.name(), skin.darker(135).name(),
                         skin.lightness() > 110 ? QColor(250, 250, 250).name() : text.name(),
                         skin.darker(125).name()));
}

QAction* CMyMenu::AppendItem(int id, const QString& text, bool enabled) {
  QAction* action = addAction(text);
  action->setData(id);
  action->setEnabled(enabled);
  return action;
}

int CMyMenu::Track(const QPoint& screenPosition) { return IdOf(exec(screenPosition)); }

int CMyMenu::IdOf(const QAction* action) { return action ? action->data().toInt() : 0; }
