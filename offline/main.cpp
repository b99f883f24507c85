// KelvoOffline: backup, restore, update and clearing of the data folder,
// then a restart of the host or a reboot. The operations arrive with the
// maintenance work; until then the program only names its command line.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  std::fputs("usage: KelvoOffline -b ARCHIVE | -r ARCHIVE | -u UPDATE | -c | -restart | -brightsun\n",
             stderr);
  return argc > 1 ? 1 : 2;
}
