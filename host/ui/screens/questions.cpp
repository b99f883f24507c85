#include "host/ui/screens/questions.h"

#include <glib.h>

#include "host/core/popup_message.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"

void uiShowStatePopup(State& s, const std::string& markup) {
  uiDestroyStatePopup(s);
  questionPopup(s).set(popupMessageCreate(window, markup.c_str(), false));
}

void uiDestroyStatePopup(State& s) {
  popupMessageDestroy(questionPopup(s).get());
  questionPopup(s).clear();
}

void uiShowQuestion(State& s, const std::string& markup) {
  functionButtonsClear(0, 3);
  buttonSetLabel(butFunc[0], "YES");
  buttonSetLabel(butFunc[3], "NO");
  uiShowStatePopup(s, markup);
}

std::string uiQuotedName(const char* before, const std::string& name, const char* after) {
  // All three arguments are escaped, so A&B becomes A&amp;B, while the format's own bold tags stay
  // markup.
  gchar* text = g_markup_printf_escaped("%s <b>'%s'</b> %s", before, name.c_str(), after);
  std::string result = text;
  g_free(text);
  return result;
}
