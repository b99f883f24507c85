// What the controls played live change on an effect's plug-in: the
// footswitches' on/off, the parameter values of the expression pedals,
// the switches and the editing screens, the output level and the downmix
// factor. A caller hands the latest value over and never waits for the
// client: the value goes out at once when the link is free and in step,
// else the effect's sender thread sends it once the client has answered
// what it owes. A value replaced before it went out is dropped, so a slow
// client gets only the latest position of a pedal, never a queue of old
// ones, and a slow pedal keeps no other control waiting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/effects/rpc_calls.h"

typedef struct Pedal Pedal;

class EffectSender final : public RpcPendingSends {
 public:
  // What switching a pedal does beyond the on/off call; both run holding
  // the client's lock. `needsProgram`: whether switching `pedal` to `on`
  // puts its program into the plug-in again; `putProgram` does it.
  struct Switching {
    std::function<bool(Pedal* pedal, int on)> needsProgram;
    std::function<void(Pedal* pedal)> putProgram;
  };

  // How long an answer may take before the link asks for its step again.
  static constexpr int kAnswerWithinMs = RPC_COMMAND_LIMIT_MS;

  EffectSender(int link, EffectClientMutex& lock, Switching switching);
  ~EffectSender();
  EffectSender(const EffectSender&) = delete;
  EffectSender& operator=(const EffectSender&) = delete;

  // [any] None of these waits for the client, nor for a lock that
  // a call on the link may hold.
  void setActive(Pedal* pedal, int on);
  void setParam(int index, float value);
  void setLevel(int level);  // as the call carries it (RPC_MUTE_LEVEL for mute)
  void setDownmix(int factor);
  // A switch toggles parameter `index` between its ends: it goes to the
  // end farther from the value the plug-in has as the host knows it (sent
  // or read last). True when it goes to `maxValue`.
  bool toggle(int index, float minValue, float maxValue);

  // [any] The plug-in's value of `index` as it was just read from
  // it or sent to it by a call of its own.
  void noteValue(int index, float value);
  // [any] The value of `index` as the host knows it (handed over,
  // sent or read last); none when it has not been known since.
  std::optional<float> knownValue(int index);
  // [any] Grows whenever a known value may have changed: a pedal
  // face compares it with what it showed.
  unsigned valueChanges() const { return valueChanges_.load(std::memory_order_acquire); }
  // [any] A chunk the plug-in was just given or gave: it holds every
  // value, so those known before it are known no more.
  void noteChunk(std::string chunk);
  // [any] What the plug-in holds as the host knows it: every value
  // handed over, sent or read since the last chunk, and that chunk. A new
  // client of the same plug-in (a restart after a crash) is given this.
  struct Known {
    std::map<int, float> values;
    std::optional<std::string> chunk;
    bool operator==(const Known&) const = default;
  };
  Known known() const;
  // [the client's lock held] Drops the on/off still pending for `pedal`,
  // a clone being unloaded.
  void forget(Pedal* pedal);
  // [no lock held] Ends the thread; what is still pending is dropped.
  void stop();

  // [the client's lock held] What is pending goes out first, within
  // `limitMs`, so a call that follows sees every change made before it.
  void deliverBefore(int limitMs) override;

 private:
  struct Entry {
    enum class Kind { Switch, Param, Level, Downmix };
    Kind kind = Kind::Param;
    Pedal* pedal = nullptr;  // Switch
    int number = 0;          // Switch: on; Param: the index; Level, Downmix: the value
    float value = 0.0f;      // Param
    // One pending entry per key: the on/off, each parameter, the level,
    // the factor.
    bool sameKey(const Entry& other) const {
      return kind == other.kind && (kind != Kind::Param || number == other.number);
    }
  };

  void hand(const Entry& entry);
  // [the client's lock held] Sends `entry` if the link is in step and
  // free within `waitMs` (0: at once); an on/off that puts a program in
  // again only when the caller may wait (for the calls that takes).
  bool sendNow(const Entry& entry, int waitMs);
  // [the client's lock held] The first pending entry out, as sendNow;
  // false when there was none or the link did not take it.
  bool deliverOne(int waitMs);
  void run();

  const int link_;
  EffectClientMutex& lock_;
  const Switching switching_;
  bool delivering_ = false;  // guarded by lock_: a sync call inside a delivery sends nothing first

  mutable std::mutex mutex_;  // a leaf lock: the pending entries and the known values
  std::condition_variable handed_;
  std::deque<Entry> pending_;
  std::map<int, float> known_;
  std::atomic<unsigned> valueChanges_{0};
  std::optional<std::string> knownChunk_;
  bool stopping_ = false;
  std::thread thread_;
};
