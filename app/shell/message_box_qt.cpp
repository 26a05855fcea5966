#include "shell/message_box_qt.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "shell/skin.h"

namespace shell {
namespace {

QMessageBox::Icon IconOf(unsigned style) {
  switch (style & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

struct ButtonAnswer {
  QMessageBox::StandardButton button;
  int answer;
};

std::vector<ButtonAnswer> ButtonsOf(unsigned style) {
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNOCANCEL:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL: return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default: return {{QMessageBox::Ok, IDOK}};
  }
}

}  // namespace

QtMessageBoxes::QtMessageBoxes() : previous_(SetMessageBoxHandler(this)) {}

QtMessageBoxes::~QtMessageBoxes() { SetMessageBoxHandler(previous_); }

int QtMessageBoxes::Show(const MessageRequest& request) {
  if (QThread::currentThread() == thread()) return ShowHere(request);
  int answer = DefaultAnswer(request.style);
  QMetaObject::invokeMethod(this, [&] { answer = ShowHere(request); }, Qt::BlockingQueuedConnection);
  return answer;
}

int QtMessageBoxes::ShowHere(const MessageRequest& request) {
  QMessageBox box(IconOf(request.style), QStringLiteral("Torvik"), QString::fromStdString(request.text),
                  QMessageBox::NoButton, QApplication::activeWindow());
  box.setObjectName(QStringLiteral("TorvikMessageBox"));
  const auto buttons = ButtonsOf(request.style);
  for (const auto& b : buttons) box.addButton(b.button);
  box.setDefaultButton(buttons.front().button);
  // Escape gives Cancel when the box has it, No for Yes/No, OK for a plain box.
  box.setEscapeButton(buttons.back().button);
  ApplySkinColor(&box);
  const auto chosen = static_cast<QMessageBox::StandardButton>(box.exec());
  for (const auto& b : buttons)
    if (b.button == chosen) return b.answer;
  return DefaultAnswer(request.style);
}

}  // namespace shell
