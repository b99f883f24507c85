// Reading the request trace the plug-in client programs write when
// KELVO_LINK_TRACE names a file: one line per request, "<CLOCK_MONOTONIC ns
// when the request was whole> <request JSON>".
#pragma once

#include <json-c/json.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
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

// Any request as it arrived: its method, its integer params and its text
// param (the chunk of method 31).
struct TracedCall {
  long long arrivedNs = 0;
  int method = -1;
  std::vector<long long> numbers;
  std::string text;
};

inline TracedCall parseTracedCall(const std::string& line) {
  TracedCall call;
  const std::size_t space = line.find(' ');
  if (space == std::string::npos) return call;
  call.arrivedNs = std::atoll(line.c_str());
  json_object* request = json_tokener_parse(line.c_str() + space + 1);
  if (request == nullptr) return call;
  json_object* value = nullptr;
  if (json_object_object_get_ex(request, "method", &value)) call.method = json_object_get_int(value);
  if (json_object_object_get_ex(request, "params", &value) && json_object_is_type(value, json_type_array)) {
    for (std::size_t i = 0; i < json_object_array_length(value); ++i) {
      json_object* item = json_object_array_get_idx(value, i);
      if (json_object_is_type(item, json_type_string))
        call.text = json_object_get_string(item);
      else
        call.numbers.push_back(json_object_get_int64(item));
    }
  }
  json_object_put(request);
  return call;
}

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

  // Every request among the new lines.
  std::vector<TracedCall> newCalls() {
    std::vector<TracedCall> calls;
    for (const std::string& line : newLines()) calls.push_back(parseTracedCall(line));
    return calls;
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
