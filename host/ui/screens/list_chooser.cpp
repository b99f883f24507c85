#include "host/ui/screens/list_chooser.h"

#include "host/ui/main_window.h"
#include "widgets/animated_list.h"

GtkWidget* listChooser = nullptr;

namespace {

int itemCount = 0;

GtkWidget* hintLabel() {
  GObject* label = builder != nullptr ? gtk_builder_get_object(builder, "lbListChooserMsg") : nullptr;
  return label != nullptr && GTK_IS_LABEL(label) ? GTK_WIDGET(label) : nullptr;
}

constexpr int kChooserSize = 500;
constexpr int kChooserRowsAround = 5;

}  // namespace

void uiCreateListChooser(GtkWidget* panelChooser) {
  listChooser = anilist_new();
  anilist_set_items_after_and_before(listChooser, kChooserRowsAround);
  gtk_widget_set_size_request(listChooser, kChooserSize, kChooserSize);
  gtk_table_attach(GTK_TABLE(panelChooser), listChooser, 1, 2, 3, 4,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL),
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), 0, 0);
  gtk_widget_show(listChooser);
}

void uiUpdateListChooserList(const char* const* items, int count, int current) {
  if (GtkWidget* hint = hintLabel()) gtk_widget_hide(hint);
  itemCount = count;
  if (listChooser == nullptr) return;
  anilist_set_item_list(listChooser, items, count);
  anilist_set_item(listChooser, current);
}

void uiListChooserEmptyHint(const char* hint) {
  GtkWidget* label = hintLabel();
  if (label == nullptr || itemCount > 0 || hint == nullptr) return;
  gtk_label_set_text(GTK_LABEL(label), hint);
  gtk_widget_show(label);
}

void uiUpdateListChooserList(const std::vector<std::string>& items, int current) {
  // These pointers borrow the strings of `items`, so they are good for the call below and no
  // longer.
  std::vector<const char*> texts;
  texts.reserve(items.size());
  for (const std::string& item : items) texts.push_back(item.c_str());
  uiUpdateListChooserList(texts.data(), static_cast<int>(texts.size()), current);
}

bool uiListChooserMove(int& cursor, int step, int count) {
  const int target = cursor + step;
  // A step past an end is refused whole, not cut short: cursor 3 of 5 with step 2 stays at 3. With
  // count 0 every target is refused.
  if (target < 0 || target >= count) return false;
  cursor = target;
  if (listChooser != nullptr) anilist_scroll(listChooser, step);
  return true;
}
