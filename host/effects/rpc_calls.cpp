/*
 * Each call form here is built from the same parts: a PeerLock takes the pedal's lock and lets
 * pending changes out, one request goes over the link, and the raw answer becomes a plain value.
 * The forms that read a result do so after the lock's scope has ended, from a local copy, so
 * parsing never holds up another clone's call. Commands instead pass on what the link returned, so
 * their callers can see a failure.
 */
#include "host/effects/rpc_calls.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "host/core/utils.h"

namespace {

// Holds the pedal's lock, when it has one, for one call form; what was
// handed over to be sent goes out first, within the call's limit.
class PeerLock {
 public:
  // With no lock wanted or none present, lock_ stays null: pending changes are then not sent
  // first, and the destructor has nothing to release.
  PeerLock(const RpcPeer& peer, bool wanted, int limitMs) : lock_(wanted ? peer.lock : nullptr) {
    if (lock_ == nullptr) return;
    lock_->lock();
    // The delivery and the call after it each get the limit in full, so a form given 1000 ms may
    // hold the lock for about 2000. A limit of 0 means no limit to the link, but a delivery needs
    // an end.
    if (peer.pending != nullptr && lock_->depth() == 1)
      peer.pending->deliverBefore(limitMs > 0 ? limitMs : RPC_COMMAND_LIMIT_MS);
  }
  ~PeerLock() {
    if (lock_ != nullptr) lock_->unlock();
  }
  PeerLock(const PeerLock&) = delete;
  PeerLock& operator=(const PeerLock&) = delete;

 private:
  EffectClientMutex* lock_;
};

// An answer of 3000000000 becomes 2147483647 instead of wrapping to a negative number.
int clampToInt(long long value) {
  return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

struct BareForm {
  // When false the result is ignored, yet the call still waits for the answer up to limitMs.
  bool answered;
  bool locked;
  int limitMs;
};

BareForm bareForm(int method) {
  switch (method) {
    case RPC_GET_NUM_INPUTS:
    case RPC_GET_NUM_OUTPUTS:
    case RPC_GET_NUM_MIDI_INPUTS:
      return {true, false, 200};  // only while loading, before anyone else sees the pedal
    case RPC_SHOW_EDITOR:
    case RPC_REDRAW_EDITOR:
      return {false, false, 5000};  // their callers hold the lock where needed
    case RPC_CLOSE_EDITOR:
    case RPC_QUIT:
      return {false, true, 5000};
    default:
      return {true, true, RPC_QUERY_LIMIT_MS};
  }
}

// The text a query answered with: none when the answer had no "result"
// (the field stays), empty when the call failed or the answer was empty.
std::optional<std::string> queryText(const RpcPeer& peer, int method, int param, std::size_t fieldSize,
                                     int timeoutMs) {
  RpcBuffer buffer;
  int count;
  {
    PeerLock lock(peer, true, timeoutMs);
    count = rpcClientCall(peer.link, rpcRequest(method, {param}), &buffer, timeoutMs);
  }
  // A count of 0 means the client closed the link, -1 that the call failed.
  if (count <= 0 || buffer[0] == '\0') return std::string();
  std::optional<std::string> text = rpcResultText(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  if (!text) return std::nullopt;
  return rpcFitText(*text, fieldSize);
}

}  // namespace

std::string rpcFitText(std::string_view text, std::size_t fieldSize) {
  // Without this, fieldSize - 1 would wrap to the largest size and nothing would be cut.
  if (fieldSize == 0) return {};
  return utf8Prefix(text.substr(0, text.find('\0')), fieldSize - 1);
}

int rpcQueryInt(const RpcPeer& peer, int method, int param, int timeoutMs) {
  RpcBuffer buffer;
  int count;
  {
    PeerLock lock(peer, true, timeoutMs);
    count = rpcClientCall(peer.link, rpcRequest(method, {param}), &buffer, timeoutMs);
  }
  if (count <= 0) return 0;
  return clampToInt(rpcResultInt(std::string_view(buffer.data(), static_cast<std::size_t>(count))).value_or(0));
}

void rpcQueryText(const RpcPeer& peer, int method, int param, std::string& field, std::size_t fieldSize,
                  int timeoutMs) {
  if (std::optional<std::string> text = queryText(peer, method, param, fieldSize, timeoutMs)) field = *text;
}

void rpcQueryText(const RpcPeer& peer, int method, int param, char* field, std::size_t fieldSize, int timeoutMs) {
  if (field == nullptr || fieldSize == 0) return;
  if (std::optional<std::string> text = queryText(peer, method, param, fieldSize, timeoutMs)) {
    // queryText left at most fieldSize - 1 bytes, so the closing zero still fits.
    std::memcpy(field, text->data(), text->size());
    field[text->size()] = '\0';
  }
}

int rpcCommand(const RpcPeer& peer, int method, int param, int timeoutMs) {
  PeerLock lock(peer, true, timeoutMs);
  return rpcClientCall(peer.link, rpcRequest(method, {param}), nullptr, timeoutMs);
}

int rpcSetParam(const RpcPeer& peer, int index, double value, int timeoutMs) {
  PeerLock lock(peer, true, timeoutMs);
  // A short limit ends only the wait: a late answer stays owed and is read before the next request
  // goes out.
  return rpcClientCall(peer.link, rpcRequest(RPC_SET_PARAM, {index, rpcEncodeValue(value)}), nullptr, timeoutMs);
}

int rpcBareCall(const RpcPeer& peer, int method) {
  BareForm form = bareForm(method);
  RpcBuffer buffer;
  int count;
  {
    PeerLock lock(peer, form.locked, form.limitMs);
    count = rpcClientCall(peer.link, rpcRequest(method), form.answered ? &buffer : nullptr, form.limitMs);
  }
  if (!form.answered || count <= 0) return 0;
  return clampToInt(rpcResultInt(std::string_view(buffer.data(), static_cast<std::size_t>(count))).value_or(0));
}

std::optional<std::string> rpcGetChunk(const RpcPeer& peer) {
  std::optional<std::string> response;
  {
    // This limit bounds the delivery alone; the long call has its own, which starts again with
    // each piece received.
    PeerLock lock(peer, true, RPC_COMMAND_LIMIT_MS);
    response = rpcClientCallLong(peer.link, rpcRequest(RPC_GET_CHUNK));
  }
  if (!response || response->empty() || (*response)[0] == '\0') return std::nullopt;
  return rpcResultText(*response);
}

int rpcSetChunk(const RpcPeer& peer, std::string_view chunk) {
  PeerLock lock(peer, true, RPC_CHUNK_SET_LIMIT_MS);
  // The wait for the answer is timed afresh once the chunk is sent, so sending and answering may
  // take 10 s each.
  return rpcClientCallLongSend(peer.link, rpcTextRequest(RPC_SET_CHUNK, chunk), nullptr, RPC_CHUNK_SET_LIMIT_MS);
}
