// The client's end of the plug-in link: a UNIX stream socket that listens
// from the first moment, one connection from the host, and requests gathered
// until each JSON object is whole (a long one may come in many pieces).
//
// With KELVO_LINK_TRACE naming a file, every request is appended to it as
// one line, "<CLOCK_MONOTONIC nanoseconds when it was whole> <request>",
// after its answer went out. Tests and benchmarks read which calls the host
// made and when they arrived.
#pragma once

#include <json-c/json.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace linfx {

// Splits a byte stream into JSON values.
class RequestReader {
 public:
  RequestReader() : tokener_(json_tokener_new()) {}
  ~RequestReader() { json_tokener_free(tokener_); }
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Feeds bytes; `onRequest` gets each value completed by them (and owns
  // nothing: the value is released after the call). Text that is not JSON
  // is dropped up to the end of these bytes; returns false then.
  bool feed(const char* data, std::size_t size, const std::function<void(json_object*)>& onRequest);

 private:
  json_tokener* tokener_;
};

class LinkServer {
 public:
  // Binds and listens at `path`. The socket file appears only once it
  // listens (bound under a temporary name, then renamed), so a host that
  // sees the file connects at its first try. None, with `error`, on failure.
  static std::unique_ptr<LinkServer> listenAt(const std::string& path, std::string& error);
  ~LinkServer();  // closes and removes the socket file
  LinkServer(const LinkServer&) = delete;
  LinkServer& operator=(const LinkServer&) = delete;

  // Traces the requests into `path` instead of KELVO_LINK_TRACE's file.
  void traceTo(const std::string& path);

  enum class End { Quit, Closed, Woken, NoHost };

  // Answers each request with the handler's text (none when it is empty)
  // until the handler sets
  // `quit`, the host closes the connection, one of `wakeFds` becomes
  // readable, or no host connected within `acceptWithin`.
  using Handler = std::function<std::string(json_object* request, bool& quit)>;
  End serve(const Handler& handler, const std::vector<int>& wakeFds, std::chrono::milliseconds acceptWithin);

 private:
  LinkServer() = default;
  int waitReadable(int fd, const std::vector<int>& wakeFds, int timeoutMs);

  std::string path_;
  int listening_ = -1;
  int trace_ = -1;
};

// { "result": n } and { "result": "text" } as json-c prints them.
std::string integerResult(long long value);
std::string textResult(const std::string& text);

// The answer of a method a client cannot serve: "" for the text methods,
// -1 for the last touched parameter, 0 for everything else.
std::string neutralAnswer(int method);

// The index-th number of a request's "params", 0 when there is none.
long long integerParam(json_object* params, std::size_t index);

// `text` cut to at most `bytes` bytes without splitting a UTF-8 character.
std::string cutText(const std::string& text, std::size_t bytes);

}  // namespace linfx
