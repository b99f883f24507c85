// The tuner module ("extra:Tuner/Tuner.ex"): one audio input, "in1" of the
// client "extra_Tuner" the host opens for it. The JACK thread only copies
// the input into a ring; an analysis thread of the module finds the pitch;
// the editor page shows note, octave and cents, redrawn on a 40 ms timer.
#include <gtk/gtk.h>
#include <jack/jack.h>

#include <cstdlib>
#include <cstring>

#include "extras/common/kelvo_tuner.h"
#include "extras/tuner/analysis.h"
#include "extras/tuner/tuner_page.h"
#include "widgets/pedal_widget.h"

namespace {

constexpr guint kRedrawMs = 40;
constexpr double kDefaultRate = 48000.0;

struct TunerModule {
  TunerInstance head;       // first: what the host reads
  tuner::Analysis* analysis;  // owned
  GtkWidget* page;          // the drawing area on the editor page, while shown
  guint redrawTimer;
  unsigned long drawnSequence;
  tuner::PageColours* colours;  // owned
  // The master client, whose frame time (the server's, the same for every
  // client) tells the process callback when a period was skipped. Set at
  // init: the client the host opens for us is stored only after it runs.
  jack_client_t* clock;
};

TunerModule* self(Pedal* record) { return reinterpret_cast<TunerModule*>(record); }
HostContext* context(Pedal* record) { return reinterpret_cast<ExtraPedal*>(record)->hostContextRef; }

char* copyText(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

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
  tuner::drawTunerPage(cr, widget->allocation.width, widget->allocation.height, reading, *tuner->colours);
  cairo_destroy(cr);
  tuner->drawnSequence = reading.sequence;
  return TRUE;
}

// Main loop, GDK lock held: redraws once a new frame has been analysed.
gboolean onRedrawTimer(gpointer data) {
  TunerModule* tuner = static_cast<TunerModule*>(data);
  if (tuner->page != nullptr && tuner->analysis->reading().sequence != tuner->drawnSequence)
    gtk_widget_queue_draw(tuner->page);
  return TRUE;
}

void stopRedrawTimer(TunerModule* tuner) {
  if (tuner->redrawTimer != 0) g_source_remove(tuner->redrawTimer);
  tuner->redrawTimer = 0;
}

void freeModule(TunerModule* tuner) {
  delete tuner->analysis;
  delete tuner->colours;
  std::free(tuner->head.extra.pedal.title);
  std::free(tuner);
}

}  // namespace

extern "C" {

// [worker]
Pedal* extraInit(HostContext* host, int* editorButtonAction, char* moduleDir) {
  (void)editorButtonAction;  // every button leaves the page, as the host set them
  TunerModule* tuner = static_cast<TunerModule*>(std::calloc(1, sizeof(TunerModule)));
  if (tuner == nullptr) return nullptr;
  Pedal& pedal = tuner->head.extra.pedal;
  pedal.shortName = const_cast<char*>("Tuner");
  pedal.fileName = const_cast<char*>("Tuner");
  pedal.title = copyText("Tuner");
  pedal.vendor = const_cast<char*>("Quendal");
  pedal.clientName = const_cast<char*>("extra_Tuner");
  pedal.hasEditor = 1;
  pedal.numInputs = 1;
  pedal.numOutputs = 0;
  tuner->head.extra.moduleDir = moduleDir;
  tuner->head.keepInstrumentInput = 0;
  tuner->clock = host != nullptr ? host->masterClient : nullptr;
  const double rate = tuner->clock != nullptr ? jack_get_sample_rate(tuner->clock) : kDefaultRate;
  tuner->analysis = new tuner::Analysis(rate);
  tuner->colours = new tuner::PageColours;
  takeSkinColours(host, *tuner->colours);
  if (!tuner->analysis->ok()) {
    freeModule(tuner);
    return nullptr;
  }
  tuner->analysis->start();
  return &pedal;
}

// [rt] Real-time: copies the input into the ring, nothing else.
int extraProcess(jack_nframes_t nframes, void* record) {
  TunerModule* tuner = static_cast<TunerModule*>(record);
  jack_port_t* in = tuner->head.extra.inputPorts[0];
  if (in == nullptr) return 0;
  const jack_nframes_t now = tuner->clock != nullptr ? jack_last_frame_time(tuner->clock) : 0;
  tuner->analysis->feed(static_cast<const float*>(jack_port_get_buffer(in, nframes)), nframes, now);
  return 0;
}

// [worker]: a worker or the tuner screen's thread, holding no lock; the
// host has closed the client, so no period runs any more.
void extraDestroy(Pedal* record) {
  TunerModule* tuner = self(record);
  tuner->analysis->stop();
  gdk_threads_enter();
  stopRedrawTimer(tuner);
  if (tuner->page != nullptr) gtk_widget_destroy(tuner->page);
  tuner->page = nullptr;
  gdk_threads_leave();  // the pedal widget is the host's to release, after this
  // The record itself is the host's to free.
  delete tuner->analysis;
  tuner->analysis = nullptr;
  delete tuner->colours;
  tuner->colours = nullptr;
  std::free(record->title);
  record->title = nullptr;
}

// [any]
void tunerGetReading(Pedal* record, TunerReading* out) {
  if (record != nullptr && out != nullptr) *out = self(record)->analysis->reading();
}

// [ui] (the host makes the widget under the GDK lock).
int extraCreatePedalWidget(Pedal* record) {
  HostContext* host = context(record);
  if (record->widget != nullptr || gdk_display_get_default() == nullptr) return 1;
  GtkWidget* widget = stompa_new(host != nullptr ? host->hostPrefix : "", record->skinName);
  g_object_ref_sink(widget);
  GtkStompa* stompa = GTK_STOMPA(widget);
  stompa_set_style(stompa, "Default");
  stompa_set_title(stompa, record->title);
  stompa_set_vendor(stompa, record->vendor);
  stompa_set_state(stompa, record->active != 0 ? 1 : 0);
  stompa_render(stompa);
  record->picture = stompa_get_picture(stompa);
  record->widget = widget;
  return 1;
}

// [ui]
void extraSetActive(Pedal* record, int on) {
  record->active = on;
  record->ledState = on;
  if (record->widget != nullptr) {
    stompa_set_state(GTK_STOMPA(record->widget), on != 0 ? 1 : 0);
    gtk_widget_queue_draw(record->widget);
  }
}

// [ui] on the main thread.
void extraShowEditor(Pedal* record) {
  TunerModule* tuner = self(record);
  HostContext* host = context(record);
  if (host != nullptr && host->lbPage != nullptr && GTK_IS_LABEL(host->lbPage))
    gtk_label_set_text(GTK_LABEL(host->lbPage), "TUNER");
  if (tuner->page == nullptr && host != nullptr && host->topPageExtra != nullptr) {
    tuner->page = gtk_drawing_area_new();
    gtk_widget_set_size_request(tuner->page, 1024, 480);
    g_signal_connect(tuner->page, "expose-event", G_CALLBACK(onPageExpose), tuner);
    gtk_box_pack_start(GTK_BOX(host->topPageExtra), tuner->page, TRUE, TRUE, 0);
    gtk_widget_show(tuner->page);
  }
  if (tuner->redrawTimer == 0) tuner->redrawTimer = gdk_threads_add_timeout(kRedrawMs, onRedrawTimer, tuner);
}

// [ui] on the main thread.
void extraCloseEditor(Pedal* record) {
  TunerModule* tuner = self(record);
  stopRedrawTimer(tuner);
  if (tuner->page != nullptr) gtk_widget_destroy(tuner->page);
  tuner->page = nullptr;
}

}  // extern "C"
