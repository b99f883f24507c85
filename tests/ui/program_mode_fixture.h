// The board page on a real chain: the host's window under an X server of
// the test's own, a private JACK server, LADSPA effects in their own
// LinFxRunner clients (every request they receive traced), test extra
// modules installed in the temporary installation, and the working copy of
// the board in global.xml.
#pragma once

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <signal.h>
#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/audio/controller_assignments.h"
#include "host/core/workers.h"
#include "host/effects/effect.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "host/storage/board_files.h"
#include "host/storage/board_settings.h"
#include "host/storage/global_settings.h"
#include "host/ui/board_page.h"
#include "host/ui/main_window.h"
#include "tests/audio/chain_fixture.h"
#include "tests/support/jack_server.h"
#include "tests/support/link_trace.h"
#include "tests/support/process.h"
#include "tests/ui/ui_fixture.h"
#include "tests/support/published_chain.h"
#include "tests/support/board_mark.h"

namespace kelvo::test {

class BoardPageTest : public ::testing::Test {
 protected:
  PublishedChainSlot published;
  void SetUp() override {
    const TempHome& home = UiDisplay::instance->home();
    setenv("JACK_DEFAULT_SERVER", JackServer::uniqueName().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    home.writeFile(home.path("alsa.conf"), "");
    setenv("ALSA_CONFIG_PATH", home.path("alsa.conf").c_str(), 1);
    setenv("LADSPA_PATH", "/usr/lib/ladspa", 1);
    setenv("KELVO_LINK_TRACE", trace.path().c_str(), 1);
    std::signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(home.socketDir());
    std::filesystem::create_directories(APP_PREFIX);  // the data folder start-up lays out
    chain = chainCreate(kOutputStereo, 48000, 1);
    ASSERT_NE(chain, nullptr);
    published.emplace(chain);
    effectRegisterLoader();
    {
      GdkLock gdk;
      extraInitHostContext(chain);
    }
    loadConfig();
    PIPE_SIGNAL = 0;
    boardSettings.onePedalActive = boardSettings.loadProgramWhileScrolling = 0;
    boardName = "GIG";
    kelvo::test::setBoardMarkForTest(0);
    pageOffset = 0;
    State_Slot_Select.cursor = 0;
    State_Message.cursor = 0;
  }
  void TearDown() override {
    switchTo(&State_Wait);
    published.reset();
    uiWaitForWorkers();
  }

  // Loads a pedal as the loaders do; the slot it landed in.
  int load(const std::string& name, int slot) { return chainLoadPedal(chain, name.c_str(), slot); }
  Pedal* pedalAt(int slot) { return chainSlotPedal(chain, slot); }

  // A test module of tests/pedals/modules as "extra:<name>/<name>.ex".
  static std::string installModule(const std::string& name) {
    const std::string folder = HOST_PREFIX + "/extras/" + name;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::string(KELVO_TEST_MODULE_DIR) + "/" + name + ".ex", folder + "/" + name + ".ex",
                               std::filesystem::copy_options::overwrite_existing);
    return "extra:" + name + "/" + name + ".ex";
  }

  // A parameter on the knob with its range, and the lists rebuilt.
  void assignToKnob(Pedal* pedal, int index, float lo = 0.0f, float hi = 1.0f) {
    GdkLock gdk;
    pedal->params[index].controller = 13;
    pedal->params[index].minValue = lo;
    pedal->params[index].maxValue = hi;
    chainUpdateControllerAssignmentsFromPedals(chain);
  }

  std::string display(Pedal* pedal, int index) {
    GdkLock gdk;
    char text[PEDAL_TEXT_SIZE] = {};
    pedalGetParamDisplay(pedal, index, text);
    return text;
  }
  // Under the GDK lock, as the screens switch pedals.
  int active(int slot) {
    GdkLock gdk;
    return chainGetPedalActive(chain, slot);
  }
  // An attribute of the working copy's "Slot" element `slot` in global.xml;
  // empty when there is none.
  static std::string workingSlot(int slot, const char* attribute) {
    std::string value;
    xmlDocPtr doc = xmlReadFile((APP_PREFIX + "/global.xml").c_str(), nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return value;
    for (xmlNodePtr board = xmlDocGetRootElement(doc)->children; board != nullptr; board = board->next) {
      if (board->type != XML_ELEMENT_NODE || xmlStrcmp(board->name, BAD_CAST "Board") != 0) continue;
      for (xmlNodePtr s = board->children; s != nullptr; s = s->next) {
        if (s->type != XML_ELEMENT_NODE || xmlStrcmp(s->name, BAD_CAST "Slot") != 0) continue;
        xmlChar* index = xmlGetProp(s, BAD_CAST "index");
        const bool match = index != nullptr && std::to_string(slot) == reinterpret_cast<const char*>(index);
        xmlFree(index);
        if (!match) continue;
        if (xmlChar* v = xmlGetProp(s, BAD_CAST attribute)) {
          value = reinterpret_cast<const char*>(v);
          xmlFree(v);
        }
      }
    }
    xmlFreeDoc(doc);
    return value;
  }

  static void tap(int n) {
    press(n);
    release(n);
  }
  // A long press on footswitch n opens the edit view of its slot.
  static void holdFootswitch(int n) {
    press(n);
    ticks(24);
    release(n);
  }

  LinkTrace trace{UiDisplay::instance->home().path("link.trace")};
  ChainOwner chain;  // before the test's own JACK clients: it goes after them
};

// The value x 1000000 of a set-parameter request as it crosses the link.
inline long long linkValue(double value) { return static_cast<long long>(value * 1000000.0 + 0.5); }

}  // namespace kelvo::test
