/*
 * Takes JSON requests from one host over a UNIX stream socket, hands them to a handler and sends
 * the handler's text back. listenAt makes the socket and moves it to its final name; serve then
 * accepts one connection and loops: wait, read, let RequestReader cut the bytes into values,
 * answer each in turn. The reader lives as long as the connection, so a request may span several
 * reads. The free functions at the end build answers and read parameters for the handlers.
 */
#include "platform/linfxrunner/link_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/effects/rpc_methods.h"

namespace linfx {

// The loop takes one value per turn. For {"a":1}{"b":2} in one buffer the first parse ends at 7,
// and the second starts at data + 7.
bool RequestReader::feed(const char* data, std::size_t size, const std::function<void(json_object*)>& onRequest) {
  std::size_t pos = 0;
  while (pos < size) {
    json_object* value = json_tokener_parse_ex(tokener_, data + pos, static_cast<int>(size - pos));
    json_tokener_error error = json_tokener_get_error(tokener_);
    // The bytes ran out inside a value. Nothing is reset here: the tokener keeps the half-read
    // value, and the next call goes on with it.
    if (error == json_tokener_continue) return true;
    if (error != json_tokener_success) {
      json_tokener_reset(tokener_);
      return false;
    }
    pos += json_tokener_get_parse_end(tokener_);
    json_tokener_reset(tokener_);
    // A bare JSON null arrives here as a null pointer, which is how json-c represents it.
    onRequest(value);
    json_object_put(value);
  }
  return true;
}

namespace {

// The length is checked before the copy, so memcpy never moves more than RPC_MAX_SOCKET_PATH
// bytes.
bool fillAddress(const std::string& path, sockaddr_un& address) {
  if (path.empty() || path.size() > RPC_MAX_SOCKET_PATH) return false;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// send may take only part of the text, so it goes on from `sent`. MSG_NOSIGNAL turns a vanished
// host into an error instead of a SIGPIPE that would end the process. An empty text sends nothing
// and succeeds, which is how a handler gives no answer.
bool sendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

long long monotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// One line per request, written whole with a single append.
void traceRequest(int fd, long long arrived, json_object* request) {
  if (fd < 0) return;
  std::string line = std::to_string(arrived) + " " + json_object_to_json_string_ext(request, JSON_C_TO_STRING_PLAIN) + "\n";
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
}

}  // namespace

std::unique_ptr<LinkServer> LinkServer::listenAt(const std::string& path, std::string& error) {
  sockaddr_un address;
  if (!fillAddress(path, address)) {
    error = "socket path too long: " + path;
    return nullptr;
  }
  std::unique_ptr<LinkServer> server(new LinkServer());
  server->listening_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->listening_ < 0) {
    error = std::string("cannot create a socket: ") + std::strerror(errno);
    return nullptr;
  }
  // Bound under a name of its own first, so the final name never shows a
  // socket that does not listen yet.
  std::string temporary = path + "." + std::to_string(getpid());
  // For "/tmp/a" and process 42 the temporary name is "/tmp/a.42". When the suffix makes the name
  // too long, the final path is bound directly.
  const bool viaTemporary = temporary.size() <= RPC_MAX_SOCKET_PATH;
  const std::string& bound = viaTemporary ? temporary : path;
  fillAddress(bound, address);
  // A file left by an earlier process with the same number would make bind fail.
  if (viaTemporary) unlink(temporary.c_str());
  // Counts the path without a terminator: "/tmp/a.42" has 9 bytes, which gives 2 + 9 = 11 on
  // Linux.
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bound.size());
  if (bind(server->listening_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(server->listening_, 1) != 0) {
    error = "cannot listen at " + bound + ": " + std::strerror(errno);
    if (viaTemporary) unlink(temporary.c_str());
    return nullptr;
  }
  // RENAME_NOREPLACE fails when the final name exists, so another client's socket is not
  // displaced.
  if (viaTemporary && renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    error = "cannot listen at " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return nullptr;
  }
  // Set only now because the destructor unlinks path_: after a failed rename it must leave the
  // file of whoever holds that name.
  server->path_ = path;
  if (const char* trace = std::getenv("KELVO_LINK_TRACE"); trace != nullptr && trace[0] != '\0')
    server->trace_ = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  return server;
}

void LinkServer::traceTo(const std::string& path) {
  if (trace_ >= 0) close(trace_);
  trace_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

LinkServer::~LinkServer() {
  if (listening_ >= 0) close(listening_);
  if (trace_ >= 0) close(trace_);
  if (!path_.empty()) unlink(path_.c_str());
}

// 1 when `fd` is readable, 0 when a wake descriptor is, -1 on time-out.
int LinkServer::waitReadable(int fd, const std::vector<int>& wakeFds, int timeoutMs) {
  std::vector<pollfd> fds{{fd, POLLIN, 0}};
  for (int wake : wakeFds) fds.push_back({wake, POLLIN, 0});
  for (;;) {
    int ready = poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    // The wake descriptors are looked at before `fd`, so they win when both are ready. Any event
    // counts, a hang-up too.
    for (std::size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents != 0) return 0;
    // Also reached when `fd` has only a hang-up or an error; the accept or read that follows
    // reports it.
    return 1;
  }
}

LinkServer::End LinkServer::serve(const Handler& handler, const std::vector<int>& wakeFds,
                                  std::chrono::milliseconds acceptWithin) {
  int waited = waitReadable(listening_, wakeFds, static_cast<int>(acceptWithin.count()));
  if (waited == 0) return End::Woken;
  if (waited < 0) return End::NoHost;
  int connection = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return End::NoHost;
  // One host per client: nobody else may connect from now on.
  close(listening_);
  // Keeps the destructor from closing this number again after it may have gone to another
  // descriptor.
  listening_ = -1;

  RequestReader reader;
  bool quit = false;
  bool lost = false;
  char buffer[4096];
  while (!quit && !lost) {
    int ready = waitReadable(connection, wakeFds, -1);
    if (ready == 0) {
      close(connection);
      return End::Woken;
    }
    ssize_t n = read(connection, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the host's orderly close; a read error ends the same way.
    if (n <= 0) break;
    bool whole = reader.feed(buffer, static_cast<std::size_t>(n), [&](json_object* request) {
      // One read can complete several requests; those after a quit or a failed send are dropped
      // unanswered.
      if (quit || lost) return;
      const long long arrived = trace_ >= 0 ? monotonicNanoseconds() : 0;
      std::string answer = handler(request, quit);
      if (!sendAll(connection, answer)) lost = true;
      traceRequest(trace_, arrived, request);
    });
    if (!whole) {
      // The host counts one answer per request: answering the bad text once
      // keeps the answers that follow in step with their requests.
      std::fprintf(stderr, "%s: a request that is not JSON was answered with 0\n", program_invocation_short_name);
      if (!sendAll(connection, integerResult(0))) lost = true;
    }
  }
  close(connection);
  return quit ? End::Quit : End::Closed;
}

std::string integerResult(long long value) {
  json_object* object = json_object_new_object();
  json_object_object_add(object, "result", json_object_new_int64(value));
  // The printed text belongs to the object, so it is copied before the object is released.
  std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_SPACED);
  json_object_put(object);
  return text;
}

std::string textResult(const std::string& text) {
  json_object* object = json_object_new_object();
  json_object_object_add(object, "result", json_object_new_string_len(text.data(), static_cast<int>(text.size())));
  std::string printed = json_object_to_json_string_ext(object, JSON_C_TO_STRING_SPACED);
  json_object_put(object);
  return printed;
}

std::string neutralAnswer(int method) {
  if (rpcAnswersWithText(method)) return textResult("");
  if (method == RPC_LAST_TOUCHED_PARAM) return integerResult(-1);
  return integerResult(0);
}

// json-c converts what it finds: 2.7 gives 2, and a string without a number gives 0.
long long integerParam(json_object* params, std::size_t index) {
  if (params == nullptr || !json_object_is_type(params, json_type_array) || index >= json_object_array_length(params))
    return 0;
  return json_object_get_int64(json_object_array_get_idx(params, index));
}

// text[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut moves back
// to the start of that character: "aé" is 61 C3 A9, so a limit of 2 finds A9, moves to C3 and
// returns "a".
std::string cutText(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace linfx
