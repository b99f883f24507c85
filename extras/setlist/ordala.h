// Ordala, the set-list: scenes of the board (which pedals are on, their
// levels and programs, and the settings of those that were edited), kept
// in place of the pedal's user programs and stored with the board. Each
// file holds one part: scenes.cpp the scenes and the board's copy of them,
// recall.cpp putting a scene on the board, pages.cpp the pedal, the edit
// view and the editor page, exports.cpp the functions the host binds.
//
// Everything here runs on the screens' thread with the GDK lock held (the
// host's handlers and the 15 ms hold timer on the main loop), except the
// board's copy of the scenes, which a board save may write from a worker
// while no screen changes the scenes (the screens run one change at a
// time). The JACK thread only empties "midi-in".
#pragma once

#include <gtk/gtk.h>
#include <libxml/tree.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extras/common/module_kit.h"
#include "extras/common/module_ui.h"

namespace kelvo::ordala {

using namespace kelvo::extras;

inline constexpr int kSceneCount = 64;
inline constexpr int kHoldTimerMs = 15;
inline constexpr int kHoldRepeatMs = 700;  // a scroll footswitch held this long repeats
inline constexpr int kEditingOver = 3;     // the edit view's "leave me"

struct XmlNodeFree {
  void operator()(xmlNode* node) const { xmlFreeNode(node); }
};
using XmlNode = std::unique_ptr<xmlNode, XmlNodeFree>;

// One pedal as a scene has it. A pedal is found by its title and its
// number among the clones of its instance, wherever it stands.
struct SceneEntry {
  std::string effName;
  int refIndex = 0;
  int active = 0;
  int volume = 0;
  int progType = 0;   // 1 a user program, else a factory one
  int progIndex = 0;  // the user program's identifier, or the factory program's number
  int edited = 0;
  XmlNode savedState;  // what the pedal wrote of its edited settings, when edited
};

// A scene: the record the host's user-program functions read (its name and
// identifier), and its pedals.
struct Scene {
  UserProgram record{};
  std::string name;
  std::vector<SceneEntry> entries;
};

struct SetList {
  Pedal* pedal = nullptr;
  HostContext* context = nullptr;
  int* editorButtonAction = nullptr;
  char* ownClientName = nullptr;
  OwnClientPorts ports;  // "midi-in", when there is a server

  std::array<std::unique_ptr<Scene>, kSceneCount> scenes;
  GtkListStore* listStore = nullptr;  // the editor's pedals: client name, included
  GtkWidget* treeView = nullptr;
  bool editorBuilt = false;
  int holdCounter = -1;     // ms a scroll footswitch is held; -1 none
  int holdDirection = 0;    // the scroll footswitch held, 0 or 1
  bool selectPending = false;
  std::unique_ptr<MainLoopTimer> timer;
};

inline SetList& setListOf(Pedal* pedal) { return stateOf<SetList>(pedal); }
// `fn(slot, pedal)` for every pedal of the board but those titled as this
// one, in slot order, the slots read as the host's readers read them.
void forEachOtherPedal(SetList& l, const std::function<void(int, Pedal*)>& fn);

// scenes.cpp
bool validPosition(int position);
void placeScene(SetList& l, int position, std::unique_ptr<Scene> scene);
// Recounts the scenes and shows them on the pedal. [ui], or [worker] without a widget
void scenesChanged(SetList& l);
// The scene at list index `listIndex`; none when there is none there.
Scene* sceneAtListIndex(SetList& l, int listIndex);
void saveScene(SetList& l, int position, const char* name);
void renameScene(SetList& l, int position, const char* name);
void deleteScene(SetList& l, int position);
void saveScenes(SetList& l, xmlNode* slot);  // [any] into the board slot
void loadScenes(SetList& l, xmlNode* element);   // [worker]
// Whether the pedals of the board (but this one) go into a scene saved
// now, in slot order: the editor's ticks, or as the editor would first
// show them.
std::vector<bool> includedPedals(SetList& l);
bool includedByDefault(SetList& l, const Pedal* other);

// recall.cpp
void recallScene(SetList& l, const Scene& scene);

// pages.cpp
void createWidget(SetList& l);
void showScenes(SetList& l);
void holdTick(SetList& l);
int editButton(SetList& l, int button, int released);
void updateForBoardView(SetList& l);
void updateForEditView(SetList& l, int selected);
void showEditor(SetList& l);
int editorButton(SetList& l, int button, int released);
int editorDial(SetList& l, int step);
void closeEditor(SetList& l);

}  // namespace kelvo::ordala
