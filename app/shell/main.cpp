// torvik: the program.
#include "shell/mp3cd_app.h"

int main(int argc, char** argv) {
  CMP3CDApp app(argc, argv);
  return app.InitInstance();
}
