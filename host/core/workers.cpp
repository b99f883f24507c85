#include "host/core/workers.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/audio/controller_assignments.h"
#include "host/board/board_operations.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/spawn.h"
#include "host/core/ui_trace.h"
#include "host/effects/effect_editor.h"
#include "host/pedals/pedal.h"
#include "host/storage/board_files.h"
#include "host/ui/board_page.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screens/edited_slot.h"
#include "host/ui/screens/effect_editing.h"
#include "host/ui/screens/message.h"
#include "host/ui/screens/wait.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_globals.h"
#include "widgets/pedal_widget.h"

namespace {

std::mutex workersLock;
std::condition_variable workersEnded;
int runningWorkers = 0;
bool acceptingWorkers = true;

bool enterWorker() {
  std::lock_guard<std::mutex> guard(workersLock);
  if (!acceptingWorkers) return false;
  ++runningWorkers;
  return true;
}

void leaveWorker() {
  std::lock_guard<std::mutex> guard(workersLock);
  --runningWorkers;
  workersEnded.notify_all();
}

template <typename Work>
bool startCounted(Work work) {
  if (!enterWorker()) return false;
  std::thread([work = std::move(work)]() mutable {
    work();
    leaveWorker();
  }).detach();
  return true;
}

void setWaitLabel(const char* text) {
  if (lbWait != nullptr) gtk_label_set_text(lbWait, text);
}

void emptySlot(int slot) {
  if (Chain* chain = masterChain; chain != nullptr) chainLoadPedal(chain, nullptr, slot);
}

void saveSlot(int slot) {
  GdkLock gdk;
  saveBoardInGlobalXML(slot);
}

// The loaded pedal's slot becomes the one the board view selects.
void selectLoadedSlot(int slot) {
  uiSelectSlot(slot);
  pageOffset = slot - slot % kSlotsPerPage;
  uiShowIndicatorPage();
  saveBoardInGlobalXML(kSaveAllSlots);
  updateBoardPedalsDisplacement();
  uiResetEffectParamPlace(slot);
}

// The loaded board's first page, then where the wait screen leads.
void showLoadedBoard() {
  GdkLock gdk;
  pageOffset = 0;
  uiShowIndicatorPage();
  updateBoardPedalsDisplacement();
  uiEndWait();
}

}  // namespace

void threadLoadPedal(std::string name) {
  int slot = 0;
  {
    GdkLock gdk;
    slot = State_Slot_Select.cursor + pageOffset;
    gchar* file = g_path_get_basename(name.c_str());
    gchar* text = g_strdup_printf(_("Loading pedal %s..."), file);
    setWaitLabel(text);
    g_free(text);
    g_free(file);
  }
  Chain* chain = masterChain;
  const int loaded = chain != nullptr && !name.empty() ? chainLoadPedal(chain, name.c_str(), slot) : -1;
  GdkLock gdk;
  if (loaded >= 0) {
    selectLoadedSlot(loaded);
    uiEndWait();
  } else {
    uiShowMessageOnWaitPage(_("Error loading effect!"), uiWaitLeadsTo());
  }
}

void threadUnloadEffect(int slot) { emptySlot(slot); }

void threadUnloadEffectAndSave(int slot) {
  emptySlot(slot);
  saveSlot(slot);
}

void threadUnloadEffectSaveAndChangeState(int slot) {
  emptySlot(slot);
  GdkLock gdk;
  saveBoardInGlobalXML(slot);
  boardMarkChanged();
  if (curState != nullptr) switchState(curState->nextState);
}

void threadCloseGUI(int slot) {
  if (Chain* chain = masterChain; chain != nullptr) {
    ChainSlotReader reading(chain);
    if (Pedal* pedal = uiSlotPedal(chain, slot)) effectCloseEditor(pedal);
  }
  GdkLock gdk;
  effEditorSocket = nullptr;  // the socket goes with the plug it held
  uiEndWait();
}

void threadProgramChanger(int slot) {
  Chain* chain = masterChain;
  if (chain == nullptr) return;
  // The reader keeps the pedal from going meanwhile. The program goes in
  // without the GDK lock (a first factory program pauses 200 ms, and the
  // screens must not wait for it); only the widget and the globals are
  // read and written under it.
  ChainSlotReader reading(chain);
  Pedal* pedal = nullptr;
  int shown = -1;
  {
    GdkLock gdk;
    pedal = uiSlotPedal(chain, slot);
    const int* waiting = slotEntry(lastSelectedProgram, slot);
    if (pedal == nullptr || pedal->widget == nullptr || waiting == nullptr) return;
    shown = stompa_get_cur_program(GTK_STOMPA(pedal->widget));
    if (shown != *waiting || shown == pedalProgramState(pedal).programListIndex) return;  // the user has moved on
  }
  boardApplyProgram(slot, shown);
  GdkLock gdk;
  if (int* waiting = slotEntry(lastSelectedProgram, slot); waiting != nullptr && *waiting == shown) *waiting = -1;
  // The working copy follows what plays, even when the edit view was left
  // before the change came.
  saveBoardInGlobalXML(slot);
}

void threadLauncher(std::vector<std::string> argv) {
  if (argv.empty()) return;
  const int status = kelvo::runProgram(argv[0], argv, true);
  if (status == -1) std::printf("Cannot run %s\n", argv[0].c_str());
}

bool uiStartWorker(void (*work)(int), int slot) {
  return startCounted([work, slot] { work(slot); });
}

bool uiStartLoadPedal(std::string name) {
  return startCounted([name = std::move(name)]() mutable { threadLoadPedal(std::move(name)); });
}

bool uiStartWorkerTask(std::function<void()> work) { return startCounted(std::move(work)); }

// Outside programs may run for long and never touch the chain: teardown
// does not wait for them.
bool uiStartLauncher(std::vector<std::string> argv) {
  std::thread(threadLauncher, std::move(argv)).detach();
  return true;
}

bool uiStartLoadBoard(XmlDocument doc, std::string name) {
  return startCounted([doc = std::move(doc), name = std::move(name)]() mutable {
    threadLoadBoard(std::move(doc), name, showLoadedBoard);
  });
}

void uiWaitForWorkers() {
  std::unique_lock<std::mutex> guard(workersLock);
  acceptingWorkers = false;
  workersEnded.wait(guard, [] { return runningWorkers == 0; });
}
