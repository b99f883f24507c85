/*
 * Moves the interface from one State record to another and finds records by name. A switch
 * publishes its target in enteringState first, so a leave handler can read it while curState still
 * names the old screen. curState changes before the page and enter.
 */
#include "host/ui/state_machine.h"

#include <gtk/gtk.h>

#include <cstring>

#include "host/core/gdk_lock.h"
#include "host/core/ui_trace.h"
#include "host/ui/input.h"
#include "host/ui/main_window.h"

State* curState = nullptr;
State* enteringState = nullptr;

namespace {

void showPage(const State* s) {
  if (s->page == kNoPage || topPageBook == nullptr) return;
  gtk_notebook_set_current_page(topPageBook, s->page);
}

bool messageWaitsForAnswer() { return curState == &State_Message && State_Message.cursor == -1; }

}  // namespace

void switchState(State* s) {
  requireGdkLock("switchState");
  // An open message refuses every switch while its cursor is -1, so the answer must be stored
  // there first.
  if (s == nullptr || messageWaitsForAnswer()) return;
  inputResetForSwitch();
  enteringState = s;
  if (curState != nullptr && curState->leave != nullptr) curState->leave();
  curState = s;
  uiTraceState(s->name);
  showPage(s);
  if (s->enter != nullptr) s->enter();
}

State* getStartupState() { return &State_ProgramMode; }
State* getWaitBootState() { return &State_Wait_Boot; }
State* getWaitState() { return &State_Wait; }
State* getInstallEffectState() { return &State_Install_Effect; }

State* stateByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < kStateCount; ++i)
    if (std::strcmp(kAllStates[i]->name, name) == 0) return kAllStates[i];
  return nullptr;
}
