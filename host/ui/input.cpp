// Until the screens exist, the host reports each control it receives on
// standard output, so the board link can be played and watched.
#include "host/ui/input.h"

#include <cstdio>

void buttonPressed(int n) {
  std::printf("button %d pressed\n", n);
  std::fflush(stdout);
}

void buttonReleased(int n) {
  std::printf("button %d released\n", n);
  std::fflush(stdout);
}

int dialValueChanged(int delta) {
  std::printf("dial %+d\n", delta);
  std::fflush(stdout);
  return 0;
}
