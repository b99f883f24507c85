/*
 * Turns the kernel's text for one process and for the whole machine into a single sample of
 * counters. getCpuUsage reads both files before parsing either, which keeps the two readings close
 * together, and copies the sample out only when both parse, so a failed call leaves the caller's
 * struct untouched. Counters are cut to 32 bits and can wrap round; unsigned 32-bit subtraction
 * between samples still gives the right difference across one wrap.
 */
#include "host/core/cpu_usage.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Reads a /proc file whole; /proc files report size 0, so no seeking.
bool readProcFile(const std::string& path, std::string& text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream contents;
  contents << in.rdbuf();
  text = contents.str();
  return true;
}

}  // namespace

bool parseProcessStat(const std::string& text, long pageSize, CpuStats& stats) {
  // The command name (field 2) is in parentheses and may itself hold
  // spaces and parentheses: the fields proper start after the last ')'.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::vector<std::string> values;  // values[0] is field 3 (state)
  // Stops at 22 values, because field 24 is the last one used; shorter text is refused below, so
  // every index that follows is in range.
  for (std::string field; fields >> field && values.size() < 22;) values.push_back(field);
  if (values.size() < 22) return false;
  // Takes the field number as the kernel counts it: field 14 is values[11], since values[0] is
  // field 3.
  auto field = [&](int number) { return std::strtoull(values[number - 3].c_str(), nullptr, 10); };
  stats.utime = static_cast<std::uint32_t>(field(14));
  stats.stime = static_cast<std::uint32_t>(field(15));
  stats.cutime = static_cast<std::uint32_t>(field(16));
  stats.cstime = static_cast<std::uint32_t>(field(17));
  stats.vsize = static_cast<std::uint32_t>(field(23));
  // The kernel gives this field in pages: 1000 pages of 4096 bytes make 4096000 bytes.
  stats.rss = static_cast<std::uint32_t>(field(24) * static_cast<unsigned long long>(pageSize));
  return true;
}

bool parseMachineStat(const std::string& text, std::uint32_t& total) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line)) return false;
  std::istringstream fields(line);
  std::string name;
  // The name must be exactly "cpu", the line that sums all processors; a "cpu0" line covers one
  // processor and is refused.
  if (!(fields >> name) || name != "cpu") return false;
  unsigned long long sum = 0;
  unsigned long long value = 0;
  int count = 0;
  // A line with fewer than ten counters is accepted and one with none is refused: "cpu 10 20 30"
  // gives 60.
  while (count < 10 && fields >> value) {
    sum += value;
    ++count;
  }
  if (count == 0) return false;
  total = static_cast<std::uint32_t>(sum);
  return true;
}

int getCpuUsage(pid_t pid, CpuStats* stats) {
  if (stats == nullptr) return -1;
  std::string processText;
  if (!readProcFile("/proc/" + std::to_string(pid) + "/stat", processText)) {
    std::printf("FOPEN ERROR %s\n", std::strerror(errno));
    return -1;
  }
  std::string machineText;
  if (!readProcFile("/proc/stat", machineText)) {
    std::printf("FOPEN ERROR %s\n", std::strerror(errno));
    return -1;
  }
  CpuStats sample;
  if (!parseProcessStat(processText, sysconf(_SC_PAGESIZE), sample)) return -1;
  if (!parseMachineStat(machineText, sample.cpuTotal)) return -1;
  *stats = sample;
  return 0;
}
