// kelvo-demo-home: writes the demo's boards, programs and effects database
// into the data folder of a HOME (HOME/Kelvo/local).
//   kelvo-demo-home HOME [LADSPA-FOLDER]
#include <cstdio>
#include <string>

#include "platform/demo/demo_home.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: kelvo-demo-home HOME [LADSPA-FOLDER]\n", stderr);
    return 2;
  }
  const std::string folder = argc == 3 ? argv[2] : kelvo::demo::kLadspaFolder;
  std::string error;
  if (!kelvo::demo::writeDemoHome(argv[1], kelvo::demo::demoBoards(), folder, error)) {
    std::fprintf(stderr, "kelvo-demo-home: %s\n", error.c_str());
    return 1;
  }
  for (const kelvo::demo::DemoBoard& board : kelvo::demo::demoBoards())
    std::printf("kelvo-demo-home: board %s with %zu pedals\n", board.name.c_str(), board.slots.size());
  return 0;
}
