// User program files: one "%s/%s.prg" per plug-in in USERPROGRAM_PATH with
// the programs the user stored for it, shared by every board. The same
// "UserProgram" layout holds a slot's edited parameters inside a board.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>

#include "extras/common/kelvo_pedal.h"

struct Chain;

inline constexpr int kMaxUserPrograms = 32;

// "%s/%s.prg" of USERPROGRAM_PATH with the plug-in's file name.
std::string userProgramFilePath(const std::string& fileName);

// Drops a parameter's controller assignment: no controller, the full range
// 0.0 to 1.0, pedal travel 0 to 127, no range texts. What a stored "Param"
// without "assign" means.
void userProgramClearAssignment(PedalParam& param);

// A record for `paramCount` parameters; free it with userProgramFree.
UserProgram* userProgramNew(const char* name, int id, int paramCount);
void userProgramFree(UserProgram* program);
// Puts `program` at `position` of the pedal's array, freeing what was there.
void userProgramSetRecord(Pedal* pedal, int position, UserProgram* program);

// Opens (or creates with just the root) the pedal's program file as its
// programDoc / programFile and fills its userPrograms array (which the
// pedal has allocated with maxUserPrograms entries; earlier records are
// freed) and userProgramCount.
// Programs without "id" get one and the file is saved at once. A file that
// does not parse is kept aside and a fresh one started. Returns the root's
// "use_chunks" (0 or 1), -1 when it has none.
int userProgramFileOpen(Pedal* pedal);
// Frees programDoc and programFile (not the records).
void userProgramFileClose(Pedal* pedal);
// Saves programDoc to programFile atomically.
bool userProgramFileSave(Pedal* pedal);

// The highest "id" in the file plus one, 0 when there is none.
int userProgramNextId(xmlDocPtr doc);

// Replaces the children of `element` with the pedal's parameter values (and
// controller assignments) and, with a chunk, the chunk.
void userProgramWriteValues(xmlNodePtr element, const Pedal* pedal, const char* chunk, int chunkLength);
// A new record from a "UserProgram" element: values start as the pedal's
// parameters without assignments, then take what the element holds.
UserProgram* userProgramReadValues(xmlNodePtr element, const Pedal* pedal);
// Reads a "UserProgram" element's children into `params`: each "Param"
// with a usable index sets its value and, when it has "assign", the
// assignment fields it holds; the first "Chunk" goes to `chunk`.
void userProgramReadInto(xmlNodePtr element, PedalParam* params, int paramCount, std::optional<std::string>& chunk);

// Writes the pedal's values as program `position` named `name` into the
// file, keeping the identifier of the program it replaces, and saves the
// file. Returns the program's identifier, -1 when nothing was written.
int userProgramStoreInXML(Pedal* pedal, int position, const char* name, const char* chunk, int chunkLength);

// The slot's edited state: a "UserProgram" without name, index and id,
// replacing any earlier one of the slot. Returns the new element.
xmlNodePtr userProgramSaveSlotState(xmlNodePtr slotElement, const Pedal* pedal, const char* chunk, int chunkLength);

extern "C" {
// Exported to the extra modules. Each does nothing without a pedal or its
// document; rename and delete also when the position holds no program.
void pedalRenameUserProgramInXML(Pedal* pedal, int position, const char* name);
void pedalSwapUserProgramInXML(Pedal* pedal, int listIndexA, int listIndexB);
void pedalDeleteUserProgramInXML(Pedal* pedal, int position);
}

// The chain's side: the slot's pedal does the work, then every clone's
// program list is refreshed. Save and delete also recount the programs.
void chainSaveUserProgram(Chain* chain, int slot, int position, const char* name);
void chainRenameUserProgram(Chain* chain, int slot, int position, const char* name);
void chainDeleteUserProgram(Chain* chain, int slot, int position);
void chainSwapUserProgram(Chain* chain, int slot, int listIndexA, int listIndexB);
void chainUpdatePedalWidgetProgramList(Chain* chain, Pedal* pedal);
