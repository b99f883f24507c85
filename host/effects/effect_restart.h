// Starting a plug-in client again in place of one that died: a new client
// of the same plug-in, in the slots its records stood in, with what the
// host last knew of them (program and edited mark, every parameter value,
// the chunk, on/off state, output level), its clones following it as at a
// board load. The other pedals play on meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct Chain;

enum class EffectRestartOutcome {
  kRestarted,  // the new client plays in the slots
  kGaveUp,     // the plug-in died too often (or would not start): its slots are emptied
  kDropped,    // the slots changed meanwhile (a board change, an unload, a reload) or the host ends
};

struct EffectRestartResult {
  EffectRestartOutcome outcome = EffectRestartOutcome::kDropped;
  std::vector<int> slots;  // where its records stood when the restart began
  std::string title;       // the plug-in's, for the messages
  int deaths = 0;          // counted in the window, this death included
};

// A slot's plug-in that dies this often within the window stays dead. A
// new client that does not start counts as a death.
inline constexpr int kEffectRestartDeaths = 3;
inline constexpr std::chrono::seconds kEffectRestartWindow{60};

// Restarts the dead client of the effect standing in `slot`. The chain is
// wired around its place at once (under the master's fade when that
// changes what another pedal hears); the new client starts holding no
// lock; the GDK and the chain lock are held only to put it in, which a
// pedal that forms a branch of its own does unheard (it comes in muted and
// is brought up to its level), any other under the fade. Nothing happens
// for a slot whose client still runs. `keepGoing` is asked between the
// slow steps: false drops the restart. [worker] The caller holds no lock.
EffectRestartResult effectRestartDeadClient(Chain* chain, int slot, const std::function<bool()>& keepGoing);

// Forgets every death counted (a new board changes nothing: deaths count
// by plug-in and slot).
void effectRestartForgetDeaths();
