// The installed English message catalogue: where the host binds the text
// domain "default", holding the texts the host translates at start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/paths.h"
#include "tests/support/process.h"

namespace kelvo::test {
namespace {

std::string catalogue() { return std::string(kStageDir) + "/locales/en/LC_MESSAGES/default.mo"; }

// The catalogue decompiled by gettext's own tool.
std::string decompiled(const std::string& root) {
  ChildProcess::Options options;
  options.argv = {"msgunfmt", catalogue()};
  options.outputPath = root + "/catalogue.po";
  options.errorPath = root + "/msgunfmt.err";
  ChildProcess msgunfmt(std::move(options));
  EXPECT_TRUE(msgunfmt.started());
  EXPECT_EQ(msgunfmt.wait(20000), 0) << readText(root + "/msgunfmt.err");
  return readText(root + "/catalogue.po");
}

TEST(Catalogue, HoldsTheStartUpAndMenuTexts) {
  const std::string root = ::testing::TempDir() + "catalogue_test";
  std::filesystem::create_directories(root);
  const std::string po = decompiled(root);
  const char* texts[] = {
      "VERSION", "Kelvo is starting...", "Bye...", "EMPTYBOARD", "Loading system...this may take a while...",
      "INSTALL PLUG-INS", "UNINSTALL PLUG-INS", "MANAGE BOARDS", "BACKUP DATA", "RESTORE DATA", "SYSTEM INFO",
      "SOFTWARE UPDATE", "REMOTE WI-FI CONTROL", "REMOTE ASSISTANCE", "ENTER COMMAND", "CLEAR ALL DATA",
      "BRIGHT SUN MODE", "NORMAL VIEW MODE", "SET REMOTE WI-FI PASSWORD", "START NORMALLY", "START WITH EMPTY BOARD",
      "TUNER", "LOAD BOARD", "SAVE BOARD", "BOARD SETUP", "GLOBAL SETUP", "UTILITY",
      "Default", "Assign To", "Min", "Max", "Pedal:", "Audio Source:", "MIDI Source:",
      "BACK", "VISUAL", "PARAMS", "SCROLL", "VALUE", "SOURCE", "CHAR +/-", "MOVE",
  };
  for (const char* text : texts)
    EXPECT_NE(po.find("msgid \"" + std::string(text) + "\"\nmsgstr \"" + text + "\""), std::string::npos) << text;
  // Texts that span lines come back joined, with their line breaks kept.
  EXPECT_NE(po.find("Plugin terminated unexpectedly!\\n"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::test
