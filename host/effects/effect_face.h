// The face of an effect pedal without an editor picture: its first
// parameters drawn by the pedal widget, following every change of their
// values (the knob, an expression pedal or switch, a program, the editing
// screens). A dial moves on the tick after the change; the plug-in's text
// for the value follows within 100 ms from the pedal's monitor thread,
// which asks the client for it holding no lock of the screens.
#pragma once

#include <vector>

#include "extras/common/kelvo_pedal.h"

struct EffectPedal;

// [ui] Picks the parameters and shows their names on the widget just made
// for a plug-in without an editor picture; the texts follow.
void effectSetUpFace(EffectPedal* e);

// [ui] The tick's look at every effect of the board: dials moved to the
// values changed since the last look, and their texts asked for (taken on
// the monitors' next round).
void effectFacesTick(struct Chain* chain);

// [monitor] Fetches the texts (and any value the host does not know) of
// the face's parameters from the plug-in and shows them. Takes the GDK
// lock for the widget only, after the calls.
void effectShowFaceTexts(EffectPedal* e);

// [any] The monitors of `pedals` fetch the texts at once (a face just made).
void effectWantFaceTexts(const std::vector<EffectPedal*>& pedals);

// [any] How the pedal shows `count` xruns of the server (STOMPA_XRUNS_*):
// named in the edit view, a badge for a minute after the last one, else
// not at all.
int effectXrunLook(const EffectPedal* e, int count);
// [ui] Shows the server's xruns since the board was loaded that way.
void effectShowXruns(EffectPedal* e);
