// The editing and board screens on the real window with a real chain: a
// private JACK server, plug-in clients (LinFxRunner with Debian's LADSPA
// plug-ins, kelvo-fx-sim through the wine stub, whose editor is a real X
// window on the test's display), the working copy of the board in the
// temporary HOME, and the request trace of the clients.
#pragma once

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/core/workers.h"
#include "host/effects/effect.h"
#include "host/pedals/pedal.h"
#include "host/plugins/content_scans.h"
#include "host/storage/board_files.h"
#include "host/storage/board_settings.h"
#include "host/storage/global_settings.h"
#include "host/ui/board_page.h"
#include "host/ui/ui_globals.h"
#include "tests/support/process.h"
#include "tests/ui/program_mode_fixture.h"
#include "tests/ui/ui_fixture.h"

namespace kelvo::test {

inline constexpr const char* kLadspaGain = "/usr/lib/ladspa/amp_1181.so";  // "Amps gain (dB)", -70..70

// On top of the board page's fixture (a chain on a private server, the
// loaders registered, the working copy in global.xml): the board and user
// program folders, plug-in descriptions for kelvo-fx-sim, loads as the
// loading worker does them, and waits for what workers switch.
class ChainScreensTest : public BoardPageTest {
 protected:
  void SetUp() override {
    BoardPageTest::SetUp();
    std::filesystem::create_directories(BOARDS_PATH);
    std::filesystem::create_directories(USERPROGRAM_PATH);
  }

  const TempHome& home() const { return UiDisplay::instance->home(); }

  // A kelvo-fx-sim plug-in file (a JSON description ending in ".dll").
  std::string writePlugin(const std::string& file, const std::string& description) {
    const std::string path = home().path("plugins/" + file);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    home().writeFile(path, description);
    return path;
  }

  // Loads into `slot` as the loading worker does: the widget placed and
  // the board recorded in the working copy.
  Pedal* loadPedal(const std::string& path, int slot) {
    EXPECT_EQ(chainLoadPedal(chain, path.c_str(), slot), slot) << path;
    GdkLock gdk;
    updateBoardPedalsDisplacement();
    saveBoardInGlobalXML(kSaveAllSlots);
    return chainSlotPedal(chain, slot);
  }

  // The board view's selection, as the edit view leaves it.
  void select(int slot) {
    GdkLock gdk;
    pageOffset = slot - slot % 4;
    State_Slot_Select.cursor = slot % 4;
  }

  // Runs the main loop until `condition`, looked at under the GDK lock,
  // holds: what workers and the board reader change, they change under it.
  static bool pumpUntilLocked(const std::function<bool()>& condition, int timeoutMs = 30000) {
    return pumpUntil(
        [&] {
          GdkLock gdk;
          return condition();
        },
        timeoutMs);
  }

  // Waits for a worker's switch with the main loop running, as on the
  // appliance.
  static bool waitForScreen(State* s, int timeoutMs = 30000) {
    return pumpUntilLocked([s] { return curState == s; }, timeoutMs);
  }

  std::string globalXml() const { return readText(home().appPrefix() + "/global.xml"); }

  // A screen of the test's own where nothing happens.
  State parked{.name = "Test_Parked", .page = kNoPage};
};

// An XML file's root, parsed afresh (none when it does not parse).
struct ParsedXml {
  explicit ParsedXml(const std::string& path) : doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NOBLANKS)) {}
  ~ParsedXml() {
    if (doc != nullptr) xmlFreeDoc(doc);
  }
  ParsedXml(const ParsedXml&) = delete;
  ParsedXml& operator=(const ParsedXml&) = delete;
  xmlNodePtr root() const { return doc != nullptr ? xmlDocGetRootElement(doc) : nullptr; }
  xmlDocPtr doc;
};

inline std::string xmlAttribute(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

inline bool xmlNamed(xmlNodePtr node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

}  // namespace kelvo::test
