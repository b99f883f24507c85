// The check that keeps the layers one way (scripts/check-layers), run on a
// small tree: a lower layer that includes the interface, in any spelling,
// fails it and is named; the interface including the lower layers, or a
// lower layer including its own kind, passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string output;
};

class CheckLayers : public ::testing::Test {
 protected:
  void write(const std::string& file, const std::string& text) {
    const fs::path path = fs::path(tree_) / file;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  Outcome check() {
    ChildProcess::Options options;
    options.argv = {std::string(KELVO_TEST_SOURCE_DIR) + "/scripts/check-layers", tree_};
    options.outputPath = dir_.root() + "/check.out";
    ChildProcess child(options);
    Outcome run;
    run.status = child.wait(60000).value_or(-1);
    run.output = child.output();
    return run;
  }
  void SetUp() override {
    write("host/ui/state_machine.h", "#pragma once\n");
    write("host/ui/screens/menus.cpp", "#include \"host/core/globals.h\"\n#include \"host/ui/state_machine.h\"\n");
    write("host/core/globals.h", "#pragma once\n");
    write("host/core/workers.cpp", "#include \"host/core/globals.h\"\n#include <glib.h>\n");
  }

  TempHome dir_{false};
  std::string tree_ = dir_.root() + "/tree";
};

TEST_F(CheckLayers, TheInterfaceOverTheLowerLayersPasses) {
  const Outcome run = check();
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(CheckLayers, ALowerLayerIncludingTheInterfaceFailsAndIsNamed) {
  struct Case {
    const char* file;
    const char* include;
  };
  const Case cases[] = {
      {"host/core/ui_timer.cpp", "#include \"host/ui/state_machine.h\""},
      {"host/control/control_board.cpp", "#include <host/ui/input.h>"},
      {"host/pedals/pedal.cpp", "  #  include \"../ui/board_page.h\""},
      {"host/board/board_operations.h", "#include \"ui/main_window.h\""},
  };
  for (const Case& c : cases) {
    write(c.file, std::string("#include \"host/core/globals.h\"\n") + c.include + "\n");
    const Outcome run = check();
    EXPECT_EQ(run.status, 1) << c.file << "\n" << run.output;
    EXPECT_NE(run.output.find(std::string(c.file) + ":2:"), std::string::npos) << run.output;
    fs::remove(fs::path(tree_) / c.file);
  }
  EXPECT_EQ(check().status, 0) << "with the includes gone, the tree passes again";
}

}  // namespace
}  // namespace kelvo::test
