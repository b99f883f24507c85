/*
 * Runs one plug-in's life for the link: setUp, on its own thread, opens the plug-in and starts an
 * AudioEngine on it, while the serving loop passes each request to answer. The mutex guards the
 * hand-over of both objects, and requests that need them block until set-up has ended, well or
 * badly. main joins the set-up thread before shutDown; in the other order, setUp could store a
 * plug-in and engine after the teardown.
 */
#include "platform/linfxrunner/runner.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/effects/rpc_methods.h"
#include "platform/linfxrunner/ladspa_plugin.h"
#include "platform/linfxrunner/link_server.h"
#include "platform/linfxrunner/lv2_plugin.h"

namespace linfx {

namespace {

// Texts stay well inside the host's 2048-byte responses even when every
// byte has to be escaped.
constexpr std::size_t kMaxText = 255;

}  // namespace

PluginOpener pluginOpenerFor(const std::string& plugin) {
  if (lv2IsPluginName(plugin)) {
    // Copied into the closure, because the opener runs later on the set-up thread, when the
    // caller's string may be gone.
    std::string uri = plugin.substr(std::strlen(kLv2Prefix));
    return [uri](std::string& error) -> std::unique_ptr<HostedPlugin> { return Lv2Plugin::open(uri, error); };
  }
  return [plugin](std::string& error) -> std::unique_ptr<HostedPlugin> {
    std::string path = resolvePluginPath(plugin);
    std::unique_ptr<LadspaPlugin> opened = LadspaPlugin::open(path, error);
    if (opened) std::fprintf(stderr, "LinFxRunner: %s\n", path.c_str());
    return opened;
  };
}

Runner::Runner(PluginOpener open, bool probe, int wakeFd) : open_(std::move(open)), probe_(probe), wakeFd_(wakeFd) {}

Runner::~Runner() { shutDown(); }

void Runner::setUp() {
  std::string error;
  // Opening and starting happen on locals with the mutex free, so a client name request during a
  // slow load gets its empty answer at once.
  std::unique_ptr<HostedPlugin> plugin = open_(error);
  std::unique_ptr<AudioEngine> engine;
  if (plugin) engine = AudioEngine::start(*plugin, wakeFd_, error);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set on failure too, otherwise requests waiting in waitUntilSetUp would never wake.
    done_ = true;
    ready_ = engine != nullptr;
    if (ready_) {
      plugin_ = std::move(plugin);
      engine_ = std::move(engine);
    }
  }
  setUpEnded_.notify_all();
  if (!ready_) {
    std::fprintf(stderr, "LinFxRunner: %s\n", error.c_str());
    engine.reset();  // the JACK client goes before the plug-in it runs
    plugin.reset();
    // A failed probe writes no byte, so the link stays up and RPC_PROBE can be answered with 2.
    // Otherwise the byte ends the serving loop and main exits with status 1.
    if (!probe_) {
      char byte = 'f';
      (void)!write(wakeFd_, &byte, 1);
    }
  } else {
    std::fprintf(stderr, "LinFxRunner: %s as JACK client \"%s\"\n", plugin_->name().c_str(), engine_->clientName().c_str());
  }
}

bool Runner::setUpFailed() {
  std::lock_guard<std::mutex> guard(mutex_);
  return done_ && !ready_;
}

bool Runner::waitUntilSetUp() {
  std::unique_lock<std::mutex> lock(mutex_);
  setUpEnded_.wait(lock, [this] { return done_; });
  return ready_;
}

void Runner::shutDown() {
  std::lock_guard<std::mutex> guard(mutex_);
  // The engine runs the plug-in, so it goes first. done_ stays true, so a later request gets a
  // neutral answer instead of waiting; a second call, as from the destructor, finds nothing left
  // to release.
  engine_.reset();
  plugin_.reset();
  ready_ = false;
}

std::string Runner::answer(json_object* request, bool& quit) {
  json_object* member = nullptr;
  // Stays -1 when the request is no object or has no method.
  int method = -1;
  if (json_object_is_type(request, json_type_object) && json_object_object_get_ex(request, "method", &member))
    method = json_object_get_int(member);
  json_object* params = nullptr;
  if (json_object_is_type(request, json_type_object)) json_object_object_get_ex(request, "params", &params);

  if (method == RPC_QUIT) {
    quit = true;
    return integerResult(0);
  }
  if (method == RPC_GET_CLIENT_NAME) {
    // Asked again and again while loading: never waits.
    std::lock_guard<std::mutex> guard(mutex_);
    return textResult(ready_ ? cutText(engine_->clientName(), kMaxText) : "");
  }
  if (!waitUntilSetUp()) {
    if (method == RPC_PROBE) return integerResult(2);  // could not be instantiated
    return neutralAnswer(method);
  }
  engine_->refreshLatency();
  return answerReady(method, params);
}

// Needs waitUntilSetUp to have returned true, and uses both objects without the lock, so shutDown
// must not run meanwhile; main calls it after serving ends.
std::string Runner::answerReady(int method, json_object* params) {
  HostedPlugin& plugin = *plugin_;
  AudioEngine& engine = *engine_;
  const long long first = integerParam(params, 0);
  const bool validIndex = first >= 0 && static_cast<std::size_t>(first) < engine.parameterCount();
  // Index 0 is only a filler when the parameter is out of range: with 4 parameters, 4 gives
  // validIndex false and index 0. Cases that use index must test validIndex first.
  const std::size_t index = validIndex ? static_cast<std::size_t>(first) : 0;
  switch (method) {
    case RPC_PROBE:
      return integerResult(256);
    case RPC_GET_PRODUCT_NAME:
      return textResult(cutText(plugin.name(), kMaxText));
    case RPC_GET_VENDOR:
      return textResult(cutText(plugin.vendor(), kMaxText));
    case RPC_GET_CATEGORY:
      return textResult(cutText(plugin.category(), kMaxText));
    case RPC_GET_NUM_INPUTS:
      return integerResult(engine.inputCount());
    case RPC_GET_NUM_OUTPUTS:
      return integerResult(engine.outputCount());
    case RPC_GET_NUM_MIDI_INPUTS:
      return integerResult(plugin.takesMidi() ? 1 : 0);
    case RPC_SET_ACTIVE:
      engine.setActive(first != 0);
      return integerResult(0);
    case RPC_SET_PARAM:
      // Values cross the link as integers: RPC_VALUE_SCALE stands for 1.0, and reading a parameter
      // multiplies and rounds back.
      if (validIndex) engine.setParameter(index, static_cast<double>(integerParam(params, 1)) / RPC_VALUE_SCALE);
      return integerResult(0);
    case RPC_GET_PARAM:
      return integerResult(validIndex ? std::llround(engine.parameter(index) * RPC_VALUE_SCALE) : 0);
    case RPC_GET_NUM_PARAMS:
      return integerResult(static_cast<long long>(engine.parameterCount()));
    case RPC_GET_PARAM_NAME:
      return textResult(validIndex ? cutText(plugin.controls()[index].name, kMaxText) : "");
    case RPC_GET_PARAM_DISPLAY:
      return textResult(validIndex ? engine.parameterDisplay(index) : "");
    case RPC_SET_OUTPUT_LEVEL:
      // Clamped before narrowing to int: 3000000000 becomes 100000 instead of wrapping.
      engine.setOutputLevel(static_cast<int>(std::clamp<long long>(first, -100000, 100000)));
      return integerResult(0);
    case RPC_SET_DOWNMIX_FACTOR:
      engine.setDownmixFactor(static_cast<int>(std::clamp<long long>(first, 0, 16)));
      return integerResult(0);
    default:
      // Programs, editor and chunk, where the plug-in's standard has them.
      return plugin.answer(method, params, engine).value_or(neutralAnswer(method));
  }
}

}  // namespace linfx
