#pragma once
// How code without a window shows a message box. The window implements MessageSink (string
// table lookup, the box on the interface thread, waiting for the answer when asked from a
// worker); the library code only says what to show and reads the answer.
#include <string>

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MessageIcon { Information, Question, Warning, Error };

struct MessageStyle {
  MessageButtons buttons = MessageButtons::Ok;
  MessageIcon icon = MessageIcon::Information;
};

enum class MessageAnswer { Ok, Cancel, Yes, No, Retry };

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // A message from the string table (ids 1 to 64).
  virtual MessageAnswer Message(int stringId, MessageStyle style) = 0;
  // A message from a literal text.
  virtual MessageAnswer Message(const std::string& text, MessageStyle style) = 0;
};
