#pragma once
// Message boxes from the string table or from a text. Callable from any thread: whoever
// handles them (the window on its interface thread, a script in tests, standard error in the
// command-line tool) answers, and the caller waits for that answer.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace shell {

// Message box style: one button set ored with one icon.
enum MessageStyle : unsigned {
  MB_OK = 0x00,
  MB_OKCANCEL = 0x01,
  MB_YESNOCANCEL = 0x03,
  MB_YESNO = 0x04,
  MB_RETRYCANCEL = 0x05,
  MB_TYPEMASK = 0x0F,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_ICONMASK = 0xF0,
};

// The button the user chose.
enum MessageAnswer : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDRETRY = 4,
  IDYES = 6,
  IDNO = 7,
};

struct MessageRequest {
  std::string text;
  unsigned style = MB_OK | MB_ICONINFORMATION;
  int stringId = 0;  // 0 for a literal text
};

class MessageBoxHandler {
 public:
  virtual ~MessageBoxHandler() = default;
  // Show the box and answer the button chosen. Called on the asking thread.
  virtual int Show(const MessageRequest& request) = 0;
};

// Install the handler for every later message box; nullptr restores the standard-error
// handler. Answers the handler that was installed before.
MessageBoxHandler* SetMessageBoxHandler(MessageBoxHandler* handler);

// The answer a box gets when nobody can be asked: OK for an OK box, No for Yes/No, Cancel for
// every other question. The standard-error handler answers it.
int DefaultAnswer(unsigned style);

int MessageFromTable(int id, unsigned style = MB_OK | MB_ICONINFORMATION);
int MessageFromText(const std::string& text, unsigned style = MB_OK | MB_ICONINFORMATION);

// Answers message boxes from a script, for tests: installed while it lives; every request is
// recorded; answers are taken in order, and when the script has run out the default answer.
class ScriptedMessageBoxes : public MessageBoxHandler {
 public:
  explicit ScriptedMessageBoxes(std::vector<int> answers = {});
  ~ScriptedMessageBoxes() override;
  ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
  ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

  void Answer(int answer);
  int Show(const MessageRequest& request) override;
  std::vector<MessageRequest> Requests() const;
  std::vector<std::string> Texts() const;

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::vector<MessageRequest> requests_;
  MessageBoxHandler* previous_;
};

}  // namespace shell
