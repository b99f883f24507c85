// The dispatchers with empty entries, the loader's choice of kind and the
// user-program index arithmetic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"

namespace {

// Feeds hand-built Pedal records to the host's dispatch, loading and user-program functions and
// checks what comes back, with no screen or audio server of its own. Entries and loaders are
// captureless lambdas, so they report through file-scope variables, which a test clears before
// use. The effect loader is set for the whole process and has to be taken out again after a test.
// The user-program tests share a fixture whose sparse array separates three numbers that are easy
// to confuse: position, list index and id.
TEST(PedalDispatch, EmptyEntriesGiveNeutralResults) {
  Pedal pedal{};
  char text[PEDAL_TEXT_SIZE];
  EXPECT_EQ(pedalCreateWidget(&pedal), 0);
  EXPECT_EQ(pedalSetVolume(&pedal, 3), 0);
  EXPECT_EQ(pedalGetParam(&pedal, 0), 0.0f);
  // The buffer is refilled before the text calls, so an empty result proves that the dispatcher
  // itself wrote the terminator and did not leave the caller's old text.
  std::strcpy(text, "stale");
  pedalGetParamDisplay(&pedal, 0, text);
  EXPECT_STREQ(text, "");
  std::strcpy(text, "stale");
  EXPECT_EQ(pedalGetParamName(&pedal, 0, text), 0);
  EXPECT_STREQ(text, "");
  std::strcpy(text, "stale");
  EXPECT_EQ(pedalEditDialHandler(&pedal, 1, text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(pedalMainButtonHandler(&pedal, 1), 0);
  EXPECT_EQ(pedalEditButtonHandler(&pedal, 2, 1), 0);
  // With no handler the out value must stay as the caller set it; 7 differs from the returned 0,
  // so a stray write of the result would show.
  int state = 7;
  EXPECT_EQ(pedalSwitchButtonHandler(&pedal, 0, 1, &state), 0);
  EXPECT_EQ(state, 7);
  EXPECT_EQ(pedalSetDefaultProgram(&pedal), 0);
  EXPECT_EQ(pedalSetProgramFromListIndex(&pedal, 0), 0);
  EXPECT_EQ(pedalLoadDefaultProgramFromXML(&pedal, nullptr), 0);
  EXPECT_EQ(pedalClone(&pedal), nullptr);
  EXPECT_EQ(pedalUpdateEditViewLabel(&pedal), 0);
  EXPECT_EQ(pedalUpdatePedalWidgetProgramList(&pedal), 0);
  // The void ones only must not crash.
  pedalSetActive(&pedal, 1);
  pedalSetParam(&pedal, 0, 0.5f, 5);
  pedalSetDownmixAttenuationFactor(&pedal, 2);
  pedalSaveUserProgram(&pedal, 0, "x");
  pedalSwapUserProgram(&pedal, 0, 1);
  pedalRenameUserProgram(&pedal, 0, "x");
  pedalDeleteUserProgram(&pedal, 0);
  pedalSaveDefaultProgramToXML(&pedal, nullptr);
  pedalSelectProgramInPedalWidgetList(&pedal, 1, 0);
  pedalUpdatePedalWidgetForBoardView(&pedal);
  pedalUpdatePedalWidgetForEditView(&pedal, 1);
  pedalDestroy(&pedal);
  std::strcpy(text, "stale");
  // The kind is changed just before this call, so the empty program name is checked for an extra;
  // the calls above ran with the zero-initialised kind.
  pedal.kind = PEDAL_KIND_EXTRA;
  pedalGetCurrentProgramName(&pedal, text);
  EXPECT_STREQ(text, "");
}

struct Calls {
  std::vector<std::string> seen;
};
// At file scope because the lambda stored as an entry captures nothing and has no other way to
// hand its arguments to the test.
Calls calls;

TEST(PedalDispatch, EntriesReceiveTheArguments) {
  calls.seen.clear();
  Pedal pedal{};
  pedal.ops.setParam = [](Pedal*, int index, float value, int limit) {
    calls.seen.push_back("setParam " + std::to_string(index) + " " + std::to_string(value) + " " +
                         std::to_string(limit));
  };
  pedal.ops.getParamName = [](Pedal*, int index, char* out) {
    std::snprintf(out, PEDAL_TEXT_SIZE, "P%d", index);
    return 1;
  };
  // Result and state use different numbers: index 2 plus value 5 puts 7 into the state while 4 is
  // returned, so swapping the two or losing an argument fails the checks.
  pedal.ops.switchButtonHandler = [](Pedal*, int index, int value, int* state) {
    *state = index + value;
    return 4;
  };
  char text[PEDAL_TEXT_SIZE];
  pedalSetParam(&pedal, 3, 0.5f, 40);
  EXPECT_EQ(pedalGetParamName(&pedal, 2, text), 1);
  EXPECT_STREQ(text, "P2");
  int state = 0;
  EXPECT_EQ(pedalSwitchButtonHandler(&pedal, 2, 5, &state), 4);
  EXPECT_EQ(state, 7);
  ASSERT_EQ(calls.seen.size(), 1u);
  // std::to_string prints a float with six decimals, hence 0.500000 for 0.5f.
  EXPECT_EQ(calls.seen[0], "setParam 3 0.500000 40");
}

TEST(PedalDispatch, ParamCountAcceptsNone) {
  Pedal pedal{};
  pedal.paramCount = 6;
  EXPECT_EQ(pedalGetParamCount(nullptr), 0);
  EXPECT_EQ(pedalGetParamCount(&pedal), 6);
}

std::vector<std::string> effectNames;
Pedal loadedEffect{};

TEST(PedalLoad, OnlyTheFullExtraPrefixLoadsAModule) {
  pedalSetEffectLoader(nullptr);
  EXPECT_EQ(pedalLoad("/plugins/Delay.so", "Kelvo Classic"), nullptr);

  effectNames.clear();
  pedalSetEffectLoader([](const char* path, const char* skin, std::string*) -> Pedal* {
    effectNames.push_back(std::string(path) + "|" + skin);
    return &loadedEffect;
  });
  EXPECT_EQ(pedalLoad("/plugins/Delay.so", "Skin"), &loadedEffect);
  EXPECT_EQ(pedalLoad("extra", "Skin"), &loadedEffect);
  EXPECT_EQ(pedalLoad("extraTuner/Tuner.ex", "Skin"), &loadedEffect);
  // A module name goes to the module loader, which fails here (no file)
  // without asking the effect loader.
  EXPECT_EQ(pedalLoad("extra:Nothing/Nothing.ex", "Skin"), nullptr);
  EXPECT_EQ(effectNames,
            (std::vector<std::string>{"/plugins/Delay.so|Skin", "extra|Skin", "extraTuner/Tuner.ex|Skin"}));
  pedalSetEffectLoader(nullptr);
}

TEST(PedalLoad, ModuleNamesThatLeaveTheExtrasFolderAreRefused) {
  testing::internal::CaptureStdout();
  // Covers an empty name, an absolute path, and ".." at the start, in the middle and as the last
  // part with no slash after it. Output is captured because the refusal is reported on stdout.
  for (const char* name : {"extra:", "extra:/usr/lib/x.ex", "extra:../x.ex", "extra:A/../../x.ex", "extra:A/.."})
    EXPECT_EQ(extraLoad(name, "Skin"), nullptr) << name;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error loading module: extra:../x.ex\n"), std::string::npos) << out;
}

// A pedal whose user program array holds entries at the given positions,
// with ids 100 + position and names "p<position>" (empty for position 7).
class UserPrograms : public ::testing::Test {
 protected:
  // Two passes are needed: push_back can move the elements of both vectors, so pointers to
  // programs and to name text are taken once both have their final size. The vectors own
  // everything the pedal points to.
  void SetUp() override {
    slots.assign(10, nullptr);
    for (int position : {0, 3, 7}) {
      programs.push_back(UserProgram{});
      names.push_back(position == 7 ? "" : "p" + std::to_string(position));
    }
    int i = 0;
    for (int position : {0, 3, 7}) {
      programs[i].id = 100 + position;
      programs[i].name = names[i].data();
      slots[position] = &programs[i];
      ++i;
    }
    pedal.maxUserPrograms = 10;
    pedal.userPrograms = slots.data();
    pedal.userProgramCount = &count;
    pedalUpdateNumUserPrograms(&pedal);
  }

  std::vector<UserProgram> programs;
  std::vector<std::string> names;
  std::vector<UserProgram*> slots;
  // Starts at an impossible count, so the 3 seen later must have been written through
  // pedal.userProgramCount by the update in SetUp.
  int count = -1;
  Pedal pedal{};
};

TEST_F(UserPrograms, CountsNonEmptyPositions) { EXPECT_EQ(count, 3); }

TEST_F(UserPrograms, ListIndexAndPositionMapBothWays) {
  struct Case {
    int listIndex;
    int position;
    int id;
  };
  // A list index counts the filled positions in order. With entries at 0, 3 and 7, list index 1 is
  // position 3 and id 103, and each lookup must agree with its inverse.
  for (const Case& c : {Case{0, 0, 100}, Case{1, 3, 103}, Case{2, 7, 107}}) {
    EXPECT_EQ(pedalGetUserProgramIndexFromListIndex(&pedal, c.listIndex), c.position) << c.listIndex;
    EXPECT_EQ(pedalGetListIndexFromUserProgramIndex(&pedal, c.position), c.listIndex) << c.position;
    EXPECT_EQ(pedalGetUserProgramIDFromListIndex(&pedal, c.listIndex), c.id) << c.listIndex;
    EXPECT_EQ(pedalGetUserProgramListIndexFromID(&pedal, c.id), c.listIndex) << c.id;
  }
  // Not found: the count of programs (or -1 for an id).
  EXPECT_EQ(pedalGetUserProgramIndexFromListIndex(&pedal, 3), 3);
  EXPECT_EQ(pedalGetUserProgramIDFromListIndex(&pedal, 3), -1);
  EXPECT_EQ(pedalGetUserProgramListIndexFromID(&pedal, 55), 3);
  // Positions between entries, before the first and past the array.
  EXPECT_EQ(pedalGetListIndexFromUserProgramIndex(&pedal, 5), 2);
  // A position maps to the number of entries before it: two precede 5, none precede -4, and all
  // three precede 1000. Out-of-range positions are therefore accepted here.
  EXPECT_EQ(pedalGetListIndexFromUserProgramIndex(&pedal, -4), 0);
  EXPECT_EQ(pedalGetListIndexFromUserProgramIndex(&pedal, 1000), 3);
}

TEST_F(UserPrograms, NoPedalAndNoArray) {
  EXPECT_EQ(pedalGetListIndexFromUserProgramIndex(nullptr, 2), -1);
  EXPECT_EQ(pedalGetUserProgramIndexFromListIndex(nullptr, 0), -1);
  EXPECT_EQ(pedalGetUserProgramIDFromListIndex(nullptr, 0), -1);
  EXPECT_EQ(pedalGetUserProgramListIndexFromID(nullptr, 100), -1);
  EXPECT_EQ(pedalGetUserProgramName(nullptr, 0), nullptr);
  EXPECT_EQ(pedalGetUserProgramList(nullptr), nullptr);
  // A missing array is answered differently from a missing pedal: the index and id lookups give 0
  // where a null pedal gave -1.
  pedal.userPrograms = nullptr;
  EXPECT_EQ(pedalGetUserProgramIndexFromListIndex(&pedal, 1), 0);
  EXPECT_EQ(pedalGetUserProgramIDFromListIndex(&pedal, 1), 0);
  EXPECT_EQ(pedalGetUserProgramListIndexFromID(&pedal, 103), 0);
  EXPECT_EQ(pedalGetUserProgramName(&pedal, 0), nullptr);
  pedalUpdateNumUserPrograms(&pedal);
  EXPECT_EQ(count, 0);
  // The array is back but its maximum is 0, so the id lookup must not read slot 0, although that
  // slot still holds id 100.
  pedal.userPrograms = slots.data();
  pedal.maxUserPrograms = 0;
  EXPECT_EQ(pedalGetUserProgramIDFromListIndex(&pedal, 0), -1);
}

TEST_F(UserPrograms, NamesByPosition) {
  EXPECT_STREQ(pedalGetUserProgramName(&pedal, 3), "p3");
  // Names are looked up by position, not list index: 4 is an empty slot, while -1 and 10 lie just
  // outside the ten slots.
  EXPECT_EQ(pedalGetUserProgramName(&pedal, 4), nullptr);
  EXPECT_EQ(pedalGetUserProgramName(&pedal, -1), nullptr);
  EXPECT_EQ(pedalGetUserProgramName(&pedal, 10), nullptr);
}

TEST_F(UserPrograms, ListGivesNamesOrTheNumberedDefault) {
  char** list = pedalGetUserProgramList(&pedal);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0], "p0");
  EXPECT_STREQ(list[1], "p3");
  // The default name carries the list index, not the position: the unnamed program sits at
  // position 7 but is third in the list, so it becomes "USER 02".
  EXPECT_STREQ(list[2], "USER 02");
  // Freed with the count that held when the list was built; the count must not be updated between
  // the two calls.
  pedalFreeUserProgramList(list, count);

  // An unnamed program at list index 1.
  names[1].clear();
  programs[1].name = names[1].data();
  list = pedalGetUserProgramList(&pedal);
  EXPECT_STREQ(list[1], "USER 01");
  pedalFreeUserProgramList(list, count);

  // The loop variable is a reference to the pointer, so this empties the array the pedal uses.
  // With a count of 0 the list is null, not an empty array.
  for (UserProgram*& slot : slots) slot = nullptr;
  pedalUpdateNumUserPrograms(&pedal);
  EXPECT_EQ(pedalGetUserProgramList(&pedal), nullptr);
}

TEST(EditorButtonAction, CodesOfExtrasInRange) {
  ExtraPedal extra{};
  int actions[EDITOR_BUTTON_COUNT] = {1, 1, 1, 3, 2};
  extra.editorButtonAction = actions;
  extra.pedal.kind = PEDAL_KIND_EXTRA;
  EXPECT_EQ(editorButtonAction(&extra.pedal, 4), EDITOR_ACTION_SAVE);
  EXPECT_EQ(editorButtonAction(&extra.pedal, 3), EDITOR_ACTION_CLOSE);
  EXPECT_EQ(editorButtonAction(&extra.pedal, 5), 0);
  EXPECT_EQ(editorButtonAction(&extra.pedal, -1), 0);
  EXPECT_EQ(editorButtonAction(nullptr, 0), 0);
  // The action table is still attached; changing the kind alone must make the answer 0.
  extra.pedal.kind = PEDAL_KIND_EFFECT;
  EXPECT_EQ(editorButtonAction(&extra.pedal, 4), 0);
}

TEST(HostDispatcher, OpsAboveSixAndWithoutChainAnswerZero) {
  int out = 5;
  // Besides answering 0, the refused operations must leave the out value at 5.
  for (int op : {7, 8, 100, -1}) EXPECT_EQ(hostDispatcher(op, 0, &out, 1.0f), 0) << op;
  EXPECT_EQ(out, 5);
}

}  // namespace
