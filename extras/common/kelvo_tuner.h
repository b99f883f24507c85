/* What the host and the tests know of the tuner module
 * ("extra:Tuner/Tuner.ex"): the flag the tuner screen reads to decide
 * whether the instrument input stays open while the tuner runs, and the
 * reading the module exports for anyone who wants the number behind its
 * page. The rest of the module's record is its own.
 */
#ifndef KELVO_TUNER_H
#define KELVO_TUNER_H

#include "kelvo_extra.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TUNER_MODULE_NAME "extra:Tuner/Tuner.ex"
#define TUNER_INPUT_PORT "extra_Tuner:in1"

/* What the tuner's record shows beyond the extra tail. */
typedef struct TunerShared {
  /* 0 (the default): the instrument input is muted while the tuner runs;
   * 1: it stays open, so the board can still be heard while tuning. Read
   * by the tuner screen [ui]; the module never changes it after init. */
  int keepInstrumentInput;
} TunerShared;

/* The head of the tuner's record. */
typedef struct TunerInstance {
  ExtraPedal extra;
  TunerShared shared;
} TunerInstance;

static inline int tunerKeepsInstrumentInput(const Pedal* tuner) {
  return tuner != 0 && ((const TunerInstance*)tuner)->shared.keepInstrumentInput != 0;
}

/* The latest reading: no note while the input is silent or has no pitch. */
typedef struct TunerReading {
  int hasNote;
  double frequency;       /* Hz */
  char note[4];           /* "E", "F#", ... */
  int octave;             /* scientific pitch: A4 = 440 Hz */
  double cents;           /* -50 .. +50 from the nearest note */
  unsigned long sequence; /* counts the analysed frames */
} TunerReading;

/* Exported by the module as "tunerGetReading": fills `out` with the latest
 * reading. [any]: it takes the module's short reading lock. */
typedef void (*TunerGetReadingFunction)(Pedal* tuner, TunerReading* out);

#ifdef __cplusplus
}
#endif

#endif /* KELVO_TUNER_H */
