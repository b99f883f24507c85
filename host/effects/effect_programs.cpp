// Parameters and programs of effect pedals.
//
// Each record keeps a copy of its plug-in's parameters; the programs are
// shared by every clone of the pedal (one plug-in instance serves them all):
// the factory programs, learned the first time they are selected, and the
// user programs of the plug-in's program file. Because clones share the
// instance, every program change puts a complete set of values into it.
#include "host/effects/effect_operations.h"

#include <glib.h>
#include <libintl.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/pedals/pedal.h"
#include "host/storage/user_programs.h"
#include "widgets/pedal_widget.h"

namespace {

using namespace std::chrono_literals;

constexpr int kProgramValueLimitMs = 100;
constexpr int kSelectProgramLimitMs = 200;
constexpr auto kSelectProgramPause = 200ms;

using Guard = std::lock_guard<EffectClientMutex>;

// Holds the client's lock across a series of calls. What the controls
// handed over before it goes out first; what they hand over meanwhile
// waits until the series ends, so no value reaches the plug-in half-way.
class Series {
 public:
  explicit Series(EffectClient& client) : guard_(client.lock) {
    if (client.sender && client.lock.depth() == 1) client.sender->deliverBefore(RPC_COMMAND_LIMIT_MS);
  }

 private:
  Guard guard_;
};

EffectClient& clientOf(Pedal* pedal) { return *effectOf(pedal)->client; }
RpcPeer peerOf(Pedal* pedal) { return clientOf(pedal).peer(); }

// False also while the record has no parameter table, so a caller that passes this check may index
// params directly.
bool validParam(const Pedal* pedal, int index) {
  return pedal->params != nullptr && index >= 0 && index < pedal->paramCount;
}

int userCount(const Pedal* pedal) { return pedal->userProgramCount != nullptr ? *pedal->userProgramCount : 0; }

PedalParam defaultParam() {
  PedalParam p{};
  userProgramClearAssignment(p);
  return p;
}

// The plug-in's value, which the sender then knows too (a switch toggles
// from it).
float readValue(Pedal* pedal, int index) {
  EffectClient& client = *effectOf(pedal)->client;
  const float value = static_cast<float>(rpcDecodeValue(rpcQueryInt(client.peer(), RPC_GET_PARAM, index)));
  // A client that has gone answers 0, which is no value of its.
  if (client.sender && client.launcherRunning() && !rpcClientClosed(client.link)) client.sender->noteValue(index, value);
  return value;
}

// A chunk given to the plug-in or read from it is what it holds from then on.
void sendChunk(Pedal* pedal, const std::string& chunk) {
  EffectClient& client = clientOf(pedal);
  rpcSetChunk(client.peer(), chunk);
  if (client.sender) client.sender->noteChunk(chunk);
}

std::optional<std::string> readChunk(Pedal* pedal) {
  EffectClient& client = clientOf(pedal);
  std::optional<std::string> chunk = rpcGetChunk(client.peer());
  if (chunk && client.sender) client.sender->noteChunk(*chunk);
  return chunk;
}

// The target needs room for PEDAL_TEXT_SIZE bytes: rpcFitText leaves at most one byte less, so the
// copy including its terminating zero fits.
void fitInto(char* out, const std::string& text) {
  if (out == nullptr) return;
  const std::string fitted = rpcFitText(text, PEDAL_TEXT_SIZE);
  std::memcpy(out, fitted.c_str(), fitted.size() + 1);
}

// A parameter without a name gets a number counted from 1, so index 0 becomes "Param 1".
void setParamName(PedalParam& p, int index, const std::string& answer) {
  if (answer.empty()) {
    std::snprintf(p.name, sizeof p.name, "Param %d", index + 1);
  } else {
    fitInto(p.name, answer);
  }
}

void sendValues(Pedal* pedal) {
  EffectClient& client = clientOf(pedal);
  for (int i = 0; i < pedal->paramCount; ++i) {
    rpcSetParam(client.peer(), i, pedal->params[i].value, kProgramValueLimitMs);
    if (client.sender) client.sender->noteValue(i, pedal->params[i].value);
  }
}

// A position is a slot in the table of records, not a place in the displayed list. Null means
// either a position out of range or a slot that is empty.
UserProgram* userProgramAt(Pedal* pedal, int position) {
  if (pedal->userPrograms == nullptr || position < 0 || position >= pedal->maxUserPrograms) return nullptr;
  return pedal->userPrograms[position];
}

// Gives -1 for a factory program and for an index outside the list, the same value that marks "no
// user program" in userProgramId.
int programIdAt(Pedal* pedal, int listIndex) {
  return listIndex >= 0 && listIndex < userCount(pedal) ? pedalGetUserProgramIDFromListIndex(pedal, listIndex) : -1;
}

void applyUserProgram(Pedal* pedal, const UserProgram& program) {
  EffectPedal* e = effectOf(pedal);
  for (int i = 0; i < pedal->paramCount && program.values != nullptr; ++i) {
    PedalParam& p = pedal->params[i];
    const PedalParam& v = program.values[i];
    p.value = v.value;
    p.controller = v.controller;
    p.minValue = v.minValue;
    p.maxValue = v.maxValue;
    p.pedMin = v.pedMin;
    p.pedMax = v.pedMax;
    std::memcpy(p.minText, v.minText, sizeof p.minText);
    std::memcpy(p.maxText, v.maxText, sizeof p.maxText);
  }
  if (e->usesChunks == 0) {
    sendValues(pedal);
  } else if (program.chunk != nullptr) {
    sendChunk(pedal, std::string(program.chunk, static_cast<std::size_t>(program.chunkLength)));
  }
  pedal->programType = 1;
  pedal->edited = 0;
}

// The first selection asks the plug-in to switch and reads the result back;
// later ones put the learned copy in without asking.
void applyFactoryProgram(Pedal* pedal, int number) {
  EffectPedal* e = effectOf(pedal);
  FactoryProgram& program = e->client->factoryPrograms[static_cast<std::size_t>(number)];
  const RpcPeer peer = peerOf(pedal);
  if (!program.learned) {
    program.learned = true;
    rpcCommand(peer, RPC_SET_PROGRAM, number, kSelectProgramLimitMs);
    std::this_thread::sleep_for(kSelectProgramPause);
    program.values.assign(e->params.begin(), e->params.end());
    if (e->usesChunks != 0) {
      program.chunk = readChunk(pedal);
    } else {
      for (int i = 0; i < pedal->paramCount; ++i) {
        const float value = readValue(pedal, i);
        program.values[static_cast<std::size_t>(i)].value = value;
        pedal->params[i].value = value;
      }
    }
  } else {
    std::copy(program.values.begin(), program.values.end(), e->params.begin());
    if (e->usesChunks == 0) {
      sendValues(pedal);
    } else if (program.chunk) {
      sendChunk(pedal, *program.chunk);
    }
  }
  pedal->programType = 0;
  pedal->edited = 0;
}

// The view's list into the widget, when there is one. Widget changes run
// where the caller holds the GDK lock.
void showList(Pedal* pedal) {
  if (pedal->widget == nullptr) return;
  const EffectProgramView& view = effectOf(pedal)->view;
  // These pointers lead into the strings of the view, which must stay unchanged until the widget
  // call returns; the array itself ends with this function.
  std::vector<const gchar*> texts;
  for (const std::string& text : view.programs) texts.push_back(text.c_str());
  stompa_set_program_list(GTK_STOMPA(pedal->widget), texts.data(), static_cast<gint>(texts.size()), view.userCount);
  gtk_widget_queue_draw(pedal->widget);
}

// The view is updated before the widget is looked for, so a pedal without a widget still knows its
// current entry; effectSetHasBeenEdited reads it back from there.
void showAsCurrent(Pedal* pedal, int listIndex, bool changed) {
  EffectProgramView& view = effectOf(pedal)->view;
  view.current = listIndex;
  view.changed = changed;
  if (pedal->widget == nullptr) return;
  stompa_set_program(GTK_STOMPA(pedal->widget), listIndex);
  stompa_set_program_changed(GTK_STOMPA(pedal->widget), changed ? 1 : 0);
  gtk_widget_queue_draw(pedal->widget);
}

// The new record of a program just saved mirrors what the file now holds:
// the values, and the assignments of the assigned parameters only.
void snapshotInto(UserProgram& program, const Pedal* pedal) {
  for (int i = 0; i < pedal->paramCount && program.values != nullptr; ++i) {
    program.values[i] = pedal->params[i];
    program.values[i].name[0] = '\0';
    if (program.values[i].controller == 0) userProgramClearAssignment(program.values[i]);
  }
}

// The chunk is kept with its length: the client's text may hold any byte.
void setProgramChunk(UserProgram& program, const std::optional<std::string>& chunk) {
  // The old chunk is released first, so a program saved without one ends with a null pointer and
  // length 0. The memory comes from malloc to match this free. A chunk of 3 bytes takes 4, but
  // chunkLength stays 3: the added zero is not part of the data.
  std::free(program.chunk);
  program.chunk = nullptr;
  program.chunkLength = 0;
  if (!chunk) return;
  program.chunk = static_cast<char*>(std::malloc(chunk->size() + 1));
  std::memcpy(program.chunk, chunk->data(), chunk->size());
  program.chunk[chunk->size()] = '\0';
  program.chunkLength = static_cast<int>(chunk->size());
}

}  // namespace

float effectGetParam(Pedal* pedal, int index) {
  if (!validParam(pedal, index)) return 0.0f;
  return readValue(pedal, index);
}

// Through the sender: the caller never waits for the client, whatever
// limit it names.
void effectSetParam(Pedal* pedal, int index, float value, int /*timeLimitMs*/) {
  if (!validParam(pedal, index)) return;
  clientOf(pedal).sender->setParam(index, value);
}

void effectGetParamDisplay(Pedal* pedal, int index, char* textOut) {
  if (textOut == nullptr) return;
  // Emptied first, so a bad index, or an answer without a "result", leaves an empty text and not
  // what the caller's buffer held before.
  textOut[0] = '\0';
  if (!validParam(pedal, index)) return;
  rpcQueryText(peerOf(pedal), RPC_GET_PARAM_DISPLAY, index, textOut, PEDAL_TEXT_SIZE);
}

// Returns 1 when the name was refreshed, 0 when there is no such parameter, and -1 when the record
// counts parameters but has no table for them. The text buffer must hold PEDAL_TEXT_SIZE bytes, as
// the whole field is copied.
int effectGetParamName(Pedal* pedal, int index, char* textOut) {
  if (pedal->params == nullptr) return pedal->paramCount > 0 ? -1 : 0;
  if (!validParam(pedal, index)) return 0;
  std::string answer;
  rpcQueryText(peerOf(pedal), RPC_GET_PARAM_NAME, index, answer, RPC_PARAM_NAME_SIZE);
  // The query has taken and released the lock by itself; it is taken again here to guard the
  // change of the record.
  Guard guard(clientOf(pedal).lock);
  setParamName(pedal->params[index], index, answer);
  if (textOut != nullptr) std::memcpy(textOut, pedal->params[index].name, PEDAL_TEXT_SIZE);
  return 1;
}

// The parameter goes to the end farther from the value the host last sent
// to or read from the plug-in: a switch on the board reader waits for no
// client.
int effectSwitchButtonHandler(Pedal* pedal, int index, int value, int* stateOut) {
  if (value == 0 || !validParam(pedal, index)) return 0;
  const PedalParam& p = pedal->params[index];
  const bool toMax = clientOf(pedal).sender->toggle(index, p.minValue, p.maxValue);
  if (stateOut != nullptr) *stateOut = toMax ? 1 : 0;
  return 0;
}

int effectSetDefaultProgram(Pedal* pedal) {
  EffectPedal* e = effectOf(pedal);
  if (e->usesChunks != 0) {
    if (e->currentChunk) sendChunk(pedal, *e->currentChunk);
  } else {
    sendValues(pedal);
  }
  return 1;
}

int effectSetProgramFromListIndex(Pedal* pedal, int listIndex) {
  EffectClient& client = clientOf(pedal);
  // Held throughout, the first selection's pause included, so no
  // controller value reaches the plug-in half-way.
  Series series(client);
  pedal->programListIndex = listIndex;
  pedal->userProgramId = programIdAt(pedal, listIndex);
  if (pedalInstanceCount(pedal) >= 2 && pedalLoadActive(pedal) == 0) return 0;
  const int users = userCount(pedal);
  int applied = 0;
  if (listIndex >= 0 && listIndex < users) {
    if (const UserProgram* program = userProgramAt(pedal, pedalGetUserProgramIndexFromListIndex(pedal, listIndex))) {
      applyUserProgram(pedal, *program);
      applied = 1;
    }
  } else if (const int number = listIndex - users; listIndex >= users && number < pedal->factoryProgramCount) {
    applyFactoryProgram(pedal, number);
    applied = 1;
  }
  client.lastAppliedProgram = listIndex;
  return applied;
}

PedalProgramState effectProgramState(Pedal* pedal) {
  // One lock for the four fields, so they describe the same selection even while another thread
  // changes programs.
  Guard guard(clientOf(pedal).lock);
  return PedalProgramState{pedal->programType, pedal->programListIndex, pedal->userProgramId, pedal->edited};
}

void effectSelectProgramInPedalWidgetList(Pedal* pedal, int userProgramId, int listIndex) {
  Guard guard(clientOf(pedal).lock);
  // A valid id decides alone and the given list index is ignored; a negative id means a factory
  // program, for which the list index is taken as it is. Nothing is sent to the plug-in here.
  const int shown = userProgramId < 0 ? listIndex : pedalGetUserProgramListIndexFromID(pedal, userProgramId);
  effectUpdatePedalWidgetProgramList(pedal);
  showAsCurrent(pedal, shown, false);
  pedal->programListIndex = shown;
  pedal->userProgramId = userProgramId;
}

int effectUpdatePedalWidgetProgramList(Pedal* pedal) {
  EffectPedal* e = effectOf(pedal);
  // Several callers already hold this lock; it is recursive, so taking it again in the same thread
  // does not block.
  Guard guard(e->client->lock);
  EffectProgramView& view = e->view;
  view.programs.clear();
  const int users = userCount(pedal);
  for (int listIndex = 0; listIndex < users; ++listIndex) {
    const char* name = pedalGetUserProgramName(pedal, pedalGetUserProgramIndexFromListIndex(pedal, listIndex));
    view.programs.emplace_back(name != nullptr && name[0] != '\0' ? std::string(name)
                                                                 : pedalDefaultUserProgramName(listIndex));
  }
  for (const FactoryProgram& program : e->client->factoryPrograms) view.programs.push_back(program.name);
  // Tells the widget where the list changes from user to factory programs.
  view.userCount = users;
  showList(pedal);
  return 1;
}

void effectSaveUserProgram(Pedal* pedal, int position, const char* name) {
  EffectPedal* e = effectOf(pedal);
  Series series(*e->client);
  if (pedal->programDoc == nullptr || pedal->userPrograms == nullptr || position < 0 ||
      position >= pedal->maxUserPrograms)
    return;
  effectUpdateChangedParams(pedal);
  std::optional<std::string> chunk = e->usesChunks != 0 ? readChunk(pedal) : std::nullopt;
  const int id = userProgramStoreInXML(pedal, position, name, chunk ? chunk->c_str() : nullptr,
                                       chunk ? static_cast<int>(chunk->size()) : 0);
  if (id < 0) return;
  UserProgram* program = userProgramAt(pedal, position);
  if (program == nullptr) {
    program = userProgramNew(name, id, pedal->paramCount);
    userProgramSetRecord(pedal, position, program);
  }
  std::free(program->name);
  program->name = strdup(name != nullptr ? name : "");
  program->id = id;
  snapshotInto(*program, pedal);
  setProgramChunk(*program, chunk);
  pedalUpdateNumUserPrograms(pedal);
  effectSelectProgramInPedalWidgetList(pedal, id, pedalGetUserProgramListIndexFromID(pedal, id));
  pedal->programType = 1;
  pedal->edited = 0;
}

void effectSwapUserProgram(Pedal* pedal, int listIndexA, int listIndexB) {
  Guard guard(clientOf(pedal).lock);
  if (pedal->programDoc == nullptr) return;
  pedalSwapUserProgramInXML(pedal, listIndexA, listIndexB);
  // The selection follows the program that moved to b.
  pedal->programListIndex = listIndexB;
  // Looked up after the swap, so it is the id of the program that now stands at this index.
  pedal->userProgramId = programIdAt(pedal, listIndexB);
  effectUpdatePedalWidgetProgramList(pedal);
  showAsCurrent(pedal, listIndexB, false);
}

void effectRenameUserProgram(Pedal* pedal, int position, const char* name) {
  Guard guard(clientOf(pedal).lock);
  UserProgram* program = userProgramAt(pedal, position);
  if (program == nullptr || pedal->programDoc == nullptr) return;
  pedalRenameUserProgramInXML(pedal, position, name);
  std::free(program->name);
  // A null name is kept as an empty one, and the list then shows a default name for it.
  program->name = strdup(name != nullptr ? name : "");
  effectUpdatePedalWidgetProgramList(pedal);
}

// The current program stays current when it still exists (its list index
// may shift). When it was the one deleted, the last user program takes its
// place; with none left the first factory program does, and a plug-in
// without programs keeps the values it has, marked as edited so the board
// keeps them.
void effectDeleteUserProgram(Pedal* pedal, int position) {
  Series series(clientOf(pedal));
  if (userProgramAt(pedal, position) == nullptr || pedal->programDoc == nullptr) return;
  const bool currentIsUser = pedal->programListIndex >= 0 && pedal->programListIndex < userCount(pedal);
  const int currentId = pedal->userProgramId;
  const int deletedId = pedal->userPrograms[position]->id;
  const int factoryNumber = pedal->programListIndex - userCount(pedal);
  pedalDeleteUserProgramInXML(pedal, position);
  userProgramSetRecord(pedal, position, nullptr);
  pedalUpdateNumUserPrograms(pedal);
  const int users = userCount(pedal);
  if (!currentIsUser) {
    pedal->programListIndex = users + factoryNumber;
  } else if (currentId != deletedId) {
    pedal->programListIndex = pedalGetUserProgramListIndexFromID(pedal, currentId);
  } else if (users > 0 || pedal->factoryProgramCount > 0) {
    effectSetProgramFromListIndex(pedal, users > 0 ? users - 1 : 0);
  } else {
    pedal->programListIndex = 0;
    pedal->userProgramId = -1;
    pedal->edited = 1;
  }
  effectUpdatePedalWidgetProgramList(pedal);
  showAsCurrent(pedal, pedal->programListIndex, pedal->edited != 0);
}

// Fills the record only; effectSetDefaultProgram then carries the state to the plug-in. A node
// without a chunk leaves the chunk kept so far in place.
int effectLoadDefaultProgramFromXML(Pedal* pedal, xmlNodePtr node) {
  if (node == nullptr) return 0;
  EffectPedal* e = effectOf(pedal);
  Guard guard(e->client->lock);
  std::optional<std::string> chunk;
  userProgramReadInto(node, pedal->params, pedal->paramCount, chunk);
  if (chunk) e->currentChunk = std::move(chunk);
  return 1;
}

void effectSaveDefaultProgramToXMLOperation(Pedal* pedal, xmlNodePtr slotElement) {
  if (slotElement != nullptr) effectSaveDefaultProgramToXML(pedal, slotElement);
}

// Writes what the record holds and does not ask the plug-in, so effectDumpCurrentProgram has to
// run first when the latest state is wanted. Without a slot element the result is a new node
// attached to no document, and the caller must attach or free it.
xmlNodePtr effectSaveDefaultProgramToXML(Pedal* pedal, xmlNodePtr slotElement) {
  EffectPedal* e = effectOf(pedal);
  Guard guard(e->client->lock);
  const bool chunk = e->usesChunks != 0 && e->currentChunk.has_value();
  const char* text = chunk ? e->currentChunk->c_str() : nullptr;
  const int length = chunk ? static_cast<int>(e->currentChunk->size()) : 0;
  if (slotElement != nullptr) return userProgramSaveSlotState(slotElement, pedal, text, length);
  xmlNodePtr element = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("UserProgram"));
  userProgramWriteValues(element, pedal, text, length);
  return element;
}

void effectGetCurrentProgramName(Pedal* pedal, char* textOut) {
  if (textOut == nullptr) return;
  EffectPedal* e = effectOf(pedal);
  Guard guard(e->client->lock);
  // Stays "*" when the index is negative or lies past the last factory program.
  std::string name = "*";
  const int users = userCount(pedal);
  const int listIndex = pedal->programListIndex;
  if (listIndex >= users) {
    const int number = listIndex - users;
    if (number < static_cast<int>(e->client->factoryPrograms.size()))
      name = e->client->factoryPrograms[static_cast<std::size_t>(number)].name;
  } else if (listIndex >= 0) {
    const char* userName = pedalGetUserProgramName(pedal, pedalGetUserProgramIndexFromListIndex(pedal, listIndex));
    name = userName != nullptr && userName[0] != '\0' ? std::string(userName) : pedalDefaultUserProgramName(listIndex + 1);
  }
  fitInto(textOut, name);
}

void effectUpdateChangedParams(Pedal* pedal) {
  const RpcPeer peer = peerOf(pedal);
  for (int i = 0; i < pedal->paramCount && pedal->params != nullptr; ++i) {
    const float value = readValue(pedal, i);
    Guard guard(*peer.lock);
    pedal->params[i].value = value;
  }
}

void effectDumpCurrentProgram(Pedal* pedal) {
  EffectPedal* e = effectOf(pedal);
  if (e->usesChunks == 0) {
    effectUpdateChangedParams(pedal);
    return;
  }
  if (std::optional<std::string> chunk = readChunk(pedal)) {
    Guard guard(e->client->lock);
    e->currentChunk = std::move(chunk);
  }
}

void effectRestoreKnownState(Pedal* pedal, const EffectSender::Known& known) {
  EffectClient& client = clientOf(pedal);
  Series series(client);
  if (known.chunk && effectOf(pedal)->usesChunks != 0) sendChunk(pedal, *known.chunk);
  for (const auto& [index, value] : known.values) {
    if (!validParam(pedal, index)) continue;
    pedal->params[index].value = value;
    rpcSetParam(client.peer(), index, value, kProgramValueLimitMs);
    if (client.sender) client.sender->noteValue(index, value);
  }
}

void effectSetHasBeenEdited(Pedal* pedal, int flag) {
  Guard guard(clientOf(pedal).lock);
  pedal->edited = flag;
  showAsCurrent(pedal, effectOf(pedal)->view.current, flag != 0);
}

void effectShowProgramState(Pedal* pedal) {
  Guard guard(clientOf(pedal).lock);
  effectUpdatePedalWidgetProgramList(pedal);
  showAsCurrent(pedal, pedal->programListIndex, pedal->edited != 0);
}

namespace {

// A count the client reports, when it is one a plug-in can have; else the
// load is refused with `refusal` (a catalogue format: count, most).
std::optional<int> reportedCount(EffectPedal* e, int method, int most, const char* what, const char* refusal) {
  const int count = std::max(0, rpcQueryInt(e->client->peer(), method, 0));
  if (count <= most) return count;
  std::printf("Effect: the client of %s reports %d %s, more than %d; the plug-in is refused\n", e->path.c_str(),
              count, what, most);
  std::fflush(stdout);
  effectRefuseLoad(e, refusal, count, most);
  return std::nullopt;
}

// Whether a loop over the client's answers may go on: a client that
// closed its link answers every call at once with nothing.
bool clientStillRuns(EffectPedal* e) {
  if (e->client->launcherRunning() && !rpcClientClosed(e->client->link)) return true;
  std::printf("Effect: the client of %s ended while it was being read\n", e->path.c_str());
  std::fflush(stdout);
  effectRefuseLoad(e, "its client ended while it was being read", 0, 0);
  return false;
}

}  // namespace

bool effectReadProgramTables(EffectPedal* e) {
  const RpcPeer peer = e->client->peer();
  Pedal* pedal = &e->head;
  e->usesChunks = rpcQueryInt(peer, RPC_USES_CHUNKS, 0);
  const std::optional<int> count = reportedCount(e, RPC_GET_NUM_PARAMS, kMaxEffectParameters, "parameters",
                                                  "%d parameters, at most %d");
  if (!count) return false;
  e->params.assign(static_cast<std::size_t>(*count), defaultParam());
  for (int i = 0; i < *count; ++i) {
    if (!clientStillRuns(e)) return false;
    PedalParam& p = e->params[static_cast<std::size_t>(i)];
    std::string answer;
    rpcQueryText(peer, RPC_GET_PARAM_NAME, i, answer, RPC_PARAM_NAME_SIZE);
    setParamName(p, i, answer);
    p.value = readValue(pedal, i);
  }
  const std::optional<int> programs = reportedCount(e, RPC_GET_NUM_PROGRAMS, kMaxFactoryPrograms, "programs",
                                                     "%d programs, at most %d");
  if (!programs) return false;
  e->client->factoryPrograms.assign(static_cast<std::size_t>(*programs), FactoryProgram{});
  for (int i = 0; i < *programs; ++i) {
    if (!clientStillRuns(e)) return false;
    rpcQueryText(peer, RPC_GET_PROGRAM_NAME, i, e->client->factoryPrograms[static_cast<std::size_t>(i)].name,
                 RPC_PROGRAM_NAME_SIZE);
  }
  pedal->factoryProgramCount = *programs;
  pedal->maxUserPrograms = kMaxUserPrograms;
  e->client->userPrograms.assign(static_cast<std::size_t>(kMaxUserPrograms), nullptr);
  e->bindHead();
  const int fileChunks = userProgramFileOpen(pedal);
  if (fileChunks >= 0) e->usesChunks = fileChunks;
  return clientStillRuns(e);
}
