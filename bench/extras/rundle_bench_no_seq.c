/* Put in front of libasound for the looper bench's peer, sooperlooper, on a
 * machine without an ALSA sequencer: it opens the sequencer, goes on when
 * that fails, and then asserts in libasound on the sequencer it does not
 * have. Without one, these calls report nothing to read instead. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <unistd.h>

struct pollfd;
typedef struct _snd_seq snd_seq_t;
typedef struct snd_seq_event snd_seq_event_t;

int snd_seq_poll_descriptors_count(snd_seq_t* seq, short events) {
  if (seq == NULL) return 0;
  int (*real)(snd_seq_t*, short) = (int (*)(snd_seq_t*, short))dlsym(RTLD_NEXT, "snd_seq_poll_descriptors_count");
  return real(seq, events);
}

int snd_seq_poll_descriptors(snd_seq_t* seq, struct pollfd* fds, unsigned int space, short events) {
  if (seq == NULL) return 0;
  int (*real)(snd_seq_t*, struct pollfd*, unsigned int, short) =
      (int (*)(snd_seq_t*, struct pollfd*, unsigned int, short))dlsym(RTLD_NEXT, "snd_seq_poll_descriptors");
  return real(seq, fds, space, events);
}

/* Its MIDI thread reads in a loop: it waits a little instead of spinning. */
int snd_seq_event_input(snd_seq_t* seq, snd_seq_event_t** event) {
  if (seq == NULL) {
    usleep(100000);
    return -EAGAIN;
  }
  int (*real)(snd_seq_t*, snd_seq_event_t**) =
      (int (*)(snd_seq_t*, snd_seq_event_t**))dlsym(RTLD_NEXT, "snd_seq_event_input");
  return real(seq, event);
}

int snd_seq_event_input_pending(snd_seq_t* seq, int fetch) {
  if (seq == NULL) return 0;
  int (*real)(snd_seq_t*, int) = (int (*)(snd_seq_t*, int))dlsym(RTLD_NEXT, "snd_seq_event_input_pending");
  return real(seq, fetch);
}
