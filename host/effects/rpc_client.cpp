#include "host/effects/rpc_client.h"

#include <errno.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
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

// An answer the link still expects for a request whose caller no longer
// waits for it: the answer of a call that gave up, or of a request posted
// without waiting. Past `expectedBy` it may never come.
struct Owed {
  int method = -1;
  Clock::time_point expectedBy = Clock::time_point::max();
};

// A request sent to find the link's step again after an answer that may
// never come: the client answers in order, so once the answer to it is
// read, every earlier answer is either read or lost. Its answer is one no
// owed answer can be taken for: a text (the JACK name once known) after a
// query of a number or a command, a number after a query of a text.
enum class ProbeKind { Text, Number };
struct Probe {
  ProbeKind kind = ProbeKind::Text;
  Clock::time_point sentAt;
};

// What the link remembers between calls, guarded by its gate: the bytes
// read and not yet taken, the answer being received, what is still owed,
// the resynchronising request in flight, and whether a request went out
// only in part.
struct LinkState {
  LinkState() : tokener(json_tokener_new()) {}
  ~LinkState() { json_tokener_free(tokener); }
  LinkState(const LinkState&) = delete;
  LinkState& operator=(const LinkState&) = delete;

  ExchangeGate gate;
  json_tokener* tokener;
  std::string input;       // read from the socket, from `taken` on not yet parsed
  std::size_t taken = 0;
  bool lastReadShort = false;  // the read that gave `input` emptied the socket
  std::size_t begun = 0;       // bytes of the answer being received, from earlier input
  std::optional<Owed> owed;
  std::optional<Probe> probe;
  std::string name;  // the client's JACK name, once known
  std::atomic<bool> broken{false};
  std::atomic<bool> closed{false};  // the client closed its end

  void restartAnswer() {
    json_tokener_reset(tokener);
    begun = 0;
  }
  void forgetInput() {
    input.clear();
    taken = 0;
    restartAnswer();
  }
  void markClosed() {
    forgetInput();
    owed.reset();
    probe.reset();
    closed = true;
  }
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

// When a wait ends: none (no limit), or a point of the monotonic clock.
class Deadline {
 public:
  static Deadline none() { return Deadline(std::nullopt); }
  static Deadline now() { return Deadline(Clock::now()); }
  // 0 ms or less: no limit.
  static Deadline after(int ms) {
    return ms <= 0 ? none() : Deadline(Clock::now() + std::chrono::milliseconds(ms));
  }
  bool isNone() const { return !at_; }
  Clock::time_point at() const { return at_.value_or(Clock::time_point::max()); }
  bool passed() const { return at_ && Clock::now() >= *at_; }
  Deadline earlier(Clock::time_point t) const { return Deadline(std::min(at(), t)); }
  std::optional<Clock::time_point> gateDeadline() const { return at_; }

  // Waits until `fd` is ready for `events` or the deadline; false once it
  // has passed.
  bool waitFor(int fd, short events) const {
    pollfd p{fd, events, 0};
    if (!at_) return poll(&p, 1, -1) >= 0 || errno == EINTR;
    auto left = *at_ - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ppoll(&p, 1, &wait, nullptr);
    return true;
  }

 private:
  explicit Deadline(std::optional<Clock::time_point> at) : at_(at) {}
  std::optional<Clock::time_point> at_;
};

// The method a request names, -1 when it names none.
int methodOf(const std::string& request) {
  const std::size_t key = request.find("\"method\"");
  if (key == std::string::npos) return -1;
  std::size_t at = request.find_first_not_of(" \t\r\n:", key + 8);
  if (at == std::string::npos) return -1;
  return static_cast<int>(std::strtol(request.c_str() + at, nullptr, 10));
}

enum class SendEnd { Sent, Failed };

// Writes all of `data` in slices of at most `slice` bytes. A socket that is
// full is waited for within the limit; a request cut off after its first
// byte leaves the client mid-object, so the link is marked broken.
SendEnd sendRequest(int fd, LinkState& state, const std::string& data, std::size_t slice, const Deadline& limit) {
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
    if (full && !limit.passed() && limit.waitFor(fd, POLLOUT)) continue;
    if (sent > 0) {
      std::printf("write timeout\n");
      std::fflush(stdout);
      state.broken = true;
    }
    return SendEnd::Failed;
  }
  return SendEnd::Sent;
}

// How much of `text` (starting a parse that has `begun` bytes before it)
// the malformed answer takes: up to the byte that does not fit (at least
// one byte, when the answer begins there), and whatever follows that
// cannot begin an object. A malformed answer thus counts as one answer, and
// the next one is read from its opening brace.
std::size_t malformedLength(const char* text, std::size_t size, std::size_t offending, std::size_t begun) {
  std::size_t used = offending;
  if (used == 0 && begun == 0) used = 1;
  while (used < size && text[used] != '{') ++used;
  return used;
}

// How an answer's end is found. A client writes each ordinary answer in
// one piece, so an object still open where a read emptied the socket is
// all there will be: a malformed answer, known at once. A plug-in's state
// may come in many pieces, and is read until its object closes.
enum class Framing { Pieces, Stream };

// One answer as it was taken from the stream.
struct Answer {
  std::string text;  // at most the `keep` bytes asked for
  bool malformed = false;
};

enum class ReadEnd { Answer, Closed, TimedOut, Failed };

constexpr std::size_t kReadSize = 2 * RPC_RESPONSE_SIZE;  // an answer that fills 2048 bytes still leaves the socket empty

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Takes the next answer from what was read, reading more as it needs
// within `limit`. At most `keep` bytes of it are kept. With `idle`, the
// limit is counted from the last data that came.
ReadEnd takeAnswer(int fd, LinkState& state, Answer& answer, std::size_t keep, Deadline limit, Framing framing,
                   int idleMs = 0) {
  answer = Answer{};
  auto keepPart = [&](const char* text, std::size_t size) {
    if (answer.text.size() < keep) answer.text.append(text, std::min(size, keep - answer.text.size()));
  };
  for (;;) {
    while (state.taken < state.input.size()) {
      if (state.begun == 0) {
        // Blanks between answers belong to none of them.
        while (state.taken < state.input.size() && isSpace(state.input[state.taken])) ++state.taken;
        if (state.taken == state.input.size()) break;
      }
      const char* text = state.input.data() + state.taken;
      const std::size_t size = state.input.size() - state.taken;
      json_object* object = json_tokener_parse_ex(state.tokener, text, static_cast<int>(size));
      json_tokener_error error = json_tokener_get_error(state.tokener);
      json_object_put(object);
      std::size_t used = json_tokener_get_parse_end(state.tokener);
      if (error == json_tokener_continue) {
        keepPart(text, used);
        state.begun += used;
        state.taken += used;
        break;
      }
      if (error != json_tokener_success) {
        used = malformedLength(text, size, used, state.begun);
        answer.malformed = true;
      }
      keepPart(text, used);
      state.taken += used;
      state.restartAnswer();
      return ReadEnd::Answer;
    }
    if (state.begun > 0 && framing == Framing::Pieces && state.lastReadShort) {
      state.restartAnswer();
      answer.malformed = true;
      return ReadEnd::Answer;
    }
    char buffer[kReadSize];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) {
      state.markClosed();
      return ReadEnd::Closed;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadEnd::Failed;
      if (limit.passed() || !limit.waitFor(fd, POLLIN)) return ReadEnd::TimedOut;
      continue;
    }
    if (idleMs > 0) limit = Deadline::after(idleMs);
    state.input.assign(buffer, static_cast<std::size_t>(n));
    state.taken = 0;
    state.lastReadShort = static_cast<std::size_t>(n) < sizeof buffer;
  }
}

// Whatever the client sent that nobody asked for, dropped without waiting.
void dropUnasked(int fd, LinkState& state) {
  state.forgetInput();
  char buffer[kReadSize];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n == 0) state.markClosed();
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// Whether `answer` is the one the probe asked for.
bool answersProbe(const LinkState& state, const Answer& answer) {
  if (answer.malformed) return false;
  json_tokener* tokener = json_tokener_new();
  json_object* root = json_tokener_parse_ex(tokener, answer.text.data(), static_cast<int>(answer.text.size()));
  json_tokener_free(tokener);
  json_object* result = nullptr;
  bool matches = false;
  if (root != nullptr && json_object_is_type(root, json_type_object) &&
      json_object_object_get_ex(root, "result", &result) && result != nullptr) {
    if (state.probe->kind == ProbeKind::Number) {
      matches = json_object_is_type(result, json_type_int);
    } else if (json_object_is_type(result, json_type_string)) {
      matches = state.name.empty() ||
                state.name == std::string(json_object_get_string(result),
                                          static_cast<std::size_t>(json_object_get_string_len(result)));
    }
  }
  json_object_put(root);
  return matches;
}

bool sendProbe(int fd, LinkState& state, const Deadline& limit) {
  const bool afterText = rpcAnswersWithText(state.owed->method);
  const std::string request = afterText ? rpcRequest(RPC_GET_NUM_PARAMS, {0}) : rpcRequest(RPC_GET_CLIENT_NAME, {0});
  if (sendRequest(fd, state, request, request.size(), limit) != SendEnd::Sent) return false;
  state.probe = Probe{afterText ? ProbeKind::Number : ProbeKind::Text, Clock::now()};
  return true;
}

enum class Step { InStep, NotYet, Closed, Failed };

// How long a call waits for a probe's answer: a client that answers at all
// answers it at once, unless it is still busy with the late answer before
// it; a call then fails rather than wait with it.
enum class Patience { Bounded, Unbounded };
constexpr std::chrono::milliseconds kProbePatience{RPC_RESYNC_PATIENCE_MS};

// Reads what is still owed before a new request may go out, so that no
// request ever queues behind an answer that is late. An owed answer whose
// time has passed may never come: a probe then finds the link's step.
// Waits within `limit`, for a probe only as long as `patience` allows.
Step catchUp(int fd, LinkState& state, const Deadline& limit, Patience patience) {
  for (;;) {
    if (state.closed) return Step::Closed;
    if (!state.owed && !state.probe) {
      dropUnasked(fd, state);
      return state.closed ? Step::Closed : Step::InStep;
    }
    if (state.owed && !state.probe && Clock::now() >= state.owed->expectedBy && !sendProbe(fd, state, limit))
      return state.closed ? Step::Closed : Step::Failed;
    Deadline wait = limit;
    if (!state.probe) {
      wait = limit.earlier(state.owed->expectedBy);
    } else if (patience == Patience::Bounded) {
      wait = limit.earlier(state.probe->sentAt + kProbePatience);
    }
    Answer answer;
    switch (takeAnswer(fd, state, answer, RPC_RESPONSE_SIZE, wait, Framing::Pieces)) {
      case ReadEnd::Answer:
        // With a probe in flight, everything before its answer was owed
        // from before, or is the answer of a call that gave up.
        if (!state.probe || answersProbe(state, answer)) {
          state.owed.reset();
          state.probe.reset();
        }
        continue;
      case ReadEnd::Closed:
        return Step::Closed;
      case ReadEnd::Failed:
        return Step::Failed;
      case ReadEnd::TimedOut:
        if (!state.probe && !limit.passed()) continue;  // the owed answer fell due: probe
        return Step::NotYet;
    }
  }
}

int exchange(int link, const std::string& request, RpcBuffer* response, int timeoutMs, bool longSend) {
  Deadline limit = Deadline::after(timeoutMs);
  if (response != nullptr) response->fill(0);
  if (link <= 0) return -1;
  std::shared_ptr<LinkState> state = linkState(link);
  Exchange turn(state->gate, limit.gateDeadline());
  if (!turn.entered()) return -1;  // nothing was sent, so nothing is owed
  if (state->broken) return -1;
  switch (catchUp(link, *state, limit, Patience::Bounded)) {
    case Step::InStep:
      break;
    case Step::Closed:
      return 0;
    case Step::NotYet:
    case Step::Failed:
      return -1;
  }

  std::size_t slice = longSend ? RPC_RESPONSE_SIZE : request.size();
  if (sendRequest(link, *state, request, slice, limit) != SendEnd::Sent) return -1;
  if (longSend) limit = Deadline::after(timeoutMs);  // the wait for the answer starts after the sending
  state->owed = Owed{methodOf(request), limit.at()};

  Answer answer;
  switch (takeAnswer(link, *state, answer, RPC_RESPONSE_SIZE, limit, Framing::Pieces)) {
    case ReadEnd::Answer:
      state->owed.reset();
      if (response != nullptr) std::memcpy(response->data(), answer.text.data(), answer.text.size());
      return static_cast<int>(answer.text.size());
    case ReadEnd::Closed:
      return 0;
    case ReadEnd::TimedOut:
    case ReadEnd::Failed:
      break;  // its answer stays owed, and is now overdue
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
  if (link <= 0) return std::nullopt;
  Deadline limit = Deadline::after(RPC_LONG_IDLE_LIMIT_MS);
  std::shared_ptr<LinkState> state = linkState(link);
  Exchange turn(state->gate, std::nullopt);
  if (state->broken || catchUp(link, *state, limit, Patience::Bounded) != Step::InStep) return std::nullopt;
  if (sendRequest(link, *state, request, request.size(), limit) != SendEnd::Sent) return std::nullopt;
  state->owed = Owed{methodOf(request), Clock::time_point::max()};
  Answer answer;
  const ReadEnd end = takeAnswer(link, *state, answer, RPC_LONG_RESPONSE_LIMIT + 1,
                                 Deadline::after(RPC_LONG_IDLE_LIMIT_MS), Framing::Stream, RPC_LONG_IDLE_LIMIT_MS);
  if (end == ReadEnd::TimedOut) state->owed->expectedBy = Clock::now();  // silent for too long
  if (end != ReadEnd::Answer) return std::nullopt;
  state->owed.reset();
  if (answer.text.size() > RPC_LONG_RESPONSE_LIMIT) {
    std::printf("JSON client: an answer of more than %zu bytes was dropped\n", RPC_LONG_RESPONSE_LIMIT);
    std::fflush(stdout);
    return std::nullopt;
  }
  return answer.text;
}

bool rpcClientPost(int link, const std::string& request, int answerWithinMs, int turnWithinMs) {
  if (link <= 0) return false;
  std::shared_ptr<LinkState> state = linkState(link);
  const Deadline now = Deadline::now();
  Exchange turn(state->gate, (turnWithinMs > 0 ? Deadline::after(turnWithinMs) : now).gateDeadline());
  if (!turn.entered() || state->broken || catchUp(link, *state, now, Patience::Bounded) != Step::InStep) return false;
  if (sendRequest(link, *state, request, request.size(), now) != SendEnd::Sent) return false;
  state->owed = Owed{methodOf(request), Clock::now() + std::chrono::milliseconds(answerWithinMs)};
  return true;
}

// How often a wait for the link's step looks again without news from the
// socket (another caller may have read what it waited for).
constexpr std::chrono::milliseconds kInStepLook{5};

bool rpcClientWaitInStep(int link, int timeoutMs) {
  if (link <= 0) return false;
  std::shared_ptr<LinkState> state = linkState(link);
  const Deadline limit = Deadline::after(timeoutMs);
  for (;;) {
    Clock::time_point wake = Clock::time_point::max();
    {
      Exchange turn(state->gate, limit.gateDeadline());
      if (!turn.entered() || state->broken) return false;
      const Step step = catchUp(link, *state, Deadline::now(), Patience::Unbounded);
      if (step == Step::InStep) return true;
      if (step != Step::NotYet) return false;
      if (state->owed && !state->probe) wake = state->owed->expectedBy;
    }
    // Waiting for the client holds no gate, so other calls go on meanwhile;
    // one of them may take the answer waited for, so the wait is short.
    if (limit.passed()) return false;
    limit.earlier(std::min(wake, Clock::now() + kInStepLook)).waitFor(link, POLLIN);
  }
}

void rpcClientKnowName(int link, const std::string& name) {
  if (link <= 0) return;
  std::shared_ptr<LinkState> state = linkState(link);
  Exchange turn(state->gate, std::nullopt);
  state->name = name;
}

bool rpcClientClosed(int link) {
  if (link <= 0) return true;
  std::shared_ptr<LinkState> state = linkState(link);
  return state->closed.load() || state->broken.load();
}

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
