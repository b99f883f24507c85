// Until pedals carry assignable parameters, controller moves are reported
// on standard output.
#include "host/control/controllers.h"

#include <cstdio>

void exprPedalValueChanged(int controller, int value) {
  std::printf("controller %d value %d\n", controller, value);
  std::fflush(stdout);
}

int switchPedalValueChanged(int controller, int value, int* state) {
  (void)state;
  std::printf("switch controller %d value %d\n", controller, value);
  std::fflush(stdout);
  return 0;
}
