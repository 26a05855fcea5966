// Message boxes asked from a worker thread appear on the interface thread while the worker
// waits for the answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/message_box_qt.h"

namespace {

QMessageBox* OpenBox() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  return nullptr;
}

}  // namespace

TEST(QtMessageBoxes, AWorkerWaitsForTheAnswerGivenOnTheInterfaceThread) {
  shell::QtMessageBoxes boxes;
  std::atomic<int> answer{0};
  std::atomic<bool> done{false};
  QString shownText;
  bool shownOnInterfaceThread = false;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;

  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (QMessageBox* box = OpenBox()) {
      shownText = box->text();
      shownOnInterfaceThread = box->thread() == QThread::currentThread();
      icon = box->icon();
      buttons = static_cast<int>(box->buttons().size());
      box->button(QMessageBox::No)->click();
    }
  });
  poll.start(5);
  std::thread worker([&] {
    answer = shell::MessageFromTable(shell::IDS_SAVE_TVD, shell::MB_YESNOCANCEL | shell::MB_ICONQUESTION);
    done = true;
  });
  while (!done) QApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  poll.stop();
  EXPECT_EQ(answer.load(), shell::IDNO);
  EXPECT_EQ(shownText, "Save this TVD file?");
  EXPECT_TRUE(shownOnInterfaceThread);
  EXPECT_EQ(icon, QMessageBox::Question);
  EXPECT_EQ(buttons, 3);
}

TEST(QtMessageBoxes, ButtonSetsGiveTheirAnswers) {
  shell::QtMessageBoxes boxes;
  struct Case {
    unsigned style;
    QMessageBox::StandardButton press;
    int answer;
  } cases[] = {
      {shell::MB_OK | shell::MB_ICONINFORMATION, QMessageBox::Ok, shell::IDOK},
      {shell::MB_OKCANCEL, QMessageBox::Cancel, shell::IDCANCEL},
      {shell::MB_YESNO, QMessageBox::Yes, shell::IDYES},
      {shell::MB_RETRYCANCEL, QMessageBox::Retry, shell::IDRETRY},
  };
  for (const auto& c : cases) {
    QTimer::singleShot(0, [&] {
      if (QMessageBox* box = OpenBox()) box->button(c.press)->click();
    });
    EXPECT_EQ(shell::MessageFromText("question", c.style), c.answer);
  }
}
