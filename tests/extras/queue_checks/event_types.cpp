// What the real-time event queue takes, checked by the build at configure
// time: case 0 must compile; the others must not.
#include <string>

#include "extras/common/rt_event_queue.h"

struct Plain {
  int kind;
  unsigned stream;
};

#if KELVO_QUEUE_CASE == 0
kelvo::extras::RtEventQueue<Plain, 16> queue;
#elif KELVO_QUEUE_CASE == 1
// An event that owns memory cannot be copied as bytes by the audio thread.
kelvo::extras::RtEventQueue<std::string, 16> queue;
#elif KELVO_QUEUE_CASE == 2
// The ring's index arithmetic wants a power of two.
kelvo::extras::RtEventQueue<Plain, 12> queue;
#endif
