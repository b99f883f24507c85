/* The contract between the host and an extra module (a ".ex" file loaded
 * into the host process).
 *
 * A module allocates its record zero-filled with calloc (the host frees it
 * with free once the module's extraDestroy has run): the pedal head and
 * operation table of kelvo_pedal.h, then the extra tail below, then the
 * module's own fields. The host hands every module the same HostContext.
 *
 * What the host owns and frees with the last record of an instance: path,
 * skinName, moduleDir, editorButtonAction, the instanceCount and wired
 * counters, a userProgramCount the module left empty, and clientName when
 * the host opened the module's client (it then holds the granted name). A
 * module's extraDestroy frees only the module's own data, never the record.
 * The pedal widget a module made (one reference of the module's own, taken
 * with g_object_ref_sink) is destroyed and unreferenced by the host after
 * the module's extraDestroy has stopped whatever draws on it.
 * Plain C so that modules built on their own see the same layout.
 */
#ifndef KELVO_EXTRA_H
#define KELVO_EXTRA_H

#include <stdint.h>

#include "kelvo_pedal.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _GdkColor;
struct _GdkPixbuf;
struct _jack_client;
struct _jack_port;
struct Chain;

/* What a button on a module's editor page does when the module does not
 * take its release itself. */
enum {
  EDITOR_ACTION_MODULE = 1,     /* the module handles it */
  EDITOR_ACTION_SAVE = 2,       /* save the current state as a user program */
  EDITOR_ACTION_CLOSE = 3       /* close the editor and go back */
  /* any other value: go back without closing */
};

#define EDITOR_BUTTON_COUNT 5

/* Operations of hostDispatcher. */
enum {
  HOST_OP_ASSIGNED_PEDAL_NAME = 0,  /* out: const char**, index: controller */
  HOST_OP_ASSIGNED_PARAM_NAME = 1,  /* out: const char**, index: controller */
  HOST_OP_FLIPSO_STATE = 2,         /* index: virtual switch 0..3 */
  HOST_OP_FLIPSO_CHANGED = 3,       /* index: virtual switch 0..3, value */
  HOST_OP_MASTER_CLIENT = 4,        /* out: jack_client_t** */
  HOST_OP_SWITCH_CHANGED = 5,       /* index: virtual switch 0..3, value, out: int* state */
  HOST_OP_UPDATE_ASSIGNMENTS = 6,
  HOST_OP_SHOW_MESSAGE = 7          /* [ui] out: const char*, plain text shown on the message screen */
};

/* (op, index, out, value) -> int; value is rounded where an integer is
 * needed; ops above 7 return 0. [any] but [rt] (op 7 [ui], the GDK lock
 * held): it takes short locks and may call plug-in clients. */
typedef int (*HostDispatcher)(int op, int index, void* out, float value);

/* The host context: one for all modules, filled once after the chain
 * exists and never changed afterwards. 21 words in this order. */
typedef struct HostContext {
  const char* hostPrefix;                /* 0 */
  const char* appPrefix;                 /* 1 */
  struct _GdkColor* textBackColor;       /* 2 */
  struct _GdkColor* textForeColor;       /* 3 */
  struct _GtkWidget* lbPage;             /* 4 the page label */
  struct _GtkWidget* lbDialFunc;         /* 5 the dial-function label */
  struct _GtkWidget* topPageExtra;       /* 6 box of the editor page */
  struct _GtkWidget* butFunc[4];         /* 7-10 */
  struct _GtkWidget* butFuncImage[4];    /* 11-14 */
  struct _GdkPixbuf** pixbuf;            /* 15 the ten skin button images */
  struct _jack_client* masterClient;     /* 16 */
  intptr_t audioLibraryUsers;            /* 17 instances that initialised the shared audio library */
  struct Chain* masterChain;             /* 18 */
  uint32_t* loopLength;                  /* 19 transport wrap point in frames; all bits set = none */
  HostDispatcher hostDispatcher;         /* 20 */
} HostContext;

typedef struct ExtraPedal ExtraPedal;

/* The extra tail follows the pedal head and table. */
struct ExtraPedal {
  Pedal pedal;
  HostContext* hostContextRef;           /* set by the host after extraInit */
  int* editorButtonAction;               /* EDITOR_BUTTON_COUNT codes, host-owned, module may change */
  void* libraryHandle;                   /* host */
  intptr_t reserved;
  char* moduleDir;                       /* folder of the module file; the host frees it with the library */
  void (*showEditor)(Pedal* record);
  int (*editorDialHandler)(Pedal* record, int step);
  int (*editorButtonHandler)(Pedal* record, int button, int released);
  void (*closeEditor)(Pedal* record);
  void (*moduleDestroy)(Pedal* record);
  struct _jack_client* jackClient;       /* the module's own client or the one the host opened */
  struct _jack_port* inputPorts[2];      /* "in1", "in2" when the host opened the client */
  struct _jack_port* outputPorts[2];     /* "out1", "out2" when the host opened the client */
};

/* What a module exports, by name and with the exact prototypes, is listed
 * once in kelvo_exports.h. A module's own threads take the GDK lock around
 * toolkit calls and hold no lock of their own while they do. */

/* Host functions a module may call (exported by the host program), from
 * any thread but the real-time one (chainSetTempoBeat is safe there too). */
int pedalGetListIndexFromUserProgramIndex(Pedal* pedal, int position);
int pedalGetUserProgramIndexFromListIndex(Pedal* pedal, int listIndex);
int pedalGetUserProgramIDFromListIndex(Pedal* pedal, int listIndex);
int pedalGetUserProgramListIndexFromID(Pedal* pedal, int id);
const char* pedalGetUserProgramName(Pedal* pedal, int position);
char** pedalGetUserProgramList(Pedal* pedal);
void pedalFreeUserProgramList(char** list, int count);
void pedalUpdateNumUserPrograms(Pedal* pedal);
int fileExists(const char* path);
char* getFileNoExt(const char* name);
void chainSetTempoBeat(struct Chain* chain, double bpm, int beat);

#ifdef __cplusplus
}
#endif

#endif /* KELVO_EXTRA_H */
