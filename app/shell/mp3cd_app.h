#pragma once
// The application: builds the drive list, runs the main window modally and ends when it closes.
#include <QApplication>

class CMP3CDApp : public QApplication {
  Q_OBJECT
 public:
  CMP3CDApp(int& argc, char** argv);
  // Runs the program; answers the process's exit code.
  int InitInstance();
};
