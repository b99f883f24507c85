// kelvo-board-sim: the control board on a pseudo-terminal, played from a
// terminal. Point the host at it with KELVO_CONTROL_PORT=<the PORT line>.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/board/virtual_board.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
// Both the main thread and the board's thread print, so the lock keeps a line and its newline
// together.
std::mutex outputLock;

void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(outputLock);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  // A piped stdout is buffered in blocks, so without the flush a program waiting for the PORT line
  // would not see it.
  std::fflush(stdout);
}

void usage() {
  std::fputs(
      "usage: kelvo-board-sim [--image FILE] [--firmware-id TEXT] [--loader-only]\n"
      "                       [--reject-block N] [--no-ident-answer] [--hold N]...\n"
      "  --hold N                footswitch N (0-4) held down as the board powers up: pressed\n"
      "                          once the host has brought it up (--hold 0 --hold 3: the boot keys)\n"
      "commands on standard input, one per line:\n"
      "  press N | release N     footswitch N (0-3), 4 the select button\n"
      "  dial +1 | dial -1       one dial step\n"
      "  pedal N V               expression pedal input N (0-3), raw value V (0-127)\n"
      "  jack A BITS | jack B BITS   external switch contacts (bit 0 tip, bit 1 ring)\n"
      "  bytes HEX...            raw bytes\n"
      "  quit\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  kelvo::board::Options options;
  std::string imagePath = KELVO_DEFAULT_FIRMWARE;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      // Moves the loop's own index, so the value is not read again as an option: with --image at
      // 1, argv[2] is returned and the loop goes on at 3.
      return argv[++i];
    };
    if (arg == "--image") {
      imagePath = value();
    } else if (arg == "--firmware-id") {
      options.firmwareId = value();
    } else if (arg == "--loader-only") {
      options.loaderOnly = true;
    } else if (arg == "--reject-block") {
      options.rejectBlock = std::atoi(value());
    } else if (arg == "--no-ident-answer") {
      options.answerIdentification = false;
    } else if (arg == "--hold") {
      const int button = std::atoi(value());
      // Checked here because the button goes straight to press at the first READY, without the
      // range check a typed press command gets.
      if (button < 0 || button > 4) {
        usage();
        return 2;
      }
      options.heldAtPowerOn.push_back(button);
    } else {
      usage();
      return 2;
    }
  }
  options.image = kelvo::board::readImage(imagePath);
  // The image supplies the board's string and the bytes an upload is compared with. With
  // --firmware-id the string is known, so an unreadable image does not prevent the start.
  if (options.image.empty() && !options.firmwareId) {
    std::fprintf(stderr, "kelvo-board-sim: cannot read firmware image %s\n", imagePath.c_str());
    return 1;
  }

  // The handlers only set the flag the main loop tests: stopping the board joins a thread, which
  // does not belong in a signal handler.
  std::signal(SIGTERM, [](int) { stopRequested = 1; });
  std::signal(SIGINT, [](int) { stopRequested = 1; });
  std::signal(SIGPIPE, SIG_IGN);

  kelvo::board::VirtualBoard board(options);
  // Set before start, so the board's thread cannot reach READY with no handler in place.
  board.setLineHandler(say);
  if (!board.start()) {
    std::perror("kelvo-board-sim: pseudo-terminal");
    return 1;
  }
  say("PORT " + board.portPath());

  // Commands come until end of input; the board keeps serving the host
  // after that, until it is told to stop.
  std::string pending;
  bool input = true;
  while (!stopRequested) {
    if (!input) {
      pause();
      continue;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[512];
    ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      input = false;
      continue;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    // One read can bring several lines or part of one: after "press 1", a newline and "rel", the
    // press runs and "rel" waits for its remainder.
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      if (line == "quit") {
        // The break leaves only the inner loop; the flag ends the outer one, and lines already
        // read after quit are dropped.
        stopRequested = 1;
        break;
      }
      std::string error;
      if (!board.command(line, error)) say("ERROR " + error);
    }
  }
  board.stop();
  return 0;
}
