// A stand-in plug-in client for link tests: listens on a socket path (after
// an optional delay), gathers each request until its JSON object is whole,
// and answers as the test's script says, with chosen delays and pieces.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::test {

struct ScriptedAnswer {
  std::string text;                 // sent as it stands
  int delayMs = 0;                  // before the first byte
  std::vector<std::size_t> pieces;  // sizes of the writes (the rest goes last)
  int pauseMs = 0;                  // between pieces
  bool silent = false;              // no answer at all
  bool close = false;               // close the connection instead of answering

  static ScriptedAnswer reply(std::string text, int delayMs = 0) {
    ScriptedAnswer a;
    a.text = std::move(text);
    a.delayMs = delayMs;
    return a;
  }
  static ScriptedAnswer inPieces(std::string text, int delayMs, std::vector<std::size_t> pieces, int pauseMs) {
    ScriptedAnswer a = reply(std::move(text), delayMs);
    a.pieces = std::move(pieces);
    a.pauseMs = pauseMs;
    return a;
  }
  static ScriptedAnswer none() {
    ScriptedAnswer a;
    a.silent = true;
    return a;
  }
  static ScriptedAnswer hangUp() {
    ScriptedAnswer a;
    a.close = true;
    return a;
  }
};

class ScriptedClient {
 public:
  using Script = std::function<ScriptedAnswer(const std::string& request)>;

  // Binds its socket after `listenAfterMs` and listens `bindAheadMs` later.
  ScriptedClient(std::string socketPath, Script script, int listenAfterMs = 0, int bindAheadMs = 0);
  ~ScriptedClient();
  ScriptedClient(const ScriptedClient&) = delete;
  ScriptedClient& operator=(const ScriptedClient&) = delete;

  std::vector<std::string> requests() const;
  // When it began to listen, once it has.
  std::optional<std::chrono::steady_clock::time_point> listeningSince() const;

 private:
  void run(int listenAfterMs, int bindAheadMs);
  void serve(int connection);
  void answer(int connection, const ScriptedAnswer& answer);

  std::string path_;
  Script script_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::optional<std::chrono::steady_clock::time_point> listeningSince_;
  std::thread thread_;
};

// { "result": <value> } as a client prints it.
std::string resultText(long long value);
std::string resultText(const std::string& text);

}  // namespace kelvo::test
