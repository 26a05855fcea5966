#include "shell/mp3cd_app.h"

#include <cstdio>

#include "kestrune/devcmd.h"
#include "shell/message_box_qt.h"
#include "shell/mp3cd_dlg.h"

CMP3CDApp::CMP3CDApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Torvik"));
  setOrganizationName(QStringLiteral("Quelmark"));
}

int CMP3CDApp::InitInstance() {
  shell::QtMessageBoxes messages;
  DevDeque& drives = DevDeque::Instance();
  drives.Init();
  for (const auto& problem : drives.GetProblems()) std::fprintf(stderr, "torvik: %s\n", problem.c_str());
  CMP3CDDlg window;
  window.show();
  window.exec();
  return 0;
}
