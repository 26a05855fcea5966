#include "shell/core/message_box.h"

#include <atomic>
#include <cstdio>

#include "shell/core/string_table.h"

namespace shell {
namespace {

class StandardErrorMessages : public MessageBoxHandler {
 public:
  int Show(const MessageRequest& request) override {
    std::fprintf(stderr, "torvik: %s\n", request.text.c_str());
    return DefaultAnswer(request.style);
  }
};

StandardErrorMessages& StandardError() {
  static StandardErrorMessages handler;
  return handler;
}

std::atomic<MessageBoxHandler*> g_handler{nullptr};

int Ask(MessageRequest request) {
  MessageBoxHandler* handler = g_handler.load();
  if (!handler) handler = &StandardError();
  return handler->Show(request);
}

}  // namespace

MessageBoxHandler* SetMessageBoxHandler(MessageBoxHandler* handler) {
  return g_handler.exchange(handler);
}

int DefaultAnswer(unsigned style) {
  switch (style & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
  }
}

int MessageFromTable(int id, unsigned style) {
  return Ask({LoadString(id), style, id});
}

int MessageFromText(const std::string& text, unsigned style) {
  return Ask({text, style, 0});
}

ScriptedMessageBoxes::ScriptedMessageBoxes(std::vector<int> answers)
    : answers_(answers.begin(), answers.end()), previous_(SetMessageBoxHandler(this)) {}

ScriptedMessageBoxes::~ScriptedMessageBoxes() { SetMessageBoxHandler(previous_); }

void ScriptedMessageBoxes::Answer(int answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

int ScriptedMessageBoxes::Show(const MessageRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  if (answers_.empty()) return DefaultAnswer(request.style);
  int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

std::vector<MessageRequest> ScriptedMessageBoxes::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> ScriptedMessageBoxes::Texts() const {
  std::vector<std::string> texts;
  for (const auto& request : Requests()) texts.push_back(request.text);
  return texts;
}

}  // namespace shell
