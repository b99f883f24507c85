// Reading the request trace the plug-in client programs write when
// KELVO_LINK_TRACE names a file: one line per request, "<CLOCK_MONOTONIC ns
// when the request was whole> <request JSON>".
#pragma once

#include <time.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace kelvo::test {

inline long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A set-parameter request (method 12) as it arrived: the value is the
// parameter x 1000000, as it crosses the link.
struct TracedSetParam {
  long long arrivedNs = 0;
  int index = -1;
  long long value = 0;
};

// Follows a trace file as clients append to it; every call returns only
// the whole lines added since the last.
class LinkTrace {
 public:
  explicit LinkTrace(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  std::vector<std::string> newLines() {
    std::vector<std::string> lines;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return lines;
    in.seekg(static_cast<std::streamoff>(consumed_));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    consumed_ += start;  // a half-written last line is read again next time
    return lines;
  }

  // The set-parameter requests among the new lines.
  std::vector<TracedSetParam> newSetParams() {
    std::vector<TracedSetParam> found;
    for (const std::string& line : newLines()) {
      TracedSetParam s;
      if (std::sscanf(line.c_str(), "%lld {\"method\":12,\"params\":[%d,%lld]}", &s.arrivedNs, &s.index, &s.value) == 3)
        found.push_back(s);
    }
    return found;
  }

 private:
  std::string path_;
  std::size_t consumed_ = 0;
};

}  // namespace kelvo::test
