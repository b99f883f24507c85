// The plug-in's own editor window: the client creates it as a top-level X
// window, the host embeds it into its main window by XEmbed (a GtkSocket
// in the container "socketAligner"), keeps it told where it is on screen,
// asks whether the user changed anything in it, takes pictures of it and
// closes it. Only one editor is embedded at a time.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "extras/common/kelvo_pedal.h"

// How long opening an editor from the screens may take.
inline constexpr int EFFECT_EDITOR_OPEN_LIMIT_MS = 10000;

// The largest picture of an editor: the part the screen shows.
inline constexpr int EFFECT_SCREENSHOT_MAX_WIDTH = 1024;
inline constexpr int EFFECT_SCREENSHOT_MAX_HEIGHT = 519;

// Asks the client to create the editor (method 23 with [number], the
// client's own value, always 1), waiting at most `timeLimitMs` (0: no
// limit). The caller holds the pedal's link lock when others may use the
// link. Returns the editor's X window id, also kept in the pedal; 0 when
// the plug-in shows none; -1 for no pedal or a failed call. [any]
int effectCreateEditor(Pedal* pedal, int number, int timeLimitMs);
// Maps the editor (method 24) / redraws it (method 25); 5 s each, the
// lock left to the caller. [any]
void effectShowEditor(Pedal* pedal);
void effectRedrawEditor(Pedal* pedal);
// Asks the client to close the editor (5 s limit, under the pedal's link
// lock); its window id is 0 afterwards. Nothing for a pedal that is not an
// effect. [worker]: the screens close editors on a worker.
void effectCloseEditor(Pedal* pedal);
// Non-zero when the user changed something in the editor since the last
// ask. [any]
int effectGUIHasBeenEdited(Pedal* pedal);
// The parameter the user moved last in the editor; negative for none. [any]
int effectGetLastTouchedParameter(Pedal* pedal);

// The editor as the X server holds it now, as a PNG of at most 1024 x 519
// pixels (a larger window is cut to its top left part); empty when no
// editor is open or it is not viewable. [ui] Holds the GDK lock (for its
// X error trap).
std::vector<unsigned char> effectGetScreenshot(Pedal* pedal);

// Embedding, with the GDK lock held:
//
// Empties `aligner` and puts a new socket that can take the focus in it.
GtkWidget* effectCreateEditorSocket(GtkWidget* aligner);
// Reparents the editor window `windowId` into `socket`, keeps it told of
// the main window's moves (socket_configure_handler, disconnected with the
// socket), shows it, shows the socket and gives it the focus.
void effectEmbedEditor(Pedal* pedal, GtkWidget* socket, GtkWidget* mainWindow, int windowId);
// The editing screens' open: a new socket in `aligner`, then, holding the
// pedal's link lock so no controller traffic interleaves, the editor
// created (10 s limit) and embedded. Returns the socket, which stays empty
// when the plug-in gave no window.
GtkWidget* effectOpenEditor(Pedal* pedal, GtkWidget* aligner, GtkWidget* mainWindow);

extern "C" {
// The main window's configure events, with the socket as user data: the
// embedded window is sent a synthetic ConfigureNotify with its position on
// the root window and the socket's size (a reparented wine window does not
// otherwise learn where it is). Without a plug window it only warns. The
// window description's own connection carries no socket and does nothing.
// Returns FALSE: the event goes on.
gboolean socket_configure_handler(GtkWidget* widget, GdkEventConfigure* event, gpointer socket);
}
