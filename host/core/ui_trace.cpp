#include "host/core/ui_trace.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Opened once, on the first event; -1 when the variable is unset or the
// file cannot be opened.
int traceFile() {
  static const int fd = [] {
    const char* path = std::getenv("KELVO_UI_TRACE");
    if (path == nullptr || *path == '\0') return -1;
    int file = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0) std::printf("Cannot open the interface trace %s\n", path);
    return file;
  }();
  return fd;
}

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// One write per line, so lines from different threads never interleave.
void traceLine(const char* kind, const char* text) {
  const int fd = traceFile();
  if (fd < 0) return;
  std::string line = std::to_string(monotonicNs()) + " " + kind + " ";
  for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
    if (*c == '\n')
      line += "\\n";
    else
      line += *c;
  }
  line += '\n';
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
}

}  // namespace

void uiTraceState(const char* stateName) { traceLine("state", stateName); }
void uiTraceTitle(const char* title) { traceLine("title", title); }
void uiTraceMessage(const char* text) { traceLine("message", text); }
