// A stand-in for the tuner module, installed as "Tuner/Tuner.ex" in a test
// HOME: the tuner's record head with its flag for the instrument input
// (KELVO_TEST_TUNER_KEEPS_INPUT=1 at load keeps it open), one input "in1"
// of the client "extra_Tuner" that the host opens, and an editor page that
// says what it is. It keeps the highest sample it has heard, so a test can
// tell that it was fed. What the tuner screen does with it is the test.
#include <gtk/gtk.h>
#include <jack/jack.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "extras/common/kelvo_exports.h"
#include "extras/common/kelvo_tuner.h"

namespace {

struct TestTuner {
  TunerInstance head;
  GtkWidget* page;  // the label on the editor page, while shown
  int periods;      // process calls, atomically
  float peak;       // the highest magnitude heard on "in1", atomically
};

TestTuner* self(Pedal* record) { return reinterpret_cast<TestTuner*>(record); }
HostContext* host(Pedal* record) { return reinterpret_cast<ExtraPedal*>(record)->hostContextRef; }

void destroyPage(TestTuner* tuner) {
  if (tuner->page != nullptr) gtk_widget_destroy(tuner->page);
  tuner->page = nullptr;
}

}  // namespace

extern "C" {

Pedal* extraInit(HostContext*, int*, char* moduleDir) {
  TestTuner* tuner = static_cast<TestTuner*>(std::calloc(1, sizeof(TestTuner)));
  Pedal& pedal = tuner->head.extra.pedal;
  pedal.shortName = const_cast<char*>("Tuner");
  pedal.fileName = const_cast<char*>("Tuner");
  pedal.title = const_cast<char*>("Tuner");
  pedal.vendor = const_cast<char*>("Quendal");
  pedal.clientName = const_cast<char*>("extra_Tuner");
  pedal.hasEditor = 1;
  pedal.numInputs = 1;
  pedal.numOutputs = 0;
  tuner->head.extra.moduleDir = moduleDir;
  const char* keep = std::getenv("KELVO_TEST_TUNER_KEEPS_INPUT");
  tuner->head.shared.keepInstrumentInput = keep != nullptr && std::strcmp(keep, "1") == 0 ? 1 : 0;
  return &pedal;
}

// Real-time: counts the periods and keeps the input's peak.
int extraProcess(jack_nframes_t frames, void* record) {
  TestTuner* tuner = static_cast<TestTuner*>(record);
  __atomic_fetch_add(&tuner->periods, 1, __ATOMIC_RELAXED);
  jack_port_t* in = tuner->head.extra.inputPorts[0];
  if (in == nullptr) return 0;
  const float* samples = static_cast<const float*>(jack_port_get_buffer(in, frames));
  float peak = 0.0f;
  __atomic_load(&tuner->peak, &peak, __ATOMIC_RELAXED);
  for (jack_nframes_t i = 0; i < frames; ++i) peak = std::fabs(samples[i]) > peak ? std::fabs(samples[i]) : peak;
  __atomic_store(&tuner->peak, &peak, __ATOMIC_RELAXED);
  return 0;
}

void extraDestroy(Pedal* record) {
  gdk_threads_enter();
  destroyPage(self(record));
  gdk_threads_leave();
}

void extraSetActive(Pedal* record, int on) {
  record->active = on;
  record->ledState = on;
}

void extraShowEditor(Pedal* record) {
  TestTuner* tuner = self(record);
  HostContext* context = host(record);
  if (context == nullptr || context->topPageExtra == nullptr || tuner->page != nullptr) return;
  if (context->lbPage != nullptr) gtk_label_set_text(GTK_LABEL(context->lbPage), "TUNER");
  tuner->page = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(tuner->page),
                       "<span size='48000' weight='bold'>A</span>\n<span size='20000'>+0.0 cents (test tuner)</span>");
  gtk_label_set_justify(GTK_LABEL(tuner->page), GTK_JUSTIFY_CENTER);
  gtk_widget_set_name(tuner->page, "list_label");
  gtk_box_pack_start(GTK_BOX(context->topPageExtra), tuner->page, TRUE, TRUE, 0);
  gtk_widget_show(tuner->page);
}

void extraCloseEditor(Pedal* record) { destroyPage(self(record)); }

// For the tests: how many periods the tuner has heard.
int testTunerPeriods(Pedal* record) { return __atomic_load_n(&self(record)->periods, __ATOMIC_RELAXED); }
float testTunerPeak(Pedal* record) {
  float peak = 0.0f;
  __atomic_load(&self(record)->peak, &peak, __ATOMIC_RELAXED);
  return peak;
}

}  // extern "C"
