/* Every function the host looks up by name in an extra module, with its
 * exact prototype: one list, read by the modules and by the host's loader.
 *
 * A module includes this header, so each of these that it defines must
 * match its prototype here or the module does not compile (two C
 * declarations of one name cannot differ). The loader takes the pointer
 * type of each name from the same list and checks at compile time that it
 * is the type of the slot the symbol fills (the operation table of
 * kelvo_pedal.h, the editor functions of kelvo_extra.h).
 *
 * Only extraInit and extraDestroy are required; extraProcess is needed
 * when the host opens the module's client. A module defines the others it
 * supports, with C linkage (extern "C" in C++). The thread class of each
 * is that of the slot it fills; extraInit and extraDestroy are [worker],
 * extraProcess [rt].
 *
 * The host program itself has functions of some of these names (its
 * destroy entry and the editor page's dispatchers), with C++ linkage: its
 * loader defines KELVO_MODULE_LOADER before including this header and gets
 * the list and the pointer types, not the declarations.
 *
 * Plain C, like the rest of the module contract.
 */
#ifndef KELVO_EXPORTS_H
#define KELVO_EXPORTS_H

#include <stdint.h>

#include "kelvo_extra.h"

/* X(name, result, parameters): one entry per exported function. */
#define KELVO_MODULE_EXPORTS(X)                                                                      \
  X(extraInit, Pedal*, (HostContext * context, int* editorButtonAction, char* moduleDir))           \
  X(extraDestroy, void, (Pedal * record))                                                            \
  X(extraProcess, int, (uint32_t nframes, void* record))                                             \
  X(extraCreatePedalWidget, int, (Pedal * pedal))                                                    \
  X(extraSetHasBeenEdited, void, (Pedal * pedal, int flag))                                          \
  X(extraSetActive, void, (Pedal * pedal, int on))                                                   \
  X(extraSetVolume, int, (Pedal * pedal, int volume))                                                \
  X(extraEditButtonHandler, int, (Pedal * pedal, int button, int released))                          \
  X(extraEditDialHandler, int, (Pedal * pedal, int step, char* textOut))                             \
  X(extraUpdatePedalWidgetForBoardView, void, (Pedal * pedal))                                       \
  X(extraUpdatePedalWidgetForEditView, void, (Pedal * pedal, int enabled))                           \
  X(extraUpdateEditViewLabel, int, (Pedal * pedal))                                                  \
  X(extraSaveUserProgram, void, (Pedal * pedal, int position, const char* name))                     \
  X(extraSetDefaultProgram, int, (Pedal * pedal))                                                    \
  X(extraSetProgramFromListIndex, int, (Pedal * pedal, int listIndex))                               \
  X(extraSwapUserProgram, void, (Pedal * pedal, int listIndexA, int listIndexB))                     \
  X(extraDeleteUserProgram, void, (Pedal * pedal, int position))                                     \
  X(extraRenameUserProgram, void, (Pedal * pedal, int position, const char* name))                   \
  X(extraSaveDefaultProgramToXML, void, (Pedal * pedal, struct _xmlNode * slotNode))                 \
  X(extraLoadDefaultProgramFromXML, int, (Pedal * pedal, struct _xmlNode * node))                    \
  X(extraSetParam, void, (Pedal * pedal, int index, float value, int timeLimitMs))                   \
  X(extraGetParam, float, (Pedal * pedal, int index))                                                \
  X(extraGetParamDisplay, void, (Pedal * pedal, int index, char* textOut))                           \
  X(extraGetParamName, int, (Pedal * pedal, int index, char* textOut))                               \
  X(extraClone, Pedal*, (Pedal * pedal))                                                             \
  X(extraShowEditor, void, (Pedal * record))                                                         \
  X(extraEditorDialHandler, int, (Pedal * record, int step))                                         \
  X(extraEditorButtonHandler, int, (Pedal * record, int button, int released))                       \
  X(extraCloseEditor, void, (Pedal * record))

/* The pointer type of each export: ExtraExport_extraInit, ... */
#define KELVO_EXPORT_POINTER_TYPE(name, result, parameters) typedef result(*ExtraExport_##name) parameters;
KELVO_MODULE_EXPORTS(KELVO_EXPORT_POINTER_TYPE)
#undef KELVO_EXPORT_POINTER_TYPE

#ifndef KELVO_MODULE_LOADER
#ifdef __cplusplus
extern "C" {
#endif
#define KELVO_EXPORT_DECLARATION(name, result, parameters) result name parameters;
KELVO_MODULE_EXPORTS(KELVO_EXPORT_DECLARATION)
#undef KELVO_EXPORT_DECLARATION
#ifdef __cplusplus
}
#endif
#endif

#endif /* KELVO_EXPORTS_H */
