/* The record of the test modules: the extra record, then what the tests
 * read back. */
#ifndef KELVO_TEST_MODULE_H
#define KELVO_TEST_MODULE_H

#include "extras/common/kelvo_extra.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TestModule {
  ExtraPedal extra;
  int periods;                     /* process calls, updated atomically */
  int lastActive;                  /* argument of the last extraSetActive, -1 none */
  float param;
  int editorShown;
  int editorClosed;
  HostContext* contextSeen;
  int* actionsSeen;
  char* moduleDirSeen;
  struct _jack_client* ownClient;  /* the client the module opened itself */
} TestModule;

#ifdef __cplusplus
}
#endif

#endif
