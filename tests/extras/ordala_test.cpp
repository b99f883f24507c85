// The set-list loaded into a real chain beside real LADSPA pedals, each
// client writing the requests it receives to a trace of its own: a scene
// put on the board changes only the pedals that differ from it, through
// their own operations; scenes are saved, renamed and deleted through the
// host's user-program functions and kept in a board file that loads back.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "extras/setlist/ordala.h"
#include "host/effects/rpc_calls.h"
#include "host/effects/rpc_methods.h"
#include "host/storage/board_files.h"
#include "host/storage/global_settings.h"
#include "host/storage/user_programs.h"
#include "tests/extras/module_fixture.h"
#include "tests/support/link_trace.h"

namespace kelvo::test {
namespace {

const std::string kOrdala = "extra:Ordala/Ordala.ex";
constexpr const char* kMonoAmp = "/usr/lib/ladspa/amp.so";
constexpr const char* kDcRemover = "/usr/lib/ladspa/dc_remove_1207.so";
constexpr const char* kFilter = "/usr/lib/ladspa/ls_filter_1908.so";

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// A pedal whose client writes what it is asked into a trace of its own.
struct Traced {
  Pedal* pedal = nullptr;
  std::unique_ptr<LinkTrace> trace;
  // Every request since the last look, in order. A question of ours goes
  // last: the client writes each request down once it has answered it.
  std::vector<TracedCall> callsSince() {
    rpcQueryInt(effectOf(pedal)->client->peer(), RPC_GET_NUM_PARAMS, 0);
    std::vector<TracedCall> calls;
    eventually([&] {
      for (TracedCall& call : trace->newCalls()) calls.push_back(std::move(call));
      return !calls.empty() && calls.back().method == RPC_GET_NUM_PARAMS;
    });
    if (!calls.empty()) calls.pop_back();
    return calls;
  }
  std::vector<int> methodsSince() {
    std::vector<int> methods;
    for (const TracedCall& call : callsSince()) methods.push_back(call.method);
    return methods;
  }
};

class OrdalaTest : public ModuleTest {
 protected:
  void TearDown() override {
    unsetenv("KELVO_LINK_TRACE");
    ModuleTest::TearDown();
  }
  static ordala::SetList& state(Pedal* p) { return ordala::setListOf(p); }

  Traced loadTraced(const char* plugin, int at, const std::string& name) {
    Traced t;
    t.trace = std::make_unique<LinkTrace>(env.home().path(name + ".trace"));
    setenv("KELVO_LINK_TRACE", t.trace->path().c_str(), 1);  // the client started now writes there
    t.pedal = load(plugin, at);
    unsetenv("KELVO_LINK_TRACE");
    return t;
  }
  void setActive(int at, int on) {
    GdkLock gdk;
    chainSetPedalActive(chain, at, on);
  }
  static void setVolume(Pedal* p, int decibels) {
    GdkLock gdk;
    pedalSetVolume(p, decibels);
  }
  // A parameter changed on the effect's editing screens, which mark the
  // pedal edited and read its values back.
  static void edit(Pedal* p, int index, float value) {
    pedalSetParam(p, index, value, 40);
    GdkLock gdk;
    p->ops.setHasBeenEdited(p, 1);
    effectDumpCurrentProgram(p);
  }
  void saveScene(int at, int position, const char* name) {
    GdkLock gdk;
    chainSaveUserProgram(chain, at, position, name);
  }
  static int editButton(Pedal* p, int button, int released) {
    GdkLock gdk;
    return pedalEditButtonHandler(p, button, released);
  }
  // The edit view's way: scrolled by `steps` (0: a press that stays), then
  // select; what select answered.
  static int recallBy(Pedal* p, int steps) {
    const int button = steps < 0 ? 0 : 1;
    for (int i = 0; i < std::max(1, std::abs(steps)); ++i) {
      editButton(p, steps == 0 ? 0 : button, 0);
      editButton(p, steps == 0 ? 0 : button, 1);
    }
    editButton(p, 4, 0);
    return editButton(p, 4, 1);
  }
  static int listIndexOf(Pedal* p) { return pedalProgramState(p).programListIndex; }
};

TEST_F(OrdalaTest, ASceneChangesOnlyThePedalsThatDiffer) {
  loadConfig();  // the working copy of the board, in global.xml
  Traced gain = loadTraced(kGain, 0, "gain");
  Traced amp = loadTraced(kMonoAmp, 1, "amp");
  Traced dc = loadTraced(kDcRemover, 2, "dc");
  Traced filter = loadTraced(kFilter, 3, "filter");
  for (Traced* t : {&gain, &amp, &dc, &filter}) ASSERT_NE(t->pedal, nullptr);
  Pedal* setList = load(kOrdala, 4);
  ASSERT_NE(setList, nullptr);
  EXPECT_STREQ(setList->title, "Ordala");
  EXPECT_NE(reinterpret_cast<ExtraPedal*>(setList)->jackClient, nullptr);

  // Two user programs of the gain, "Quiet" chosen.
  pedalSetParam(gain.pedal, 0, static_cast<float>(gainParameter(-20.0)), 40);
  saveScene(0, 0, "Quiet");
  pedalSetParam(gain.pedal, 0, static_cast<float>(gainParameter(0.0)), 40);
  saveScene(0, 1, "Loud");
  {
    GdkLock gdk;
    pedalSetProgramFromListIndex(gain.pedal, 0);
  }
  // The scene: gain on, amp off at -3 dB, the DC remover on, the filter
  // on with its cutoff edited.
  setActive(0, 1);
  setActive(1, 0);
  setVolume(amp.pedal, -3);
  setActive(2, 1);
  setActive(3, 1);
  edit(filter.pedal, 1, 0.25f);
  saveScene(4, 0, "Verse");
  EXPECT_EQ(*setList->userProgramCount, 1);
  EXPECT_EQ(pedalList(setList), std::vector<std::string>{"Verse"});

  // The board moves on: the gain on "Loud", the amp on at 0 dB, the
  // filter elsewhere; the DC remover stays.
  {
    GdkLock gdk;
    pedalSetProgramFromListIndex(gain.pedal, 1);
  }
  setActive(1, 1);
  setVolume(amp.pedal, 0);
  edit(filter.pedal, 1, 0.75f);
  for (Traced* t : {&gain, &amp, &dc, &filter}) t->methodsSince();

  EXPECT_EQ(recallBy(setList, 0), ordala::kEditingOver) << "the edit view is left";
  const std::vector<TracedCall> gainCalls = gain.callsSince();
  ASSERT_FALSE(gainCalls.empty()) << "the gain's program differs";
  EXPECT_EQ(gainCalls.front().method, RPC_SET_PARAM);
  EXPECT_EQ(gainCalls.front().numbers.at(1), std::llround(gainParameter(-20.0) * 1000000.0)) << "Quiet's gain";
  EXPECT_EQ(listIndexOf(gain.pedal), 0);
  EXPECT_EQ(amp.methodsSince(), (std::vector<int>{RPC_SET_ACTIVE, RPC_SET_OUTPUT_LEVEL})) << "off, then -3 dB";
  EXPECT_EQ(pedalLoadActive(amp.pedal), 0);
  EXPECT_EQ(amp.pedal->volume, -3);
  EXPECT_EQ(dc.methodsSince(), std::vector<int>{}) << "the DC remover matches the scene: not called";
  const std::vector<TracedCall> filterCalls = filter.callsSince();
  bool cutoffBack = false;
  for (const TracedCall& c : filterCalls)
    if (c.method == RPC_SET_PARAM && c.numbers.at(0) == 1 && c.numbers.at(1) == 250000) cutoffBack = true;
  EXPECT_TRUE(cutoffBack) << "the edited cutoff put back";
  EXPECT_EQ(pedalProgramState(filter.pedal).edited, 1);
  // The working copy has the board as the scene left it.
  const std::string working = readFile(globalFilename);
  EXPECT_NE(working.find("effect=\"" + std::string(kMonoAmp) + "\" prog_type=\"0\" prog_index=\"0\" active=\"0\""),
            std::string::npos)
      << working;
  EXPECT_NE(working.find("volume=\"-3\""), std::string::npos) << working;

  // Again: the board matches the scene now; only the edited settings are
  // sent once more.
  EXPECT_EQ(recallBy(setList, 0), ordala::kEditingOver);
  for (Traced* t : {&gain, &amp, &dc}) EXPECT_EQ(t->methodsSince(), std::vector<int>{}) << t->pedal->clientName;
  EXPECT_FALSE(filter.methodsSince().empty());
}

TEST_F(OrdalaTest, AClonesSceneFindsItsOwnInstanceWhereverItStands) {
  Pedal* first = load(kGain, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(chainLoadPedal(chain, kGain, 1), 1);
  Pedal* second = slot(1);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->instanceNumber, 1);
  Pedal* setList = load(kOrdala, 3);
  ASSERT_NE(setList, nullptr);
  setActive(1, 1);
  setVolume(second, -6);
  setVolume(first, -2);

  // Only the second ticked in the editor's list.
  {
    GdkLock gdk;
    extraShowEditor(setList);
  }
  EXPECT_EQ(editorButton(setList, 2, 0), 0);
  EXPECT_EQ(editorButton(setList, 2, 1), 0) << "the first row unticked";
  EXPECT_EQ(editorDial(setList, 1), 1);
  EXPECT_EQ(editorDial(setList, 1), 1) << "past the last row nothing moves";
  saveScene(3, 0, "Second");
  closeEditor(setList);
  const ordala::Scene* scene = state(setList).scenes[0].get();
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(scene->entries.size(), 1u);
  EXPECT_EQ(scene->entries[0].refIndex, 1);
  EXPECT_EQ(scene->entries[0].volume, -6);

  // The first copy on, the second moved down the board and turned up.
  setActive(0, 1);
  setVolume(second, 0);
  {
    GdkLock gdk;
    ASSERT_EQ(chainMovePedal(chain, 1, 5), 5);
  }
  EXPECT_EQ(recallBy(setList, 0), ordala::kEditingOver);
  EXPECT_EQ(pedalLoadActive(second), 1);
  EXPECT_EQ(second->volume, -6);
  EXPECT_EQ(pedalLoadActive(first), 0) << "a clone switched on switches the others off";
  EXPECT_EQ(first->volume, -2) << "the first copy is not the scene's";
}

TEST_F(OrdalaTest, ScenesAreSavedRenamedAndDeletedInTheBoardFileAndLoadBack) {
  Pedal* gain = load(kGain, 0);
  ASSERT_NE(gain, nullptr);
  Pedal* setList = load(kOrdala, 1);
  ASSERT_NE(setList, nullptr);
  setActive(0, 1);
  edit(gain, 0, static_cast<float>(gainParameter(-10.0)));
  saveScene(1, 5, "Chorus");
  setActive(0, 0);
  saveScene(1, 0, "Intro");
  saveScene(1, 9, "Gone");
  saveScene(1, 64, "Nowhere");  // no such position
  {
    GdkLock gdk;
    chainRenameUserProgram(chain, 1, 0, "Start");
    chainRenameUserProgram(chain, 1, 3, "Nothing there");
    chainDeleteUserProgram(chain, 1, 9);
  }
  EXPECT_EQ(pedalList(setList), (std::vector<std::string>{"Start", "Chorus"}));

  // The board file as "SAVE BOARD" writes it.
  ASSERT_TRUE(createBoard("Live"));
  const std::string file = boardFilePath("Live");
  xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NOBLANKS);
  ASSERT_NE(doc, nullptr);
  std::vector<std::string> scenes;
  for (xmlNode* s = xmlDocGetRootElement(doc)->children; s != nullptr; s = s->next) {
    if (xmlStrcmp(s->name, X("Slot")) != 0) continue;
    for (xmlNode* program = s->children; program != nullptr; program = program->next)
      for (xmlNode* scene = program->children; scene != nullptr; scene = scene->next) {
        if (xmlStrcmp(scene->name, X("Scene")) != 0) continue;  // an effect's values
        xmlChar* index = xmlGetProp(scene, X("index"));
        xmlChar* name = xmlGetProp(scene, X("name"));
        std::string line = std::string(reinterpret_cast<char*>(index)) + " " + reinterpret_cast<char*>(name);
        xmlFree(index);
        xmlFree(name);
        for (xmlNode* pedal = scene->children; pedal != nullptr; pedal = pedal->next) {
          for (const char* attribute : {"eff_name", "ref_index", "active", "volume", "prog_type", "prog_index", "edited"}) {
            xmlChar* value = xmlGetProp(pedal, X(attribute));
            line += std::string(" ") + attribute + "=" + (value != nullptr ? reinterpret_cast<char*>(value) : "?");
            xmlFree(value);
          }
          if (pedal->children != nullptr) line += std::string(" <") + reinterpret_cast<const char*>(pedal->children->name) + ">";
        }
        scenes.push_back(line);
      }
  }
  xmlFreeDoc(doc);
  const std::string gainName = gain->title;
  EXPECT_EQ(scenes, (std::vector<std::string>{
                        "0 Start eff_name=" + gainName +
                            " ref_index=0 active=0 volume=0 prog_type=0 prog_index=0 edited=1 <UserProgram>",
                        "5 Chorus eff_name=" + gainName +
                            " ref_index=0 active=1 volume=0 prog_type=0 prog_index=0 edited=1 <UserProgram>"}));

  // Loaded back from the file as at the next start, on an empty board (a
  // load beside a board still playing names the new client apart, and
  // here the client's name is the pedal's title): the scenes, and the
  // edited gain of the one chosen put back.
  XmlDocument board = readBoardFile("Live");
  ASSERT_TRUE(board);
  for (int at : {0, 1}) ASSERT_EQ(chainLoadPedal(chain, nullptr, at), at);
  loadBoard(xmlDocGetRootElement(board.get()));
  setList = slot(1);
  gain = slot(0);
  ASSERT_NE(setList, nullptr);
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(pedalList(setList), (std::vector<std::string>{"Start", "Chorus"}));
  pedalSetParam(gain, 0, static_cast<float>(gainParameter(0.0)), 40);
  EXPECT_EQ(recallBy(setList, 1), ordala::kEditingOver) << "the second in the list: the scene at position 5";
  EXPECT_EQ(pedalLoadActive(gain), 1);
  EXPECT_NEAR(pedalGetParam(gain, 0), gainParameter(-10.0), 1e-3);
}

TEST_F(OrdalaTest, ABoardElementWithWhitespaceAndBadIndexesKeepsWhatFits) {
  Pedal* gain = load(kGain, 0);
  ASSERT_NE(gain, nullptr);
  Pedal* setList = load(kOrdala, 1);
  ASSERT_NE(setList, nullptr);
  const std::string title = gain->title;
  // As an editor would indent it: text between the elements.
  const std::string text = R"(<UserProgram>
  <Scene index="64" name="Far"/>
  <Scene index="-1" name="Below"/>
  <Scene name="No index"/>
  <Scene index="2" name="First">
    <Pedal eff_name=")" + title + R"(" ref_index="0" active="1" volume="0" prog_type="0" prog_index="0" edited="0"/>
  </Scene>
  <Scene index="2" name="Twice">
    <Pedal eff_name=")" + title + R"(" ref_index="0" active="1" volume="-4" prog_type="0" prog_index="0" edited="1">
      <UserProgram>
        <Param index="0" value="0.250"/>
      </UserProgram>
    </Pedal>
    <Pedal eff_name="No numbers"/>
  </Scene>
</UserProgram>)";
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
  ASSERT_NE(doc, nullptr);
  pedalLoadDefaultProgramFromXML(setList, xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
  EXPECT_EQ(pedalList(setList), std::vector<std::string>{"Twice"}) << "the second at a position replaces the first";
  ASSERT_EQ(state(setList).scenes[2]->entries.size(), 1u) << "a pedal without its numbers is left out";
  const xmlNode* saved = state(setList).scenes[2]->entries[0].savedState.get();
  ASSERT_NE(saved, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(saved->name), "UserProgram") << "the element, not the text after it";
  EXPECT_EQ(recallBy(setList, 0), ordala::kEditingOver);
  EXPECT_NEAR(pedalGetParam(gain, 0), 0.25, 1e-3);
  EXPECT_EQ(gain->volume, -4);
}

class OrdalaPages : public OrdalaTest {
 protected:
  bool withWindow() const override { return true; }
  static std::vector<std::pair<std::string, bool>> rows(Pedal* p) {
    GdkLock gdk;
    std::vector<std::pair<std::string, bool>> found;
    GtkTreeModel* model = GTK_TREE_MODEL(state(p).listStore);
    GtkTreeIter row;
    for (bool more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
      gchar* name = nullptr;
      gboolean included = FALSE;
      gtk_tree_model_get(model, &row, 0, &name, 1, &included, -1);
      found.emplace_back(name, included != FALSE);
      g_free(name);
    }
    return found;
  }
  static int shownScene(Pedal* p) {
    GdkLock gdk;
    return stompa_get_cur_program(GTK_STOMPA(p->widget));
  }
};

TEST_F(OrdalaPages, TheEditorListsTheOtherPedalsToTickForTheNextScene) {
  Traced gain = loadTraced(kGain, 0, "gain");
  Traced amp = loadTraced(kMonoAmp, 1, "amp");
  ASSERT_NE(gain.pedal, nullptr);
  ASSERT_NE(amp.pedal, nullptr);
  Pedal* setList = load(kOrdala, 2);
  ASSERT_NE(setList, nullptr);
  ASSERT_NE(load(kOrdala, 3), nullptr) << "a second set-list is never listed";
  openEditor(setList);
  EXPECT_STREQ(gtk_label_get_text(lbPage), "SETLIST");
  EXPECT_EQ(label(butFunc[2]), "SELECT");
  EXPECT_EQ(label(butFunc[3]), "BACK");
  for (int b = 0; b < 5; ++b) EXPECT_EQ(editorButtonAction(setList, b), (std::vector<int>{1, 1, 1, 3, 2})[b]) << b;
  const std::string g = gain.pedal->clientName, a = amp.pedal->clientName;
  EXPECT_EQ(rows(setList), (std::vector<std::pair<std::string, bool>>{{g, true}, {a, true}})) << "no scene yet: all";
  EXPECT_EQ(editorDial(setList, 1), 1);
  EXPECT_EQ(editorButton(setList, 2, 0), 0) << "a press does nothing";
  EXPECT_EQ(editorButton(setList, 2, 1), 0);
  EXPECT_EQ(rows(setList), (std::vector<std::pair<std::string, bool>>{{g, true}, {a, false}}));
  ASSERT_TRUE(keepWindow("ordala_editor"));
  saveScene(2, 0, "Gain only");
  closeEditor(setList);

  // Shown again on the scene just saved: its pedals ticked.
  openEditor(setList);
  EXPECT_EQ(rows(setList), (std::vector<std::pair<std::string, bool>>{{g, true}, {a, false}}));
  closeEditor(setList);
}

TEST_F(OrdalaPages, TheEditViewScrollsTheScenesHoldingRepeatsAndBackPutsTheListBack) {
  Traced gain = loadTraced(kGain, 0, "gain");
  ASSERT_NE(gain.pedal, nullptr);
  Pedal* setList = load(kOrdala, 1);
  ASSERT_NE(setList, nullptr);
  const char* names[] = {"Intro", "Verse", "Chorus", "Bridge", "Outro"};
  for (int i = 0; i < 5; ++i) {
    setActive(0, i % 2);
    saveScene(1, i, names[i]);
  }
  {
    GdkLock gdk;
    pedalSetProgramFromListIndex(setList, 0);
    pedalUpdatePedalWidgetForEditView(setList, 1);
    stompa_set_program(GTK_STOMPA(setList->widget), 0);
    EXPECT_EQ(GTK_STOMPA(setList->widget)->neighbours, 1);
  }
  // Held: one step at once, no more before 700 ms of the timer, then one
  // every tick to the last scene.
  EXPECT_EQ(editButton(setList, 1, 0), 0);
  EXPECT_EQ(shownScene(setList), 1);
  ASSERT_TRUE(within([&] {
    if (state(setList).holdCounter < ordala::kHoldRepeatMs) {
      EXPECT_EQ(shownScene(setList), 1);
    }
    return shownScene(setList) == 4;
  }));
  EXPECT_EQ(editButton(setList, 1, 1), 1);
  ASSERT_TRUE(keepPedal(setList, "ordala_pedal_scenes"));
  for (Traced* t : {&gain}) t->methodsSince();
  // BACK: the list goes back to the scene in force, nothing is applied.
  EXPECT_EQ(editButton(setList, 3, 0), ordala::kEditingOver);
  EXPECT_EQ(shownScene(setList), 0);
  EXPECT_EQ(gain.methodsSince(), std::vector<int>{});
  // Up one from Intro stays; down two and select: Chorus, gain off.
  editButton(setList, 1, 0);
  editButton(setList, 1, 1);
  editButton(setList, 1, 0);
  editButton(setList, 1, 1);
  EXPECT_EQ(editButton(setList, 4, 0), 0);
  EXPECT_EQ(editButton(setList, 4, 1), ordala::kEditingOver);
  EXPECT_EQ(setList->programListIndex, 2);
  EXPECT_EQ(pedalLoadActive(gain.pedal), 0);
  EXPECT_EQ(editButton(setList, 4, 1), 0) << "nothing scrolled: the host opens the editor";
  {
    GdkLock gdk;
    pedalUpdatePedalWidgetForBoardView(setList);
  }
  ASSERT_TRUE(keepPedal(setList, "ordala_pedal"));
}

}  // namespace
}  // namespace kelvo::test
