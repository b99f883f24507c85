#include "host/effects/rpc_client.h"

#include <errno.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// One exchange at a time on a socket, waited for up to a deadline. (A
// mutex and a condition rather than a timed mutex: its timed lock on the
// steady clock is invisible to the thread checker we run the tests under.)
class ExchangeGate {
 public:
  bool enterBy(std::optional<Clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto free = [this] { return !busy_; };
    if (!deadline) {
      freed_.wait(lock, free);
    } else if (!freed_.wait_until(lock, *deadline, free)) {
      return false;
    }
    busy_ = true;
    return true;
  }
  void leave() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  bool busy_ = false;
};

// Holds the gate for one exchange.
class Exchange {
 public:
  Exchange(ExchangeGate& gate, std::optional<Clock::time_point> deadline)
      : gate_(gate), entered_(gate.enterBy(deadline)) {}
  ~Exchange() {
    if (entered_) gate_.leave();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  bool entered() const { return entered_; }

 private:
  ExchangeGate& gate_;
  bool entered_;
};

// What the link remembers between calls: the response being received (a
// call may give up half-way through one), how many responses belong to
// calls that already gave up, and whether a request went out only in part.
struct LinkState {
  LinkState() : tokener(json_tokener_new()) {}
  ~LinkState() { json_tokener_free(tokener); }
  LinkState(const LinkState&) = delete;
  LinkState& operator=(const LinkState&) = delete;

  ExchangeGate gate;
  json_tokener* tokener;
  std::size_t begun = 0;  // bytes of the response being received, from earlier reads
  int owed = 0;
  bool broken = false;
  std::atomic<bool> closed{false};  // the client closed its end
};

std::mutex registryMutex;
std::map<int, std::shared_ptr<LinkState>> registry;

std::shared_ptr<LinkState> linkState(int link) {
  std::lock_guard<std::mutex> guard(registryMutex);
  std::shared_ptr<LinkState>& state = registry[link];
  if (!state) state = std::make_shared<LinkState>();
  return state;
}

void forgetLink(int link) {
  std::lock_guard<std::mutex> guard(registryMutex);
  registry.erase(link);
}

// A time limit in ms counted from `start`; 0 means none.
class Limit {
 public:
  Limit(int ms, Clock::time_point start) : ms_(ms), start_(start) {}
  void restart() { start_ = Clock::now(); }
  bool none() const { return ms_ <= 0; }
  Clock::time_point deadline() const { return start_ + std::chrono::milliseconds(ms_); }
  bool expired() const { return !none() && Clock::now() >= deadline(); }

  // Waits until `fd` is ready for `events` or the limit ends; false at the end.
  bool waitFor(int fd, short events) const {
    pollfd p{fd, events, 0};
    if (none()) return poll(&p, 1, -1) >= 0 || errno == EINTR;
    auto left = deadline() - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ppoll(&p, 1, &wait, nullptr);
    return true;
  }

 private:
  int ms_;
  Clock::time_point start_;
};

enum class SendEnd { Sent, Failed };

// Writes all of `data` in slices of at most `slice` bytes. A socket that is
// full is waited for within the limit; a request cut off after its first
// byte leaves the client mid-object, so the link is marked broken.
SendEnd sendRequest(int fd, LinkState& state, const std::string& data, std::size_t slice, const Limit& limit) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    std::size_t piece = std::min(slice, data.size() - sent);
    ssize_t n = write(fd, data.data() + sent, piece);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EPIPE) state.closed = true;
    bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    if (full && !limit.expired() && limit.waitFor(fd, POLLOUT)) continue;
    if (sent > 0) {
      std::printf("write timeout\n");
      std::fflush(stdout);
      state.broken = true;
    }
    return SendEnd::Failed;
  }
  return SendEnd::Sent;
}

enum class ReadEnd { Complete, Closed, TimedOut, Failed };

// How much of `text` (starting a parse that has `begun` bytes before it)
// the malformed response takes: up to the byte that does not fit (at least
// one byte, when the response begins there), and whatever follows that
// cannot begin an object. A malformed answer thus counts as one answer, and
// the next response is read from its opening brace.
std::size_t malformedLength(const char* text, std::size_t size, std::size_t offending, std::size_t begun) {
  std::size_t used = offending;
  if (used == 0 && begun == 0) used = 1;
  while (used < size && text[used] != '{') ++used;
  return used;
}

// Reads the stream until this call's own response is complete: responses
// owed to calls that gave up come first and are skipped. At most `keep`
// bytes of the response are kept in `out`; the rest is still read so the
// stream stays in step. With `idle`, the limit restarts whenever data comes.
ReadEnd readResponse(int fd, LinkState& state, std::string& out, std::size_t keep, Limit limit, bool idle) {
  out.clear();
  char buffer[RPC_RESPONSE_SIZE];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) {
      json_tokener_reset(state.tokener);
      state.begun = 0;
      state.owed = 0;
      state.closed = true;
      return ReadEnd::Closed;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadEnd::Failed;
      if (limit.expired() || !limit.waitFor(fd, POLLIN)) {
        ++state.owed;  // its response may still come; the next call skips it
        return ReadEnd::TimedOut;
      }
      continue;
    }
    if (idle) limit.restart();
    std::size_t length = static_cast<std::size_t>(n);
    std::size_t pos = 0;
    while (pos < length) {
      const char* text = buffer + pos;
      const std::size_t size = length - pos;
      json_object* object = json_tokener_parse_ex(state.tokener, text, static_cast<int>(size));
      json_tokener_error error = json_tokener_get_error(state.tokener);
      json_object_put(object);
      std::size_t used = json_tokener_get_parse_end(state.tokener);
      if (error != json_tokener_success && error != json_tokener_continue)
        used = malformedLength(text, size, used, state.begun);
      bool mine = state.owed == 0;
      if (mine && out.size() < keep) out.append(text, std::min(used, keep - out.size()));
      pos += used;
      if (error == json_tokener_continue) {
        state.begun += used;
        break;
      }
      json_tokener_reset(state.tokener);
      state.begun = 0;
      if (!mine) {
        --state.owed;
        continue;
      }
      // Anything after our own response was not asked for.
      return ReadEnd::Complete;
    }
  }
}

int exchange(int link, const std::string& request, RpcBuffer* response, int timeoutMs, bool longSend) {
  Limit limit(timeoutMs, Clock::now());
  if (response != nullptr) response->fill(0);
  if (link <= 0) return -1;
  std::shared_ptr<LinkState> state = linkState(link);
  Exchange turn(state->gate, limit.none() ? std::nullopt : std::optional<Clock::time_point>(limit.deadline()));
  if (!turn.entered()) return -1;  // nothing was sent, so nothing is owed
  if (state->broken) return -1;

  std::size_t slice = longSend ? RPC_RESPONSE_SIZE : request.size();
  if (sendRequest(link, *state, request, slice, limit) != SendEnd::Sent) return -1;
  if (longSend) limit.restart();  // the wait for the answer starts after the sending

  std::string text;
  switch (readResponse(link, *state, text, RPC_RESPONSE_SIZE, limit, false)) {
    case ReadEnd::Complete:
      if (response != nullptr) std::memcpy(response->data(), text.data(), text.size());
      return static_cast<int>(text.size());
    case ReadEnd::Closed:
      return 0;
    case ReadEnd::TimedOut:
    case ReadEnd::Failed:
      break;
  }
  return -1;
}

// The identity of the socket file at `path`, to notice when one appears.
struct SocketFile {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const SocketFile&) const = default;
};

std::optional<SocketFile> socketFileAt(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return SocketFile{info.st_dev, info.st_ino};
}

bool tryConnect(int fd, const sockaddr_un& address, socklen_t length) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, 1000) <= 0) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

int rpcClientConnect(const std::string& socketPath, const RpcLauncherCheck& launcherRunning,
                     const RpcConnectTiming& timing) {
  // The address holds 108 bytes with the zero; a longer path would be cut
  // and could name another socket.
  if (socketPath.empty() || socketPath.size() > RPC_MAX_SOCKET_PATH) {
    std::printf("JSON client error: socket path refused %s\n", socketPath.c_str());
    std::fflush(stdout);
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size());

  // Close-on-exec, so client processes started later do not hold this
  // link open after the host closes it.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::printf("JSON client error: creating socket %s\n", socketPath.c_str());
    std::fflush(stdout);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  const Clock::time_point start = Clock::now();
  // The socket file last seen, and when it first showed up: a client binds
  // its socket a moment before it listens, so a new file is tried again at
  // every look for a round before only the rounds try it.
  std::optional<SocketFile> seen;
  Clock::time_point seenSince = start;
  auto look = [&] {
    std::optional<SocketFile> now = socketFileAt(socketPath);
    if (now != seen) {
      seen = now;
      seenSince = Clock::now();
    }
    return seen.has_value() && Clock::now() - seenSince < timing.round;
  };
  for (;;) {
    if (launcherRunning && !launcherRunning()) break;
    look();
    const std::optional<SocketFile> tried = seen;
    if (tryConnect(fd, address, length)) {
      std::printf("JSON client: connected!\n");
      std::fflush(stdout);
      forgetLink(fd);
      return fd;
    }
    // Wait for the next round, starting it early when a new socket file
    // shows up (or a fresh one may have begun to listen), so a client that
    // listens at once is reached at once.
    const Clock::time_point next = Clock::now() + timing.round;
    while (Clock::now() < next && Clock::now() - start < timing.giveUpAfter) {
      std::this_thread::sleep_for(timing.socketWatch);
      const bool fresh = look();
      if (seen && (seen != tried || fresh)) break;
    }
    if (Clock::now() - start >= timing.giveUpAfter) break;
  }
  close(fd);
  return -1;
}

int rpcClientCall(int link, const std::string& request, RpcBuffer* response, int timeoutMs) {
  return exchange(link, request, response, timeoutMs, false);
}

int rpcClientCallLongSend(int link, const std::string& request, RpcBuffer* response, int timeoutMs) {
  return exchange(link, request, response, timeoutMs, true);
}

std::optional<std::string> rpcClientCallLong(int link, const std::string& request) {
  Limit limit(RPC_LONG_IDLE_LIMIT_MS, Clock::now());
  if (link <= 0) return std::nullopt;
  std::shared_ptr<LinkState> state = linkState(link);
  Exchange turn(state->gate, std::nullopt);
  if (state->broken) return std::nullopt;
  if (sendRequest(link, *state, request, request.size(), limit) != SendEnd::Sent) return std::nullopt;
  limit.restart();
  std::string text;
  if (readResponse(link, *state, text, RPC_LONG_RESPONSE_LIMIT + 1, limit, true) != ReadEnd::Complete)
    return std::nullopt;
  if (text.size() > RPC_LONG_RESPONSE_LIMIT) {
    std::printf("JSON client: an answer of more than %zu bytes was dropped\n", RPC_LONG_RESPONSE_LIMIT);
    std::fflush(stdout);
    return std::nullopt;
  }
  return text;
}

bool rpcClientClosed(int link) { return link <= 0 || linkState(link)->closed.load(); }

void rpcClientDisconnect(int link) {
  if (link <= 0) return;
  forgetLink(link);
  close(link);
}

namespace {

// Owns a json-c object for the length of a scope.
struct JsonRef {
  explicit JsonRef(json_object* o) : object(o) {}
  ~JsonRef() { json_object_put(object); }
  JsonRef(const JsonRef&) = delete;
  JsonRef& operator=(const JsonRef&) = delete;
  json_object* object;
};

std::string printed(json_object* object) {
  JsonRef owner(object);
  return json_object_to_json_string_ext(object, JSON_C_TO_STRING_SPACED);
}

json_object* methodObject(int method) {
  json_object* object = json_object_new_object();
  json_object_object_add(object, "method", json_object_new_int(method));
  return object;
}

// The "result" member of a response, parsed from exactly its bytes (a
// response that fills the whole buffer has no zero of its own).
template <typename Read>
auto readResult(std::string_view response, Read read) -> std::optional<decltype(read(nullptr))> {
  if (response.empty()) return std::nullopt;
  json_tokener* tokener = json_tokener_new();
  JsonRef root(json_tokener_parse_ex(tokener, response.data(), static_cast<int>(response.size())));
  json_tokener_free(tokener);
  json_object* result = nullptr;
  if (root.object == nullptr || !json_object_is_type(root.object, json_type_object) ||
      !json_object_object_get_ex(root.object, "result", &result) || result == nullptr)
    return std::nullopt;
  return read(result);
}

}  // namespace

std::string rpcRequest(int method) { return printed(methodObject(method)); }

std::string rpcRequest(int method, std::initializer_list<long long> params) {
  json_object* object = methodObject(method);
  json_object* array = json_object_new_array();
  for (long long p : params) json_object_array_add(array, json_object_new_int64(p));
  json_object_object_add(object, "params", array);
  return printed(object);
}

std::string rpcTextRequest(int method, std::string_view text) {
  json_object* object = methodObject(method);
  json_object* array = json_object_new_array();
  json_object_array_add(array, json_object_new_string_len(text.data(), static_cast<int>(text.size())));
  json_object_object_add(object, "params", array);
  return printed(object);
}

std::optional<long long> rpcResultInt(std::string_view response) {
  return readResult(response, [](json_object* r) -> long long { return json_object_get_int64(r); });
}

std::optional<std::string> rpcResultText(std::string_view response) {
  return readResult(response, [](json_object* r) -> std::string {
    const char* text = json_object_get_string(r);
    if (text == nullptr) return {};
    // A number answered to a text query reads as its printed form.
    if (!json_object_is_type(r, json_type_string)) return std::string(text);
    return std::string(text, static_cast<std::size_t>(json_object_get_string_len(r)));
  });
}

long long rpcEncodeValue(double value) { return std::llround(value * RPC_VALUE_SCALE); }

double rpcDecodeValue(long long encoded) { return static_cast<double>(encoded) / RPC_VALUE_SCALE; }
