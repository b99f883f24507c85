/*
 * Answers the requests of the plug-in link for a described plug-in, keeping one value from 0.0 to
 * 1.0 per parameter as its working state. A request first collects what MIDI has moved, then
 * passes through the described faults, and only then reaches the method itself. Settings meant for
 * the audio side go through atomics in settings_, which the process callback reads while requests
 * are being served. The set-up runs on a thread of its own, so mutex_ guards stopping_,
 * clientName_ and audio_, which both threads touch. The parameter values have no lock, so requests
 * must be answered one at a time.
 */
#include "platform/fxsim/sim_plugin.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/effects/rpc_methods.h"
#include "platform/linfxrunner/link_server.h"

namespace fxsim {

namespace {

// Texts stay well inside the host's 2048-byte responses even when every
// byte has to be escaped.
constexpr std::size_t kMaxText = 255;
// Marks a chunk as one of ours and tells valuesOf where the numbers begin. Changing it makes
// chunks saved earlier unreadable.
constexpr const char* kChunkHead = "fxsim-chunk v=";

std::string cutText(const std::string& text) { return linfx::cutText(text, kMaxText); }

// Null for params that are absent or not an array, and for an index past the end. The result is
// borrowed from the request and must not be released.
json_object* param(json_object* params, std::size_t index) {
  if (params == nullptr || !json_object_is_type(params, json_type_array) || index >= json_object_array_length(params))
    return nullptr;
  return json_object_array_get_idx(params, index);
}

// 20 dB gives 10, 0 dB gives 1 and -20 dB gives 0.1.
float decibelsToFactor(double decibels) { return static_cast<float>(std::pow(10.0, decibels / 20.0)); }

}  // namespace

SimPlugin::SimPlugin(PluginDescription description, int wakeFd) : d_(std::move(description)), wakeFd_(wakeFd) {
  for (const ParameterDescription& p : d_.parameters) values_.push_back(p.defaultValue);
  // Control numbers end at 127, so parameters from index 128 on cannot be moved by MIDI.
  settings_.midiControlCount = std::min<std::size_t>(values_.size(), 128);
  settings_.midiControls = std::make_unique<std::atomic<int>[]>(settings_.midiControlCount);
  // Zero is a real control value, so an untouched slot has to hold -1, or the first request would
  // pull its parameter down to 0.
  for (std::size_t i = 0; i < settings_.midiControlCount; ++i) settings_.midiControls[i] = -1;
  if (d_.gainParameter >= 0) {
    const ParameterDescription& gain = d_.parameters[static_cast<std::size_t>(d_.gainParameter)];
    settings_.gainControl = d_.gainParameter;
    settings_.gainMinDb = static_cast<float>(gain.min);
    settings_.gainMaxDb = static_cast<float>(gain.max);
  }
  // Brings the audio gain in line with the default value before a client exists to read it.
  applyGain();
}

void SimPlugin::takeMidiControls() {
  for (std::size_t i = 0; i < settings_.midiControlCount; ++i) {
    // Taking and clearing in one step keeps a change that arrives meanwhile for the next request.
    // When a control moved several times since the last request, only its latest position is left:
    // 127 becomes 1.0 and 64 about 0.504.
    int value = settings_.midiControls[i].exchange(-1);
    if (value >= 0) setValue(i, value / 127.0);
  }
}

SimPlugin::~SimPlugin() { shutDown(); }

void SimPlugin::setUp() {
  if (!d_.usable() || d_.faults.neverRegisters) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Wakes early and gives up when stopSetUp sets stopping_. The lock ends with this block, so
    // opening the client below does not hold up a request for its name.
    if (stop_.wait_for(lock, std::chrono::milliseconds(d_.setupDelayMs), [this] { return stopping_; })) return;
  }
  std::string error;
  std::unique_ptr<SimAudio> audio =
      SimAudio::start(d_.jackName, d_.inputs, d_.outputs, d_.midiInputs > 0, settings_, wakeFd_, error);
  if (!audio) {
    std::fprintf(stderr, "kelvo-fx-sim: %s\n", error.c_str());
    // The set-up thread has no caller waiting for a result, so the failure is reported through the
    // wake descriptor.
    char reason = 'f';
    (void)!write(wakeFd_, &reason, 1);
    return;
  }
  std::fprintf(stderr, "kelvo-fx-sim: \"%s\" as JACK client \"%s\"\n", d_.name.c_str(), audio->clientName().c_str());
  std::lock_guard<std::mutex> guard(mutex_);
  // A shutdown that came while the client was opening found no audio_ to close, so the new client
  // is dropped here. The guard is declared after audio and therefore released before it is
  // destroyed.
  if (stopping_) return;  // the client closes outside the lock
  clientName_ = audio->clientName();
  audio_ = std::move(audio);
}

void SimPlugin::stopSetUp() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
}

// Harmless to repeat, as the destructor does: the second time there is no client and no window
// left. It does not wait for setUp to return, so the thread running that must be joined before
// this object is destroyed.
void SimPlugin::shutDown() {
  stopSetUp();
  std::unique_ptr<SimAudio> audio;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Moved out under the lock and destroyed after it, so closing the JACK client does not block
    // whoever needs the mutex.
    audio = std::move(audio_);
    clientName_.clear();
  }
  audio.reset();
  editor_.close();
}

std::string SimPlugin::answer(json_object* request, bool& quit) {
  json_object* member = nullptr;
  // A request without a usable method number keeps -1 and still passes through the steps below.
  int method = -1;
  json_object* params = nullptr;
  if (json_object_is_type(request, json_type_object)) {
    if (json_object_object_get_ex(request, "method", &member) && json_object_is_type(member, json_type_int))
      method = json_object_get_int(member);
    json_object_object_get_ex(request, "params", &params);
  }
  // Done before anything is answered, so a value read by this very request already includes the
  // MIDI changes.
  takeMidiControls();

  const FaultDescription& faults = d_.faults;
  if (faults.delays(method)) std::this_thread::sleep_for(std::chrono::milliseconds(faults.answerDelayMs));
  // With a limit of 5, the fifth call sets both flags. Calls are counted only when a limit is
  // described.
  if (faults.dieAfterCalls > 0 && ++calls_ >= faults.dieAfterCalls) {
    // This answer still goes out; the process ends right after it.
    dying_ = true;
    quit = true;
  }
  // Garbage wins over everything below: a quit listed among the garbage methods does not quit, and
  // an unanswered entry for the same method is not used up.
  if (faults.garbageMethods.count(method) > 0) return faults.garbageText;
  if (takeUnanswered(method, linfx::integerParam(params, 0))) return {};  // no answer at all

  if (method == RPC_QUIT) {
    if (!faults.ignoreQuit) quit = true;
    return linfx::integerResult(0);
  }
  // Answered before the usable check, because this is how the host learns that a plug-in is not
  // usable.
  if (method == RPC_PROBE) return linfx::integerResult(d_.probe);
  if (method == RPC_GET_CLIENT_NAME) {
    // The set-up thread may be storing the name right now. Until it has, the answer is an empty
    // text.
    std::lock_guard<std::mutex> guard(mutex_);
    return linfx::textResult(cutText(clientName_));
  }
  if (!d_.usable()) return linfx::neutralAnswer(method);
  return answerUsable(method, params);
}

std::string SimPlugin::answerUsable(int method, json_object* params) {
  using linfx::integerResult;
  using linfx::textResult;
  const long long first = linfx::integerParam(params, 0);
  const bool validParameter = first >= 0 && static_cast<std::size_t>(first) < values_.size();
  // The 0 is only a placeholder; each use of index is guarded by validParameter.
  const auto index = validParameter ? static_cast<std::size_t>(first) : 0;
  const bool validProgram = first >= 0 && static_cast<std::size_t>(first) < d_.programs.size();
  switch (method) {
    case RPC_GET_PRODUCT_NAME:
      return textResult(cutText(d_.name));
    case RPC_GET_VENDOR:
      return textResult(cutText(d_.vendor));
    case RPC_GET_CATEGORY:
      return textResult(cutText(d_.category));
    case RPC_GET_NUM_INPUTS:
      return integerResult(d_.inputs);
    case RPC_GET_NUM_OUTPUTS:
      return integerResult(d_.outputs);
    case RPC_GET_NUM_MIDI_INPUTS:
      return integerResult(d_.midiInputs);
    case RPC_SET_ACTIVE:
      settings_.active = first != 0;
      return integerResult(0);
    case RPC_SET_PARAM:
      if (validParameter) setValue(index, static_cast<double>(linfx::integerParam(params, 1)) / RPC_VALUE_SCALE);
      return integerResult(0);
    case RPC_GET_PARAM:
      return integerResult(validParameter ? std::llround(values_[index] * RPC_VALUE_SCALE) : 0);
    case RPC_GET_NUM_PARAMS:
      return integerResult(static_cast<long long>(values_.size()));
    case RPC_GET_PARAM_NAME:
      return textResult(validParameter ? cutText(d_.parameters[index].name) : "");
    case RPC_GET_PARAM_DISPLAY:
      return textResult(validParameter ? cutText(d_.parameters[index].display(values_[index])) : "");
    case RPC_GET_NUM_PROGRAMS:
      return integerResult(static_cast<long long>(d_.programs.size()));
    case RPC_GET_PROGRAM_NAME:
      return textResult(validProgram ? cutText(d_.programs[static_cast<std::size_t>(first)].name) : "");
    case RPC_SET_PROGRAM:
      if (validProgram) {
        const std::vector<double>& program = d_.programs[static_cast<std::size_t>(first)].values;
        // Stops at the shorter of the two lists, so surplus program values are ignored.
        for (std::size_t i = 0; i < program.size() && i < values_.size(); ++i) setValue(i, program[i]);
      }
      return integerResult(0);
    case RPC_HAS_EDITOR:
      return integerResult(d_.editor.present ? 1 : 0);
    case RPC_CREATE_EDITOR:
      return integerResult(d_.editor.present ? static_cast<long long>(editor_.create(d_.editor, d_.name)) : 0);
    case RPC_SHOW_EDITOR:
      editor_.show();
      // The simulated user moves a control as soon as the editor is seen.
      if (editor_.window() != 0 && d_.editor.touchParameter >= 0 &&
          static_cast<std::size_t>(d_.editor.touchParameter) < values_.size()) {
        setValue(static_cast<std::size_t>(d_.editor.touchParameter), d_.editor.touchValue);
        editorChanged_ = true;
        lastTouched_ = d_.editor.touchParameter;
      }
      return integerResult(0);
    case RPC_REDRAW_EDITOR:
      editor_.redraw();
      return integerResult(0);
    case RPC_CLOSE_EDITOR:
      editor_.close();
      return integerResult(0);
    case RPC_EDITOR_CHANGED: {
      // Reading clears the flag, so one touch is reported once, while lastTouched_ keeps its
      // parameter.
      bool changed = editorChanged_;
      editorChanged_ = false;
      return integerResult(changed ? 1 : 0);
    }
    case RPC_LAST_TOUCHED_PARAM:
      return integerResult(lastTouched_);
    case RPC_USES_CHUNKS:
      return integerResult(d_.chunks ? 1 : 0);
    case RPC_GET_CHUNK:
      // Not passed through cutText, since a chunk cut short could lose its numbers or the closing
      // semicolon.
      return textResult(d_.chunks ? chunkFor(values_, d_.chunkPadding) : "");
    case RPC_SET_CHUNK: {
      json_object* chunk = param(params, 0);
      if (d_.chunks && chunk != nullptr && json_object_is_type(chunk, json_type_string)) {
        // The whole chunk is checked before the first value is set, so a rejected one leaves the
        // parameters as they were.
        std::optional<std::vector<double>> values = valuesOf(json_object_get_string(chunk), values_.size());
        if (values) {
          for (std::size_t i = 0; i < values->size(); ++i) setValue(i, (*values)[i]);
        } else {
          std::fprintf(stderr, "kelvo-fx-sim: a chunk that is not ours was ignored\n");
        }
      }
      return integerResult(0);
    }
    case RPC_SET_OUTPUT_LEVEL:
      // The cap of 100 dB bounds the factor at 100000.
      settings_.level = first <= RPC_MUTE_LEVEL ? 0.0f : decibelsToFactor(static_cast<double>(std::min(first, 100LL)));
      return integerResult(0);
    case RPC_SET_DOWNMIX_FACTOR:
      // A factor of 2 halves the input; below 1 it is left alone, and 16 is the strongest
      // reduction.
      settings_.inputScale = first >= 1 ? 1.0f / static_cast<float>(std::min(first, 16LL)) : 1.0f;
      return integerResult(0);
    default:
      return linfx::neutralAnswer(method);
  }
}

bool SimPlugin::takeUnanswered(int method, long long first) {
  std::vector<UnansweredCall>& calls = d_.faults.unanswered;
  for (auto call = calls.begin(); call != calls.end(); ++call) {
    // A described param of -1 matches whatever came first in the params.
    if (call->method != method || (call->param >= 0 && call->param != first)) continue;
    // Erased so that a repeat of the call gets its answer. The iterator is invalid from here on,
    // hence the return below.
    calls.erase(call);
    std::fprintf(stderr, "kelvo-fx-sim: method %d left unanswered\n", method);
    return true;
  }
  return false;
}

// Changes after construction come through here, which keeps values in range and the audio gain in
// step with its parameter.
void SimPlugin::setValue(std::size_t index, double value) {
  values_[index] = std::clamp(value, 0.0, 1.0);
  if (static_cast<int>(index) == d_.gainParameter) applyGain();
}

void SimPlugin::applyGain() {
  if (d_.gainParameter < 0) return;
  auto index = static_cast<std::size_t>(d_.gainParameter);
  // With a range of -24 to 24 dB, a value of 0.75 means 12 dB, a factor of about 3.98.
  settings_.gain = decibelsToFactor(d_.parameters[index].scaled(values_[index]));
}

// The layout is the head, the scaled values parted by commas, a semicolon, then the padding. Since
// valuesOf stops at the semicolon, the padding changes the size but not the meaning.
std::string SimPlugin::chunkFor(const std::vector<double>& values, int padding) {
  std::string chunk = kChunkHead;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) chunk += ",";
    chunk += std::to_string(std::llround(values[i] * RPC_VALUE_SCALE));
  }
  chunk += ";";
  // A negative padding would turn into a huge size in the cast, so it counts as 0.
  chunk.append(static_cast<std::size_t>(std::max(padding, 0)), '.');
  return chunk;
}

std::optional<std::vector<double>> SimPlugin::valuesOf(const std::string& chunk, std::size_t count) {
  const std::string head = kChunkHead;
  if (chunk.compare(0, head.size(), head) != 0) return std::nullopt;
  std::size_t end = chunk.find(';', head.size());
  if (end == std::string::npos) return std::nullopt;
  std::vector<double> values;
  std::size_t pos = head.size();
  while (pos < end) {
    // The last number has no comma after it, or finds none before the semicolon, so the search is
    // bounded by end.
    std::size_t comma = std::min(chunk.find(',', pos), end);
    std::string number = chunk.substr(pos, comma - pos);
    char* rest = nullptr;
    long long n = std::strtoll(number.c_str(), &rest, 10);
    // An empty piece, as between two commas, converts to 0 without complaint and so needs its own
    // test; a leftover character means the piece was not a plain number.
    if (number.empty() || *rest != '\0') return std::nullopt;
    values.push_back(static_cast<double>(n) / RPC_VALUE_SCALE);
    pos = comma + 1;
  }
  if (values.size() != count) return std::nullopt;
  return values;
}

}  // namespace fxsim
