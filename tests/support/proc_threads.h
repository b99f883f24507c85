// What /proc tells about the threads of a process: the processors each may
// run on and its scheduling policy, and a process's children.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvo::test {

struct ThreadInfo {
  pid_t tid = 0;
  std::string processors;  // Cpus_allowed_list, as the kernel writes it
  int policy = -1;         // 0 other, 1 FIFO, 2 RR, ...
  bool realTime() const { return policy == 1 || policy == 2; }
};

inline std::string procText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<pid_t> procNumbers(const std::string& folder) {
  std::vector<pid_t> numbers;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (const int n = std::atoi(entry->d_name); n > 0) numbers.push_back(n);
    closedir(dir);
  }
  return numbers;
}

inline ThreadInfo threadInfo(pid_t pid, pid_t tid) {
  const std::string base = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
  ThreadInfo info;
  info.tid = tid;
  std::istringstream status(procText(base + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Cpus_allowed_list:", 0) == 0) info.processors = line.substr(line.find_first_not_of(" \t", 18));
  // Field 41 of stat; the fields after the command's closing parenthesis
  // begin with field 3.
  const std::string stat = procText(base + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number)
      if (number == 41) info.policy = std::atoi(field.c_str());
  }
  return info;
}

inline std::vector<ThreadInfo> threadsOf(pid_t pid) {
  std::vector<ThreadInfo> threads;
  for (pid_t tid : procNumbers("/proc/" + std::to_string(pid) + "/task")) {
    ThreadInfo info = threadInfo(pid, tid);
    if (!info.processors.empty()) threads.push_back(info);
  }
  return threads;
}

// The children of every thread of `pid`.
inline std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (pid_t tid : procNumbers("/proc/" + std::to_string(pid) + "/task")) {
    std::istringstream list(procText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/children"));
    for (pid_t child; list >> child;) children.push_back(child);
  }
  return children;
}

inline std::string commandName(pid_t pid) {
  std::string name = procText("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace kelvo::test
