// The host's end of the plug-in link: JSON requests over a UNIX stream
// socket to a plug-in client process, each answered by one JSON object with
// a "result". All waits poll a non-blocking socket against a time limit.
//
// The link is a stream of JSON objects answered in order, each ordinary
// answer written by the client in one piece. No request goes out while an
// earlier answer is still owed: the next call first reads it. An answer
// that is overdue may never come, so the link then asks a question whose
// answer cannot be mistaken for it (the JACK name, or the parameter count
// after a text) and drops everything before that answer: a late answer and
// a lost one both leave the link in step. An answer still open where its
// piece ends is malformed, and counts as that call's answer at once.
//
// Writes use plain write(): writing to a client that died raises SIGPIPE,
// which the host's handler turns into its pipe flag.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "host/effects/rpc_methods.h"

// The caller's response buffer: one response of up to 2048 bytes, always
// followed by a zero, so a response that fills the 2048 bytes is still a
// terminated text.
using RpcBuffer = std::array<char, RPC_RESPONSE_SIZE + 1>;

// Asked once per connect round: false once the process being waited for can
// no longer appear (its launcher has ended), which stops the loop.
using RpcLauncherCheck = std::function<bool()>;

struct RpcConnectTiming {
  std::chrono::milliseconds round{1000};        // between full attempts
  std::chrono::milliseconds giveUpAfter{20000};
  std::chrono::milliseconds socketWatch{10};    // how often a new socket file is looked for
};

// How long the chunk transfer may stay silent, before its first byte and
// between pieces.
inline constexpr int RPC_LONG_IDLE_LIMIT_MS = 10000;

// Connects to the client listening at `socketPath`, trying once per round
// and at once whenever a new socket file appears there, until it succeeds,
// `launcherRunning` says false, or the time is up. A path longer than 107
// bytes is refused. The descriptor, or -1.
int rpcClientConnect(const std::string& socketPath, const RpcLauncherCheck& launcherRunning = {},
                     const RpcConnectTiming& timing = {});

// Sends `request` and waits up to `timeoutMs` (0: no limit, counted from
// entry) for its response, which is copied into `response` when one is
// given; an earlier answer still owed is read first, within the same
// limit. Returns the response's length in the buffer (at most 2048), 0 when
// the client closed the connection, -1 on failure, time-out (nothing sent
// when the link did not get back in step in time) or descriptor 0.
int rpcClientCall(int link, const std::string& request, RpcBuffer* response, int timeoutMs);

// The same for a request of any length, sent in slices of 2048 bytes; the
// time limit covers the sending and then, anew, the wait for the response.
int rpcClientCallLongSend(int link, const std::string& request, RpcBuffer* response, int timeoutMs);

// The longest response rpcClientCallLong takes (a plug-in's state).
inline constexpr std::size_t RPC_LONG_RESPONSE_LIMIT = 64u << 20;

// Sends `request` and returns its response of up to RPC_LONG_RESPONSE_LIMIT
// bytes. None for descriptor 0, a failed write, a closed connection, a
// client silent for RPC_LONG_IDLE_LIMIT_MS, or a longer response (read to
// its end, so the link stays in step, but not kept).
std::optional<std::string> rpcClientCallLong(int link, const std::string& request);

// How long a call waits for the answer that puts the link back in step
// before it fails, when an earlier answer was overdue.
inline constexpr int RPC_RESYNC_PATIENCE_MS = 200;

// Sends `request` without waiting for its answer, which the link expects
// within `answerWithinMs` and reads before the next request goes out. Only
// when the link is in step at once and free within `turnWithinMs` (0: at
// once); false (nothing sent) else.
bool rpcClientPost(int link, const std::string& request, int answerWithinMs, int turnWithinMs = 0);

// Waits, within `timeoutMs` (0: no limit), until every answer owed on the
// link has been read or the link has found its step again, holding the
// link only while it reads. False when the time ends first or the link is
// closed or broken.
bool rpcClientWaitInStep(int link, int timeoutMs);

// The client's JACK name once known: the link recognises by it the answer
// that puts it back in step. Before, any text answer does.
void rpcClientKnowName(int link, const std::string& name);

// Whether the link is of no more use: the client closed its end, a
// request went out only in part, or there is none.
bool rpcClientClosed(int link);

// Closes the link and forgets its state.
void rpcClientDisconnect(int link);

// Request texts in json-c's printed form: { "method": m } or
// { "method": m, "params": [ ... ] }.
std::string rpcRequest(int method);
std::string rpcRequest(int method, std::initializer_list<long long> params);
std::string rpcTextRequest(int method, std::string_view text);

// The "result" of a response text, or none when it does not parse, is not
// an object or has no "result".
std::optional<long long> rpcResultInt(std::string_view response);
std::optional<std::string> rpcResultText(std::string_view response);

// A parameter value 0.0..1.0 as it crosses the link, and back.
long long rpcEncodeValue(double value);
double rpcDecodeValue(long long encoded);
