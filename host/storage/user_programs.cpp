/*
 * Keeps a plug-in's stored programs in two forms: the XML tree in programDoc, which is what gets
 * saved, and the userPrograms array of decoded records. Opening parses the file, completes the
 * identifiers and fills the array from the tree; later edits change the tree and save it at once.
 * userProgramWriteValues and userProgramReadInto are the two halves of the element format, for
 * program files and board slots alike. The chain functions pass a request to a slot's pedal, then
 * refresh its clones. Edits to the file need userProgramFileOpen first, since without a document
 * they do nothing.
 */
#include "host/storage/user_programs.h"

#include <glib.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "host/audio/chain.h"
#include "host/core/globals.h"
#include "host/core/utils.h"
#include "host/pedals/pedal.h"
#include "host/storage/atomic_file.h"
#include "host/storage/global_settings.h"
#include "host/storage/xml_nodes.h"

namespace {

using kelvo::xml::attribute;
using kelvo::xml::named;
using kelvo::xml::number;
using kelvo::xml::X;

// Fractions are read and written in the C locale whatever the user's is.
std::optional<float> fraction(xmlNodePtr node, const char* name) {
  std::optional<std::string> text = attribute(node, name);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  double value = g_ascii_strtod(text->c_str(), &end);
  // Only text that does not begin with a number is refused: "0.5x" reads as 0.5, whereas number()
  // turns down trailing characters.
  if (end == text->c_str()) return std::nullopt;
  return static_cast<float>(value);
}

void setNumber(xmlNodePtr node, const char* name, int value) {
  xmlSetProp(node, X(name), X(std::to_string(value).c_str()));
}

void setFraction(xmlNodePtr node, const char* name, float value) {
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(text, sizeof text, "%1.3f", value);
  xmlSetProp(node, X(name), X(text));
}

void copyText(char* target, const std::string& text) { g_strlcpy(target, text.c_str(), PEDAL_TEXT_SIZE); }

char* duplicate(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

xmlNodePtr root(const Pedal* pedal) {
  return pedal->programDoc != nullptr ? xmlDocGetRootElement(pedal->programDoc) : nullptr;
}

// The "UserProgram" element at file position `position`, if any.
xmlNodePtr programElementAt(const Pedal* pedal, int position) {
  // The first match wins, the same choice readPrograms makes for a position stored twice, so tree
  // and array agree on which program is meant.
  xmlNodePtr top = root(pedal);
  for (xmlNodePtr child = top ? top->children : nullptr; child != nullptr; child = child->next)
    if (named(child, "UserProgram") && number(child, "index") == position) return child;
  return nullptr;
}

bool holdsProgram(const Pedal* pedal, int position) {
  return pedal->userPrograms != nullptr && position >= 0 && position < pedal->maxUserPrograms &&
         pedal->userPrograms[position] != nullptr;
}

XmlDocument emptyProgramDocument() {
  XmlDocument doc(xmlNewDoc(X("1.0")));
  xmlDocSetRootElement(doc.get(), xmlNewNode(nullptr, X("Effect")));
  return doc;
}

// Null stands for a missing file as well as an unusable one, and the caller then starts an empty
// document. A file that parses but has a root other than "Effect" counts as unusable too.
XmlDocument readProgramDocument(const std::string& path) {
  if (!fileExists(path.c_str())) return nullptr;
  XmlDocument doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (doc && named(xmlDocGetRootElement(doc.get()), "Effect")) return doc;
  std::string aside = keepAside(path);
  std::printf("User program file %s cannot be read; kept as %s\n", path.c_str(),
              aside.empty() ? "(could not be moved)" : aside.c_str());
  return nullptr;
}

// Programs without an identifier take their position, or the next free
// one when another program already uses that number: boards refer to
// programs by it, so it must stay unique.
bool giveMissingIds(xmlNodePtr top) {
  // The identifiers present are gathered before any is given out. Otherwise a program near the top
  // could take a number that a later one already has.
  std::set<int> used;
  for (xmlNodePtr child = top->children; child != nullptr; child = child->next)
    if (named(child, "UserProgram"))
      if (std::optional<int> id = number(child, "id")) used.insert(*id);
  bool added = false;
  for (xmlNodePtr child = top->children; child != nullptr; child = child->next) {
    if (!named(child, "UserProgram") || number(child, "id")) continue;
    int id = number(child, "index").value_or(0);
    // With 0 and 5 in use, a program at position 3 gets 3 and one at position 5 gets 6, the
    // largest in the sorted set plus one. The new number joins the set so that the next program
    // sees it.
    if (used.count(id) != 0) id = used.empty() ? 0 : *used.rbegin() + 1;
    used.insert(id);
    setNumber(child, "id", id);
    added = true;
  }
  return added;
}

// The file is the truth: whatever the array held before is replaced.
void readPrograms(Pedal* pedal, xmlNodePtr top) {
  if (pedal->userPrograms == nullptr) return;
  // Storing null frees the old record and empties its position, so a filled position further down
  // can only come from this file.
  for (int position = 0; position < pedal->maxUserPrograms; ++position) userProgramSetRecord(pedal, position, nullptr);
  for (xmlNodePtr child = top->children; child != nullptr; child = child->next) {
    if (!named(child, "UserProgram")) continue;
    std::optional<int> position = number(child, "index");
    if (!position || *position < 0 || *position >= pedal->maxUserPrograms) {
      std::printf("User program file %s: a program without a usable position is skipped\n", pedal->programFile);
      continue;
    }
    if (pedal->userPrograms[*position] != nullptr) {
      std::printf("User program file %s: position %d is stored twice; the first is used\n", pedal->programFile,
                  *position);
      continue;
    }
    pedal->userPrograms[*position] = userProgramReadValues(child, pedal);
  }
}

// How the widget of a clone shows its current program again.
void showProgramInWidgetList(Pedal* pedal) {
  const PedalProgramState program = pedalProgramState(pedal);
  pedalSelectProgramInPedalWidgetList(pedal, program.userProgramId, program.programListIndex);
}

Pedal* slotPedal(Chain* chain, int slot) {
  if (chain == nullptr || slot < 0 || slot >= static_cast<int>(chain->pedals.size())) return nullptr;
  return chainSlotPedal(chain, slot);
}

}  // namespace

std::string userProgramFilePath(const std::string& fileName) { return USERPROGRAM_PATH + "/" + fileName + ".prg"; }

void userProgramClearAssignment(PedalParam& param) {
  param.controller = 0;
  param.minValue = 0.0f;
  param.maxValue = 1.0f;
  param.pedMin = 0;
  param.pedMax = 127;
  param.minText[0] = '\0';
  param.maxText[0] = '\0';
}

UserProgram* userProgramNew(const char* name, int id, int paramCount) {
  auto* program = new UserProgram{};
  program->name = duplicate(name != nullptr ? name : "");
  program->id = id;
  program->values = paramCount > 0 ? new PedalParam[paramCount]{} : nullptr;
  return program;
}

// Each member goes back the way it was obtained: name and chunk come from strdup, values from
// new[]. Null is accepted, which lets userProgramSetRecord replace an empty position.
void userProgramFree(UserProgram* program) {
  if (program == nullptr) return;
  std::free(program->name);
  std::free(program->chunk);
  delete[] program->values;
  delete program;
}

// Takes over program in every case: when the position cannot be used the record is freed here, so
// the caller must not touch it afterwards. It must not be the record already stored there, because
// that one is freed first.
void userProgramSetRecord(Pedal* pedal, int position, UserProgram* program) {
  if (pedal == nullptr || pedal->userPrograms == nullptr || position < 0 || position >= pedal->maxUserPrograms) {
    userProgramFree(program);
    return;
  }
  userProgramFree(pedal->userPrograms[position]);
  pedal->userPrograms[position] = program;
}

int userProgramFileOpen(Pedal* pedal) {
  if (pedal == nullptr || pedal->fileName == nullptr) return -1;
  userProgramFileClose(pedal);
  const std::string path = userProgramFilePath(pedal->fileName);
  pedal->programFile = duplicate(path.c_str());
  XmlDocument doc = readProgramDocument(path);
  bool save = !doc;
  if (!doc) doc = emptyProgramDocument();
  xmlNodePtr top = xmlDocGetRootElement(doc.get());
  // The call stands to the left of || so that it runs even when a save is already due; the other
  // way round it would be skipped.
  save = giveMissingIds(top) || save;
  // The pedal owns the tree from here on, and userProgramFileClose frees it. The pointer top stays
  // valid, since only the ownership moves.
  pedal->programDoc = doc.release();
  readPrograms(pedal, top);
  pedalUpdateNumUserPrograms(pedal);
  if (save) {
    std::filesystem::create_directories(USERPROGRAM_PATH);
    userProgramFileSave(pedal);
  }
  std::optional<int> chunks = number(top, "use_chunks");
  return chunks ? (*chunks != 0 ? 1 : 0) : -1;
}

void userProgramFileClose(Pedal* pedal) {
  if (pedal == nullptr) return;
  if (pedal->programDoc != nullptr) xmlFreeDoc(pedal->programDoc);
  pedal->programDoc = nullptr;
  std::free(pedal->programFile);
  pedal->programFile = nullptr;
}

bool userProgramFileSave(Pedal* pedal) {
  if (pedal == nullptr || pedal->programDoc == nullptr || pedal->programFile == nullptr) return false;
  return saveXmlAtomically(pedal->programDoc, pedal->programFile, 0644);
}

// Gaps are not filled: with 0 and 3 in the file the result is 4, not 1.
int userProgramNextId(xmlDocPtr doc) {
  int next = 0;
  xmlNodePtr top = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
  for (xmlNodePtr child = top ? top->children : nullptr; child != nullptr; child = child->next)
    if (named(child, "UserProgram"))
      if (std::optional<int> id = number(child, "id")) next = std::max(next, *id + 1);
  return next;
}

void userProgramWriteValues(xmlNodePtr element, const Pedal* pedal, const char* chunk, int chunkLength) {
  // Only the children go; attributes such as name, index and id stay on the element. Unlinking
  // moves element->children on to the next node, which is what ends the loop, and it has to come
  // before the node is freed.
  while (element->children != nullptr) {
    xmlNodePtr child = element->children;
    xmlUnlinkNode(child);
    xmlFreeNode(child);
  }
  for (int i = 0; i < pedal->paramCount && pedal->params != nullptr; ++i) {
    const PedalParam& p = pedal->params[i];
    xmlNodePtr param = xmlNewChild(element, nullptr, X("Param"), nullptr);
    setNumber(param, "index", i);
    setFraction(param, "value", p.value);
    // Without a controller the assignment fields are left out, and userProgramReadValues fills in
    // the defaults for them.
    if (p.controller == 0) continue;
    setNumber(param, "assign", p.controller);
    setFraction(param, "min", p.minValue);
    setFraction(param, "max", p.maxValue);
    // strnlen stops at the field size, so a text that fills its array without a terminator is not
    // read past the end.
    xmlSetProp(param, X("min_disp"), X(std::string(p.minText, strnlen(p.minText, PEDAL_TEXT_SIZE)).c_str()));
    xmlSetProp(param, X("max_disp"), X(std::string(p.maxText, strnlen(p.maxText, PEDAL_TEXT_SIZE)).c_str()));
    setNumber(param, "ped_min", p.pedMin);
    setNumber(param, "ped_max", p.pedMax);
  }
  if (chunk != nullptr) {
    std::string text(chunk, chunkLength > 0 ? static_cast<std::size_t>(chunkLength) : std::strlen(chunk));
    xmlNodePtr node = xmlNewChild(element, nullptr, X("Chunk"), nullptr);
    // Added as raw text, so characters such as & and < are escaped on saving; content handed to
    // xmlNewChild would be searched for entity references instead.
    xmlNodeAddContentLen(node, X(text.c_str()), static_cast<int>(text.size()));
    setNumber(node, "len", static_cast<int>(text.size()));
  }
}

// Whatever the element lacks keeps the value already in params, so the caller chooses the
// defaults. A "Param" without "assign" leaves the old assignment in place; a caller that wants
// none clears it first, as userProgramReadValues does.
void userProgramReadInto(xmlNodePtr element, PedalParam* params, int paramCount, std::optional<std::string>& chunk) {
  for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
    if (named(child, "Param")) {
      std::optional<int> index = number(child, "index");
      if (params == nullptr || !index || *index < 0 || *index >= paramCount) continue;
      PedalParam& v = params[*index];
      v.value = fraction(child, "value").value_or(v.value);
      if (std::optional<int> controller = number(child, "assign")) {
        v.controller = *controller;
        v.minValue = fraction(child, "min").value_or(v.minValue);
        v.maxValue = fraction(child, "max").value_or(v.maxValue);
        if (std::optional<std::string> text = attribute(child, "min_disp")) copyText(v.minText, *text);
        if (std::optional<std::string> text = attribute(child, "max_disp")) copyText(v.maxText, *text);
        v.pedMin = number(child, "ped_min").value_or(v.pedMin);
        v.pedMax = number(child, "ped_max").value_or(v.pedMax);
      }
    } else if (named(child, "Chunk") && !chunk) {
      // The content comes as an allocated copy that has to go back through xmlFree. An empty first
      // chunk still counts: chunk then holds an empty string, and later ones are passed over.
      xmlChar* text = xmlNodeGetContent(child);
      chunk = std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      xmlFree(text);
    }
  }
}

UserProgram* userProgramReadValues(xmlNodePtr element, const Pedal* pedal) {
  std::optional<std::string> name = attribute(element, "name");
  UserProgram* program = userProgramNew(name ? name->c_str() : "", number(element, "id").value_or(-1), pedal->paramCount);
  for (int i = 0; i < pedal->paramCount && pedal->params != nullptr; ++i) {
    PedalParam& v = program->values[i];
    // A program stored with fewer parameters than the pedal has takes the pedal's current values
    // for the rest.
    v = pedal->params[i];
    userProgramClearAssignment(v);
  }
  std::optional<std::string> chunk;
  userProgramReadInto(element, pedal->params != nullptr ? program->values : nullptr, pedal->paramCount, chunk);
  if (chunk) {
    program->chunk = duplicate(chunk->c_str());
    program->chunkLength = static_cast<int>(chunk->size());
  }
  return program;
}

// Only the tree and the file change here; the matching record in userPrograms is left to the
// caller.
int userProgramStoreInXML(Pedal* pedal, int position, const char* name, const char* chunk, int chunkLength) {
  xmlNodePtr top = pedal != nullptr ? root(pedal) : nullptr;
  if (top == nullptr || position < 0 || position >= pedal->maxUserPrograms) return -1;
  xmlNodePtr element = xmlNewNode(nullptr, X("UserProgram"));
  int id = -1;
  if (xmlNodePtr old = programElementAt(pedal, position)) {
    id = number(old, "id").value_or(-1);
    // The new element takes the old one's place among its siblings. xmlReplaceNode only unlinks
    // the old node, so it has to be freed separately.
    xmlReplaceNode(old, element);
    xmlFreeNode(old);
  } else {
    xmlAddChild(top, element);
  }
  if (id < 0) id = userProgramNextId(pedal->programDoc);
  xmlSetProp(element, X("name"), X(name != nullptr ? name : ""));
  setNumber(element, "index", position);
  setNumber(element, "id", id);
  userProgramWriteValues(element, pedal, chunk, chunkLength);
  userProgramFileSave(pedal);
  return id;
}

xmlNodePtr userProgramSaveSlotState(xmlNodePtr slotElement, const Pedal* pedal, const char* chunk, int chunkLength) {
  for (xmlNodePtr child = slotElement->children; child != nullptr; child = child->next) {
    if (named(child, "UserProgram")) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
      // The loop has to stop here, since child is freed and its next pointer can no longer be
      // read.
      break;
    }
  }
  xmlNodePtr element = xmlNewChild(slotElement, nullptr, X("UserProgram"), nullptr);
  userProgramWriteValues(element, pedal, chunk, chunkLength);
  return element;
}

// Renames the element only; the name in the userPrograms record is not touched.
extern "C" void pedalRenameUserProgramInXML(Pedal* pedal, int position, const char* name) {
  if (pedal == nullptr || pedal->programDoc == nullptr || !holdsProgram(pedal, position)) return;
  xmlNodePtr element = programElementAt(pedal, position);
  if (element == nullptr) return;
  xmlSetProp(element, X("name"), X(name != nullptr ? name : ""));
  userProgramFileSave(pedal);
}

// The list indices are first turned into file positions. Only the index attributes change places,
// so each program keeps its identifier and boards go on finding it.
extern "C" void pedalSwapUserProgramInXML(Pedal* pedal, int listIndexA, int listIndexB) {
  if (pedal == nullptr || pedal->programDoc == nullptr || pedal->userPrograms == nullptr) return;
  const int pa = pedalGetUserProgramIndexFromListIndex(pedal, listIndexA);
  const int pb = pedalGetUserProgramIndexFromListIndex(pedal, listIndexB);
  if (pa < 0 || pb < 0 || pa >= pedal->maxUserPrograms || pb >= pedal->maxUserPrograms || pa == pb) return;
  // Both elements are looked up before either is changed. With positions 2 and 5, giving the first
  // one index 5 early would leave two elements at 5 for the second search.
  xmlNodePtr a = programElementAt(pedal, pa);
  xmlNodePtr b = programElementAt(pedal, pb);
  // An absent element is skipped, so a swap with an empty position simply moves the program.
  if (a != nullptr) setNumber(a, "index", pb);
  if (b != nullptr) setNumber(b, "index", pa);
  std::swap(pedal->userPrograms[pa], pedal->userPrograms[pb]);
  userProgramFileSave(pedal);
}

// The record must still be in userPrograms when this runs, because holdsProgram checks for it. It
// is not freed here; only the element goes.
extern "C" void pedalDeleteUserProgramInXML(Pedal* pedal, int position) {
  if (pedal == nullptr || pedal->programDoc == nullptr || !holdsProgram(pedal, position)) return;
  xmlNodePtr element = programElementAt(pedal, position);
  if (element == nullptr) return;
  xmlUnlinkNode(element);
  xmlFreeNode(element);
  userProgramFileSave(pedal);
}

void chainUpdatePedalWidgetProgramList(Chain* chain, Pedal* pedal) {
  if (chain == nullptr || pedal == nullptr || pedal->clientName == nullptr) return;
  for (int slot = 0; slot < static_cast<int>(chain->pedals.size()); ++slot) {
    Pedal* other = chainSlotPedal(chain, slot);
    if (other == nullptr || other == pedal || other->clientName == nullptr) continue;
    if (std::strcmp(other->clientName, pedal->clientName) == 0) showProgramInWidgetList(other);
  }
}

void chainSaveUserProgram(Chain* chain, int slot, int position, const char* name) {
  Pedal* pedal = slotPedal(chain, slot);
  if (pedal == nullptr) return;
  pedalSaveUserProgram(pedal, position, name);
  pedalUpdateNumUserPrograms(pedal);
  chainUpdatePedalWidgetProgramList(chain, pedal);
}

void chainRenameUserProgram(Chain* chain, int slot, int position, const char* name) {
  Pedal* pedal = slotPedal(chain, slot);
  if (pedal == nullptr) return;
  pedalRenameUserProgram(pedal, position, name);
  chainUpdatePedalWidgetProgramList(chain, pedal);
}

void chainDeleteUserProgram(Chain* chain, int slot, int position) {
  Pedal* pedal = slotPedal(chain, slot);
  if (pedal == nullptr) return;
  pedalDeleteUserProgram(pedal, position);
  pedalUpdateNumUserPrograms(pedal);
  chainUpdatePedalWidgetProgramList(chain, pedal);
}

// The last two arguments are list indices, not positions as in save, rename and delete. No recount
// follows, since a swap leaves the number of programs as it was.
void chainSwapUserProgram(Chain* chain, int slot, int listIndexA, int listIndexB) {
  Pedal* pedal = slotPedal(chain, slot);
  if (pedal == nullptr) return;
  pedalSwapUserProgram(pedal, listIndexA, listIndexB);
  chainUpdatePedalWidgetProgramList(chain, pedal);
}
