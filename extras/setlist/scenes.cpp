// The set-list's scenes: saved from the board, renamed, deleted, and kept
// in the board's slot as one "UserProgram" element.
#include "extras/setlist/ordala.h"

#include <algorithm>

#include "host/pedals/pedal.h"

namespace kelvo::ordala {
namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// The type is checked too, because children of an element can also be text or comment nodes.
bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

int currentListIndex(const SetList& l) { return l.pedal->programListIndex; }

// The element a pedal writes of its edited settings into a board slot,
// taken out of a slot of our own (every pedal writes one the same way).
XmlNode editedState(Pedal* other) {
  XmlNode slot(xmlNewNode(nullptr, X("Slot")));
  pedalSaveDefaultProgramToXML(other, slot.get());
  for (xmlNode* child = slot->children; child != nullptr; child = child->next)
    if (named(child, "UserProgram")) {
      // Unlinked before the temporary slot is freed at return, since xmlFreeNode frees the
      // children along with the node. The caller then owns the element alone.
      xmlUnlinkNode(child);
      return XmlNode(child);
    }
  // A pedal that wrote no such element leaves the scene's entry edited but without a saved state.
  // writeEntry then adds no child, and the recall loads no settings for it.
  return nullptr;
}

// A pedal of the board as a scene keeps it now.
SceneEntry entryOf(Pedal* other) {
  SceneEntry entry;
  entry.effName = other->title != nullptr ? other->title : "";
  entry.refIndex = other->instanceNumber;
  entry.active = std::atomic_ref<int>(other->active).load();
  entry.volume = other->volume;
  const int users = other->userProgramCount != nullptr ? *other->userProgramCount : 0;
  const PedalProgramState program = pedalProgramState(other);
  entry.edited = program.edited;
  entry.progType = program.programType;
  // List positions shift when user programs come or go, so neither kind is kept as a list index. A
  // user program is kept by its identifier, a factory one by its number after the user programs:
  // with 3 user programs, list index 5 is stored as 2, and if there are 4 at recall it becomes
  // index 6.
  entry.progIndex = program.programType == 1 ? pedalGetUserProgramIDFromListIndex(other, program.programListIndex)
                                             : program.programListIndex - users;
  if (entry.edited != 0) entry.savedState = editedState(other);
  return entry;
}

// Every attribute a scene's pedal needs; a pedal lacking one is dropped.
std::optional<SceneEntry> readEntry(const xmlNode* element) {
  SceneEntry entry;
  const std::optional<std::string> name = textAttribute(element, "eff_name");
  if (!name) return std::nullopt;
  entry.effName = *name;
  // Each field is filled as its attribute is read, and the first missing one ends the reading with
  // no entry. loadScenes then skips this pedal but keeps the scene and its other pedals.
  for (const auto& [attribute, field] :
       {std::pair{"ref_index", &entry.refIndex}, {"active", &entry.active}, {"volume", &entry.volume},
        {"prog_type", &entry.progType}, {"prog_index", &entry.progIndex}, {"edited", &entry.edited}}) {
    const std::optional<long> value = intAttribute(element, attribute);
    if (!value) return std::nullopt;
    *field = static_cast<int>(*value);
  }
  if (entry.edited != 0) {
    // The last element child: text between elements is no saved state.
    const xmlNode* last = nullptr;
    for (const xmlNode* child = element->children; child != nullptr; child = child->next)
      if (child->type == XML_ELEMENT_NODE) last = child;
    // A deep copy, because the element belongs to the board's document while the entry frees its
    // own node.
    if (last != nullptr) entry.savedState.reset(xmlCopyNode(const_cast<xmlNode*>(last), 1));
  }
  return entry;
}

void writeEntry(xmlNode* scene, const SceneEntry& entry) {
  xmlNode* element = xmlNewChild(scene, nullptr, X("Pedal"), X(""));
  setTextAttribute(element, "eff_name", entry.effName);
  setIntAttribute(element, "ref_index", entry.refIndex);
  setIntAttribute(element, "active", entry.active);
  setIntAttribute(element, "volume", entry.volume);
  setIntAttribute(element, "prog_type", entry.progType);
  setIntAttribute(element, "prog_index", entry.progIndex);
  setIntAttribute(element, "edited", entry.edited);
  // xmlAddChild hands the node to the board's tree, so a copy goes in and the scene keeps its own
  // for later saves and recalls.
  if (entry.edited != 0 && entry.savedState != nullptr) xmlAddChild(element, xmlCopyNode(entry.savedState.get(), 1));
}

}  // namespace

bool validPosition(int position) { return position >= 0 && position < kSceneCount; }

// The one place where a scene enters or leaves the table, so that scenes and the pedal's
// userPrograms stay in step; a null scene empties the position. The caller must have checked the
// position and must recount afterwards, as scenesChanged does. The record's name points into the
// scene's own string, which holds because moving the unique_ptr does not move the Scene.
void placeScene(SetList& l, int position, std::unique_ptr<Scene> scene) {
  if (scene != nullptr) scene->record.name = scene->name.data();
  auto& at = l.scenes[static_cast<std::size_t>(position)];
  at = std::move(scene);
  l.pedal->userPrograms[position] = at != nullptr ? &at->record : nullptr;
}

// The count comes first, because sceneAtListIndex and the pedal's list depend on it.
void scenesChanged(SetList& l) {
  pedalUpdateNumUserPrograms(l.pedal);
  showScenes(l);
}

// A list index runs up to the number of scenes, a position up to kSceneCount, so the two must not
// be mixed. The pointer belongs to the table and is good only until that position is replaced or
// deleted.
Scene* sceneAtListIndex(SetList& l, int listIndex) {
  if (listIndex < 0 || listIndex >= *l.pedal->userProgramCount) return nullptr;
  const int position = pedalGetUserProgramIndexFromListIndex(l.pedal, listIndex);
  return validPosition(position) ? l.scenes[static_cast<std::size_t>(position)].get() : nullptr;
}

// With no current scene every pedal is ticked. Otherwise the title alone decides, not the clone
// number, so if the current scene holds one clone of a pedal, its other clones start ticked as
// well.
bool includedByDefault(SetList& l, const Pedal* other) {
  const Scene* current = sceneAtListIndex(l, currentListIndex(l));
  if (current == nullptr) return true;
  const std::string title = other->title != nullptr ? other->title : "";
  for (const SceneEntry& entry : current->entries)
    if (entry.effName == title) return true;
  return false;
}

std::vector<bool> includedPedals(SetList& l) {
  std::vector<bool> included;
  GtkTreeModel* model = l.listStore != nullptr ? GTK_TREE_MODEL(l.listStore) : nullptr;
  GtkTreeIter row;
  bool more = model != nullptr && gtk_tree_model_get_iter_first(model, &row);
  // An editor list without rows still counts as the answer and gives an empty result; only a
  // missing list leads to the defaults.
  if (model != nullptr) {
    for (; more; more = gtk_tree_model_iter_next(model, &row)) {
      gboolean flag = FALSE;
      gtk_tree_model_get(model, &row, 1, &flag, -1);
      included.push_back(flag != FALSE);
    }
    return included;
  }
  // Saved without the editor's list: as the list would first show them.
  forEachOtherPedal(l, [&](int, Pedal* other) { included.push_back(includedByDefault(l, other)); });
  return included;
}

void saveScene(SetList& l, int position, const char* name) {
  if (!validPosition(position)) return;
  auto scene = std::make_unique<Scene>();
  scene->name = name != nullptr ? name : "";
  // Read before placeScene, since the defaults come from the current scene, and that may be the
  // very one being replaced.
  const std::vector<bool> included = includedPedals(l);
  std::size_t row = 0;
  forEachOtherPedal(l, [&](int, Pedal* other) {
    // Pedals beyond the editor's rows (the board changed since) are left out.
    if (row < included.size() && included[row]) scene->entries.push_back(entryOf(other));
    // Counts pedals that are not ticked as well, to stay level with the rows. With ticks yes, no,
    // yes and four pedals on the board, the first and third are saved and the fourth has no row.
    ++row;
  });
  placeScene(l, position, std::move(scene));
  scenesChanged(l);
  // The list index can be asked for only after the recount, as the new scene may have changed the
  // list. The saved scene becomes the current one.
  l.pedal->programListIndex = pedalGetListIndexFromUserProgramIndex(l.pedal, position);
  if (GtkStompa* stompa = pedalWidget(l.pedal)) {
    stompa_set_program(stompa, l.pedal->programListIndex);
    redrawPedalWidget(l.pedal);
  }
}

void renameScene(SetList& l, int position, const char* name) {
  if (!validPosition(position) || l.scenes[static_cast<std::size_t>(position)] == nullptr) return;
  Scene& scene = *l.scenes[static_cast<std::size_t>(position)];
  scene.name = name != nullptr ? name : "";
  // Assigning the string may move its buffer, so the record must be pointed at it again before the
  // list is shown. The number of scenes is unchanged and needs no recount.
  scene.record.name = scene.name.data();
  showScenes(l);
}

void deleteScene(SetList& l, int position) {
  if (validPosition(position)) placeScene(l, position, nullptr);
  pedalUpdateNumUserPrograms(l.pedal);
  Pedal* pedal = l.pedal;
  // Only an index that fell off the end is moved. With 5 scenes and index 4 in place, deleting one
  // leaves 4 and the index becomes 3; deleting the last scene of all leaves index 0 with a count
  // of 0.
  if (pedal->programListIndex >= *pedal->userProgramCount) {
    pedal->programListIndex = std::max(*pedal->userProgramCount - 1, 0);
    pedal->userProgramId = pedalGetUserProgramIDFromListIndex(pedal, pedal->programListIndex);
    if (GtkStompa* stompa = pedalWidget(pedal)) stompa_set_program(stompa, pedal->programListIndex);
  }
  showScenes(l);
}

void saveScenes(SetList& l, xmlNode* slot) {
  xmlNode* element = newUserProgramElement(slot);
  for (int position = 0; position < kSceneCount; ++position) {
    const Scene* scene = l.scenes[static_cast<std::size_t>(position)].get();
    if (scene == nullptr) continue;
    xmlNode* child = xmlNewChild(element, nullptr, X("Scene"), X(""));
    // The position is written because empty ones are skipped: scenes at 0 and 7 give two elements
    // that return to 0 and 7 on loading.
    setIntAttribute(child, "index", position);
    setTextAttribute(child, "name", scene->name);
    for (const SceneEntry& entry : scene->entries) writeEntry(child, entry);
  }
}

// Adds to what is there: a position the element does not mention keeps its scene. Without an
// element nothing changes and nothing is recounted.
void loadScenes(SetList& l, xmlNode* element) {
  if (element == nullptr) return;
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (!named(child, "Scene")) continue;
    const std::optional<long> index = intAttribute(child, "index");
    // A position outside the 64 is no scene; a second one there replaces the first.
    if (!index || !validPosition(static_cast<int>(*index))) continue;
    auto scene = std::make_unique<Scene>();
    scene->name = textAttribute(child, "name").value_or("");
    for (const xmlNode* pedal = child->children; pedal != nullptr; pedal = pedal->next)
      if (named(pedal, "Pedal"))
        if (std::optional<SceneEntry> entry = readEntry(pedal)) scene->entries.push_back(std::move(*entry));
    placeScene(l, static_cast<int>(*index), std::move(scene));
  }
  scenesChanged(l);
}

}  // namespace kelvo::ordala
