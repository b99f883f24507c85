// Flipso, the virtual switch: the footswitch under its slot switches the
// effect parameters assigned to the host controller of its number, and the
// pedal shows which pedal and parameter it drives and whether it is on.
//
// Built four times from this file: FLIPSO_NUMBER (1 to 4) and FLIPSO_STYLE
// (the pedal style) differ; so do the module name "Flipso N", the client
// name "FlipsoN" and controller 8 + N ("FLIPSO N").
#include <cairo.h>
#include <libintl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "extras/common/kelvo_exports.h"
#include "extras/common/module_kit.h"
#include "extras/common/module_ui.h"

#ifndef FLIPSO_NUMBER
#error "FLIPSO_NUMBER (1 to 4) names the switch"
#endif
#ifndef FLIPSO_STYLE
#error "FLIPSO_STYLE names the pedal style"
#endif

namespace {

using namespace kelvo::extras;

constexpr int kNumber = FLIPSO_NUMBER;
static_assert(kNumber >= 1 && kNumber <= 4, "there are four virtual switches");
constexpr int kController = 8 + kNumber;  // "FLIPSO N" among the host's controllers
constexpr int kSwitchIndex = kNumber - 1;  // where the host asks for a virtual switch
constexpr auto kPollInterval = std::chrono::seconds(1);

std::string moduleName() { return "Flipso " + std::to_string(kNumber); }
std::string clientName() { return "Flipso" + std::to_string(kNumber); }

// What the poll thread found, for the main loop to show.
struct Assignment {
  bool assigned = false;
  std::string pedal;
  std::string param;
  int state = 0;
};

struct Switch {
  std::string moduleDir;
  char* ownClientName = nullptr;
  std::atomic<int> state{0};  // 0 off, 1 on; written by the poll thread and the footswitch
  cairo_surface_t* onPicture = nullptr;
  cairo_surface_t* offPicture = nullptr;

  std::mutex mutex;
  std::condition_variable wake;
  bool running = false;        // guarded by mutex
  Assignment pending;          // guarded by mutex
  std::thread poll;
  std::unique_ptr<MainLoopTask> show;
};

Switch& switchOf(Pedal* pedal) { return stateOf<Switch>(pedal); }

// The switch state as the pedal shows it: LED, look and picture. [ui]
void showState(Pedal* pedal, int state) {
  std::atomic_ref<int>(pedal->active).store(state);
  pedal->ledState = state;
  if (GtkStompa* stompa = pedalWidget(pedal)) {
    const Switch& s = switchOf(pedal);
    stompa_set_state(stompa, state != 0 ? 1 : 0);
    stompa_set_screenshot_surface(stompa, state != 0 ? s.onPicture : s.offPicture);
  }
}

// The main loop shows what the poll thread found. [ui]
void showAssignment(Pedal* pedal) {
  Switch& s = switchOf(pedal);
  Assignment found;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    found = s.pending;
  }
  GtkStompa* stompa = pedalWidget(pedal);
  if (stompa == nullptr) return;
  if (!found.assigned) {
    // Says so rather than leaving the face blank; its footswitch tells how.
    stompa_set_title(stompa, gettext("NOT ASSIGNED"));
    setPedalList(pedal, {});
  } else {
    stompa_set_title(stompa, found.pedal.c_str());
    setPedalList(pedal, {found.param});
    stompa_set_program(stompa, 0);
    showState(pedal, found.state);
  }
  redrawPedalWidget(pedal);
}

// The name the dispatcher gives, copied at once: the host's copy is reused
// by the next call.
std::optional<std::string> assignedText(Pedal* pedal, int op) {
  const char* text = nullptr;
  dispatch(pedal, op, kController, &text, 0.0f);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// What the footswitch of a switch with nothing to switch says.
void explainAssigning(Pedal* pedal) {
  const std::string name = "FLIPSO " + std::to_string(kNumber);
  gchar* text = g_strdup_printf(
      gettext("%s switches nothing yet.\nTo give it a parameter: hold the footswitch of a pedal, press SELECT,\n"
              "and set the parameter's \"Assign To\" to %s."),
      name.c_str(), name.c_str());
  dispatch(pedal, HOST_OP_SHOW_MESSAGE, 0, text, 0.0f);
  g_free(text);
}

void handOver(Pedal* pedal, Assignment found) {
  Switch& s = switchOf(pedal);
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    s.pending = std::move(found);
  }
  s.show->post();
}

// One look at the assignment of the switch's controller. A change of pedal
// alone, under the same parameter name, is not noticed (as before).
void pollOnce(Pedal* pedal, std::string& shownParam) {
  const std::optional<std::string> pedalName = assignedText(pedal, HOST_OP_ASSIGNED_PEDAL_NAME);
  const std::optional<std::string> paramName = assignedText(pedal, HOST_OP_ASSIGNED_PARAM_NAME);
  if (!pedalName || !paramName) {
    handOver(pedal, Assignment{});
    shownParam.clear();
    return;
  }
  if (*paramName == shownParam) return;
  const int state = dispatch(pedal, HOST_OP_FLIPSO_STATE, kSwitchIndex, nullptr, 0.0f);
  switchOf(pedal).state = state;
  handOver(pedal, Assignment{true, *pedalName, *paramName, state});
  shownParam = *paramName;
}

// The poll thread: asks the host at once, then once a second, until
// extraDestroy wakes it. It never takes the GDK lock: the widget calls run
// on the main loop, so a destroy made from a GTK handler (GDK lock held)
// can always wait for the thread to end.
void pollAssignments(Pedal* pedal) {
  Switch& s = switchOf(pedal);
  std::string shownParam;
  std::unique_lock<std::mutex> lock(s.mutex);
  while (s.running) {
    lock.unlock();
    pollOnce(pedal, shownParam);
    lock.lock();
    s.wake.wait_for(lock, kPollInterval, [&] { return !s.running; });
  }
}

}  // namespace

extern "C" {

int extraMainButtonHandler(Pedal* pedal, int released);

// [worker]
Pedal* extraInit(HostContext* /*context*/, int* /*editorButtonAction*/, char* moduleDir) {
  auto* record = newRecord<Switch>();
  if (record == nullptr) return nullptr;
  record->state = new Switch;
  record->state->moduleDir = moduleDir != nullptr ? moduleDir : "";
  record->extra.moduleDir = moduleDir;
  Pedal* pedal = &record->extra.pedal;
  fillCommonFields(pedal, ModuleIdentity{moduleName(), clientName(), 0, 0, 0, 0});
  record->state->ownClientName = pedal->clientName;
  pedal->ops.mainButtonHandler = extraMainButtonHandler;
  return pedal;
}

// [ui] The widget, its pictures and the poll thread.
int extraCreatePedalWidget(Pedal* pedal) {
  Switch& s = switchOf(pedal);
  s.show = std::make_unique<MainLoopTask>([pedal] { showAssignment(pedal); });
  if (s.onPicture == nullptr) s.onPicture = loadModulePicture(s.moduleDir + "/on.png");
  if (s.offPicture == nullptr) s.offPicture = loadModulePicture(s.moduleDir + "/off.png");
  if (GtkStompa* stompa = newPedalWidget(pedal, FLIPSO_STYLE, pedal->title, nullptr)) {
    stompa_set_list_title(stompa, gettext("PARAMETER"));
    renderPedalWidget(pedal);
    // Both pictures stay the module's; the widget holds a reference of its own.
    stompa_set_auto_destroy_previous_screenshot(stompa, 0);
    stompa_set_screenshot_surface(stompa, s.offPicture);
  }
  std::lock_guard<std::mutex> guard(s.mutex);
  if (!s.running) {
    s.running = true;
    s.poll = std::thread(pollAssignments, pedal);
  }
  return 1;
}

// [ui] 0 pressed, 1 released: the host hands the value to the switch
// handler of every pedal with a parameter on this controller; the picture
// follows a change of state.
int extraMainButtonHandler(Pedal* pedal, int released) {
  Switch& s = switchOf(pedal);
  if (!assignedText(pedal, HOST_OP_ASSIGNED_PEDAL_NAME)) {
    if (released != 0) explainAssigning(pedal);
    return 1;  // nothing to switch: the host leaves the slot alone too
  }
  const int before = s.state.load();
  int state = before;
  const int result = dispatch(pedal, HOST_OP_SWITCH_CHANGED, kSwitchIndex, &state, static_cast<float>(released));
  if (state == before) return result;
  s.state = state;
  showState(pedal, state);
  redrawPedalWidget(pedal);
  return result;
}

// [ui]
void extraUpdatePedalWidgetForBoardView(Pedal* pedal) {
  if (GtkStompa* stompa = pedalWidget(pedal)) {
    stompa_set_enabled(stompa, 1);
    stompa_set_state(stompa, switchOf(pedal).state.load() != 0 ? 1 : 0);
  }
  redrawPedalWidget(pedal);
}

// [ui]
void extraUpdatePedalWidgetForEditView(Pedal* pedal, int enabled) {
  if (GtkStompa* stompa = pedalWidget(pedal)) stompa_set_enabled(stompa, enabled);
  redrawPedalWidget(pedal);
}

// The host's own on/off toggle of the slot leaves the switch alone.
void extraSetActive(Pedal*, int) {}
int extraSetProgramFromListIndex(Pedal*, int) { return 0; }

// [worker]: the poll thread is woken and joined at once; the host
// releases the widget afterwards.
void extraDestroy(Pedal* pedal) {
  Switch* s = recordOf<Switch>(pedal)->state;
  if (s == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(s->mutex);
    s->running = false;
  }
  s->wake.notify_all();
  if (s->poll.joinable()) s->poll.join();
  if (s->show) s->show->stop();
  // The widget keeps its own reference to the picture it shows.
  for (cairo_surface_t* picture : {s->onPicture, s->offPicture})
    if (picture != nullptr) cairo_surface_destroy(picture);
  char* ownClientName = s->ownClientName;
  delete s;
  recordOf<Switch>(pedal)->state = nullptr;
  freeCommonFields(pedal, ownClientName);
}

}  // extern "C"
