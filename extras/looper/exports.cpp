// Rundle's exported functions, bound by the host by name, and the making
// and ending of its instances.
#include <gdk/gdk.h>
#include <libintl.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "extras/common/kelvo_exports.h"
#include "extras/looper/looper.h"
#include "host/core/fixed_paths.h"

using namespace kelvo::looper;

namespace {

constexpr const char* kName = "Rundle";

// Loopers alive in this process, whichever client they share: there are
// four at most.
std::atomic<int> loopersAlive{0};
bool roomForALooper() {
  int alive = loopersAlive.load();
  while (alive < kMaxInstances)
    if (loopersAlive.compare_exchange_weak(alive, alive + 1)) return true;
  return false;
}
constexpr const char* kParamNames[kParamCount] = {"Loop Vol", "Rec/Play/Over", "Stop/Clear"};

std::int64_t monotonicRawMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

PedalParam* newParams() {
  auto* params = static_cast<PedalParam*>(std::calloc(kParamCount, sizeof(PedalParam)));
  if (params == nullptr) return nullptr;
  for (int i = 0; i < kParamCount; ++i) {
    std::snprintf(params[i].name, sizeof params[i].name, "%s", kParamNames[i]);
    params[i].value = 1.0f;
    params[i].minValue = 0.0f;
    params[i].maxValue = 1.0f;
    params[i].pedMin = 0;
    params[i].pedMax = 127;
  }
  return params;
}

int firstFreeEntry(const Shared& sh) {
  for (int i = 0; i < kMaxInstances; ++i)
    if (sh.instance[static_cast<std::size_t>(i)].load() == nullptr) return i;
  return -1;
}

extern "C" int extraMainButtonHandler(Pedal* pedal, int released);
extern "C" int switchButtonHandler(Pedal* pedal, int paramIndex, int value, int* stateOut);

// What an instance starts with, whether made by extraInit or extraClone.
Looper* newInstance(Shared& sh, Record<Looper>* record, int entry) {
  auto* lp = new Looper;
  lp->shared = &sh;
  lp->pedal = &record->extra.pedal;
  lp->index = entry;
  lp->browserRoot = lp->browserFolder = usbRoot();
  record->state = lp;
  Pedal* pedal = lp->pedal;
  pedal->params = newParams();
  pedal->paramCount = pedal->params != nullptr ? kParamCount : 0;
  pedal->instanceNumber = entry;
  pedal->widget = nullptr;
  pedal->picture = nullptr;
  return lp;
}

// The instance joins the others: its banks are made, its timer runs.
void enter(Shared& sh, Looper& lp) {
  {
    std::lock_guard<std::mutex> guard(sh.control);
    clearLooper(lp);
    ++sh.records;
    sh.instance[static_cast<std::size_t>(lp.index)].store(&lp, std::memory_order_release);
  }
  Looper* looper = &lp;
  lp.timer = std::make_unique<MainLoopTimer>([looper] { timerTick(*looper); });
  lp.timer->start(kTimerMs);
}

void openClient(Shared& sh, Pedal* pedal) {
  OwnClientRequest request;
  request.name = kName;
  request.midiIn = true;
  request.inputs = 2;
  request.outputs = 2;
  request.process = process;
  request.processArgument = &sh;
  if (!openOwnClient(pedal, request, sh.ports)) return;
  sh.client = extraOf(pedal)->jackClient;
  sh.sampleRate = static_cast<int>(jack_get_sample_rate(sh.client));
}

}  // namespace

namespace kelvo::looper {

float volumeValue(int decibels) { return decibels < -20 ? 0.0f : std::pow(10.0f, static_cast<float>(decibels) / 20.0f); }

int volumeDecibels(float value) {
  if (!(value > 0.0f)) return kMuteDb;  // no logarithm of silence
  return std::max(kMuteDb, static_cast<int>(std::floor(20.0 * std::log10(value))));
}

void applyLoopVolume(Looper& lp, float value) {
  Pedal* pedal = lp.pedal;
  pedal->volume = volumeDecibels(value);
  if (pedal->volume <= kMuteDb) value = 0.0f;
  if (pedal->params != nullptr) pedal->params[kLoopVol].value = value;
  lp.loopVolume.store(value, std::memory_order_relaxed);
}

}  // namespace kelvo::looper

extern "C" {

// [worker] The first instance, with the client the others share.
Pedal* extraInit(HostContext* context, int* editorButtonAction, char* moduleDir) {
  if (!roomForALooper()) return nullptr;
  auto* record = newRecord<Looper>();
  if (record == nullptr) {
    --loopersAlive;
    return nullptr;
  }
  auto* sh = new Shared;
  sh->context = context;
  sh->nowMs = monotonicRawMs;
  Looper* lp = newInstance(*sh, record, 0);
  lp->editorButtonAction = editorButtonAction;
  lp->moduleDir = moduleDir != nullptr ? moduleDir : "";
  record->extra.moduleDir = moduleDir;
  Pedal* pedal = lp->pedal;
  fillCommonFields(pedal, ModuleIdentity{kName, kName, 1, 2, 1, 2});
  pedal->active = 1;
  pedal->ops.mainButtonHandler = extraMainButtonHandler;
  pedal->ops.switchButtonHandler = switchButtonHandler;
  sh->layerUsers = context != nullptr ? &context->audioLibraryUsers : &sh->ownLayerUsers;
  al::acquire(sh->layerUsers);
  // Without a master client there is no server to loop on: the pages work,
  // the loop stays silent.
  if (context != nullptr && context->masterClient != nullptr) openClient(*sh, pedal);
  lp->ownClientName = pedal->clientName;  // as extraInit leaves it
  sh->mixer = al::mixerCreate(sh->sampleRate);
  Shared* shared = sh;
  sh->worker.start([shared] { serveRealTimeHandOffs(*shared); });
  sh->ready.store(true, std::memory_order_release);
  enter(*sh, *lp);
  return pedal;
}

// [ui] Another instance on the same client; none when there are four.
Pedal* extraClone(Pedal* original) {
  Shared& sh = sharedOf(original);
  int entry = -1;
  {
    std::lock_guard<std::mutex> guard(sh.control);
    entry = firstFreeEntry(sh);
  }
  if (entry < 0 || !roomForALooper()) return nullptr;
  auto* record = newRecord<Looper>();
  if (record == nullptr) {
    --loopersAlive;
    return nullptr;
  }
  std::memcpy(&record->extra, extraOf(original), sizeof(ExtraPedal));
  Looper* lp = newInstance(sh, record, entry);
  const Looper& first = looperOf(original);
  lp->editorButtonAction = first.editorButtonAction;
  lp->moduleDir = first.moduleDir;
  Pedal* pedal = lp->pedal;
  // Texts of its own: the original may go first.
  const std::string title = original->title != nullptr ? original->title : kName;
  fillCommonFields(pedal, ModuleIdentity{kName, original->clientName != nullptr ? original->clientName : kName, 1, 2,
                                         1, 2});
  std::free(pedal->fileName);
  pedal->fileName = ownedText(title + "-" + std::to_string(entry + 1));
  std::free(pedal->title);
  pedal->title = ownedText(title);
  lp->ownClientName = pedal->clientName;  // the clone's own copy
  pedal->usesTransport = 0;
  pedal->edited = 0;
  if (pedal->instanceCount != nullptr) std::atomic_ref<int>(*pedal->instanceCount).fetch_add(1);
  enter(sh, *lp);
  return pedal;
}

// [worker] The host has closed the client before the last instance goes.
void extraDestroy(Pedal* pedal) {
  auto* record = recordOf<Looper>(pedal);
  Looper* lp = record->state;
  if (lp == nullptr) return;
  Shared& sh = *lp->shared;
  if (lp->timer) lp->timer->stop();
  if (lp->editorShown) {
    gdk_threads_enter();
    closeEditor(*lp);
    gdk_threads_leave();
  }
  bool last = false;
  {
    std::lock_guard<std::mutex> guard(sh.control);
    ++lp->loadGeneration;
    sh.instance[static_cast<std::size_t>(lp->index)].store(nullptr, std::memory_order_release);
    last = --sh.records == 0;
    if (last) stopPreview(sh);
  }
  // Once the JACK thread is off it and the worker's jobs for it are done,
  // the instance goes; if the periods stopped coming it is left allocated.
  const bool released = last || awaitPeriods(sh);
  if (last)
    sh.worker.stop();
  else
    sh.worker.drain();
  if (pedal->instanceCount != nullptr) std::atomic_ref<int>(*pedal->instanceCount).fetch_sub(1);
  std::free(pedal->params);
  pedal->params = nullptr;
  pedal->paramCount = 0;
  freeCommonFields(pedal, lp->ownClientName);
  releasePictures(*lp);
  record->state = nullptr;
  if (released) {
    for (Bank& bank : lp->banks) shrinkBank(bank, 0);
    delete lp;
  }
  if (last) {
    al::mixerFree(sh.mixer);
    al::release(sh.layerUsers);
    delete &sh;
  }
  --loopersAlive;
}

// [rt] The shared client's period, bound with the shared state rather than
// a record. The host binds this only when it opened a client for the
// looper itself (there was no master client to open ours beside): that
// one passes what comes in through.
int extraProcess(jack_nframes_t nframes, void* record) {
  auto* pedal = static_cast<Pedal*>(record);
  Shared& sh = sharedOf(pedal);
  if (sh.client != nullptr) return process(nframes, &sh);
  ExtraPedal* extra = extraOf(pedal);
  for (int c = 0; c < 2; ++c) {
    if (extra->outputPorts[c] == nullptr) continue;
    auto* out = static_cast<float*>(jack_port_get_buffer(extra->outputPorts[c], nframes));
    const auto* in = extra->inputPorts[c] != nullptr
                         ? static_cast<const float*>(jack_port_get_buffer(extra->inputPorts[c], nframes))
                         : nullptr;
    if (in != nullptr)
      std::memcpy(out, in, sizeof(float) * nframes);
    else
      std::memset(out, 0, sizeof(float) * nframes);
  }
  return 0;
}

// [ui] The footswitch under the looper's slot.
int extraMainButtonHandler(Pedal* pedal, int released) {
  Looper& lp = looperOf(pedal);
  std::lock_guard<std::mutex> guard(lp.shared->control);
  return footswitch(lp, released);
}

// [any] A switch controller or a learned message for "Rec/Play/Over" or "Stop/Clear".
int switchButtonHandler(Pedal* pedal, int paramIndex, int value, int* stateOut) {
  Looper& lp = looperOf(pedal);
  std::lock_guard<std::mutex> guard(lp.shared->control);
  const int result = switchControl(lp, paramIndex, value != 0);
  if (stateOut != nullptr) *stateOut = (lp.state.load() & (kPlaying | kRecording)) != 0 ? 1 : 0;
  return result;
}

// [any] Clears the loop; a loop track set is loaded again.
void clear_looper(Pedal* pedal) {
  Looper& lp = looperOf(pedal);
  std::lock_guard<std::mutex> guard(lp.shared->control);
  clearEverything(lp);
}

// [any]
float extraGetParam(Pedal* pedal, int index) {
  if (index < 0 || index >= pedal->paramCount || pedal->params == nullptr) return 0.0f;
  return pedal->params[index].value;
}

// [any] Only "Loop Vol" takes a value.
void extraSetParam(Pedal* pedal, int index, float value, int) {
  if (index != kLoopVol || pedal->params == nullptr) return;
  applyLoopVolume(looperOf(pedal), value);
}

// [ui] textOut holds PEDAL_TEXT_SIZE characters.
void extraGetParamDisplay(Pedal* pedal, int index, char* textOut) {
  if (textOut == nullptr) return;
  textOut[0] = '\0';
  if (index != kLoopVol) return;
  if (pedal->volume < -20)
    std::snprintf(textOut, PEDAL_TEXT_SIZE, "%s", gettext("MUTE"));
  else
    std::snprintf(textOut, PEDAL_TEXT_SIZE, gettext("%d dB"), pedal->volume);
}

// [ui]
int extraSetVolume(Pedal* pedal, int decibels) {
  Looper& lp = looperOf(pedal);
  const float value = volumeValue(decibels);
  pedal->volume = decibels;
  if (pedal->params != nullptr) pedal->params[kLoopVol].value = value;
  lp.loopVolume.store(value, std::memory_order_relaxed);
  return 1;
}

// [ui]
int extraUpdateEditViewLabel(Pedal* pedal) {
  char text[PEDAL_TEXT_SIZE];
  if (pedal->volume < -20)
    std::snprintf(text, sizeof text, gettext("%s: MUTE"), gettext(kParamNames[kLoopVol]));
  else
    std::snprintf(text, sizeof text, gettext("%s: %d dB"), gettext(kParamNames[kLoopVol]), pedal->volume);
  setDialLabel(contextOf(pedal), text);
  return 1;
}

// [ui] The dial in the edit view: the loop's level from MUTE to +10 dB.
int extraEditDialHandler(Pedal* pedal, int step, char* textOut) {
  const int wanted = pedal->volume + step;
  if (wanted < kMuteDb || wanted > kMostDb) return 0;
  if (textOut != nullptr) {
    if (wanted == kMuteDb)
      std::snprintf(textOut, PEDAL_TEXT_SIZE, "%s", gettext("MUTE"));
    else
      std::snprintf(textOut, PEDAL_TEXT_SIZE, gettext("%d dB"), wanted);
  }
  extraSetVolume(pedal, wanted);
  extraUpdateEditViewLabel(pedal);
  return 1;
}

// [ui]
void extraUpdatePedalWidgetForBoardView(Pedal* pedal) {
  if (GtkStompa* stompa = pedalWidget(pedal)) {
    stompa_set_enabled(stompa, 1);
    stompa_set_items_after_and_before(stompa, 0);
    stompa_set_state(stompa, 1);
  }
  redrawPedalWidget(pedal);
}

// [ui]
int extraCreatePedalWidget(Pedal* pedal) {
  createWidget(looperOf(pedal));
  return 1;
}
void extraUpdatePedalWidgetForEditView(Pedal* pedal, int enabled) { updateEditView(looperOf(pedal), enabled); }
int extraEditButtonHandler(Pedal* pedal, int button, int released) {
  return editButton(looperOf(pedal), button, released);
}
void extraShowEditor(Pedal* pedal) { showEditor(looperOf(pedal)); }
int extraEditorButtonHandler(Pedal* pedal, int button, int released) {
  return editorButton(looperOf(pedal), button, released);
}
int extraEditorDialHandler(Pedal* pedal, int step) { return editorDial(looperOf(pedal), step); }
void extraCloseEditor(Pedal* pedal) { closeEditor(looperOf(pedal)); }

// [any]
void extraSaveDefaultProgramToXML(Pedal* pedal, xmlNode* slot) { saveProgram(looperOf(pedal), slot); }

// [worker]
int extraLoadDefaultProgramFromXML(Pedal* pedal, xmlNode* element) {
  loadProgram(looperOf(pedal), element);
  return 1;
}

}  // extern "C"
