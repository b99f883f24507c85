// Controller assignment lists: derived from the pedals' parameters and
// published as whole snapshots, so the control board reader and modules can
// walk them while a pedal load rebuilds them.
#include "host/audio/controller_assignments.h"

#include <glib.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "host/pedals/pedal.h"

namespace {

// Cuts text longer than PEDAL_TEXT_SIZE - 1 bytes and terminates it; a null source leaves an empty
// string. The target must have room for PEDAL_TEXT_SIZE bytes.
void copyText(char* to, const char* from) { g_strlcpy(to, from != nullptr ? from : "", PEDAL_TEXT_SIZE); }

// Lists under construction; appends keep each list in insertion order.
class ListsBuilder {
 public:
  // The number indexes the arrays unchecked, so callers pass it through validController first or
  // take it from existing lists. The record belongs to the lists being built; the returned pointer
  // is only for filling it in.
  ControllerAssignment* append(int n) {
    auto record = std::make_unique<ControllerAssignment>();
    // A zeroed `next` ends the list at this record, and a zeroed `param` marks it as having no
    // parameter yet.
    std::memset(record.get(), 0, sizeof(ControllerAssignment));
    ControllerAssignment* added = record.get();
    const auto i = static_cast<std::size_t>(n);
    if (tails_[i] == nullptr)
      lists_->heads[i] = added;
    else
      tails_[i]->next = added;
    tails_[i] = added;
    // Moving the holder leaves the record at its address, so `added` and the links made above stay
    // valid.
    lists_->records.push_back(std::move(record));
    return added;
  }
  // Copies field by field and leaves out `next`, which would lead into the old snapshot.
  ControllerAssignment* append(int n, const ControllerAssignment& from) {
    ControllerAssignment* added = append(n);
    std::memcpy(added->pedalName, from.pedalName, sizeof(added->pedalName));
    added->paramIndex = from.paramIndex;
    added->param = from.param;
    std::memcpy(added->paramName, from.paramName, sizeof(added->paramName));
    return added;
  }
  // Copies every record of `from` except `skip` and those `drop` rejects.
  template <typename Drop>
  void copyFrom(const ControllerLists& from, Drop drop) {
    // Only the records are new; their `param` pointers still lead to the same pedal parameters.
    // Dropping B from a list A, B, C gives A, C, because append links the survivors in the order
    // they are met.
    for (int n = 0; n < kNumControllers; ++n)
      for (const ControllerAssignment* a = from.head(n); a != nullptr; a = a->next)
        if (!drop(n, a)) append(n, *a);
  }
  // Gives the lists away, so the builder must not be used after this.
  ControllerListsPtr finish() { return std::move(lists_); }

 private:
  std::shared_ptr<ControllerLists> lists_ = std::make_shared<ControllerLists>();
  // The last record of each list, null while the list is empty; it spares append a walk to the
  // end.
  std::array<ControllerAssignment*, kNumControllers> tails_{};
};

// Lets 0 through, because list 0 exists; appendPedalAssignments turns down 0 itself, as it means
// no controller there.
bool validController(int n) { return n >= 0 && n < kNumControllers; }

// Clones that are off do not take part: of several clones only the one
// that is on drives its parameters.
bool pedalContributes(const Pedal* pedal) { return pedalInstanceCount(pedal) < 2 || pedalLoadActive(pedal) != 0; }

// The records point into the pedal's own parameters. A pedal leaving its slot therefore needs the
// lists rebuilt before it is destroyed, as retire does.
void appendPedalAssignments(ListsBuilder& builder, Pedal* pedal) {
  if (pedal->params == nullptr) return;
  for (int i = 0; i < pedal->paramCount; ++i) {
    PedalParam* param = &pedal->params[i];
    if (param->controller == 0 || !validController(param->controller)) continue;
    ControllerAssignment* a = builder.append(param->controller);
    copyText(a->pedalName, pedal->clientName);
    // The index counts skipped parameters too: controllers 0, 3, 0, 3 put two records in list 3,
    // with indexes 1 and 3.
    a->paramIndex = i;
    a->param = param;
    copyText(a->paramName, param->name);
  }
}

// Callers hold controllersWriteLock from before they read the slots or the old lists until here;
// otherwise a change published in between would be lost.
void publish(Chain* chain, ControllerListsPtr lists) { chain->controllers.store(std::move(lists)); }

// --- XML -------------------------------------------------------------------

const xmlChar* x(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

void setIntProp(xmlNode* node, const char* name, int value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%d", value);
  xmlNewProp(node, x(name), x(text));
}

// Writes a decimal point in every locale, as toFloat expects when reading back. Three decimals are
// kept: 0.1234 is stored as 0.123.
void setFloatProp(xmlNode* node, const char* name, float value) {
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(text, sizeof(text), "%1.3f", value);
  xmlNewProp(node, x(name), x(text));
}

// The attribute's text, or none; freed with the returned holder.
struct Prop {
  Prop(xmlNode* node, const char* name) : text(xmlGetProp(node, x(name))) {}
  ~Prop() { xmlFree(text); }
  // Two holders of one text would free it twice.
  Prop(const Prop&) = delete;
  Prop& operator=(const Prop&) = delete;
  // True for an attribute that is present but empty, which toInt then reads as 0.
  explicit operator bool() const { return text != nullptr; }
  const char* c_str() const { return reinterpret_cast<const char*>(text); }
  int toInt() const { return text != nullptr ? std::atoi(c_str()) : 0; }
  float toFloat() const { return text != nullptr ? static_cast<float>(g_ascii_strtod(c_str(), nullptr)) : 0.0f; }
  xmlChar* text;
};

bool isElement(const xmlNode* node, const char* name) {
  // The type test passes over the text nodes that white space between elements produces.
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, x(name)) == 0;
}

// The effect parameter an "Assign" names, when a slot holds that effect
// and the parameter at that index still has that name.
PedalParam* findAssignedParam(Chain* chain, const char* pedalName, int paramIndex, const char* paramName) {
  // A slot that fails any test does not end the search, so a later one may still match. The name
  // check catches shifted indexes: "Gain" saved at index 3 finds nothing where index 3 is now
  // "Tone".
  if (paramName == nullptr) return nullptr;
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal == nullptr || pedal->kind != PEDAL_KIND_EFFECT || pedal->clientName == nullptr) continue;
    if (std::strcmp(pedal->clientName, pedalName) != 0) continue;
    if (pedal->params == nullptr || paramIndex < 0 || paramIndex >= pedal->paramCount) continue;
    PedalParam* param = &pedal->params[paramIndex];
    if (std::strncmp(param->name, paramName, PEDAL_TEXT_SIZE) == 0) return param;
  }
  return nullptr;
}

// A missing "min", "max" or display text resets its field to 0 or empty, while a missing "ped_min"
// or "ped_max" leaves the parameter's present value alone.
void applyAssign(PedalParam* param, int controller, xmlNode* assign) {
  param->controller = controller;
  Prop minText(assign, "min_disp"), maxText(assign, "max_disp");
  copyText(param->minText, minText.c_str());
  copyText(param->maxText, maxText.c_str());
  param->minValue = Prop(assign, "min").toFloat();
  param->maxValue = Prop(assign, "max").toFloat();
  if (Prop pedMin(assign, "ped_min"); pedMin) param->pedMin = pedMin.toInt();
  if (Prop pedMax(assign, "ped_max"); pedMax) param->pedMax = pedMax.toInt();
}

}  // namespace

// Holding the snapshot keeps its records alive, but not the pedals whose parameters they point to.
ControllerListsPtr chainControllerAssignments(Chain* chain) { return chain->controllers.load(); }

void chainUpdateControllerAssignmentsFromPedals(Chain* chain) {
  if (chain == nullptr) return;
  // Taken before the slots are read, so a slower rebuild cannot publish an older view of them over
  // a newer one.
  std::lock_guard<std::mutex> guard(chain->controllersWriteLock);
  ChainSlotReader reading(chain);
  ListsBuilder builder;
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal != nullptr && pedal->paramCount > 0 && pedalContributes(pedal)) appendPedalAssignments(builder, pedal);
  }
  publish(chain, builder.finish());
}

// The parameters keep their own controller numbers, so the next rebuild from the pedals brings
// back the assignments of those still in slots.
void chainClearControllerAssignments(Chain* chain) {
  std::lock_guard<std::mutex> guard(chain->controllersWriteLock);
  publish(chain, std::make_shared<const ControllerLists>());
}

// The returned record lives in the newly published lists. The next change copies it into a new
// record, and this one is freed once no snapshot holds it.
ControllerAssignment* chainAddControllerAssignment(Chain* chain, int n) {
  if (!validController(n)) return nullptr;
  std::lock_guard<std::mutex> guard(chain->controllersWriteLock);
  ListsBuilder builder;
  builder.copyFrom(*chain->controllers.load(), [](int, const ControllerAssignment*) { return false; });
  ControllerAssignment* added = builder.append(n);
  publish(chain, builder.finish());
  return added;
}

void chainRemoveControllerAssignment(Chain* chain, int n, const ControllerAssignment* record) {
  if (!validController(n) || record == nullptr) return;
  std::lock_guard<std::mutex> guard(chain->controllersWriteLock);
  ControllerListsPtr current = chain->controllers.load();
  bool found = false;
  // Matches by address, not content. As each change copies the records, a pointer from an earlier
  // snapshot is not found, and the published lists stay as they are.
  for (const ControllerAssignment* a = current->head(n); a != nullptr; a = a->next) found = found || a == record;
  if (!found) return;
  ListsBuilder builder;
  builder.copyFrom(*current, [&](int list, const ControllerAssignment* a) { return list == n && a == record; });
  publish(chain, builder.finish());
}

// Drops by client name, so records of all clones sharing that name go, and only this slot's
// parameters come back. If the pedal is A, a list A, B becomes B, A.
void chainCopyControllerAssignmentsToMainArray(Chain* chain, int slot) {
  if (slot < 0 || slot >= chain->numSlots) return;
  Pedal* pedal = chainSlotPedal(chain, slot);
  if (pedal == nullptr || pedal->clientName == nullptr) return;
  std::lock_guard<std::mutex> guard(chain->controllersWriteLock);
  ListsBuilder builder;
  builder.copyFrom(*chain->controllers.load(), [&](int, const ControllerAssignment* a) {
    return std::strncmp(a->pedalName, pedal->clientName, PEDAL_TEXT_SIZE) == 0;
  });
  appendPedalAssignments(builder, pedal);
  publish(chain, builder.finish());
}

void saveBoardControllerAssignments(Chain* chain, xmlNode* boardElement) {
  if (chain == nullptr || boardElement == nullptr) return;
  for (xmlNode* child = boardElement->children; child != nullptr;) {
    // Fetched first, since freeing the child takes its `next` with it.
    xmlNode* next = child->next;
    if (isElement(child, "Controllers")) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    }
    child = next;
  }
  // One snapshot serves the whole save, so a rebuild running meanwhile cannot mix old and new
  // lists in the file.
  ControllerListsPtr lists = chainControllerAssignments(chain);
  xmlNode* controllers = xmlNewChild(boardElement, nullptr, x("Controllers"), nullptr);
  for (int n = 0; n < kNumControllers; ++n) {
    xmlNode* controller = xmlNewChild(controllers, nullptr, x("Controller"), nullptr);
    setIntProp(controller, "index", n);
    for (const ControllerAssignment* a = lists->head(n); a != nullptr; a = a->next) {
      xmlNode* assign = xmlNewChild(controller, nullptr, x("Assign"), nullptr);
      xmlNewProp(assign, x("eff_name"), x(a->pedalName));
      setIntProp(assign, "par_index", a->paramIndex);
      const PedalParam* p = a->param;
      // Such a record is saved with only its effect name and index. Without "par_name" it also
      // loads again as a record with no parameter.
      if (p == nullptr) continue;
      xmlNewProp(assign, x("par_name"), x(p->name));
      setFloatProp(assign, "min", p->minValue);
      setFloatProp(assign, "max", p->maxValue);
      xmlNewProp(assign, x("min_disp"), x(p->minText));
      xmlNewProp(assign, x("max_disp"), x(p->maxText));
      setIntProp(assign, "ped_min", p->pedMin);
      setIntProp(assign, "ped_max", p->pedMax);
    }
  }
}

void saveBoardControllerAssignments(xmlNode* boardElement) { saveBoardControllerAssignments(masterChain, boardElement); }

void chainLoadControllerAssignmentsFromBoard(Chain* chain, xmlNode* controllersElement) {
  if (chain == nullptr || controllersElement == nullptr) return;
  std::lock_guard<std::mutex> guard(chain->controllersWriteLock);
  ListsBuilder builder;
  // Keeps what is already listed; loading the same element twice without clearing in between
  // doubles its records.
  builder.copyFrom(*chain->controllers.load(), [](int, const ControllerAssignment*) { return false; });
  for (xmlNode* controller = controllersElement->children; controller != nullptr; controller = controller->next) {
    if (!isElement(controller, "Controller")) continue;
    Prop indexText(controller, "index");
    const int n = indexText.toInt();
    // A missing index reads as 0, which validController accepts, so its presence is tested
    // separately.
    if (!indexText || !validController(n)) continue;  // the index addresses the lists
    for (xmlNode* assign = controller->children; assign != nullptr; assign = assign->next) {
      if (!isElement(assign, "Assign")) continue;
      Prop pedalName(assign, "eff_name"), paramName(assign, "par_name");
      // Added even if no parameter is found below, so the effect name and index survive with a
      // null `param`.
      ControllerAssignment* a = builder.append(n);
      copyText(a->pedalName, pedalName.c_str());
      a->paramIndex = Prop(assign, "par_index").toInt();
      // Passes the copied name, which is never null, whereas the attribute may be missing.
      a->param = findAssignedParam(chain, a->pedalName, a->paramIndex, paramName.c_str());
      if (a->param != nullptr) {
        copyText(a->paramName, a->param->name);
        // Also sets the parameter's controller, so a later rebuild from the pedals finds the
        // assignment again. A parameter assigned under both 3 and 7 ends with 7, and that rebuild
        // lists it only there.
        applyAssign(a->param, n, assign);
      }
    }
  }
  publish(chain, builder.finish());
}
