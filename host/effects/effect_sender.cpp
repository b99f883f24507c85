#include "host/effects/effect_sender.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "host/effects/rpc_client.h"
#include "host/effects/rpc_methods.h"

namespace {

// How long the thread waits for the link in one go before it looks
// whether it is to stop.
constexpr int kWaitSliceMs = 100;

}  // namespace

EffectSender::EffectSender(int link, EffectClientMutex& lock, Switching switching)
    : link_(link), lock_(lock), switching_(std::move(switching)), thread_([this] { run(); }) {}

EffectSender::~EffectSender() { stop(); }

void EffectSender::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    pending_.clear();
  }
  handed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void EffectSender::setActive(Pedal* pedal, int on) { hand(Entry{Entry::Kind::Switch, pedal, on, 0.0f}); }

void EffectSender::setParam(int index, float value) {
  noteValue(index, value);
  hand(Entry{Entry::Kind::Param, nullptr, index, value});
}

void EffectSender::setLevel(int level) { hand(Entry{Entry::Kind::Level, nullptr, level, 0.0f}); }

void EffectSender::setDownmix(int factor) { hand(Entry{Entry::Kind::Downmix, nullptr, factor, 0.0f}); }

bool EffectSender::toggle(int index, float minValue, float maxValue) {
  float target = maxValue;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto known = known_.find(index);
    const float now = known != known_.end() ? known->second : minValue;
    // Nearer to the maximum, or as near to both, goes to the minimum.
    if (!(std::fabs(now - maxValue) > std::fabs(now - minValue))) target = minValue;
  }
  setParam(index, target);
  return target == maxValue && maxValue != minValue;
}

void EffectSender::noteValue(int index, float value) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    known_[index] = value;
  }
  valueChanges_.fetch_add(1, std::memory_order_release);
}

std::optional<float> EffectSender::knownValue(int index) {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto known = known_.find(index);
  if (known == known_.end()) return std::nullopt;
  return known->second;
}

void EffectSender::noteChunk(std::string chunk) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    knownChunk_ = std::move(chunk);
    known_.clear();
  }
  valueChanges_.fetch_add(1, std::memory_order_release);
}

EffectSender::Known EffectSender::known() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return Known{known_, knownChunk_};
}

void EffectSender::forget(Pedal* pedal) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(pending_, [pedal](const Entry& e) { return e.kind == Entry::Kind::Switch && e.pedal == pedal; });
}

// At once when the client's lock is free, nothing older waits and the
// link takes it; else for the thread, in place of an older value of its
// kind, behind everything handed over before.
void EffectSender::hand(const Entry& entry) {
  std::unique_lock<EffectClientMutex> client(lock_, std::try_to_lock);
  // Not inside a series of calls that holds the lock (a program being put in).
  if (client.owns_lock() && lock_.depth() == 1 && !delivering_) {
    bool nothingOlder = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      nothingOlder = pending_.empty();
    }
    if (nothingOlder && sendNow(entry, 0)) return;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_) return;
    std::erase_if(pending_, [&entry](const Entry& e) { return e.sameKey(entry); });
    pending_.push_back(entry);
  }
  handed_.notify_one();
}

bool EffectSender::sendNow(const Entry& entry, int waitMs) {
  const bool mayWait = waitMs > 0;
  std::string request;
  bool program = false;
  switch (entry.kind) {
    case Entry::Kind::Switch:
      // Putting a program in means calls that wait for their answers.
      program = switching_.needsProgram && switching_.needsProgram(entry.pedal, entry.number);
      if (program && !mayWait) return false;
      request = rpcRequest(RPC_SET_ACTIVE, {entry.number});
      break;
    case Entry::Kind::Param:
      request = rpcRequest(RPC_SET_PARAM, {entry.number, rpcEncodeValue(entry.value)});
      break;
    case Entry::Kind::Level:
      request = rpcRequest(RPC_SET_OUTPUT_LEVEL, {entry.number});
      break;
    case Entry::Kind::Downmix:
      request = rpcRequest(RPC_SET_DOWNMIX_FACTOR, {entry.number});
      break;
  }
  if (!rpcClientPost(link_, request, kAnswerWithinMs, waitMs)) return false;
  if (program) switching_.putProgram(entry.pedal);
  return true;
}

bool EffectSender::deliverOne(int waitMs) {
  Entry entry;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (pending_.empty()) return false;
    entry = pending_.front();
    pending_.pop_front();
  }
  delivering_ = true;
  const bool sent = sendNow(entry, waitMs);
  delivering_ = false;
  if (sent) return true;
  std::lock_guard<std::mutex> guard(mutex_);
  // Still the latest of its kind: it goes out first next time.
  if (!stopping_ && std::none_of(pending_.begin(), pending_.end(), [&entry](const Entry& e) { return e.sameKey(entry); }))
    pending_.push_front(entry);
  return false;
}

void EffectSender::deliverBefore(int limitMs) {
  if (delivering_) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limitMs, 1));
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (pending_.empty()) return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !rpcClientWaitInStep(link_, static_cast<int>(left.count()))) return;
    deliverOne(static_cast<int>(left.count()));  // when another call came first, it is tried again
  }
}

// Waits for the link off every lock; takes the client's lock only to send.
void EffectSender::run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(mutex_);
      handed_.wait(guard, [this] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
    }
    if (rpcClientClosed(link_)) {
      // A client that has gone takes nothing more.
      std::lock_guard<std::mutex> guard(mutex_);
      pending_.clear();
      continue;
    }
    if (!rpcClientWaitInStep(link_, kWaitSliceMs)) continue;
    std::lock_guard<EffectClientMutex> client(lock_);
    deliverOne(kWaitSliceMs);
  }
}
