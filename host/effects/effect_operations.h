// The effect's entries of the pedal operation table that live outside
// effect.cpp: parameters and programs. Internal to the effect pedals.
#pragma once

#include <libxml/tree.h>

#include "host/effects/effect.h"
#include "host/pedals/pedal.h"

float effectGetParam(Pedal* pedal, int index);
void effectSetParam(Pedal* pedal, int index, float value, int timeLimitMs);
void effectGetParamDisplay(Pedal* pedal, int index, char* textOut);
int effectGetParamName(Pedal* pedal, int index, char* textOut);
int effectSwitchButtonHandler(Pedal* pedal, int index, int value, int* stateOut);
int effectSetDefaultProgram(Pedal* pedal);
int effectSetProgramFromListIndex(Pedal* pedal, int listIndex);
void effectSaveUserProgram(Pedal* pedal, int position, const char* name);
void effectSwapUserProgram(Pedal* pedal, int listIndexA, int listIndexB);
void effectRenameUserProgram(Pedal* pedal, int position, const char* name);
void effectDeleteUserProgram(Pedal* pedal, int position);
int effectLoadDefaultProgramFromXML(Pedal* pedal, xmlNodePtr node);
void effectSaveDefaultProgramToXMLOperation(Pedal* pedal, xmlNodePtr slotElement);
void effectSelectProgramInPedalWidgetList(Pedal* pedal, int userProgramId, int listIndex);
PedalProgramState effectProgramState(Pedal* pedal);
int effectUpdatePedalWidgetProgramList(Pedal* pedal);
void effectSetHasBeenEdited(Pedal* pedal, int flag);
// The program list, the current program and the edited mark into the
// program view and, when there is one, the widget.
void effectShowProgramState(Pedal* pedal);

// Puts what the host knew of an earlier client of the plug-in into this
// one: the chunk, then every known value (also into the record's values).
void effectRestoreKnownState(Pedal* pedal, const EffectSender::Known& known);

// Loading: chunk mode, the parameter table, the factory programs and the
// program file with its user programs. False (with a line on standard
// output) when the client reports more parameters or programs than any
// plug-in has, or ends while it is being read: the plug-in is refused.
bool effectReadProgramTables(EffectPedal* e);

// Keeps why the load of `e` is refused, in its `refusal`, which the load
// hands out: `format` from the message catalogue, with `count` and `most`.
void effectRefuseLoad(EffectPedal* e, const char* format, int count, int most);

// Beyond these counts a client's answer is taken for a fault.
inline constexpr int kMaxEffectParameters = 4096;
inline constexpr int kMaxFactoryPrograms = 1024;
