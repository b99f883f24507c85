// KELVO_UI_TRACE: when the variable names a file, the host appends one
// line per interface event to it, "<CLOCK_MONOTONIC ns> <kind> <text>":
// "state <State_Name>" at every switch, "title <page title>" when the page
// title changes, "message <text>" when a message or popup shows (newlines
// written as \n). Tests and the demo read it; unset, each call is one
// branch.
#pragma once

void uiTraceState(const char* stateName);
void uiTraceTitle(const char* title);
void uiTraceMessage(const char* text);
