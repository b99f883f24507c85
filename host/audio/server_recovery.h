// Losing the audio server while the host runs, and starting it again.
//
// The host starts jackd itself, so it sees the server's end (the launcher
// reaps it) and, for a server that drops the master client while it goes
// on, libjack's shutdown call. Both only note the loss; the UI tick takes
// it and has a worker restart the server and put the board back
// (host/ui/audio_server_loss.h), so nothing slow runs on a thread of
// libjack's or under the GDK or chain lock.
#pragma once

struct Chain;

// The server has gone, or has dropped the master client: noted for the
// tick, and the meters fall to silence. [any: the launcher, libjack's
// shutdown thread] Sets atomics only.
void chainNoteServerLost(Chain* chain);

// True once for each noted loss. [ui]
bool chainTakeServerLoss(Chain* chain);

// Empties the board (its pedals are destroyed: the clients went with the
// server, the extras' clients are closed), closes the master client, ends
// what is left of the old server and starts a new one with a new master
// client, as chainCreate does. True once "master" runs on the new server;
// false when no server or client could be had (the chain then has no
// client, and its server is stopped). Losses noted meanwhile are about
// servers now gone and are dropped. The caller puts the board back.
// [worker] Takes the chain lock only to take the pedals and the client out;
// the caller holds no lock and blocks SIGPIPE.
bool chainRestartAudioServer(Chain* chain);
