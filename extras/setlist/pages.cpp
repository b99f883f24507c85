// What the set-list shows: its pedal with the list of scenes, the edit
// view where the footswitches scroll the scenes and select puts one on the
// board, and the editor page that lists the board's other pedals to tick
// for the next scene saved.
#include <libintl.h>

#include <algorithm>

#include "extras/setlist/ordala.h"

namespace kelvo::ordala {
namespace {

// These are the columns of the list store that buildList creates, so their order must match the
// types given there. includedPedals in scenes.cpp reads the tick as plain column 1, so moving
// kIncluded means changing that call as well.
enum Column { kClientName = 0, kIncluded = 1 };

// Moves only the list shown on the pedal. programListIndex stays on the scene in place until
// selectScrolled takes the new one, which is what lets BACK undo the scrolling. Without a widget
// nothing moves.
void scroll(SetList& l, int step) {
  if (GtkStompa* stompa = pedalWidget(l.pedal)) {
    stompa_scroll(stompa, step);
    redrawPedalWidget(l.pedal);
  }
}

// Select: the scene scrolled to goes on the board.
int selectScrolled(SetList& l) {
  l.selectPending = false;
  GtkStompa* stompa = pedalWidget(l.pedal);
  const int chosen = stompa != nullptr ? stompa_get_cur_program(stompa) : l.pedal->programListIndex;
  // The index is set before recallScene, so it already names the chosen scene when the board is
  // recorded at the end of the recall. Where no scene stands at that index the board is left
  // alone, but the edit view still closes.
  l.pedal->programListIndex = chosen;
  if (const Scene* scene = sceneAtListIndex(l, chosen)) recallScene(l, *scene);
  return kEditingOver;
}

// Shared by a click on the tick (onToggled) and the SELECT button (editorButton), so both change
// the same stored value. The view redraws itself from the store.
void flipIncluded(GtkListStore* store, GtkTreeIter* row) {
  gboolean flag = FALSE;
  gtk_tree_model_get(GTK_TREE_MODEL(store), row, kIncluded, &flag, -1);
  gtk_list_store_set(store, row, kIncluded, flag == FALSE, -1);
}

// GTK's toggle renderer only reports the click and does not change the tick itself, so the store
// has to be changed here. The path is the row's number as text, such as "2" for the third row.
void onToggled(GtkCellRendererToggle*, gchar* path, gpointer data) {
  auto* store = static_cast<GtkListStore*>(data);
  GtkTreeIter row;
  if (gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(store), &row, path)) flipIncluded(store, &row);
}

void buildList(SetList& l) {
  l.listStore = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_BOOLEAN);
  // One row per pedal, in slot order. saveScene walks the pedals in that same order and pairs them
  // with the rows by count alone, so the rows must not be sorted, filtered or reordered.
  forEachOtherPedal(l, [&](int, Pedal* other) {
    GtkTreeIter row;
    gtk_list_store_append(l.listStore, &row);
    gtk_list_store_set(l.listStore, &row, kClientName, other->clientName != nullptr ? other->clientName : "", kIncluded,
                       includedByDefault(l, other) ? TRUE : FALSE, -1);
  });
  l.treeView = gtk_tree_view_new_with_model(GTK_TREE_MODEL(l.listStore));
  gtk_widget_set_name(l.treeView, "installer_list");
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  GtkTreeViewColumn* name =
      gtk_tree_view_column_new_with_attributes(gettext("Pedal name"), text, "text", kClientName, nullptr);
  gtk_tree_view_column_set_expand(name, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(l.treeView), name);
  GtkCellRenderer* tick = gtk_cell_renderer_toggle_new();
  g_signal_connect(tick, "toggled", G_CALLBACK(onToggled), l.listStore);
  gtk_tree_view_append_column(GTK_TREE_VIEW(l.treeView),
                              gtk_tree_view_column_new_with_attributes(gettext("Include in set-list program"), tick,
                                                                       "active", kIncluded, nullptr));
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(l.treeView));
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_BROWSE);
  GtkTreeIter first;
  // Starts with the first row selected, since editorDial and editorButton do nothing without a
  // selected row. A board with no other pedals gives an empty list and no selection.
  if (gtk_tree_model_get_iter_first(GTK_TREE_MODEL(l.listStore), &first)) gtk_tree_selection_select_iter(selection, &first);
  gtk_widget_show(l.treeView);
  if (l.context != nullptr && l.context->topPageExtra != nullptr)
    gtk_box_pack_start(GTK_BOX(l.context->topPageExtra), l.treeView, TRUE, TRUE, 0);
}

}  // namespace

void createWidget(SetList& l) {
  Pedal* pedal = l.pedal;
  if (newPedalWidget(pedal, "Default", pedal->vendor, pedal->title) != nullptr) {
    renderPedalWidget(pedal);
    showScenes(l);
  }
  // Made once, even when there is no widget, and kept if the widget is created again. The callback
  // holds a reference to the set-list, which owns the timer, so the set-list must stay at the same
  // address while the timer runs.
  if (!l.timer) {
    l.timer = std::make_unique<MainLoopTimer>([&l] { holdTick(l); });
    l.timer->start(kHoldTimerMs);
  }
}

void showScenes(SetList& l) { showUserPrograms(l.pedal); }

// Runs on every timer tick. After a press sets the counter to 0, the 47th tick brings it to 705,
// the first value not below 700, and from then on each tick scrolls one step until the release
// sets it to -1. Direction 0 gives 2 * 0 - 1 = -1 and direction 1 gives +1.
void holdTick(SetList& l) {
  if (l.holdCounter < 0) return;
  l.holdCounter += kHoldTimerMs;
  if (l.holdCounter >= kHoldRepeatMs) scroll(l, 2 * l.holdDirection - 1);
}

int editButton(SetList& l, int button, int released) {
  switch (button) {
    case 0:
    case 1:
      if (released != 0) {
        l.holdCounter = -1;
        return 1;
      }
      // The press scrolls one step at once; the timer adds more only if the switch stays down.
      // From here selectPending makes select recall a scene instead of letting the host open the
      // editor page.
      scroll(l, button == 0 ? -1 : 1);
      l.holdDirection = button;
      l.selectPending = true;
      l.holdCounter = 0;
      return 0;
    case 3:
      if (released != 0) return 1;
      if (l.selectPending) {
        // Drops the scrolled choice by putting the list back on the scene in place, which scroll
        // never changed.
        if (GtkStompa* stompa = pedalWidget(l.pedal)) stompa_set_program(stompa, l.pedal->programListIndex);
        redrawPedalWidget(l.pedal);
        l.selectPending = false;
      }
      return kEditingOver;
    case 4:
      // Without a choice waiting the host opens the editor page.
      if (released == 0 || !l.selectPending) return 0;
      return selectScrolled(l);
    default:
      return 0;
  }
}

void updateForBoardView(SetList& l) {
  if (GtkStompa* stompa = pedalWidget(l.pedal)) {
    stompa_set_enabled(stompa, 1);
    stompa_set_items_after_and_before(stompa, 0);
    stompa_set_state(stompa, 1);
  }
  redrawPedalWidget(l.pedal);
}

void updateForEditView(SetList& l, int selected) {
  if (selected != 0) {
    setFunctionButton(l.context, 0, "", ButtonImage::kUp);
    setFunctionButton(l.context, 1, "", ButtonImage::kDown);
  }
  if (GtkStompa* stompa = pedalWidget(l.pedal)) {
    stompa_set_items_after_and_before(stompa, selected != 0 ? 1 : 0);
    stompa_set_enabled(stompa, selected != 0 ? 1 : 0);
  }
  redrawPedalWidget(l.pedal);
}

void showEditor(SetList& l) {
  if (!l.editorBuilt) {
    buildList(l);
    l.editorBuilt = true;
  }
  // The host reads these to know what each editor button does. Buttons 0 to 2 come back to
  // editorButton, 3 closes the page and 4 saves. They are set at each showing, whereas the list is
  // built only once until closeEditor.
  static constexpr int kActions[EDITOR_BUTTON_COUNT] = {EDITOR_ACTION_MODULE, EDITOR_ACTION_MODULE,
                                                        EDITOR_ACTION_MODULE, EDITOR_ACTION_CLOSE, EDITOR_ACTION_SAVE};
  if (l.editorButtonAction != nullptr) std::copy(std::begin(kActions), std::end(kActions), l.editorButtonAction);
  setFunctionButton(l.context, 2, gettext("SELECT"));
  setPageLabel(l.context, "SETLIST");
  setFunctionButton(l.context, 3, gettext("BACK"), ButtonImage::kBack);
}

int editorButton(SetList& l, int button, int released) {
  // Button 2 flips the selected row's tick, and only on release, so one press and release flips it
  // once.
  if (button != 2 || released == 0 || l.treeView == nullptr) return 0;
  GtkTreeIter row;
  GtkTreeModel* model = nullptr;
  if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(l.treeView)), &model, &row))
    flipIncluded(l.listStore, &row);
  return 0;
}

int editorDial(SetList& l, int step) {
  if (l.treeView == nullptr) return 1;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(l.treeView));
  GtkTreeModel* model = nullptr;
  GtkTreeIter row;
  if (!gtk_tree_selection_get_selected(selection, &model, &row)) return 1;
  GtkTreePath* path = gtk_tree_model_get_path(model, &row);
  // Only the sign of the step counts, so a step of 3 still moves one row. gtk_tree_path_prev
  // reports when there is no row above, but gtk_tree_path_next goes past the end without notice;
  // the iterator lookup below catches that, and the selection stays on the last row.
  const bool moved = step < 0 ? gtk_tree_path_prev(path) != FALSE : (gtk_tree_path_next(path), true);
  GtkTreeIter next;
  if (moved && gtk_tree_model_get_iter(model, &next, path)) {
    gtk_tree_selection_select_iter(selection, &next);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(l.treeView), path, nullptr, FALSE, 0, 0);
  }
  gtk_tree_path_free(path);
  return 1;
}

// The view goes first, because its toggle handler holds the store as a bare pointer; then our own
// reference to the store is dropped. The null listStore also tells includedPedals to use the
// default ticks again, so ticks do not outlast the page.
void closeEditor(SetList& l) {
  if (l.treeView != nullptr) gtk_widget_destroy(l.treeView);
  l.treeView = nullptr;
  if (l.listStore != nullptr) g_object_unref(l.listStore);
  l.listStore = nullptr;
  l.editorBuilt = false;
}

}  // namespace kelvo::ordala
