/*
 * Runs a small Unix stream server on a thread of its own and serves one connection at a time. The
 * thread waits, binds, listens and accepts, cuts the incoming bytes into JSON values, hands their
 * text to the script and writes the reply before it parses further. The recorded requests and the
 * listening time are shared with the test's thread under mutex_; stop_ ends the waits for input.
 */
#include "tests/effects/scripted_client.h"

#include <json-c/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kelvo::test {

ScriptedClient::ScriptedClient(std::string socketPath, Script script, int listenAfterMs, int bindAheadMs)
    : path_(std::move(socketPath)), script_(std::move(script)) {
  thread_ = std::thread([this, listenAfterMs, bindAheadMs] { run(listenAfterMs, bindAheadMs); });
}

// stop_ has to be set before the join, or the thread would go on waiting for clients. The path is
// removed after the join, when the thread can no longer bind it.
ScriptedClient::~ScriptedClient() {
  stop_ = true;
  thread_.join();
  unlink(path_.c_str());
}

std::vector<std::string> ScriptedClient::requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

std::optional<std::chrono::steady_clock::time_point> ScriptedClient::listeningSince() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return listeningSince_;
}

namespace {

// Waits for `fd` to become readable, giving up when `stop` is set.
bool readable(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    // The 20 ms limit bounds how long a stop goes unnoticed. A peer that hung up also wakes poll,
    // and the read that follows then reports the end.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) return true;
  }
  return false;
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error instead of a SIGPIPE that would end the test process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void ScriptedClient::run(int listenAfterMs, int bindAheadMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(listenAfterMs);
  while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (stop_) return;

  int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(server);
    return;
  }
  // Until listen is called, a connect to the existing path is refused, unlike one to a missing
  // path.
  std::this_thread::sleep_for(std::chrono::milliseconds(bindAheadMs));  // the file is there, nobody listens
  if (listen(server, 4) != 0) {
    close(server);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    listeningSince_ = std::chrono::steady_clock::now();
  }
  while (readable(server, stop_)) {
    int connection = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    serve(connection);
    close(connection);
  }
  close(server);
}

void ScriptedClient::serve(int connection) {
  json_tokener* tokener = json_tokener_new();
  std::string request;
  char buffer[4096];
  while (readable(connection, stop_)) {
    ssize_t n = read(connection, buffer, sizeof buffer);
    if (n <= 0) break;
    std::size_t pos = 0;
    while (pos < static_cast<std::size_t>(n)) {
      // The tokener keeps its state between reads, so a value may arrive split. If 11 bytes hold
      // {"a":1}{"b" the first pass uses 7 and records a request; the second uses 4, gets
      // json_tokener_continue and waits for more.
      json_object* object = json_tokener_parse_ex(tokener, buffer + pos, static_cast<int>(n - pos));
      json_tokener_error error = json_tokener_get_error(tokener);
      // On a syntax error the rest of the buffer counts as used, and the malformed text is still
      // recorded and given to the script.
      std::size_t used = error == json_tokener_success ? json_tokener_get_parse_end(tokener) : n - pos;
      request.append(buffer + pos, used);
      pos += used;
      json_object_put(object);
      if (error == json_tokener_continue) break;
      json_tokener_reset(tokener);
      {
        // Recorded before the script runs, so a test that has the answer also finds the request.
        // The lock is released first, which lets the script call requests().
        std::lock_guard<std::mutex> guard(mutex_);
        requests_.push_back(request);
      }
      ScriptedAnswer reply = script_(request);
      request.clear();
      if (reply.close) {
        json_tokener_free(tokener);
        return;
      }
      answer(connection, reply);
    }
  }
  json_tokener_free(tokener);
}

void ScriptedClient::answer(int connection, const ScriptedAnswer& reply) {
  if (reply.silent) return;
  if (reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
  std::size_t sent = 0;
  for (std::size_t piece : reply.pieces) {
    // Cut to what is left: 10 bytes with pieces 4 and 20 go out as 4 and 6, leaving nothing for
    // the final write.
    piece = std::min(piece, reply.text.size() - sent);
    writeAll(connection, reply.text.data() + sent, piece);
    sent += piece;
    std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
  }
  writeAll(connection, reply.text.data() + sent, reply.text.size() - sent);
}

std::string resultText(long long value) { return "{ \"result\": " + std::to_string(value) + " }"; }

std::string resultText(const std::string& text) {
  json_object* object = json_object_new_object();
  json_object_object_add(object, "result", json_object_new_string_len(text.data(), static_cast<int>(text.size())));
  // The printed text belongs to the object, so it is copied before the put frees it. The object
  // also owns the string added above.
  std::string printed = json_object_to_json_string(object);
  json_object_put(object);
  return printed;
}

}  // namespace kelvo::test
