// The tuner module ("extra:Tuner/Tuner.ex"): one audio input, "in1" of the
// client "extra_Tuner" the host opens for it. The JACK thread only copies
// the input into a ring; an analysis thread of the module finds the pitch;
// the editor page shows note, octave and cents, redrawn on a 40 ms timer.
#include <gtk/gtk.h>
#include <jack/jack.h>

#include <libintl.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "extras/common/kelvo_exports.h"
#include "extras/common/kelvo_tuner.h"
#include "extras/common/module_kit.h"
#include "extras/common/module_ui.h"
#include "extras/tuner/analysis.h"
#include "extras/tuner/tuner_page.h"

extern "C" void tunerGetReading(Pedal* record, TunerReading* out);
static_assert(std::is_same_v<decltype(&tunerGetReading), TunerGetReadingFunction>);

namespace {

using namespace kelvo::extras;

constexpr guint kRedrawMs = 40;
constexpr double kDefaultRate = 48000.0;

struct TunerModule {
  using SharedFields = TunerShared;  // what the host and the tests read in the record
  std::unique_ptr<tuner::Analysis> analysis;
  GtkWidget* page = nullptr;  // the drawing area on the editor page, while shown
  guint redrawTimer = 0;
  unsigned long drawnSequence = 0;
  tuner::PageColours colours;
  // The master client, whose frame time (the server's, the same for every
  // client) tells the process callback when a period was skipped. Set at
  // init: the client the host opens for us is stored only after it runs.
  jack_client_t* clock = nullptr;
  char* ownClientName = nullptr;
  // The pedal's face: the note and the cents in its picture area, drawn
  // when what it shows changes.
  cairo_surface_t* face = nullptr;
  std::string faceShown;
  std::unique_ptr<MainLoopTimer> faceTimer;
};

static_assert(offsetof(Record<TunerModule>, shared) == offsetof(TunerInstance, shared),
              "the tuner's record starts as its public header says");

TunerModule& self(Pedal* record) { return stateOf<TunerModule>(record); }

double channel(unsigned short value) { return value / 65535.0; }

// The skin's list colours when the host has them.
void takeSkinColours(HostContext* host, tuner::PageColours& colours) {
  if (host == nullptr) return;
  if (const GdkColor* back = reinterpret_cast<const GdkColor*>(host->textBackColor)) {
    colours.background[0] = channel(back->red);
    colours.background[1] = channel(back->green);
    colours.background[2] = channel(back->blue);
  }
  if (const GdkColor* fore = reinterpret_cast<const GdkColor*>(host->textForeColor)) {
    colours.text[0] = channel(fore->red);
    colours.text[1] = channel(fore->green);
    colours.text[2] = channel(fore->blue);
  }
}

gboolean onPageExpose(GtkWidget* widget, GdkEventExpose*, gpointer data) {
  TunerModule* tuner = static_cast<TunerModule*>(data);
  cairo_t* cr = gdk_cairo_create(widget->window);
  const TunerReading reading = tuner->analysis->reading();
  tuner::drawTunerPage(cr, widget->allocation.width, widget->allocation.height, reading, tuner->colours);
  cairo_destroy(cr);
  tuner->drawnSequence = reading.sequence;
  return TRUE;
}

// Main loop, GDK lock held: redraws once a new frame has been analysed.
gboolean onRedrawTimer(gpointer data) {
  expectGdkLock("the tuner's redraw timer");
  TunerModule* tuner = static_cast<TunerModule*>(data);
  if (tuner->page != nullptr && tuner->analysis->reading().sequence != tuner->drawnSequence)
    gtk_widget_queue_draw(tuner->page);
  return TRUE;
}

void stopRedrawTimer(TunerModule* tuner) {
  if (tuner->redrawTimer != 0) g_source_remove(tuner->redrawTimer);
  tuner->redrawTimer = 0;
}

void destroyPage(TunerModule& tuner) {
  stopRedrawTimer(&tuner);
  if (tuner.page != nullptr) gtk_widget_destroy(tuner.page);
  tuner.page = nullptr;
}

// What the face shows, to tell when it must be drawn again.
std::string faceKey(const TunerReading& reading) {
  if (!reading.hasNote) return "-";
  char key[48];
  std::snprintf(key, sizeof key, "%s%d %.1f", reading.note, reading.octave, reading.cents);
  return key;
}

// Main loop, GDK lock held.
void showFace(Pedal* record) {
  TunerModule& tuner = self(record);
  GtkStompa* stompa = pedalWidget(record);
  if (stompa == nullptr || tuner.face == nullptr) return;
  const TunerReading reading = tuner.analysis->reading();
  const std::string key = faceKey(reading);
  if (key == tuner.faceShown) return;
  tuner.faceShown = key;
  cairo_t* cr = cairo_create(tuner.face);
  tuner::drawTunerFace(cr, cairo_image_surface_get_width(tuner.face), cairo_image_surface_get_height(tuner.face),
                       reading);
  cairo_destroy(cr);
  cairo_surface_flush(tuner.face);
  stompa_set_screenshot_surface(stompa, tuner.face);
  redrawPedalWidget(record);
}

void freeModule(Pedal* pedal) {
  auto* record = recordOf<TunerModule>(pedal);
  char* ownClientName = record->state->ownClientName;
  if (record->state->face != nullptr) cairo_surface_destroy(record->state->face);  // the widget keeps its own
  delete record->state;
  record->state = nullptr;
  freeCommonFields(pedal, ownClientName);
}

}  // namespace

extern "C" {

// [worker]
Pedal* extraInit(HostContext* host, int* editorButtonAction, char* moduleDir) {
  (void)editorButtonAction;  // every button leaves the page, as the host set them
  auto* record = newRecord<TunerModule>();
  if (record == nullptr) return nullptr;
  record->state = new TunerModule;
  record->extra.moduleDir = moduleDir;
  record->shared.keepInstrumentInput = 0;
  Pedal* pedal = &record->extra.pedal;
  fillCommonFields(pedal, ModuleIdentity{"Tuner", "extra_Tuner", 1, 1, 0, 0});
  TunerModule& tuner = *record->state;
  tuner.ownClientName = pedal->clientName;
  tuner.clock = host != nullptr ? host->masterClient : nullptr;
  const double rate = tuner.clock != nullptr ? jack_get_sample_rate(tuner.clock) : kDefaultRate;
  tuner.analysis = std::make_unique<tuner::Analysis>(rate);
  takeSkinColours(host, tuner.colours);
  if (!tuner.analysis->ok()) {
    freeModule(pedal);
    std::free(record);
    return nullptr;
  }
  tuner.analysis->start();
  return pedal;
}

// [rt] Real-time: copies the input into the ring, nothing else.
int extraProcess(uint32_t nframes, void* record) {
  Pedal* pedal = static_cast<Pedal*>(record);
  TunerModule& tuner = self(pedal);
  jack_port_t* in = extraOf(pedal)->inputPorts[0];
  if (in == nullptr) return 0;
  const jack_nframes_t now = tuner.clock != nullptr ? jack_last_frame_time(tuner.clock) : 0;
  tuner.analysis->feed(static_cast<const float*>(jack_port_get_buffer(in, nframes)), nframes, now);
  return 0;
}

// [worker]: a worker or the tuner screen's thread, holding no lock; the
// host has closed the client, so no period runs any more.
void extraDestroy(Pedal* record) {
  TunerModule& tuner = self(record);
  if (tuner.faceTimer) tuner.faceTimer->stop();
  tuner.analysis->stop();
  gdk_threads_enter();
  destroyPage(tuner);
  gdk_threads_leave();  // the pedal widget is the host's to release, after this
  freeModule(record);   // the record itself is the host's to free
}

// [any]
void tunerGetReading(Pedal* record, TunerReading* out) {
  if (record != nullptr && out != nullptr) *out = self(record).analysis->reading();
}

// [ui] (the host makes the widget under the GDK lock).
int extraCreatePedalWidget(Pedal* record) {
  TunerModule& tuner = self(record);
  if (GtkStompa* stompa = newPedalWidget(record, "Default", record->vendor, record->title)) {
    stompa_set_state(stompa, record->active != 0 ? 1 : 0);
    tuner.face = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, stompa->screenshot_width, stompa->screenshot_height);
    stompa_set_auto_destroy_previous_screenshot(stompa, 0);  // the face is the module's to reuse
    showFace(record);
    renderPedalWidget(record);
    tuner.faceTimer = std::make_unique<MainLoopTimer>([record] { showFace(record); });
    tuner.faceTimer->start(kRedrawMs);
  }
  return 1;
}

// [ui]
void extraSetActive(Pedal* record, int on) {
  record->active = on;
  record->ledState = on;
  if (GtkStompa* stompa = pedalWidget(record)) stompa_set_state(stompa, on != 0 ? 1 : 0);
  redrawPedalWidget(record);
}

// [ui] on the main thread.
void extraShowEditor(Pedal* record) {
  TunerModule& tuner = self(record);
  HostContext* host = contextOf(record);
  if (host != nullptr && host->lbPage != nullptr && GTK_IS_LABEL(host->lbPage))
    gtk_label_set_text(GTK_LABEL(host->lbPage), "TUNER");
  // Every button leaves the page; the one that says so is BACK.
  if (host != nullptr) setFunctionButton(host, 3, gettext("BACK"), ButtonImage::kBack);
  if (tuner.page == nullptr && host != nullptr && host->topPageExtra != nullptr) {
    tuner.page = gtk_drawing_area_new();
    gtk_widget_set_size_request(tuner.page, 1024, 480);
    g_signal_connect(tuner.page, "expose-event", G_CALLBACK(onPageExpose), &tuner);
    gtk_box_pack_start(GTK_BOX(host->topPageExtra), tuner.page, TRUE, TRUE, 0);
    gtk_widget_show(tuner.page);
  }
  if (tuner.redrawTimer == 0) tuner.redrawTimer = gdk_threads_add_timeout(kRedrawMs, onRedrawTimer, &tuner);
}

// [ui] on the main thread.
void extraCloseEditor(Pedal* record) { destroyPage(self(record)); }

}  // extern "C"
