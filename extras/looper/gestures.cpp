// What the footswitch, the switch controllers and learned MIDI messages do
// to a loop: record, overdub, play, stop, undo and clear, with the
// footswitch's gestures (a double press undoes, a take ended within a
// second is dropped, a hold clears or goes back to the version before).
// Every function here runs with `Shared::control` held, never on the JACK
// thread; the JACK thread carries the state changes out at its next period.
#include <cmath>
#include <cstdio>

#include "extras/looper/looper.h"

namespace kelvo::looper {
namespace {

std::int64_t now(const Looper& lp) { return lp.shared->nowMs(); }
bool transportRolls(const Looper& lp) { return lp.shared->transportRolling.load(std::memory_order_relaxed) != 0; }
std::int64_t loopOf(const Looper& lp) { return lp.loopLength.load(std::memory_order_acquire); }
void setState(Looper& lp, int state) { lp.state.store(state, std::memory_order_release); }

template <typename Fn>
void forOtherInstances(Looper& lp, Fn fn) {
  for (auto& entry : lp.shared->instance) {
    Looper* other = entry.load(std::memory_order_acquire);
    if (other != nullptr && other != &lp) fn(*other);
  }
}

// The loop length of an instance that plays, kNoLoop when none does.
std::int64_t playingLoop(Looper& lp) {
  std::int64_t found = kNoLoop;
  forOtherInstances(lp, [&found](Looper& other) {
    if (found < 0 && (other.state.load() & kPlaying) != 0) found = loopOf(other);
  });
  return found;
}

// A stop or bank switch the JACK thread was to make at the loop start is
// called off: the caller is about to change what plays.
void settle(Looper& lp) {
  int s = lp.state.load(std::memory_order_acquire);
  if ((s & kAtEnd) == 0) return;
  lp.state.compare_exchange_strong(s, s & ~kAtEnd, std::memory_order_acq_rel);
  awaitPeriods(*lp.shared);
}

// A recording in progress ends: within its first second it is dropped.
void endRecording(Looper& lp, std::int64_t at) {
  if (at - lp.recordStartMs < kDropMs) {
    setState(lp, loopOf(lp) >= 0 ? kPlaying : kEmpty);
    return;
  }
  setState(lp, kPlaying);
  setUsesTransport(lp, 1);
}

// Before any new recording: the others' recordings end.
void endOtherRecordings(Looper& lp, std::int64_t at) {
  forOtherInstances(lp, [at](Looper& other) {
    if ((other.state.load(std::memory_order_acquire) & kRecording) != 0) endRecording(other, at);
  });
}

bool sizeBanks(Looper& lp, std::int64_t frames) {
  for (Bank& bank : lp.banks)
    if (!growBank(bank, frames)) {
      std::printf("Rundle: no memory for a loop of %lld frames\n", static_cast<long long>(frames));
      return false;
    }
  return true;
}

// From empty: a free take, or with the transport rolling round a loop,
// exactly one loop of it, in step with it.
void startRecording(Looper& lp, std::int64_t at) {
  endOtherRecordings(lp, at);
  ++lp.loadGeneration;  // a loop track still loading is not wanted any more
  const std::int64_t running = playingLoop(lp);
  const std::int64_t length = running >= 0 ? running : chainLoopLength(*lp.shared);
  if (!transportRolls(lp) || length <= 0) {
    lp.playingBank.store(kBankA, std::memory_order_relaxed);
    lp.takes.fetch_add(1, std::memory_order_release);
    setState(lp, kRecording);
  } else {
    // The instance has been empty: once the JACK thread has seen so, the
    // banks are the handler's to prepare.
    if (!awaitPeriods(*lp.shared) || !sizeBanks(lp, length)) return;
    Bank& a = lp.banks[kBankA];
    zeroBank(a, length);
    a.start = 0;
    a.length = length;
    a.gain = 1.0f;
    for (int b : {kBankB, kUndoBank}) {
      lp.banks[b].length = 0;
      lp.banks[b].gain = 1.0f;
    }
    lp.playingBank.store(kBankA, std::memory_order_relaxed);
    lp.loopLength.store(length, std::memory_order_release);
    setUsesTransport(lp, 1);
    lp.takes.fetch_add(1, std::memory_order_release);
    setState(lp, kPlaying | kRecording);
  }
  lp.skipRelease = 1;
  lp.recordStartMs = at;
}

// A layer over the playing loop. From the footswitch the version before
// is kept: the undo bank takes the other bank, the other bank a copy of
// the playing one, which is recorded on from then on.
void beginOverdub(Looper& lp, std::int64_t at, bool keepVersions) {
  endOtherRecordings(lp, at);
  settle(lp);
  const std::int64_t loop = loopOf(lp);
  if (loop <= 0) return;
  // A layer that has just ended is normalised before it is copied.
  awaitPeriods(*lp.shared);
  normaliseIfWanted(lp);
  if (keepVersions) {
    const int playing = lp.playingBank.load(std::memory_order_acquire);
    const int other = playing ^ 1;
    if (!growBank(lp.banks[kUndoBank], loop) || !growBank(lp.banks[other], loop)) {
      std::printf("Rundle: no memory for an overdub\n");
      return;
    }
    copyBank(lp.banks[other], lp.banks[kUndoBank]);
    copyBank(lp.banks[playing], lp.banks[other]);
    lp.playingBank.store(other, std::memory_order_release);
  }
  lp.recordStartMs = at;
  lp.takes.fetch_add(1, std::memory_order_release);
  setState(lp, (lp.state.load(std::memory_order_acquire) & ~kAtEnd) | kPlaying | kRecording);
}

// A stopped loop plays: with the transport stopped it is started and the
// loop begins with it, with the transport rolling it begins at its next
// loop start.
void startStopped(Looper& lp) {
  if (!transportRolls(lp)) {
    setState(lp, kPlaying);
    lp.wantsTransport.store(true, std::memory_order_release);
  } else {
    setState(lp, kWaiting);
  }
  setUsesTransport(lp, 1);
}

// A double press: the layer the first press began goes, and the loop stops
// on the version before it.
void undoLayer(Looper& lp) {
  const std::int64_t loop = loopOf(lp);
  setState(lp, loop >= 0 ? kStopped : kEmpty);
  setUsesTransport(lp, 0);
  if (loop < 0 || !awaitPeriods(*lp.shared)) return;
  lp.normaliseWanted = false;
  const int playing = lp.playingBank.load(std::memory_order_acquire);
  copyBank(lp.banks[kUndoBank], lp.banks[playing]);
  lp.playingBank.store(playing ^ 1, std::memory_order_release);
}

int press(Looper& lp) {
  const std::int64_t at = now(lp);
  const int s = lp.state.load(std::memory_order_acquire);
  if ((s & kPlaying) != 0 && at - lp.lastPressMs < kDoublePressMs) {
    undoLayer(lp);
    lp.skipRelease = 1;
    lp.lastPressMs = INT64_MIN / 2;
    return 1;
  }
  if (s == kEmpty) {
    startRecording(lp, at);
    return 0;
  }
  if (s == kStopped) return 0;  // the release plays
  if ((s & kRecording) != 0) {
    endRecording(lp, at);
    lp.skipRelease = 1;
  }
  lp.lastPressMs = at;
  lp.recHoldSince = at;
  return 1;
}

int release(Looper& lp) {
  if (lp.skipRelease != 0) {
    lp.skipRelease = 0;
    lp.recHoldSince = -1;
    return 0;
  }
  const int s = lp.state.load(std::memory_order_acquire);
  if (s == kStopped)
    startStopped(lp);
  else if ((s & kPlaying) != 0 && (s & kRecording) == 0)
    beginOverdub(lp, now(lp), true);
  lp.recHoldSince = -1;
  return 0;
}

int stopClear(Looper& lp, bool pressed) {
  const std::int64_t at = now(lp);
  if (loopOf(lp) >= 0) {
    if (pressed) {
      const int s = lp.state.load(std::memory_order_acquire);
      if (lp.stopMode == kStopImmediate || (s & kStopAtEnd) != 0 || (s & kPlaying) == 0) {
        setState(lp, kStopped);
        setUsesTransport(lp, 0);
      } else {
        setState(lp, (s & ~kUndoAtEnd) | kStopAtEnd);
      }
      lp.stopHoldSince = at;
    } else {
      lp.stopHoldSince = -1;
    }
    return 1;
  }
  if (pressed && (lp.state.load(std::memory_order_acquire) & kRecording) != 0) {
    clearEverything(lp);
    return 1;
  }
  return 0;
}

}  // namespace

void setUsesTransport(Looper& lp, int on) { std::atomic_ref<int>(lp.pedal->usesTransport).store(on); }

int footswitch(Looper& lp, int released) { return released == 0 ? press(lp) : release(lp); }

int switchControl(Looper& lp, int param, bool pressed) {
  if (param == kStopClear) return stopClear(lp, pressed);
  if (param != kRecPlayOver || !pressed) return 0;
  const std::int64_t at = now(lp);
  const int s = lp.state.load(std::memory_order_acquire);
  if (s == kEmpty) {
    startRecording(lp, at);
  } else if (s == kStopped) {
    startStopped(lp);
  } else if ((s & kRecording) != 0) {
    endRecording(lp, at);
  } else if ((s & kPlaying) != 0) {
    beginOverdub(lp, at, false);
  }
  return 0;
}

void serveHolds(Looper& lp) {
  const std::int64_t at = now(lp);
  if (lp.recHoldSince >= 0 && at - lp.recHoldSince >= kHoldMs) {
    const int s = lp.state.load(std::memory_order_acquire);
    const int other = lp.playingBank.load(std::memory_order_acquire) ^ 1;
    if ((s & kPlaying) == 0 || lp.banks[other].length.load() <= 0)
      clearEverything(lp);
    else
      setState(lp, (s & ~(kRecording | kAtEnd)) | kPlaying | kUndoAtEnd);
    lp.skipRelease = 1;
    lp.recHoldSince = -1;
  }
  if (lp.stopHoldSince >= 0 && at - lp.stopHoldSince >= kHoldMs) {
    clearEverything(lp);
    lp.stopHoldSince = -1;
  }
}

void clearEverything(Looper& lp) {
  setState(lp, kEmpty);
  setUsesTransport(lp, 0);
  // The banks are the JACK thread's until it has seen the state; if the
  // periods stopped coming, they are left as they are.
  if (!awaitPeriods(*lp.shared)) return;
  clearLooper(lp);
}

void clearLooper(Looper& lp) {
  lp.loopLength.store(kNoLoop, std::memory_order_release);
  lp.normaliseWanted = false;
  lp.growthWanted = false;
  for (Bank& bank : lp.banks) {
    shrinkBank(bank, 2 * kChunkFrames);
    growBank(bank, 2 * kChunkFrames);  // the first take starts a chunk ahead of its writer
    bank.start = 0;
    bank.length = 0;
    bank.gain = 1.0f;
  }
  lp.playingBank.store(kBankA, std::memory_order_release);
  const std::uint32_t generation = ++lp.loadGeneration;
  if (lp.loopTrack.empty()) return;
  const std::string path = lp.loopTrack;
  Looper* looper = &lp;
  lp.shared->worker.post([looper, path, generation] { loadTrack(*looper, path, generation); });
}

void discardRecording(Looper& lp) {
  const int s = lp.state.load(std::memory_order_acquire);
  if ((s & kRecording) == 0) return;
  if (loopOf(lp) >= 0) {
    setState(lp, s & ~kRecording);  // an overdub ends; the loop stays
    return;
  }
  clearEverything(lp);
}

void normaliseIfWanted(Looper& lp) {
  if (!lp.normaliseWanted.exchange(false, std::memory_order_acq_rel)) return;
  const std::int64_t loop = loopOf(lp);
  if (loop <= 0) return;
  Bank& bank = lp.banks[lp.playingBank.load(std::memory_order_acquire)];
  const double rms = std::sqrt(meanSquare(bank, loop));
  if (rms > kLoudestRms) bank.gain = static_cast<float>(bank.gain.load() * kLoudestRms / rms);
}

void growIfWanted(Looper& lp) {
  if (!lp.growthWanted.exchange(false, std::memory_order_acq_rel)) return;
  if ((lp.state.load(std::memory_order_acquire) & kRecording) == 0 || loopOf(lp) >= 0) return;
  // One whole chunk ahead of the writer, in the three banks alike (the
  // overdubs copy between them).
  const std::int64_t wanted = lp.recorded.load(std::memory_order_acquire) + 2 * kChunkFrames;
  for (Bank& bank : lp.banks)
    if (!growBank(bank, wanted)) {
      std::printf("Rundle: no memory to go on recording\n");
      return;
    }
}

}  // namespace kelvo::looper
