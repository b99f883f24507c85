/*
 * Drives a plug-in's own editor window, which belongs to the client process, and shows it inside a
 * GTK socket of the host. Opening clears the holder, adds a new socket, asks the client for a
 * window id and embeds that window, all under the client's lock. The id is kept in the record's
 * editorWindow, which the screenshot code later reads to find the pixels. While the socket lives,
 * each configure event of the main window makes the host tell the embedded window its current
 * screen position.
 */
#include "host/effects/effect_editor.h"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "host/effects/effect.h"
#include "host/effects/rpc_methods.h"

namespace {

// Comes before each effectOf here: that is a plain cast, so another kind of pedal would be read as
// an EffectPedal.
bool isEffect(const Pedal* pedal) { return pedal != nullptr && pedal->kind == PEDAL_KIND_EFFECT; }

// cairo hands the PNG over in blocks; the picture grows by exactly each
// one (the vector's room grows ahead of it, so copying stays linear).
cairo_status_t appendBlock(void* closure, const unsigned char* data, unsigned int length) {
  auto* png = static_cast<std::vector<unsigned char>*>(closure);
  png->insert(png->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// A private connection for reading the editor's pixels, closed with it.
struct XConnection {
  XConnection() : display(XOpenDisplay(nullptr)) {}
  ~XConnection() {
    if (display != nullptr) XCloseDisplay(display);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  Display* display;
};

// A colour channel of a pixel, by the visual's mask, as 0..255.
unsigned channel(unsigned long pixel, unsigned long mask) {
  // An empty mask would keep the loop below from ending and make the divisor zero.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long top = mask >> shift;
  // Scales the channel's own range to 255. With mask 0xF800, shift is 11 and top is 31, so pixel
  // 0x8000 gives 16 * 255 / 31 = 131, and a full field gives 255.
  return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / top);
}

// Read with XGetImage, which takes in what the editor's own child windows
// show (a plug-in editor draws in children of the window it hands over;
// a copy of the window alone would be its empty background).
std::vector<unsigned char> pictureOf(Display* display, Window window) {
  XWindowAttributes attributes{};
  // XGetImage raises an X error for a window that is not viewable, so an unmapped editor, or one
  // with an unmapped ancestor, gives an empty picture instead.
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return {};
  // A larger editor is cropped to its top left part, not scaled.
  const int width = std::min(attributes.width, EFFECT_SCREENSHOT_MAX_WIDTH);
  const int height = std::min(attributes.height, EFFECT_SCREENSHOT_MAX_HEIGHT);
  if (width <= 0 || height <= 0) return {};
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  const Visual* visual = attributes.visual;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    // RGB24 keeps each pixel in a native-endian 32-bit word with red in bits 16 to 23, and rows
    // are stride bytes apart.
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      row[x] = (channel(pixel, visual->red_mask) << 16) | (channel(pixel, visual->green_mask) << 8) |
               channel(pixel, visual->blue_mask);
    }
  }
  // Cairo must be told that the pixels were written behind its back before it reads them for the
  // PNG.
  cairo_surface_mark_dirty(surface);
  XDestroyImage(image);
  std::vector<unsigned char> png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendBlock, &png);
  cairo_surface_destroy(surface);
  // A failed write may leave some blocks behind; callers get a whole PNG or nothing.
  if (status != CAIRO_STATUS_SUCCESS) png.clear();
  return png;
}

// Sends the plug a synthetic ConfigureNotify with its origin in root window coordinates. Moving
// the main window leaves the plug where it was relative to its parent, so the X server sends it no
// such event itself.
void sendPosition(GtkWidget* socket, GdkWindow* plug) {
  gint x = 0, y = 0;
  gdk_error_trap_push();
  gdk_window_get_origin(plug, &x, &y);
  gdk_error_trap_pop();

  XConfigureEvent event{};
  event.type = ConfigureNotify;
  event.display = GDK_WINDOW_XDISPLAY(plug);
  event.event = GDK_WINDOW_XID(plug);
  event.window = GDK_WINDOW_XID(plug);
  event.x = x;
  event.y = y;
  event.width = socket->allocation.width;
  event.height = socket->allocation.height;
  event.border_width = 0;
  event.above = None;
  event.override_redirect = False;

  gdk_error_trap_push();
  XSendEvent(GDK_WINDOW_XDISPLAY(plug), GDK_WINDOW_XID(plug), False, StructureNotifyMask,
             reinterpret_cast<XEvent*>(&event));
  // X errors arrive late, so the sync brings them in while the trap is still set; a plug that has
  // just gone is then harmless to the host.
  gdk_display_sync(gdk_window_get_display(plug));
  gdk_error_trap_pop();
}

}  // namespace

// Returns the window id, 0 when the client answers with nothing usable, or -1 when the call fails
// or the pedal is no effect. It takes no lock itself; effectOpenEditor holds the client's lock
// around it.
int effectCreateEditor(Pedal* pedal, int number, int timeLimitMs) {
  if (!isEffect(pedal)) return -1;
  EffectPedal* e = effectOf(pedal);
  RpcBuffer response;
  const int count = rpcClientCall(e->client->link, rpcRequest(RPC_CREATE_EDITOR, {number}), &response, timeLimitMs);
  if (count < 0) return -1;
  if (count == 0 || response[0] == '\0') return 0;
  const long long id = rpcResultInt(std::string_view(response.data(), static_cast<std::size_t>(count))).value_or(0);
  // An id outside 1 to 0x7FFFFFFF would not fit the int field as a positive number, so it counts
  // as no window.
  e->editorWindow = id > 0 && id <= 0x7FFFFFFF ? static_cast<int>(id) : 0;
  return e->editorWindow;
}

void effectShowEditor(Pedal* pedal) {
  if (isEffect(pedal)) rpcBareCall(effectOf(pedal)->client->peer(), RPC_SHOW_EDITOR);
}

void effectRedrawEditor(Pedal* pedal) {
  if (isEffect(pedal)) rpcBareCall(effectOf(pedal)->client->peer(), RPC_REDRAW_EDITOR);
}

void effectCloseEditor(Pedal* pedal) {
  if (!isEffect(pedal)) return;
  EffectPedal* e = effectOf(pedal);
  // Held over both steps, so that an effectOpenEditor on another thread cannot store a new window
  // id between the close and the reset.
  std::lock_guard<EffectClientMutex> guard(e->client->lock);
  rpcBareCall(e->client->peer(), RPC_CLOSE_EDITOR);
  e->editorWindow = 0;
}

int effectGUIHasBeenEdited(Pedal* pedal) {
  return isEffect(pedal) ? rpcQueryInt(effectOf(pedal)->client->peer(), RPC_EDITOR_CHANGED, 0) : 0;
}

// A null pedal or one of another kind gives -1 here, whereas effectGUIHasBeenEdited gives 0.
int effectGetLastTouchedParameter(Pedal* pedal) {
  return isEffect(pedal) ? rpcQueryInt(effectOf(pedal)->client->peer(), RPC_LAST_TOUCHED_PARAM, 0) : -1;
}

// Returns the open editor as PNG bytes, or empty when there is no window, no display connection or
// any X error on the way.
std::vector<unsigned char> effectGetScreenshot(Pedal* pedal) {
  if (!isEffect(pedal) || effectOf(pedal)->editorWindow < 1) return {};
  const Window window = static_cast<Window>(effectOf(pedal)->editorWindow);
  XConnection x;
  if (x.display == nullptr) return {};
  // A window that goes away meanwhile must not end the host: errors on this
  // connection are trapped like GDK's own.
  gdk_error_trap_push();
  std::vector<unsigned char> png = pictureOf(x.display, window);
  // Waits until the server has handled every request on this connection, so that its errors are
  // counted by the trap before it is popped.
  XSync(x.display, False);
  if (gdk_error_trap_pop() != 0) png.clear();
  return png;
}

GtkWidget* effectCreateEditorSocket(GtkWidget* aligner) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(aligner));
  // The list is a copy of the container's children, so destroying them while walking it is fine.
  // An earlier socket goes here, and its configure handler with it.
  for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  GtkWidget* socket = gtk_socket_new();
  gtk_widget_set_can_focus(socket, TRUE);
  gtk_container_add(GTK_CONTAINER(aligner), socket);
  return socket;
}

// The socket must already sit in a toplevel window, as gtk_socket_add_id requires;
// effectOpenEditor gets it from effectCreateEditorSocket, which puts it in the aligner.
void effectEmbedEditor(Pedal* pedal, GtkWidget* socket, GtkWidget* mainWindow, int windowId) {
  gtk_socket_add_id(GTK_SOCKET(socket), static_cast<GdkNativeWindow>(windowId));
  // Tied to the socket's life: GLib drops the handler when the socket is finalized, so it is not
  // called with a dead pointer.
  g_signal_connect_object(mainWindow, "configure-event", G_CALLBACK(socket_configure_handler), socket,
                          static_cast<GConnectFlags>(0));
  effectShowEditor(pedal);
  gtk_widget_show(socket);
  gtk_widget_grab_focus(socket);
}

// Always returns the new socket; it stays empty when the pedal is no effect or the client gives no
// window.
GtkWidget* effectOpenEditor(Pedal* pedal, GtkWidget* aligner, GtkWidget* mainWindow) {
  GtkWidget* socket = effectCreateEditorSocket(aligner);
  if (!isEffect(pedal)) return socket;
  std::lock_guard<EffectClientMutex> guard(effectOf(pedal)->client->lock);
  const int windowId = effectCreateEditor(pedal, 1, EFFECT_EDITOR_OPEN_LIMIT_MS);
  if (windowId > 0) effectEmbedEditor(pedal, socket, mainWindow, windowId);
  return socket;
}

// Returns FALSE on every path, so the main window's other configure handlers still run.
extern "C" gboolean socket_configure_handler(GtkWidget*, GdkEventConfigure*, gpointer socket) {
  if (socket == nullptr || !GTK_IS_SOCKET(socket)) return FALSE;
  GdkWindow* plug = gtk_socket_get_plug_window(GTK_SOCKET(socket));
  // There is no plug before the client's window is embedded or after it has gone; this is logged
  // and the move ignored.
  if (plug == nullptr) {
    g_return_if_fail_warning(G_LOG_DOMAIN, "socket_configure_handler", "sock->plug_window != NULL");
    return FALSE;
  }
  sendPosition(GTK_WIDGET(socket), plug);
  return FALSE;
}
