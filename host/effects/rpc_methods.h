// The numbers and sizes of the plug-in link, shared by the host and by our
// LADSPA client program so both ends speak the same protocol.
#pragma once

#include <cstddef>

// Methods the host sends, by number; numbers not listed are not used.
enum RpcMethod : int {
  RPC_PROBE = 0,                 // above 255: usable; 2: could not be instantiated
  RPC_GET_CLIENT_NAME = 1,       // JACK client name, empty until registered
  RPC_GET_PRODUCT_NAME = 2,
  RPC_GET_VENDOR = 3,
  RPC_GET_CATEGORY = 4,
  RPC_GET_NUM_INPUTS = 6,
  RPC_GET_NUM_OUTPUTS = 7,
  RPC_GET_NUM_MIDI_INPUTS = 8,
  RPC_SET_ACTIVE = 10,           // 1 on, 0 bypassed
  RPC_SET_PARAM = 12,            // [index, value x 1000000]
  RPC_GET_PARAM = 13,
  RPC_GET_NUM_PARAMS = 14,
  RPC_GET_PARAM_NAME = 15,
  RPC_GET_PARAM_DISPLAY = 17,
  RPC_GET_NUM_PROGRAMS = 19,
  RPC_GET_PROGRAM_NAME = 20,
  RPC_SET_PROGRAM = 21,
  RPC_HAS_EDITOR = 22,
  RPC_CREATE_EDITOR = 23,        // the editor's X window id, 0 for none
  RPC_SHOW_EDITOR = 24,
  RPC_REDRAW_EDITOR = 25,
  RPC_CLOSE_EDITOR = 26,
  RPC_EDITOR_CHANGED = 27,
  RPC_LAST_TOUCHED_PARAM = 28,   // negative: none
  RPC_USES_CHUNKS = 29,
  RPC_GET_CHUNK = 30,
  RPC_SET_CHUNK = 31,            // ["chunk text"]
  RPC_QUIT = 32,
  RPC_SET_OUTPUT_LEVEL = 33,     // dB, RPC_MUTE_LEVEL for mute
  RPC_SET_DOWNMIX_FACTOR = 34,   // 1, or 2 when both channels feed one input
};

inline constexpr int RPC_MUTE_LEVEL = -1000;

// Whether a method's "result" is a text (else a number, or nothing the
// host reads).
constexpr bool rpcAnswersWithText(int method) {
  switch (method) {
    case RPC_GET_CLIENT_NAME:
    case RPC_GET_PRODUCT_NAME:
    case RPC_GET_VENDOR:
    case RPC_GET_CATEGORY:
    case RPC_GET_PARAM_NAME:
    case RPC_GET_PARAM_DISPLAY:
    case RPC_GET_PROGRAM_NAME:
    case RPC_GET_CHUNK:
      return true;
    default:
      return false;
  }
}

// Parameter values cross the link as value x 1000000.
inline constexpr double RPC_VALUE_SCALE = 1000000.0;

// Fixed sizes of the host's text fields, terminating zero included.
inline constexpr std::size_t RPC_CLIENT_NAME_SIZE = 100;
inline constexpr std::size_t RPC_PARAM_NAME_SIZE = 100;
inline constexpr std::size_t RPC_PROGRAM_NAME_SIZE = 101;
inline constexpr std::size_t RPC_PRODUCT_NAME_SIZE = 64;
inline constexpr std::size_t RPC_VENDOR_SIZE = 64;
inline constexpr std::size_t RPC_CATEGORY_SIZE = 32;

// An ordinary response is at most this long; only the chunk may be longer.
inline constexpr std::size_t RPC_RESPONSE_SIZE = 2048;

// The longest socket path the address field holds (108 bytes with its zero).
inline constexpr std::size_t RPC_MAX_SOCKET_PATH = 107;
