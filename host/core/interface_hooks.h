// What the host's core asks of the user interface. The interface registers
// these at start-up (host/ui); the core never includes it. Each may be
// empty: a program or test without screens runs the core without them.
#pragma once

struct InterfaceHooks {
  // The screens' part of a tick: meters, input timing and LEDs, the page
  // slide, the popup, the delayed program change, the removal of dead
  // plug-ins. [ui] called with the GDK lock held, on the main loop.
  void (*tick)() = nullptr;
  // A termination signal came: the wait page says goodbye. [ui]
  void (*showGoodbye)() = nullptr;
  // Teardown waits for the interface's start-up thread to end. [any] but
  // that thread; called holding no lock.
  void (*joinStartup)() = nullptr;
};

// [ui] before the main loop runs, or from a test holding the GDK lock.
void setInterfaceHooks(const InterfaceHooks& hooks);
const InterfaceHooks& interfaceHooks();
