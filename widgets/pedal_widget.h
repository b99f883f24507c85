// GtkStompa: the picture of one pedal on the board, 256 x 519, painted from
// the skin's pedal images with the plug-in's screenshot, the program list,
// vendor and title, and a small CPU indicator. The whole picture is rendered
// into an off-screen surface that expose paints on the parent's window;
// program changes slide the list with a short eased animation.
//
// The functions are C-callable: the extra modules make their pedal widgets
// through them as well.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

G_BEGIN_DECLS

#define GTK_TYPE_STOMPA (stompa_get_type())
#define GTK_STOMPA(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GTK_TYPE_STOMPA, GtkStompa))
#define GTK_STOMPA_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), GTK_TYPE_STOMPA, GtkStompaClass))
#define GTK_IS_STOMPA(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), GTK_TYPE_STOMPA))

#define STOMPA_WIDTH 256
#define STOMPA_HEIGHT 519
// Controls a face shows at most (see stompa_set_face_control).
#define STOMPA_FACE_CONTROLS 3

// How the xrun count shows (stompa_set_xruns).
enum {
  STOMPA_XRUNS_HIDDEN = 0,  // not shown
  STOMPA_XRUNS_SHORT = 1,   // "XRUNS n" in a small badge
  STOMPA_XRUNS_NAMED = 2    // the badge with "since the board was loaded" under the count
};

typedef struct _GtkStompa GtkStompa;
typedef struct _GtkStompaClass GtkStompaClass;

struct _GtkStompa {
  GtkFixed fixed;
  gchar* host_prefix;  // root of the skins folder (owned copy)
  gchar* skin_name;    // owned copy
  gint state;          // 1 on look, 0 off look
  cairo_surface_t* picture;       // the rendered pedal, the same object for the widget's life
  cairo_surface_t* list_surface;  // 214 x 100, the program list
  cairo_surface_t* screenshot;    // NULL or one reference the widget owns
  cairo_surface_t* cpu_surface;   // 45 x 25
  cairo_surface_t* led[3];        // green, yellow, red; NULL when the file is missing
  gint screenshot_x, screenshot_y, screenshot_width, screenshot_height;
  cairo_surface_t* off_image;  // NULL until a style is set or when the file is missing
  cairo_surface_t* on_image;
  cairo_text_extents_t title_text_extents;  // scratch values of the title area
  cairo_font_extents_t title_font_extents;
  gchar* vendor;      // upper case
  gchar* title;
  gchar* list_title;
  gchar* title_font_family;
  gint title_font_size;
  gint cpu_usage;  // per cent
  cairo_text_extents_t list_text_extents;  // scratch values of the list
  cairo_font_extents_t list_font_extents;
  gint sliding;
  gfloat slide_offset;  // items still to slide, the sign gives the direction
  gint slide_countdown; // 100 at the start of a slide, down to 0
  gint list_centre;
  gchar* list_font_family;
  gint current_item_size;
  gint other_item_size;
  gchar** program_texts;
  gint program_count;
  gint current_index;
  gint neighbours;  // 0: only the current item; 1: one above and below as well
  gdouble current_item_colour[3];
  gdouble list_colour[3];
  gint user_program_count;  // kept for the caller, not used for drawing
  gint dirty;
  gint enabled;
  gint changed;  // the current program has been edited
  gdouble dim_colour[3];
  gdouble title_colour[3];
  gint list_title_position;  // baseline of the list title in the picture
  gint auto_destroy;         // see stompa_set_screenshot_surface
  guint slide_timer;         // source of the running slide, 0 when none
  gint xrun_count;           // the audio server's xruns since the board was loaded
  gint xrun_look;            // STOMPA_XRUNS_*
  // The face drawn in the screenshot area while there is no screenshot.
  gint face_count;
  gchar* face_names[STOMPA_FACE_CONTROLS];
  gchar* face_texts[STOMPA_FACE_CONTROLS];
  gdouble face_positions[STOMPA_FACE_CONTROLS];  // 0 .. 1
  gdouble face_text_colour[3];
  gdouble face_accent_colour[3];
  gdouble face_track_colour[3];
  gdouble faded_colour[3];  // what a faded pedal is mixed with
  gchar* face_note;         // shown on a face without controls (none: nothing)
  gint title_size_drawn;    // the size the title was last drawn at: fitted to its area
  gint title_lines_drawn;   // 1, or 2 when it was broken between two words
};

struct _GtkStompaClass {
  GtkFixedClass parent_class;
};

GType stompa_get_type(void);
GtkWidget* stompa_new(const gchar* hostPrefix, const gchar* skinName);

void stompa_set_style(GtkStompa* w, const gchar* style);
// Stores an upper-case copy without e-mail addresses and angle-bracket
// parts ("Steve Harris <steve@plugin.org.uk>" shows as "STEVE HARRIS").
void stompa_set_vendor(GtkStompa* w, const gchar* text);
void stompa_set_title(GtkStompa* w, const gchar* text);
void stompa_set_list_title(GtkStompa* w, const gchar* text);
void stompa_set_state(GtkStompa* w, gint state);
// A disabled pedal is painted faded: mixed with the skin's board colour, so
// what lies under it does not show through.
void stompa_set_enabled(GtkStompa* w, gint flag);

// The widget always holds one reference of its own to the screenshot it
// shows. With auto-destroy on (the default) it takes over the caller's
// reference, so the previous screenshot is freed when a new one is set.
// With it off the caller keeps its own reference and may reuse its
// surfaces. The current one is released when the widget is destroyed.
void stompa_set_screenshot_surface(GtkStompa* w, cairo_surface_t* surface);
void stompa_set_auto_destroy_previous_screenshot(GtkStompa* w, gint flag);

// Copies the texts; the current index is left as it is.
void stompa_set_program_list(GtkStompa* w, const gchar* const* texts, gint count, gint userProgramCount);
gint stompa_get_cur_program(GtkStompa* w);
void stompa_set_program(GtkStompa* w, gint index);
void stompa_scroll(GtkStompa* w, gint step);
void stompa_set_items_after_and_before(GtkStompa* w, gint n);
void stompa_set_program_changed(GtkStompa* w, gint flag);
void stompa_set_cpu_usage(GtkStompa* w, gint percent);
// The audio server's xruns since the board was loaded, and how they show
// (STOMPA_XRUNS_*): a badge left of the CPU lamp, readable on every style.
void stompa_set_xruns(GtkStompa* w, gint count, gint look);
// The count in the short badge once it is above 0.
void stompa_set_xrun_count(GtkStompa* w, gint count);

// The face of a pedal without a screenshot: `count` controls (at most
// STOMPA_FACE_CONTROLS) drawn side by side in the screenshot area, each a
// dial at `position` (0 .. 1) with its name above and its value text below.
// Only a change marks the picture dirty; TRUE when there was one.
gboolean stompa_set_face_count(GtkStompa* w, gint count);
gboolean stompa_set_face_control(GtkStompa* w, gint index, const gchar* name, gdouble position, const gchar* text);
// Moves one dial, its name and text kept.
gboolean stompa_set_face_position(GtkStompa* w, gint index, gdouble position);
// What a face without controls says in their place ("NO SETTINGS").
gboolean stompa_set_face_note(GtkStompa* w, const gchar* text);

// Renders the whole pedal into its picture.
void stompa_render(GtkStompa* w);
// The rendered picture (owned by the widget; reference it to keep it).
cairo_surface_t* stompa_get_picture(GtkStompa* w);

// What expose does: renders when dirty, then paints the picture and the CPU
// indicator at the allocation in `cr`, whose origin is that of the window
// the widget draws on.
void stompa_draw(GtkStompa* w, cairo_t* cr);
// One step of the slide animation, run by its 40 ms timer; FALSE once the
// slide has ended.
gboolean stompa_slide_tick(GtkStompa* w);

G_END_DECLS
