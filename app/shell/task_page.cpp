#include "shell/task_page.h"

#include <map>

namespace {

std::map<PageKind, PageFactory>& Pages() {
  static std::map<PageKind, PageFactory> pages;
  return pages;
}

std::map<MainCommand, CommandHandler>& Commands() {
  static std::map<MainCommand, CommandHandler> commands;
  return commands;
}

}  // namespace

void RegisterTaskPage(PageKind kind, PageFactory factory) { Pages()[kind] = std::move(factory); }

const PageFactory* FindTaskPage(PageKind kind) {
  auto it = Pages().find(kind);
  return it == Pages().end() || !it->second ? nullptr : &it->second;
}

void RegisterMainCommand(MainCommand command, CommandHandler handler) {
  Commands()[command] = std::move(handler);
}

const CommandHandler* FindMainCommand(MainCommand command) {
  auto it = Commands().find(command);
  return it == Commands().end() || !it->second ? nullptr : &it->second;
}
