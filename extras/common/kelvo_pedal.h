/* The pedal record shared by the host and the extra modules.
 *
 * Every slot of the board holds one of these. Effects are built by the
 * host; an extra module allocates its own record, which starts with this
 * head and the operation table in exactly this order, followed by the
 * module's own fields. Plain C so that modules built on their own see the
 * same layout as the host.
 */
#ifndef KELVO_PEDAL_H
#define KELVO_PEDAL_H

#include "kelvo_threads.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Toolkit and library types the record only points to. */
struct _GtkWidget;
struct _cairo_surface;
struct _xmlDoc;
struct _xmlNode;

enum {
  PEDAL_KIND_EFFECT = 0,
  PEDAL_KIND_EXTRA = 1
};

#define PEDAL_TEXT_SIZE 100

/* One parameter of a pedal with its controller assignment. */
typedef struct PedalParam {
  char name[PEDAL_TEXT_SIZE];
  float value;                     /* 0.0 .. 1.0 */
  int controller;                  /* 0 none, see the controller numbers */
  int reserved;
  float minValue;                  /* sent at the controller's low end */
  char minText[PEDAL_TEXT_SIZE];
  float maxValue;                  /* sent at the controller's high end */
  char maxText[PEDAL_TEXT_SIZE];
  unsigned char loadFlag;          /* cleared when the pedal loads */
  int pedMin;                      /* lowest controller reading used */
  int pedMax;                      /* highest controller reading used */
} PedalParam;

/* A stored user program of a pedal. */
typedef struct UserProgram {
  char* name;
  int id;
  char* chunk;
  int chunkLength;
  PedalParam* values;              /* paramCount entries */
} UserProgram;

typedef struct Pedal Pedal;

/* What a pedal can do; an empty entry means "not supported".
 *
 * The tag after each operation is its thread class (kelvo_threads.h): [ui]
 * the GDK lock held (the host's dispatcher checks it), [worker] a thread
 * holding no lock, [any] any thread but the real-time one, with or without
 * the GDK lock (a footswitch or pedal may wait on it), [wiring] inside a
 * wiring pass, with the chain lock held (or, for a pedal of a board being
 * loaded that no slot holds yet, from the loading worker without it). No
 * operation is called from the audio thread. */
typedef struct PedalOperations {
  int (*createWidget)(Pedal* pedal);                                          /* [ui] */
  void (*setHasBeenEdited)(Pedal* pedal, int flag);                           /* [ui] */
  void (*setActive)(Pedal* pedal, int on);                                    /* [ui] */
  int (*setVolume)(Pedal* pedal, int volume);                                 /* [ui] */
  float (*getParam)(Pedal* pedal, int index);                                 /* [any] */
  void (*setParam)(Pedal* pedal, int index, float value, int timeLimitMs);    /* [any] */
  void (*getParamDisplay)(Pedal* pedal, int index, char* textOut);            /* [ui] */
  int (*getParamName)(Pedal* pedal, int index, char* textOut);                /* [ui] */
  void (*setDownmixAttenuationFactor)(Pedal* pedal, int factor);              /* [wiring] */
  int (*mainButtonHandler)(Pedal* pedal, int released);                       /* [ui] */
  int (*editDialHandler)(Pedal* pedal, int step, char* textOut);              /* [ui] */
  int (*editButtonHandler)(Pedal* pedal, int button, int released);           /* [ui] */
  int (*switchButtonHandler)(Pedal* pedal, int paramIndex, int value, int* stateOut); /* [any] */
  int (*setDefaultProgram)(Pedal* pedal);                                     /* [any] */
  int (*setProgramFromListIndex)(Pedal* pedal, int listIndex);                /* [any] */
  void (*saveUserProgram)(Pedal* pedal, int position, const char* name);      /* [ui] */
  void (*swapUserProgram)(Pedal* pedal, int listIndexA, int listIndexB);      /* [ui] */
  void (*renameUserProgram)(Pedal* pedal, int position, const char* name);    /* [ui] */
  void (*deleteUserProgram)(Pedal* pedal, int position);                      /* [ui] */
  int (*loadDefaultProgramFromXML)(Pedal* pedal, struct _xmlNode* node);      /* [worker], before the pedal is placed */
  void (*saveDefaultProgramToXML)(Pedal* pedal, struct _xmlNode* slotNode);   /* [any] */
  void (*selectProgramInPedalWidgetList)(Pedal* pedal, int userProgramId, int listIndex); /* [ui] */
  Pedal* (*clone)(Pedal* pedal);                                              /* [ui], on a loading worker */
  void (*updatePedalWidgetForBoardView)(Pedal* pedal);                        /* [ui] */
  void (*updatePedalWidgetForEditView)(Pedal* pedal, int enabled);            /* [ui] */
  int (*updateEditViewLabel)(Pedal* pedal);                                   /* [ui] */
  int (*updatePedalWidgetProgramList)(Pedal* pedal);                          /* [ui] */
  void (*destroy)(Pedal* pedal);                                              /* [worker] */
} PedalOperations;

/* The common head of every pedal record, then its operation table. The
 * kind-specific tail (effect or extra) follows in the larger records that
 * embed this one first.
 *
 * Fields are set while the pedal loads and read-only afterwards, except
 * those marked (with the classes of kelvo_threads.h): [ui] changed and
 * read with the GDK lock held; [atomic] read
 * by other threads while they change, so read and write them with atomic
 * operations (__atomic_load_n / __atomic_store_n with __ATOMIC_RELAXED, or
 * std::atomic_ref); [wiring] the chain's wiring pass, under the chain lock. */
struct Pedal {
  int kind;                        /* PEDAL_KIND_EFFECT or PEDAL_KIND_EXTRA */
  char* shortName;
  char* fileName;
  char* socketPath;                /* effects: the client's socket */
  char* path;                      /* the name the pedal was loaded by */
  char* clientName;                /* JACK client; ports are "<clientName>:in1" ... */
  char* title;
  char* vendor;
  char* category;
  char* skinName;
  struct _cairo_surface* picture;
  int hasEditor;
  int numInputs;                   /* 0 .. 2 */
  int takesMidi;                   /* has a "midi-in" port */
  int numOutputs;                  /* 0 .. 2 */
  int active;                      /* [atomic] the controller walks read it */
  int ledState;                    /* [ui] */
  int volume;                      /* [ui] */
  int usesTransport;               /* [atomic] read by the audio thread */
  struct _GtkWidget* widget;       /* [ui] */
  int paramCount;
  PedalParam* params;
  int maxUserPrograms;
  int factoryProgramCount;
  int* userProgramCount;           /* shared by clones */
  UserProgram** userPrograms;      /* maxUserPrograms entries, shared by clones */
  /* The program in force: effects change these under their client's lock,
   * extras on the thread that calls their program operations. */
  int programType;                 /* 1 a user program, otherwise a factory one */
  int programListIndex;
  int userProgramId;               /* -1 for a factory program */
  int edited;
  struct _xmlDoc* programDoc;
  char* programFile;
  int* instanceCount;              /* [atomic] slots sharing this instance; shared by clones */
  int instanceNumber;
  int* wired;                      /* [wiring] wired in the current audio pass; shared by clones */
  PedalOperations ops;
};

#ifdef __cplusplus
}
#endif

#endif /* KELVO_PEDAL_H */
