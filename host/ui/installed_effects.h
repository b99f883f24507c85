// The effects database as the effect loader sees it: what is recorded
// about an installed plug-in file.
#pragma once

// Points the effect loader at the effects database and registers it with
// the pedal interface, so boards can hold effects.
void uiConnectEffectLoader();
