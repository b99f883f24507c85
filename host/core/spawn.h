// Running outside programs from an argument vector, never through a shell,
// so names that come from files or the USB stick stay one argument each.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A child whose standard input, output and error are a pseudo-terminal;
// `master` is our side. Reading it fails (EIO) once every holder of the
// terminal has gone.
struct PtyChild {
  pid_t pid = -1;
  UniqueFd master;
};

// Starts `argv` (argv[0] is looked up in PATH unless it holds a "/") on a
// new pseudo-terminal. None when no terminal or no process could be had.
std::optional<PtyChild> spawnOnPty(const std::string& program, const std::vector<std::string>& argv);

// Starts `argv` with standard output (and error, when `withErrors`) into a
// pipe whose read end is returned through `output`; -1 on failure.
pid_t spawnWithOutput(const std::string& program, const std::vector<std::string>& argv,
                      UniqueFd& output, bool withErrors = false);

// Starts `argv` with `initial` already waiting on its standard input,
// whose write end is returned through `input` and stays open: the child
// reads end-of-file once that is closed (or the host ends). -1 on failure.
pid_t spawnWithInput(const std::string& program, const std::vector<std::string>& argv, const std::string& initial,
                     UniqueFd& input);

// Runs `argv` to its end with its output discarded (unless `keepOutput`)
// and returns the wait status, or -1 when it could not be started.
int runProgram(const std::string& program, const std::vector<std::string>& argv,
               bool keepOutput = false);

// Runs `argv` to its end with its standard output and error gathered into
// `output` (what it wrote before it ended; a program it leaves running is
// not waited for, and only the last `keep` bytes are kept). Its wait
// status, or -1 when it could not be started.
int runProgramWithOutput(const std::string& program, const std::vector<std::string>& argv, std::string& output,
                         std::size_t keep = 4096);

// Runs `argv` to its end with its standard output written to the file
// `outputPath` (appended to, created when missing) and its errors
// discarded; the wait status, or -1 when the file or the process could
// not be had.
int runProgramWithOutputTo(const std::string& program, const std::vector<std::string>& argv,
                           const std::string& outputPath);
// Sends `signal` to the child `pid` when it was started here and has not
// been reaped yet (so the pid is still ours); false otherwise.
bool signalChild(pid_t pid, int signal);
// Starts `argv` (argv[0] looked up in PATH) with our standard streams; its
// pid, or -1 (errno set) when it could not be started.
pid_t spawnProgram(const std::vector<std::string>& argv);

// The same for `program` (looked up in PATH) with the argument vector
// `argv`, and our environment with `settings` set or replaced.
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& settings);
// The same with the child's standard error into a pipe, whose read end is
// returned through `errors` (it reads end-of-file once the child and
// whatever it started have closed it).
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& settings, UniqueFd& errors);

// Waits for a child started here; the wait status, -1 on error.
int waitForChild(pid_t pid);

// SIGKILL to every child started here that has not been reaped yet (their
// pids are still ours); how many there were. The last resort of a teardown
// that overran its time.
int endAllChildren();

// SIGTERM to every such child, then, for those still unreaped after
// `grace` (reaping is left to the threads that wait for them), SIGKILL.
// How many there were.
int endAllChildren(std::chrono::milliseconds grace);

}  // namespace kelvo
