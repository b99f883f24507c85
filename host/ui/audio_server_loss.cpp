#include "host/ui/audio_server_loss.h"

#include <glib/gi18n.h>

#include <cstdio>
#include <memory>

#include "host/audio/board_loading.h"
#include "host/audio/chain.h"
#include "host/audio/controller_assignments.h"
#include "host/audio/server_recovery.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/sigpipe_block.h"
#include "host/pedals/extra.h"
#include "host/storage/board_files.h"
#include "host/storage/board_settings.h"
#include "host/ui/board_page.h"
#include "host/ui/screens/behind_wait.h"
#include "host/ui/screens/maintenance.h"
#include "host/ui/screens/menu_screens.h"
#include "host/ui/screens/message.h"
#include "host/ui/screens/popups.h"
#include "host/ui/screens/wait.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_globals.h"

namespace {

bool recovering = false;

// The board as it stood when the server went, kept for another try: its
// slots, and where its MIDI clock went (the destinations are read again
// from the new server). Its name and settings stay as they are.
struct LostBoard {
  XmlDocument slots;
  std::string clockDestination;
};
std::shared_ptr<LostBoard> lostBoard;

void bringTheBoardBack();

// The answer to the question after a failed restart: YES restarts Kelvo,
// anything else tries the server again.
State questionAnswered = [] {
  State s;
  s.name = "State_Audio_Server_Question";
  s.enter = [] {
    if (uiMessageAnswer() == 0) {
      uiHandOver(HandOver::kOfflineCommand, "-restart", _("Restarting application..."));
      return;
    }
    bringTheBoardBack();
  };
  return s;
}();

enum class Outcome { kBack, kNoServer, kNoBoard };

// [worker] The server again, then the board as it was, as a board load
// puts one in.
Outcome restartAndReload(Chain* chain, const std::shared_ptr<LostBoard>& board) {
  SigpipeBlock sigpipe;
  if (!chainRestartAudioServer(chain)) return Outcome::kNoServer;
  {
    GdkLock gdk;
    hostContext.masterClient = chain->client.get();  // what the modules are given from now on
  }
  const bool loaded = chainLoadBoard(chain, readBoardSlots(xmlDocGetRootElement(board->slots.get())));
  chainUpdateControllerAssignmentsFromPedals(chain);
  GdkLock gdk;
  if (!board->clockDestination.empty()) boardSettings.midiClockOutput = chainSetMIDIClockOutput(chain, board->clockDestination.c_str());
  return loaded ? Outcome::kBack : Outcome::kNoBoard;
}

void showTheBoard() {
  updateBoardPedalsDisplacement();
  uiShowIndicatorPage();
  switchState(&State_ProgramMode);
}

void bringTheBoardBack() {
  Chain* chain = masterChain;
  if (chain == nullptr || !lostBoard) return;
  recovering = true;
  PIPE_SIGNAL = 0;           // its clients went with the server: they come back, not out
  effEditorSocket = nullptr;  // an open editor's plug-in went too
  uiPopupDestroy();
  auto outcome = std::make_shared<Outcome>(Outcome::kNoServer);
  uiRunBehindWait(
      _("The audio server stopped! Bringing the board back..."),
      [chain, outcome, board = lostBoard] { *outcome = restartAndReload(chain, board); },
      [outcome](bool stillWaiting) {
        recovering = false;
        PIPE_SIGNAL = 0;
        if (*outcome == Outcome::kBack) {
          std::printf("KelvoHost: the audio server and the board are back\n");
          std::fflush(stdout);
          if (stillWaiting) showTheBoard();
          return;
        }
        uiAskYesNo(*outcome == Outcome::kNoServer
                       ? _("The audio server could not be started again!\nRestart Kelvo now? NO tries the server again.")
                       : _("The audio server runs again, but the board could not be loaded!\n"
                           "Restart Kelvo now? NO tries again."),
                   &questionAnswered);
        uiShowWaitPageMessage("");  // the question says it all
      });
}

}  // namespace

void uiAudioServerTick() {
  Chain* chain = masterChain;
  if (chain == nullptr || recovering || !chainTakeServerLoss(chain)) return;
  std::printf("KelvoHost: the audio server is gone; starting it again\n");
  std::fflush(stdout);
  lostBoard = std::make_shared<LostBoard>(LostBoard{boardSnapshot(), chainMIDIDestName(chain, boardSettings.midiClockOutput)});
  bringTheBoardBack();
}

bool uiAudioServerRecovering() { return recovering; }
