// Processor and memory statistics of one process, read from /proc; the
// pedal widgets show a client's load from two samples taken apart.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

struct CpuStats {
  std::uint32_t utime = 0;     // process user time, clock ticks
  std::uint32_t cutime = 0;    // children's user time
  std::uint32_t stime = 0;     // process system time
  std::uint32_t cstime = 0;    // children's system time
  std::uint32_t vsize = 0;     // virtual memory size, bytes
  std::uint32_t rss = 0;       // resident set size, bytes
  std::uint32_t cpuTotal = 0;  // the ten counters of the machine's "cpu" line
};

// Fills `stats` from /proc/<pid>/stat and /proc/stat; 0, or -1 when either
// cannot be read (with "FOPEN ERROR " and the system error for a missing
// process).
int getCpuUsage(pid_t pid, CpuStats* stats);

// Parsers for the two files, apart so that odd contents can be tested.
bool parseProcessStat(const std::string& text, long pageSize, CpuStats& stats);
bool parseMachineStat(const std::string& text, std::uint32_t& total);
