#pragma once
// Message boxes on the interface thread: a request from any thread is shown there as a
// QMessageBox with the skin colour while the asking thread waits for the answer.
#include <QObject>

#include "shell/core/message_box.h"

namespace shell {

class QtMessageBoxes : public QObject, public MessageBoxHandler {
  Q_OBJECT
 public:
  // Create on the interface thread; installs itself while it lives.
  QtMessageBoxes();
  ~QtMessageBoxes() override;
  int Show(const MessageRequest& request) override;

 private:
  int ShowHere(const MessageRequest& request);
  MessageBoxHandler* previous_;
};

}  // namespace shell
