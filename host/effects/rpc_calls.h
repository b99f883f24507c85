// The call forms the effect code makes on the plug-in link: each names the
// descriptor and the lock of the pedal it speaks for, and turns a failed or
// empty answer into a neutral value (0, an empty text, no chunk).
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/lock_order.h"
#include "host/effects/rpc_client.h"

// The recursive lock shared by all clones of an effect: it serialises the
// calls on their plug-in link and guards their program tables. It comes
// after the GDK and the chain lock in the host's lock order.
class EffectClientMutex {
 public:
  void lock() {
    lockorder::acquiring(lockorder::Rank::kEffectClient, this);
    mutex_.lock();
    ++depth_;
  }
  void unlock() {
    --depth_;
    mutex_.unlock();
    lockorder::released(lockorder::Rank::kEffectClient, this);
  }
  bool try_lock() {
    lockorder::acquiring(lockorder::Rank::kEffectClient, this);
    if (mutex_.try_lock()) {
      ++depth_;
      return true;
    }
    lockorder::released(lockorder::Rank::kEffectClient, this);
    return false;
  }
  // [the holder] How many times the holder has taken it: above 1 inside
  // a series of calls held together (a program being put in).
  int depth() const { return depth_; }

 private:
  std::recursive_mutex mutex_;
  int depth_ = 0;  // changed only by the holder
};

// Changes handed to an effect's sender and not sent yet. A locked call
// form has them delivered first, so that it sees every change made before
// it (a display text read right after a value was set shows that value);
// not inside a series of calls that holds the lock, so no value reaches
// the plug-in half-way through a program.
class RpcPendingSends {
 public:
  virtual ~RpcPendingSends() = default;
  // [the lock held] Within `limitMs`.
  virtual void deliverBefore(int limitMs) = 0;
};

// What a call form needs from an effect's pedal record: the descriptor of
// its link, the lock shared by all clones of the pedal and what they have
// handed over to be sent. Without a lock the forms run unlocked.
struct RpcPeer {
  int link = 0;
  EffectClientMutex* lock = nullptr;
  RpcPendingSends* pending = nullptr;
};

inline constexpr int RPC_QUERY_LIMIT_MS = 1000;
inline constexpr int RPC_TEXT_LIMIT_MS = 200;
inline constexpr int RPC_COMMAND_LIMIT_MS = 1000;
inline constexpr int RPC_CHUNK_SET_LIMIT_MS = 10000;

// Integer query: { "method": m, "params": [ p ] }, the integer "result";
// 0 when the call fails or the answer has none.
int rpcQueryInt(const RpcPeer& peer, int method, int param, int timeoutMs = RPC_QUERY_LIMIT_MS);

// Text query into a field of `fieldSize` bytes (terminating zero included):
// the "result" cut to fit at a character boundary; made empty when the call
// fails or the answer is empty; left as it was when the answer has no
// "result".
void rpcQueryText(const RpcPeer& peer, int method, int param, std::string& field, std::size_t fieldSize,
                  int timeoutMs = RPC_TEXT_LIMIT_MS);
void rpcQueryText(const RpcPeer& peer, int method, int param, char* field, std::size_t fieldSize,
                  int timeoutMs = RPC_TEXT_LIMIT_MS);

// Command: the answer is read and dropped. Returns what rpcClientCall did.
int rpcCommand(const RpcPeer& peer, int method, int param, int timeoutMs = RPC_COMMAND_LIMIT_MS);

// RPC_SET_PARAM with [index, round(value x 1000000)] and the caller's limit
// (5 ms for controllers, 40 for editing, 100 for programs).
int rpcSetParam(const RpcPeer& peer, int index, double value, int timeoutMs);

// A call without "params", with the buffer, limit and lock its method has
// (the port counts RPC_GET_NUM_INPUTS, _OUTPUTS, _MIDI_INPUTS: answered,
// 200 ms, no lock; RPC_SHOW_EDITOR, RPC_REDRAW_EDITOR: 5 s, no lock;
// RPC_CLOSE_EDITOR, RPC_QUIT: 5 s, locked). The integer "result" for the
// answered ones, else 0.
int rpcBareCall(const RpcPeer& peer, int method);

// RPC_GET_CHUNK: the chunk text, none when the answer is empty or has no
// "result".
std::optional<std::string> rpcGetChunk(const RpcPeer& peer);

// RPC_SET_CHUNK with [chunk]; 10 s limit.
int rpcSetChunk(const RpcPeer& peer, std::string_view chunk);

// `text` cut to at most `fieldSize` - 1 bytes without splitting a UTF-8
// character, and ending at an embedded zero.
std::string rpcFitText(std::string_view text, std::size_t fieldSize);
