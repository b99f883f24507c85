// kelvo-phrase: loops the demo's test phrase into the host's guitar input.
//   kelvo-phrase [--follow PORT] [--file SOUND] [--name CLIENT] [--wait SECONDS]
//   kelvo-phrase --write FILE [--rate HZ]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/demo/phrase.h"
#include "platform/demo/phrase_player.h"

namespace {

// A signal handler cannot capture anything, so this is how it reaches the player on play's stack.
// It is set before the handlers are installed.
kelvo::demo::PhrasePlayer* running = nullptr;

void usage() {
  std::fputs(
      "usage: kelvo-phrase [--follow PORT] [--file SOUND] [--name CLIENT] [--wait SECONDS]\n"
      "       kelvo-phrase --write FILE [--rate HZ]\n"
      "Plays a plucked-string phrase (or the sound file SOUND) over and over on the JACK\n"
      "server named by JACK_DEFAULT_SERVER, into every port that PORT feeds (by default\n"
      "the first capture port: where the host takes the guitar from). Waits up to SECONDS\n"
      "(default 30) for the server; stops on SIGTERM, SIGINT or when the server goes.\n"
      "--write saves the phrase as a WAV file at HZ (default 48000) instead.\n",
      stderr);
}

// An empty text means the option was not given: follow the first capture port, play the built-in
// riff, and play instead of writing a file.
struct Options {
  std::string follow;
  std::string file;
  std::string name = "kelvo-phrase";
  std::string write;
  int waitSeconds = 30;
  int rate = 48000;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Each option takes a value, so a last argument standing alone is refused whatever its name.
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--follow") options.follow = value;
    else if (arg == "--file") options.file = value;
    else if (arg == "--name") options.name = value;
    else if (arg == "--write") options.write = value;
    else if (arg == "--wait") options.waitSeconds = std::atoi(value);
    else if (arg == "--rate") options.rate = std::atoi(value);
    else return false;
  }
  // atoi gives 0 for text that is no number, so such a rate is refused, while such a wait counts
  // as 0: one try at the server.
  return options.rate > 0 && options.waitSeconds >= 0;
}

int writePhrase(const Options& options) {
  std::string error;
  if (!kelvo::demo::writePhraseFile(options.write, kelvo::demo::pluckedPhrase(options.rate), options.rate, error)) {
    std::fprintf(stderr, "kelvo-phrase: %s: %s\n", options.write.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

// The client opens first because the loop must be made at the server's rate. The return value is
// the exit status.
int play(const Options& options) {
  kelvo::demo::PhrasePlayer player;
  running = &player;
  // Installed before open, whose retry loop checks for a stop, so a signal also ends the wait for
  // a server that never comes.
  std::signal(SIGTERM, [](int) { running->requestStop(); });
  std::signal(SIGINT, [](int) { running->requestStop(); });

  std::string error;
  if (!player.open(options.name, std::chrono::seconds(options.waitSeconds), error) ||
      !player.follow(options.follow, error)) {
    std::fprintf(stderr, "kelvo-phrase: %s\n", error.c_str());
    return 1;
  }
  std::vector<float> loop = options.file.empty() ? kelvo::demo::pluckedPhrase(player.sampleRate())
                                                 : kelvo::demo::readPhraseFile(options.file, player.sampleRate(), error);
  // start needs a loop with at least one sample, as the process callback reads from it without
  // checking.
  if (loop.empty()) {
    std::fprintf(stderr, "kelvo-phrase: %s: %s\n", options.file.c_str(), error.c_str());
    return 1;
  }
  // Taken now, because the loop is moved into the player on the next step.
  const double seconds = static_cast<double>(loop.size()) / player.sampleRate();
  if (!player.start(std::move(loop), error)) {
    std::fprintf(stderr, "kelvo-phrase: %s\n", error.c_str());
    return 1;
  }
  std::printf("kelvo-phrase: playing a %.1f s loop as %s, into what the capture port feeds\n", seconds,
              player.outputName().c_str());
  std::fflush(stdout);
  // A pass now and then as well: a change heard while the last pass ran
  // is then never missed for long.
  while (!player.stopRequested() && !player.serverGone()) {
    // Mirroring comes before the first wait, so the output is wired at once and not only after the
    // first change.
    player.mirrorConnections();
    player.waitForChange(std::chrono::milliseconds(500));
  }
  // A requested stop is a normal end; losing the server is reported as a failure.
  return player.serverGone() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    usage();
    return 2;
  }
  // With a file to write, no JACK server is needed at all.
  return options.write.empty() ? play(options) : writePhrase(options);
}
