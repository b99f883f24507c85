/*
 * Wraps the GTK calls a module makes for its pedal widget, the host's function buttons and labels
 * and its editor table, and runs module work on the GTK main loop. newPedalWidget fills
 * pedal->widget, and the render, redraw and list helpers do nothing while that is null. Editor
 * buttons form one radio group, and their order in EditorTable::buttons is the row order
 * editorRowButton moves through. MainLoopWork keeps its source id under a mutex and uses the
 * atomics stopping_ and running_ so that stop() can be called from another thread.
 */
#include "extras/common/module_ui.h"

#ifdef KELVO_LOCK_ORDER_CHECK
// The host's check (host/core/gdk_lock.h), taken from the program that
// loaded the module. Weak: a program without the host's GDK lock code runs
// the modules unchecked.
extern void requireGdkLock(const char* entry) __attribute__((weak));
#endif

#include <thread>

namespace kelvo::extras {
namespace {

constexpr guint kCellPadding = 5;

}  // namespace

GtkStompa* newPedalWidget(Pedal* pedal, const char* style, const char* vendorLine, const char* title) {
  HostContext* context = contextOf(pedal);
  // A second call returns the widget made by the first; without a host context or a display the
  // answer is null, so callers test the result before using it.
  if (pedal->widget != nullptr || context == nullptr || gdk_display_get_default() == nullptr) return pedalWidget(pedal);
  GtkWidget* widget = stompa_new(context->hostPrefix, pedal->skinName != nullptr ? pedal->skinName : "");
  g_object_ref_sink(widget);  // the pedal's until the host releases it, whoever packs it
  GtkStompa* stompa = GTK_STOMPA(widget);
  stompa_set_style(stompa, style);
  stompa_set_vendor(stompa, vendorLine);
  if (title != nullptr) stompa_set_title(stompa, title);
  pedal->widget = widget;
  return stompa;
}

void renderPedalWidget(Pedal* pedal) {
  if (GtkStompa* stompa = pedalWidget(pedal)) {
    stompa_render(stompa);
    pedal->picture = stompa_get_picture(stompa);
  }
}

void redrawPedalWidget(Pedal* pedal) {
  if (pedal->widget != nullptr) gtk_widget_queue_draw(pedal->widget);
}

void setPedalList(Pedal* pedal, const std::vector<std::string>& items) {
  GtkStompa* stompa = pedalWidget(pedal);
  if (stompa == nullptr) return;
  std::vector<const gchar*> texts;
  texts.reserve(items.size());
  for (const std::string& item : items) texts.push_back(item.c_str());
  stompa_set_program_list(stompa, texts.data(), static_cast<gint>(texts.size()), 0);
}

cairo_surface_t* loadModulePicture(const std::string& path) {
  // cairo answers a failed read with an error surface, not with null, so the status has to be
  // asked, and that surface is released as well.
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_destroy(surface);
  return nullptr;
}

void setFunctionButton(HostContext* context, int i, const char* label, ButtonImage image) {
  if (context == nullptr || i < 0 || i > 3 || context->butFunc[i] == nullptr) return;
  gtk_button_set_label(GTK_BUTTON(context->butFunc[i]), label != nullptr ? label : "");
  if (GtkWidget* picture = context->butFuncImage[i]) {
    // kNone is -1 and would index before the array, so it is ruled out ahead of the lookup. With
    // no pixbuf the image is cleared, or the button would go on showing the picture of its
    // previous use.
    GdkPixbuf* pixbuf = image != ButtonImage::kNone && context->pixbuf != nullptr
                            ? context->pixbuf[static_cast<int>(image)]
                            : nullptr;
    if (pixbuf != nullptr)
      gtk_image_set_from_pixbuf(GTK_IMAGE(picture), pixbuf);
    else
      gtk_image_clear(GTK_IMAGE(picture));
    gtk_widget_show(picture);
  }
  gtk_widget_show(context->butFunc[i]);
}

void setPageLabel(HostContext* context, const char* text) {
  if (context != nullptr && context->lbPage != nullptr) gtk_label_set_text(GTK_LABEL(context->lbPage), text);
}

void setDialLabel(HostContext* context, const char* text) {
  if (context != nullptr && context->lbDialFunc != nullptr) gtk_label_set_text(GTK_LABEL(context->lbDialFunc), text);
}

EditorTable newEditorTable(int rows, int columns, bool homogeneous) {
  EditorTable table;
  table.table = gtk_table_new(static_cast<guint>(rows), static_cast<guint>(columns), homogeneous ? TRUE : FALSE);
  return table;
}

GtkWidget* addEditorLabel(EditorTable& table, const char* text, int column, int row, GtkAttachOptions xOptions,
                          GtkAttachOptions yOptions) {
  GtkWidget* label = round_label_new();
  round_label_set_text(ROUND_LABEL(label), text);
  gtk_table_attach(GTK_TABLE(table.table), label, static_cast<guint>(column), static_cast<guint>(column + 1),
                   static_cast<guint>(row), static_cast<guint>(row + 1), xOptions, yOptions, kCellPadding,
                   kCellPadding);
  gtk_widget_show(label);
  return label;
}

GtkWidget* addEditorButton(EditorTable& table, const char* text, int left, int right, int row,
                           GtkAttachOptions xOptions, GtkAttachOptions yOptions) {
  // The first button starts the radio group and each later one joins through it, so pressing one
  // releases the others. GTK makes the first one active on creation.
  GtkWidget* button = table.buttons.empty()
                          ? gtk_radio_button_new_with_label(nullptr, text)
                          : gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(table.buttons.front()), text);
  gtk_toggle_button_set_mode(GTK_TOGGLE_BUTTON(button), FALSE);  // a plain button, no indicator
  gtk_button_set_focus_on_click(GTK_BUTTON(button), FALSE);
  gtk_table_attach(GTK_TABLE(table.table), button, static_cast<guint>(left), static_cast<guint>(right),
                   static_cast<guint>(row), static_cast<guint>(row + 1), xOptions, yOptions, kCellPadding,
                   kCellPadding);
  gtk_widget_show(button);
  table.buttons.push_back(button);
  return button;
}

void setButtonText(GtkWidget* button, const std::string& text) {
  if (button != nullptr) gtk_button_set_label(GTK_BUTTON(button), text.c_str());
}

void selectEditorButton(GtkWidget* button) {
  if (button != nullptr) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
}

void expectGdkLock(const char* where) {
#ifdef KELVO_LOCK_ORDER_CHECK
  if (requireGdkLock != nullptr) requireGdkLock(where);
#else
  (void)where;
#endif
}

void MainLoopWork::schedule(unsigned intervalMs) {
  // Held until the id is stored: a one-shot run can start on the main loop at once, and its
  // clearing of source_ must come after this store. Otherwise source_ would keep a finished run's
  // id and later posts would be turned away.
  std::lock_guard<std::mutex> guard(mutex_);
  if (stopping_.load() || source_ != 0) return;
  source_ = oneShot_
                ? gdk_threads_add_idle_full(G_PRIORITY_DEFAULT, &MainLoopWork::run, this, nullptr)
                : gdk_threads_add_timeout_full(G_PRIORITY_DEFAULT, intervalMs, &MainLoopWork::run, this, nullptr);
}

// A run holds the GDK lock (the gdk_threads_add_* dispatch takes it). A
// one-shot run is unscheduled before it works, so a post made while it
// works schedules the next run.
gboolean MainLoopWork::run(gpointer data) {
  expectGdkLock("a module's main-loop work");
  auto* self = static_cast<MainLoopWork*>(data);
  // Counted before stopping_ is read, while stop() sets stopping_ before it reads the count. So
  // either this run sees the stop and does no work, or stop() sees the run.
  self->running_.fetch_add(1);
  if (self->stopping_.load()) {
    self->running_.fetch_sub(1);
    return FALSE;
  }
  if (self->oneShot_) {
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->source_ = 0;
  }
  const bool again = self->runOnce() && !self->oneShot_;
  // The last touch of self: once the count drops, a waiting stop() returns and the object may be
  // destroyed.
  self->running_.fetch_sub(1);
  return again ? TRUE : FALSE;
}

void MainLoopWork::stop() {
  // Set before the mutex is taken: a schedule() that gets the mutex later adds nothing, and one
  // that got it earlier has left its id in source_ to be removed below.
  stopping_.store(true);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
  }
  // A run of this very thread (stop from inside the work) is not waited for.
  if (g_main_context_is_owner(g_main_context_default()) && running_.load() != 0) return;
  while (running_.load() != 0) std::this_thread::yield();
}

int editorRowButton(EditorTable& table, int& selectedRow, int rows, bool shown, int button, int released) {
  if (released != 0) return 0;
  switch (button) {
    case 0:
    case 1: {
      const int row = selectedRow + (button == 0 ? -1 : 1);
      // `shown` also guards the index below, as a closed editor has no buttons. A press at either
      // end is still used up: with selectedRow 0, button 0 gives row -1, the choice stays and 1 is
      // returned.
      if (row >= 0 && row < rows && shown) {
        selectedRow = row;
        selectEditorButton(table.buttons[static_cast<std::size_t>(row)]);
      }
      return 1;
    }
    case 3:
    case 4:
      return 0;
    default:
      return 1;
  }
}

}  // namespace kelvo::extras
