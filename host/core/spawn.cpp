#include "host/core/spawn.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>

extern char** environ;

namespace kelvo {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// Every child started here and not yet reaped. Its pid stays ours until it
// is reaped, and it is reaped only under this lock, so ending the children
// by pid can never reach another process. Never destroyed: a launcher
// thread may still reap its child while the process exits.
std::mutex& childrenLock = *new std::mutex;
std::set<pid_t>& children = *new std::set<pid_t>;
std::condition_variable& childReaped = *new std::condition_variable;

std::vector<char*> argumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawnp searches PATH only for names without a slash, like execvp.
// Every child starts with no signal blocked and every signal at its default
// action: the caller may be a thread that blocks them all (teardown), and
// the child must still stop on SIGTERM and see SIGPIPE as usual.
pid_t spawn(const std::string& program, const std::vector<std::string>& argv,
            const posix_spawn_file_actions_t* actions, short extraFlags = 0, char* const* envp = environ) {
  std::vector<char*> args = argumentPointers(argv);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags);
  pid_t pid = -1;
  std::lock_guard<std::mutex> guard(childrenLock);
  int error = posix_spawnp(&pid, program.c_str(), actions, &attributes, args.data(), envp);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    errno = error;
    return -1;
  }
  children.insert(pid);
  return pid;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::optional<PtyChild> spawnOnPty(const std::string& program, const std::vector<std::string>& argv) {
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return std::nullopt;
  const char* name = ptsname(master.get());
  if (name == nullptr) return std::nullopt;
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) return std::nullopt;

  FileActions actions;
  for (int target : {0, 1, 2}) posix_spawn_file_actions_adddup2(actions.get(), slave.get(), target);
  // A session of its own keeps terminal signals of ours away from it.
  pid_t pid = spawn(program, argv, actions.get(), POSIX_SPAWN_SETSID);
  if (pid < 0) return std::nullopt;
  // Only the child may hold the terminal now, so that reading ends with it.
  slave.reset();
  PtyChild child;
  child.pid = pid;
  child.master = std::move(master);
  return child;
}

pid_t spawnWithOutput(const std::string& program, const std::vector<std::string>& argv,
                      UniqueFd& output, bool withErrors) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1);
  if (withErrors) {
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2);
  }
  pid_t pid = spawn(program, argv, actions.get());
  if (pid < 0) return -1;
  output = std::move(readEnd);
  return pid;
}

pid_t spawnWithInput(const std::string& program, const std::vector<std::string>& argv, const std::string& initial,
                     UniqueFd& input) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  // Written before the child exists: a child that ends at once can then
  // never turn our write into a SIGPIPE. A pipe holds far more than this.
  if (initial.size() > PIPE_BUF || write(writeEnd.get(), initial.data(), initial.size()) != static_cast<ssize_t>(initial.size()))
    return -1;
  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), readEnd.get(), 0);
  pid_t pid = spawn(program, argv, actions.get());
  if (pid < 0) return -1;
  input = std::move(writeEnd);
  return pid;
}

int runProgram(const std::string& program, const std::vector<std::string>& argv, bool keepOutput) {
  FileActions actions;
  if (!keepOutput) {
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = spawn(program, argv, actions.get());
  if (pid < 0) return -1;
  return waitForChild(pid);
}

namespace {

// Appends what the pipe holds now; false at its end (or an error).
bool readAvailable(int fd, std::string& output, std::size_t keep) {
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
      if (output.size() > keep) output.erase(0, output.size() - keep);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

}  // namespace

int runProgramWithOutput(const std::string& program, const std::vector<std::string>& argv, std::string& output,
                         std::size_t keep) {
  output.clear();
  UniqueFd pipeEnd;
  const pid_t pid = spawnWithOutput(program, argv, pipeEnd, true);
  if (pid < 0) return -1;
  fcntl(pipeEnd.get(), F_SETFL, O_NONBLOCK);
  // The program's end, not the pipe's: a server it starts in the
  // background may hold the pipe open for as long as it runs.
  UniqueFd ended(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!ended.valid()) {
    const int status = waitForChild(pid);
    readAvailable(pipeEnd.get(), output, keep);
    return status;
  }
  bool open = true;
  while (open) {
    pollfd watched[2] = {{pipeEnd.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents != 0) open = readAvailable(pipeEnd.get(), output, keep);
    if (watched[1].revents != 0) break;
  }
  if (open) readAvailable(pipeEnd.get(), output, keep);  // what it wrote before it ended
  return waitForChild(pid);
}

int runProgramWithOutputTo(const std::string& program, const std::vector<std::string>& argv,
                           const std::string& outputPath) {
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = spawn(program, argv, actions.get());
  if (pid < 0) return -1;
  return waitForChild(pid);
}

bool signalChild(pid_t pid, int signal) {
  std::lock_guard<std::mutex> guard(childrenLock);
  return children.count(pid) != 0 && ::kill(pid, signal) == 0;
}

pid_t spawnProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  return spawn(argv[0], argv, nullptr);
}

namespace {

// Our environment with `settings` set or replaced.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::vector<std::string> environment;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [setName, value] : settings) replaced = replaced || setName == name;
    if (!replaced) environment.push_back(entry);
  }
  for (const auto& [name, value] : settings) environment.push_back(name + "=" + value);
  return environment;
}

}  // namespace

pid_t spawnProgram(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& settings) {
  const std::vector<std::string> environment = environmentWith(settings);
  std::vector<char*> envp = argumentPointers(environment);
  return spawn(program, argv, nullptr, 0, envp.data());
}

pid_t spawnProgram(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& settings, UniqueFd& errors) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2);
  const std::vector<std::string> environment = environmentWith(settings);
  std::vector<char*> envp = argumentPointers(environment);
  const pid_t pid = spawn(program, argv, actions.get(), 0, envp.data());
  if (pid < 0) return -1;
  errors = std::move(readEnd);
  return pid;
}

int waitForChild(pid_t pid) {
  // Until it has ended, without reaping; then reaped under the lock.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return -1;
  }
  std::lock_guard<std::mutex> guard(childrenLock);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  children.erase(pid);
  childReaped.notify_all();
  return status;
}

int endAllChildren() {
  std::lock_guard<std::mutex> guard(childrenLock);
  for (pid_t pid : children) ::kill(pid, SIGKILL);
  return static_cast<int>(children.size());
}

int endAllChildren(std::chrono::milliseconds grace) {
  std::unique_lock<std::mutex> guard(childrenLock);
  const int count = static_cast<int>(children.size());
  for (pid_t pid : children) ::kill(pid, SIGTERM);
  if (!childReaped.wait_for(guard, grace, [] { return children.empty(); }))
    for (pid_t pid : children) ::kill(pid, SIGKILL);
  return count;
}

}  // namespace kelvo
