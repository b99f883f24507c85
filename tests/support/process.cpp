/*
 * Spawns programs and follows each by its pid until it is reaped. The constructor sets up
 * descriptors, process group, signal mask and environment before the spawn; a failed spawn leaves
 * pid_ at -1, which makes signal(), wait() and stop() do nothing. Only wait() reaps, and running()
 * and stop() go through it, so a filled status_ means the pid may belong to another process and
 * must not be signalled. Output goes to files, which the waiting functions read again until the
 * text appears.
 */
#include "tests/support/process.h"
#include "tests/support/bounds.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kelvo::test {
namespace {

using Clock = std::chrono::steady_clock;

// posix_spawnp searches the parent's PATH; the child's own PATH (with the
// stubs first) is the one that must decide.
std::string findProgram(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/bin:/bin";
  for (const auto& e : env)
    if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
  std::size_t start = 0;
  // For "/a:/bin" the first pass ends at 2 and the second at 7, the length; start then becomes 8
  // and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  // posix_spawn does not search PATH, so a bare name is taken relative to the working directory.
  return name;
}

}  // namespace

std::vector<std::string> mergedEnvironment(const Environment& overrides) {
  Environment all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    // Split at the first equals sign, so A=b=c gives the name A and the value b=c.
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : overrides) {
    if (value.empty())
      all.erase(name);
    else
      all[name] = value;
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : all) out.push_back(name + "=" + value);
  return out;
}

ChildProcess::ChildProcess(Options options) : options_(std::move(options)) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps the write end out of the children; one that held it would never see end of
  // file after closeInput(). The copy that dup2 puts on standard input stays open.
  if (options_.pipeInput && pipe2(pipeFds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (!options_.outputPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options_.outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Actions run in the order added, so standard output is already the file here. Both streams
    // then share one file offset and do not overwrite each other.
    if (options_.errorPath.empty())
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  if (!options_.errorPath.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options_.errorPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the opens, so relative output paths start from the test's directory and not from
  // this one.
  if (!options_.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options_.workingDirectory.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child gets its own process group so a stop never reaches the test.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  // A child inherits the blocked signals of the thread that spawns it; with SIGTERM blocked,
  // stop() would have to wait out its grace time and kill.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);

  std::vector<char*> argv;
  // These pointers lead into options_.argv, and those below into env, so neither may change before
  // the spawn. argv needs at least the program's name.
  for (auto& a : options_.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = mergedEnvironment(options_.environment);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program = findProgram(options_.argv[0], env);
  if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeFds[0] >= 0) ::close(pipeFds[0]);
  input_ = pipeFds[1];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) stop(2000);
  closeInput();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !status_) stop(2000);
    closeInput();
    options_ = std::move(other.options_);
    pid_ = other.pid_;
    input_ = other.input_;
    status_ = other.status_;
    // The source gives up the pid and the pipe, so its destructor neither stops the child nor
    // closes the descriptor.
    other.pid_ = -1;
    other.input_ = -1;
  }
  return *this;
}

bool ChildProcess::writeLine(const std::string& line) {
  if (input_ < 0) return false;
  std::string data = line + "\n";
  return ::write(input_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

void ChildProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::optional<int> ChildProcess::wait(int timeoutMs) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_ || pid_ <= 0) return status_;
  auto deadline = Clock::now() + bound(timeoutMs);
  for (;;) {
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      // Exit code 3 gives 3; an end by SIGKILL (9) gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    // The clock is read after waitpid, so a time-out of 0 still polls once, which running() relies
    // on.
    if (r < 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ChildProcess::running() { return pid_ > 0 && !wait(0); }

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::stop(int graceMs) {
  if (pid_ <= 0 || status_) return status_;
  ::kill(pid_, SIGTERM);
  if (auto s = wait(graceMs)) return s;
  ::kill(pid_, SIGKILL);
  return wait(5000);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitForFileText(const std::string& path, const std::string& text, int timeoutMs) {
  auto deadline = Clock::now() + bound(timeoutMs);
  // A file that does not exist yet reads as empty, so waiting may begin before the child creates
  // it. Reading it whole each time also finds text that arrived in pieces.
  while (readText(path).find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string ChildProcess::output() const { return readText(options_.outputPath); }
std::string ChildProcess::errors() const {
  return readText(options_.errorPath.empty() ? options_.outputPath : options_.errorPath);
}
bool ChildProcess::waitForOutput(const std::string& text, int timeoutMs) const {
  return waitForFileText(options_.outputPath, text, timeoutMs);
}
bool ChildProcess::waitForErrors(const std::string& text, int timeoutMs) const {
  return waitForFileText(options_.errorPath.empty() ? options_.outputPath : options_.errorPath, text,
                         timeoutMs);
}

}  // namespace kelvo::test
