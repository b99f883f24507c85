// One source for every test module; the build selects the variant.
//   TEST_NAME      module and client name
//   TEST_INPUTS    audio inputs it claims, TEST_OUTPUTS audio outputs
//   TEST_FULL      exports the optional operations and editor functions
//   TEST_OWN_CLIENT opens its own JACK client in extraInit
//   TEST_CLONES    supports clones
//   TEST_NO_INIT   exports no extraInit; TEST_NULL_INIT extraInit gives none
//   TEST_LONG_NAME asks for a client name the server refuses
#include <jack/jack.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extras/common/kelvo_exports.h"
#include "tests/pedals/modules/test_module.h"

namespace {

[[maybe_unused]] TestModule* self(Pedal* record) { return reinterpret_cast<TestModule*>(record); }

#ifdef TEST_LONG_NAME
char longName[200];
#endif

}  // namespace

extern "C" {

// How many times extraDestroy ran; read by the tests through dlsym.
int testDestroyCalls = 0;

int extraProcess(jack_nframes_t nframes, void* record) {
  TestModule* module = static_cast<TestModule*>(record);
  __atomic_fetch_add(&module->periods, 1, __ATOMIC_RELAXED);
  for (int k = 0; k < 2; ++k) {
    jack_port_t* out = module->extra.outputPorts[k];
    if (out == nullptr) continue;
    float* outBuffer = static_cast<float*>(jack_port_get_buffer(out, nframes));
    jack_port_t* in = module->extra.inputPorts[k];
    if (in != nullptr) {
      std::memcpy(outBuffer, jack_port_get_buffer(in, nframes), nframes * sizeof(float));
    } else {
      for (jack_nframes_t i = 0; i < nframes; ++i) outBuffer[i] = 0.25f;
    }
  }
  return 0;
}

#ifndef TEST_NO_INIT
Pedal* extraInit(HostContext* context, int* editorButtonAction, char* moduleDir) {
#ifdef TEST_NULL_INIT
  (void)context;
  (void)editorButtonAction;
  (void)moduleDir;
  return nullptr;
#else
  TestModule* module = static_cast<TestModule*>(std::calloc(1, sizeof(TestModule)));
  Pedal& pedal = module->extra.pedal;
  pedal.shortName = const_cast<char*>(TEST_NAME);
  pedal.fileName = const_cast<char*>(TEST_NAME);
  pedal.title = const_cast<char*>(TEST_NAME);
  pedal.vendor = const_cast<char*>("Quendal");
  pedal.clientName = const_cast<char*>(TEST_NAME);
  pedal.numInputs = TEST_INPUTS;
  pedal.numOutputs = TEST_OUTPUTS;
  pedal.active = 1;  // the host switches every new extra off
  pedal.ledState = 1;
  module->lastActive = -1;
  module->contextSeen = context;
  module->actionsSeen = editorButtonAction;
  module->moduleDirSeen = moduleDir;
  module->extra.moduleDir = moduleDir;
#ifdef TEST_LONG_NAME
  std::memset(longName, 'x', sizeof longName - 1);
  pedal.clientName = longName;
#endif
#ifdef TEST_FULL
  editorButtonAction[4] = EDITOR_ACTION_SAVE;
#endif
#ifdef TEST_OWN_CLIENT
  jack_client_t* client = jack_client_open(TEST_NAME, JackNullOption, nullptr);
  if (client != nullptr) {
    jack_port_register(client, "midi-in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, extraProcess, module);
    jack_activate(client);
    module->extra.jackClient = client;
    module->ownClient = client;
    pedal.clientName = jack_get_client_name(client);
  }
#endif
  return &pedal;
#endif
}
#endif

void extraDestroy(Pedal* record) {
  ++testDestroyCalls;
#ifdef TEST_CLONES
  --*record->instanceCount;
#else
  (void)record;
#endif
}

#ifdef TEST_CLONES
Pedal* extraClone(Pedal* record) {
  TestModule* copy = static_cast<TestModule*>(std::malloc(sizeof(TestModule)));
  std::memcpy(copy, self(record), sizeof(TestModule));
  copy->extra.pedal.instanceNumber = *record->instanceCount;
  ++*record->instanceCount;
  return &copy->extra.pedal;
}
#endif

#ifdef TEST_FULL
void extraSetActive(Pedal* record, int on) {
  self(record)->lastActive = on;
  record->active = on;
  record->ledState = on;
}
float extraGetParam(Pedal* record, int) { return self(record)->param; }
void extraSetParam(Pedal* record, int, float value, int) { self(record)->param = value; }
int extraGetParamName(Pedal*, int index, char* textOut) {
  return std::snprintf(textOut, PEDAL_TEXT_SIZE, "Level %d", index);
}
// Calls back into the host's exported functions.
void extraGetParamDisplay(Pedal* record, int index, char* textOut) {
  char* bare = getFileNoExt("take.wav");
  std::snprintf(textOut, PEDAL_TEXT_SIZE, "%s %d", bare, pedalGetListIndexFromUserProgramIndex(record, index));
  std::free(bare);
}
int extraEditorDialHandler(Pedal*, int step) { return step * 2; }
int extraEditorButtonHandler(Pedal*, int button, int released) { return button == 1 && released ? 1 : 0; }
void extraShowEditor(Pedal* record) { ++self(record)->editorShown; }
void extraCloseEditor(Pedal* record) { ++self(record)->editorClosed; }
#endif

}  // extern "C"
