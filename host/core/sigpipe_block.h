// Blocks SIGPIPE on this thread for a scope: a write to a plug-in client
// that died while pedals start and stop must not end the host (the broken
// link is noticed by the caller, and the UI tick removes the pedal).
#pragma once

#include <pthread.h>
#include <signal.h>

class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
  }
  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t previous_;
};
