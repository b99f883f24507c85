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

/* What a pedal can do; an empty entry means "not supported". */
typedef struct PedalOperations {
  int (*createWidget)(Pedal* pedal);
  void (*setHasBeenEdited)(Pedal* pedal, int flag);
  void (*setActive)(Pedal* pedal, int on);
  int (*setVolume)(Pedal* pedal, int volume);
  float (*getParam)(Pedal* pedal, int index);
  void (*setParam)(Pedal* pedal, int index, float value, int timeLimitMs);
  void (*getParamDisplay)(Pedal* pedal, int index, char* textOut);
  int (*getParamName)(Pedal* pedal, int index, char* textOut);
  void (*setDownmixAttenuationFactor)(Pedal* pedal, int factor);
  int (*mainButtonHandler)(Pedal* pedal, int released);
  int (*editDialHandler)(Pedal* pedal, int step, char* textOut);
  int (*editButtonHandler)(Pedal* pedal, int button, int released);
  int (*switchButtonHandler)(Pedal* pedal, int paramIndex, int value, int* stateOut);
  int (*setDefaultProgram)(Pedal* pedal);
  int (*setProgramFromListIndex)(Pedal* pedal, int listIndex);
  void (*saveUserProgram)(Pedal* pedal, int position, const char* name);
  void (*swapUserProgram)(Pedal* pedal, int listIndexA, int listIndexB);
  void (*renameUserProgram)(Pedal* pedal, int position, const char* name);
  void (*deleteUserProgram)(Pedal* pedal, int position);
  int (*loadDefaultProgramFromXML)(Pedal* pedal, struct _xmlNode* node);
  void (*saveDefaultProgramToXML)(Pedal* pedal, struct _xmlNode* slotNode);
  void (*selectProgramInPedalWidgetList)(Pedal* pedal, int userProgramId, int listIndex);
  Pedal* (*clone)(Pedal* pedal);
  void (*updatePedalWidgetForBoardView)(Pedal* pedal);
  void (*updatePedalWidgetForEditView)(Pedal* pedal, int enabled);
  int (*updateEditViewLabel)(Pedal* pedal);
  int (*updatePedalWidgetProgramList)(Pedal* pedal);
  void (*destroy)(Pedal* pedal);
} PedalOperations;

/* The common head of every pedal record, then its operation table. The
 * kind-specific tail (effect or extra) follows in the larger records that
 * embed this one first. */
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
  int active;
  int ledState;
  int volume;
  int usesTransport;               /* read by the audio thread */
  struct _GtkWidget* widget;
  int paramCount;
  PedalParam* params;
  int maxUserPrograms;
  int factoryProgramCount;
  int* userProgramCount;           /* shared by clones */
  UserProgram** userPrograms;      /* maxUserPrograms entries, shared by clones */
  int programType;                 /* 1 a user program, otherwise a factory one */
  int programListIndex;
  int userProgramId;               /* -1 for a factory program */
  int edited;
  struct _xmlDoc* programDoc;
  char* programFile;
  int* instanceCount;              /* slots sharing this instance; shared by clones */
  int instanceNumber;
  int* wired;                      /* wired in the current audio pass; shared by clones */
  PedalOperations ops;
};

#ifdef __cplusplus
}
#endif

#endif /* KELVO_PEDAL_H */
