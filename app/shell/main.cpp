// torvik: the program.
#include <cstdio>
#include <cstdlib>

#include "shell/mp3cd_app.h"

namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display the window cannot open: say so, and how to give it a virtual one.
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "torvik: no display found. Start Torvik under a virtual display with:\n"
                 "  xvfb-run -a %s\n",
                 argc > 0 ? argv[0] : "torvik");
    return 1;
  }
  CMP3CDApp app(argc, argv);
  return app.InitInstance();
}
