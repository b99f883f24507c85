// Loading and destroying extra modules, and the JACK client the host opens
// for a module that has audio ports but opened no client of its own.
#include "host/pedals/extra.h"

#include <dlfcn.h>
#include <libintl.h>
#include <unistd.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "host/audio/jack_clients.h"
#include "host/core/audio_processors.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/pedals/pedal.h"

// The host has functions of some export names itself (extraDestroy, the
// editor dispatchers): it takes the list and its types, not the
// declarations.
#define KELVO_MODULE_LOADER
#include "extras/common/kelvo_exports.h"

namespace {

constexpr int kMaxPorts = 2;

ExtraPedal* asExtra(Pedal* record) { return reinterpret_cast<ExtraPedal*>(record); }

char* copyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

const char* loaderError() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}

// The process callback of a host-opened client runs through this binding,
// so that the record it hands to the module can be replaced by a surviving
// clone before the bound record is freed.
struct ProcessBinding {
  ExtraExport_extraProcess process = nullptr;
  std::atomic<Pedal*> record{nullptr};
  std::atomic<int> running{0};
};

// Real-time: no allocation, no locks.
int boundExtraProcess(jack_nframes_t nframes, void* arg) {
  auto* binding = static_cast<ProcessBinding*>(arg);
  binding->running.fetch_add(1);
  Pedal* record = binding->record.load();
  const int result = record != nullptr ? binding->process(nframes, record) : 0;
  binding->running.fetch_sub(1);
  return result;
}

// Points the callback at `record` and waits until no period still uses the
// old one.
void rebind(ProcessBinding& binding, Pedal* record) {
  binding.record.store(record);
  while (binding.running.load() != 0) std::this_thread::yield();
}

// What the host keeps per module instance (the records sharing one
// instance counter).
struct ExtraInstance {
  std::vector<Pedal*> records;
  Pedal* (*moduleClone)(Pedal*) = nullptr;
  std::unique_ptr<ProcessBinding> binding;  // set when the host opened the client
  bool hostOwnsClientName = false;
  bool hostOwnsUserProgramCount = false;
};

std::mutex instancesMutex;
std::unordered_map<int*, ExtraInstance> instances;  // keyed by the shared instanceCount

void noDownmix(Pedal*, int) {}

Pedal* extraCloneRecord(Pedal* record);

// Splits "extra:<relative path>" into the module's file and its folder.
// Names that would leave the extras folder are refused: they come from
// board files.
bool modulePaths(const char* name, std::string& file, std::string& folder) {
  const std::string relative = name + kExtraPrefixLength;
  if (relative.empty() || relative.front() == '/') return false;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    if (relative.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  file = HOST_PREFIX + "/extras/" + relative;
  folder = file.substr(0, file.rfind('/'));
  return true;
}

// The symbol `name` into `slot`, which keeps its value when the module
// does not export it. The export's prototype (kelvo_exports.h) must be the
// slot's type: a module built against the list then fills the slot with a
// function of exactly the type the host calls it through.
template <typename Export, typename Slot>
void lookUpInto(void* library, const char* name, Slot& slot) {
  static_assert(std::is_same_v<Export, Slot>, "a module export's prototype differs from the slot it fills");
  if (void* address = dlsym(library, name); address != nullptr) slot = reinterpret_cast<Slot>(address);
}
#define LOOK_UP(library, name, slot) lookUpInto<ExtraExport_##name>(library, #name, slot)

void lookUpOptionalSymbols(void* library, ExtraPedal* extra) {
  PedalOperations& ops = extra->pedal.ops;
  LOOK_UP(library, extraCreatePedalWidget, ops.createWidget);
  LOOK_UP(library, extraSetHasBeenEdited, ops.setHasBeenEdited);
  LOOK_UP(library, extraSetActive, ops.setActive);
  LOOK_UP(library, extraSetVolume, ops.setVolume);
  LOOK_UP(library, extraEditButtonHandler, ops.editButtonHandler);
  LOOK_UP(library, extraEditDialHandler, ops.editDialHandler);
  LOOK_UP(library, extraUpdatePedalWidgetForBoardView, ops.updatePedalWidgetForBoardView);
  LOOK_UP(library, extraUpdatePedalWidgetForEditView, ops.updatePedalWidgetForEditView);
  LOOK_UP(library, extraUpdateEditViewLabel, ops.updateEditViewLabel);
  LOOK_UP(library, extraSaveUserProgram, ops.saveUserProgram);
  LOOK_UP(library, extraSetDefaultProgram, ops.setDefaultProgram);
  LOOK_UP(library, extraSetProgramFromListIndex, ops.setProgramFromListIndex);
  LOOK_UP(library, extraSwapUserProgram, ops.swapUserProgram);
  LOOK_UP(library, extraDeleteUserProgram, ops.deleteUserProgram);
  LOOK_UP(library, extraRenameUserProgram, ops.renameUserProgram);
  LOOK_UP(library, extraSaveDefaultProgramToXML, ops.saveDefaultProgramToXML);
  LOOK_UP(library, extraLoadDefaultProgramFromXML, ops.loadDefaultProgramFromXML);
  LOOK_UP(library, extraSetParam, ops.setParam);
  LOOK_UP(library, extraGetParam, ops.getParam);
  LOOK_UP(library, extraGetParamDisplay, ops.getParamDisplay);
  LOOK_UP(library, extraGetParamName, ops.getParamName);
  LOOK_UP(library, extraClone, ops.clone);
  LOOK_UP(library, extraShowEditor, extra->showEditor);
  LOOK_UP(library, extraEditorDialHandler, extra->editorDialHandler);
  LOOK_UP(library, extraEditorButtonHandler, extra->editorButtonHandler);
  LOOK_UP(library, extraCloseEditor, extra->closeEditor);
  LOOK_UP(library, extraDestroy, extra->moduleDestroy);
}

// Opens a client named after the record, with at most two inputs and two
// outputs, and the module's extraProcess behind the binding. On any failure
// the module is left without audio (no ports, counts 0).
void openHostClient(ExtraPedal* extra, void* library, ExtraInstance& instance) {
  Pedal& pedal = extra->pedal;
  ExtraExport_extraProcess process = nullptr;
  LOOK_UP(library, extraProcess, process);
  const char* wanted = pedal.clientName != nullptr && pedal.clientName[0] != '\0' ? pedal.clientName
                       : pedal.shortName != nullptr                               ? pedal.shortName
                                                                                  : "extra";
  jack_client_t* client = jackClientOpen(wanted);
  if (client == nullptr) {
    std::printf("Extra: cannot open a JACK client for %s\n", wanted);
    pedal.numInputs = 0;
    pedal.numOutputs = 0;
    return;
  }
  if (process != nullptr) {
    instance.binding = std::make_unique<ProcessBinding>();
    instance.binding->process = process;
    instance.binding->record.store(&pedal);
    jackClientSetProcess(client, boundExtraProcess, instance.binding.get());
  }
  jack_set_thread_init_callback(client, audioThreadInit, client);
  char portName[16];
  for (int i = 0; i < pedal.numInputs; ++i) {
    std::snprintf(portName, sizeof portName, "in%d", i + 1);
    extra->inputPorts[i] = jack_port_register(client, portName, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  }
  for (int i = 0; i < pedal.numOutputs; ++i) {
    std::snprintf(portName, sizeof portName, "out%d", i + 1);
    extra->outputPorts[i] = jack_port_register(client, portName, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  }
  if (jackClientActivate(client) != 0) {
    std::printf("Extra: cannot activate the JACK client of %s\n", wanted);
    jackClientClose(client);
    instance.binding.reset();
    std::fill(std::begin(extra->inputPorts), std::end(extra->inputPorts), nullptr);
    std::fill(std::begin(extra->outputPorts), std::end(extra->outputPorts), nullptr);
    pedal.numInputs = 0;
    pedal.numOutputs = 0;
    return;
  }
  extra->jackClient = client;
  // The name the server granted; owned by the host from here on.
  pedal.clientName = copyText(jack_get_client_name(client));
  instance.hostOwnsClientName = true;
}

// A module's pedal widget is of the host's widget type and outlives the
// module's extraDestroy: the host releases it as it releases an effect's,
// so no module thread or timer can still be drawing on it.
void releaseWidget(Pedal* record) {
  if (record->widget == nullptr) return;
  GdkLock gdk;
  gtk_widget_destroy(record->widget);
  g_object_unref(record->widget);
  record->widget = nullptr;
  record->picture = nullptr;
}

void closeClient(ExtraPedal* extra) {
  if (extra->jackClient == nullptr) return;
  jackClientClose(extra->jackClient);
  extra->jackClient = nullptr;
}

// Frees what the host allocated for the instance and closes the library.
void releaseInstance(ExtraPedal* extra, const ExtraInstance& instance) {
  Pedal& pedal = extra->pedal;
  std::free(pedal.instanceCount);
  std::free(pedal.wired);
  if (instance.hostOwnsUserProgramCount) std::free(pedal.userProgramCount);
  if (instance.hostOwnsClientName) std::free(pedal.clientName);
  std::free(pedal.path);
  std::free(pedal.skinName);
  std::free(extra->moduleDir);
  std::free(extra->editorButtonAction);
  if (extra->libraryHandle != nullptr) dlclose(extra->libraryHandle);
}

Pedal* extraCloneRecord(Pedal* record) {
  std::lock_guard<std::mutex> guard(instancesMutex);
  auto found = instances.find(record->instanceCount);
  if (found == instances.end() || found->second.moduleClone == nullptr) return nullptr;
  Pedal* clone = found->second.moduleClone(record);
  if (clone == nullptr) return nullptr;
  if (clone->instanceCount != record->instanceCount) {
    // A copy that shares nothing cannot be released safely with the rest.
    std::printf("Extra: %s returned a clone without the shared instance counter\n",
                record->shortName != nullptr ? record->shortName : "module");
    return nullptr;
  }
  clone->ops.clone = extraCloneRecord;
  clone->ops.destroy = extraDestroy;
  clone->ops.setDownmixAttenuationFactor = noDownmix;
  found->second.records.push_back(clone);
  return clone;
}

// What the host completes in a record its module's extraInit returned:
// the library and the host's fields, a client for a module without one
// that has ports, the optional symbols and the host's own entries.
Pedal* adoptRecord(Pedal* record, void* library, int* actions, char* moduleDir, const char* name,
                   const char* skinName) {
  ExtraPedal* extra = asExtra(record);
  extra->libraryHandle = library;
  extra->hostContextRef = &hostContext;
  extra->editorButtonAction = actions;
  extra->moduleDir = moduleDir;
  // Port counts come from the module; the record has room for two of each.
  record->numInputs = std::clamp(record->numInputs, 0, kMaxPorts);
  record->numOutputs = std::clamp(record->numOutputs, 0, kMaxPorts);

  ExtraInstance instance;
  if (extra->jackClient == nullptr && (record->numInputs > 0 || record->numOutputs > 0))
    openHostClient(extra, library, instance);
  else if (extra->jackClient != nullptr)
    pinJackClientThread(extra->jackClient);  // activated by the module, past its thread-init

  record->kind = PEDAL_KIND_EXTRA;
  pedalStoreActive(record, 0);  // a module's own client may already read it
  record->ledState = 0;
  record->path = copyText(name);
  record->instanceCount = static_cast<int*>(std::calloc(1, sizeof(int)));
  *record->instanceCount = 1;
  record->wired = static_cast<int*>(std::calloc(1, sizeof(int)));
  record->skinName = copyText(skinName != nullptr ? skinName : "");
  record->programType = 1;
  if (record->userProgramCount == nullptr) {
    record->userProgramCount = static_cast<int*>(std::calloc(1, sizeof(int)));
    instance.hostOwnsUserProgramCount = true;
  }

  lookUpOptionalSymbols(library, extra);
  instance.moduleClone = record->ops.clone;
  if (record->ops.clone != nullptr) record->ops.clone = extraCloneRecord;
  record->ops.setDownmixAttenuationFactor = noDownmix;
  record->ops.destroy = extraDestroy;
  instance.records.push_back(record);
  {
    std::lock_guard<std::mutex> guard(instancesMutex);
    instances.emplace(record->instanceCount, std::move(instance));
  }
  return record;
}

}  // namespace

HostContext hostContext{};

Pedal* extraLoad(const char* name, const char* skinName, std::string* whyNot) {
  const auto refuse = [whyNot](std::string why) -> Pedal* {
    if (whyNot != nullptr) *whyNot = std::move(why);
    return nullptr;
  };
  std::string file;
  std::string folder;
  if (!extraIsModuleName(name) || !modulePaths(name, file, folder)) {
    std::printf("Error loading module: %s\n", name != nullptr ? name : "(none)");
    return refuse(gettext("it does not name a module in the extras folder"));
  }
  if (access(file.c_str(), F_OK) != 0) {
    std::printf("Error loading module: %s is missing\n", file.c_str());
    return refuse(gettext("its module file is missing"));
  }
  void* library = dlopen(file.c_str(), RTLD_LAZY);
  if (library == nullptr) {
    const std::string error = loaderError();
    std::printf("Error loading module: %s\n", error.c_str());
    return refuse(error);
  }
  dlerror();
  ExtraExport_extraInit init = nullptr;
  LOOK_UP(library, extraInit, init);
  if (init == nullptr) {
    std::printf("Error in 'extraInit': %s\n", loaderError());
    dlclose(library);
    return refuse(gettext("it is not a module"));
  }

  int* actions = static_cast<int*>(std::malloc(EDITOR_BUTTON_COUNT * sizeof(int)));
  char* moduleDir = copyText(folder);
  if (actions == nullptr || moduleDir == nullptr) {
    std::free(actions);
    std::free(moduleDir);
    dlclose(library);
    return nullptr;
  }
  std::fill(actions, actions + EDITOR_BUTTON_COUNT, static_cast<int>(EDITOR_ACTION_CLOSE));

  Pedal* record = init(&hostContext, actions, moduleDir);
  if (record == nullptr) {
    std::free(actions);
    std::free(moduleDir);
    dlclose(library);
    return refuse(gettext("the module did not start"));
  }
  return adoptRecord(record, library, actions, moduleDir, name, skinName);
}

void extraDestroy(Pedal* record) {
  ExtraPedal* extra = asExtra(record);
  ExtraInstance* instance = nullptr;
  bool last = true;
  {
    std::lock_guard<std::mutex> guard(instancesMutex);
    auto found = instances.find(record->instanceCount);
    if (found != instances.end()) {
      instance = &found->second;
      auto& records = instance->records;
      records.erase(std::remove(records.begin(), records.end(), record), records.end());
      last = records.empty();
      if (!last && instance->binding != nullptr && instance->binding->record.load() == record)
        rebind(*instance->binding, records.front());
    }
  }
  if (last) closeClient(extra);
  if (extra->moduleDestroy != nullptr) extra->moduleDestroy(record);
  releaseWidget(record);
  if (last) {
    // The host's own bookkeeping decides: a module that never counts its
    // instances down would otherwise keep its library and shared fields
    // for the rest of the run.
    ExtraInstance kept;
    {
      std::lock_guard<std::mutex> guard(instancesMutex);
      auto found = instances.find(record->instanceCount);
      if (found != instances.end()) {
        kept = std::move(found->second);
        instances.erase(found);
      }
    }
    releaseInstance(extra, kept);
  }
  std::free(record);
}

int extraEditorDialHandler(Pedal* record, int step) {
  requireGdkLock("extraEditorDialHandler");
  ExtraPedal* extra = asExtra(record);
  return extra->editorDialHandler != nullptr ? extra->editorDialHandler(record, step) : 0;
}

int extraEditorButtonHandler(Pedal* record, int button, int released) {
  requireGdkLock("extraEditorButtonHandler");
  ExtraPedal* extra = asExtra(record);
  return extra->editorButtonHandler != nullptr ? extra->editorButtonHandler(record, button, released) : 0;
}

void extraShowEditor(Pedal* record) {
  requireGdkLock("extraShowEditor");
  ExtraPedal* extra = asExtra(record);
  if (extra->showEditor != nullptr) extra->showEditor(record);
}

void extraCloseEditor(Pedal* record) {
  requireGdkLock("extraCloseEditor");
  ExtraPedal* extra = asExtra(record);
  if (extra->closeEditor != nullptr) extra->closeEditor(record);
}

int editorButtonAction(Pedal* record, int button) {
  if (record == nullptr || record->kind != PEDAL_KIND_EXTRA || button < 0 || button >= EDITOR_BUTTON_COUNT) return 0;
  const int* actions = asExtra(record)->editorButtonAction;
  return actions != nullptr ? actions[button] : 0;
}
