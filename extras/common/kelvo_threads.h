/* The thread classes: the one vocabulary in which the headers of the host
 * and of the modules say where a function may be called from. A tag in
 * brackets after a declaration (or over a group of them) names the class;
 * docs/threads.md gives the threads and locks behind each.
 *
 *   [ui]       The GDK lock is held: the main loop (a GTK handler, the UI
 *              tick, a main-loop timer or idle callback) or another thread
 *              that took it. Toolkit calls are allowed; the lock is not
 *              taken again. The host's entries that promise it check it in
 *              every build but the release build (requireGdkLock,
 *              host/core/gdk_lock.h): a call without it aborts with the
 *              lock-order reporter's message.
 *   [worker]   A thread that holds no lock: a worker behind the wait page,
 *              the start-up thread, a module's own thread. May block for
 *              slow work; takes the GDK lock around toolkit calls.
 *   [any]      Any thread but the real-time one, with or without the GDK
 *              lock: makes no toolkit call, may allocate and take a short
 *              lock, never waits for long (a footswitch or pedal may be
 *              waiting on it).
 *   [wiring]   Inside a wiring pass, the chain lock held: no toolkit call,
 *              no GDK lock, nothing slow.
 *   [rt]       The audio server's real-time thread: a JACK process or
 *              timebase callback, a module's extraProcess, and what they
 *              call. No allocation, no lock other than by trying it, no
 *              I/O, no toolkit call, no waiting.
 *   [rt-safe]  Callable from [rt] and from any other thread alike.
 *
 * Plain C: a comment only, included where the classes are used so that
 * the reader finds their meaning.
 */
#ifndef KELVO_THREADS_H
#define KELVO_THREADS_H
#endif /* KELVO_THREADS_H */
