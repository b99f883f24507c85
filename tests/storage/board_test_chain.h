// A chain without an audio server, filled with pedal records by hand, for
// the board and user program tests (and the power-cut victim).
#pragma once

#include <string>
#include <vector>

#include "host/audio/chain.h"
#include "host/core/globals.h"
#include "host/pedals/pedal.h"
#include "host/storage/user_programs.h"
#include "tests/support/published_chain.h"

namespace kelvo::test {

// A pedal record with its own strings, a user program array and the
// operations a board save or program edit reaches.
struct TestPedal {
  explicit TestPedal(const std::string& pathName, const std::string& client = "") : path(pathName) {
    clientName = client.empty() ? pathName : client;
    fileName = pathName;
    pedal.path = path.data();
    pedal.clientName = clientName.data();
    pedal.fileName = fileName.data();
    pedal.title = clientName.data();
    pedal.maxUserPrograms = kMaxUserPrograms;
    pedal.userPrograms = programs.data();
    pedal.userProgramCount = &programCount;
    pedal.instanceCount = &instances;
    pedal.wired = &wired;
    pedal.programType = 0;
    pedal.userProgramId = -1;
    pedal.active = 1;
    // An edited pedal stores its values the way an effect does.
    pedal.ops.saveDefaultProgramToXML = [](Pedal* p, struct _xmlNode* slot) {
      userProgramSaveSlotState(slot, p, nullptr, 0);
    };
  }
  ~TestPedal() {
    for (UserProgram*& program : programs) userProgramFree(program);
    userProgramFileClose(&pedal);
  }
  TestPedal(const TestPedal&) = delete;
  TestPedal& operator=(const TestPedal&) = delete;

  void addProgram(int position, const char* name, int id) {
    userProgramSetRecord(&pedal, position, userProgramNew(name, id, pedal.paramCount));
    pedalUpdateNumUserPrograms(&pedal);
  }
  void setParams(int count) {
    params.assign(count, PedalParam{});
    for (int i = 0; i < count; ++i) {
      std::snprintf(params[i].name, PEDAL_TEXT_SIZE, "Param %d", i + 1);
      params[i].maxValue = 1.0f;
      params[i].pedMax = 127;
    }
    pedal.paramCount = count;
    pedal.params = params.data();
  }

  std::string path, clientName, fileName;
  std::vector<UserProgram*> programs = std::vector<UserProgram*>(kMaxUserPrograms, nullptr);
  std::vector<PedalParam> params;
  int programCount = 0;
  int instances = 1;
  int wired = 0;
  Pedal pedal{};
};

// A chain record of `slots` empty slots, set as masterChain while it lives.
struct TestChain {
  explicit TestChain(int slots = 12) {
    NUM_PEDAL_SLOTS = slots;
    chain.numSlots = slots;
    chain.pedals.assign(slots, nullptr);
    chain.sourceType.assign(slots, 0);
    chain.sourceLabel.assign(slots, "");
    chain.midiSourceIndex.assign(slots, 0);
    chain.midiSourcePort.assign(slots, "-");
    published.emplace(&chain);
  }
  void place(int slot, TestPedal& pedal) { chain.pedals[slot] = &pedal.pedal; }

  Chain chain;
  kelvo::test::PublishedChainSlot published;  // withdrawn before the chain goes
};

}  // namespace kelvo::test
