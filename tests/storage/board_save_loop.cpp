// Loads the settings of HOME (argv[1]) and saves a board and the working
// copy with changing contents until it is killed.
#include <cstdio>
#include <string>

#include "host/core/globals.h"
#include "host/storage/board_files.h"
#include "host/storage/global_settings.h"
#include "tests/storage/board_test_chain.h"
#include "tests/support/board_mark.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  setHostPaths(argv[1]);
  kelvo::test::TestChain chain(12);
  loadConfig();
  kelvo::test::TestPedal pedal("c:/plugins/Amp.dll");
  chain.place(0, pedal);
  XmlDocument doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  xmlNodePtr root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("Board"));
  xmlDocSetRootElement(doc.get(), root);
  boardName = "Loop";
  std::puts("saving");
  std::fflush(stdout);
  for (unsigned i = 0;; ++i) {
    // Documents of changing size, so a torn write would show.
    pedal.path = std::string(i % 3000, 'p');
    pedal.pedal.path = pedal.path.data();
    pedal.pedal.volume = static_cast<int>(i % 20);
    saveBoard(doc.get(), root, boardFilePath("Loop"), i % 2 ? kSaveAllSlots : 0);
    kelvo::test::setBoardMarkForTest(static_cast<int>(i % 2));
    saveBoardInGlobalXML(i % 3 == 0 ? kSaveAllSlots : kSaveUpdateSlots);
  }
}
