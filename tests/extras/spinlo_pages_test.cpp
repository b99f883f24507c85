// The file player's editor page, its edit view and its pedal, in the
// host's own window on a display of their own, driven through the host's
// module interface as the extra editor screen drives them. The pictures
// are kept under build/artefacts/extras.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>

#include "host/ui/main_window.h"
#include "tests/extras/artefacts.h"
#include "tests/extras/spinlo_fixture.h"
#include "tests/extras/extra_pages.h"
#include "tests/ui/host_window.h"
#include "tests/widgets/gtk_display.h"

namespace kelvo::test {
namespace {

// Drives the player's two sets of controls, the editor page's and the edit view's, and checks what
// comes back in three places: the widgets' texts, the player's state and the drawn pixels. The
// helpers that read widgets or pass on dial and button events take the GDK lock for that one call
// and return copies or plain numbers. State shared with the player is read under its control
// mutex. Both locks are held in short blocks, so the main loop can run between steps.
class SpinloPages : public SpinloTest {
 protected:
  // SetUp calls this once GTK is initialised and the chain exists, so the host's widgets can be
  // built here; the base fixture hands over an empty set.
  HostContextWidgets widgets() override { return hostWindowWidgets(); }
  // The extra editor page, as the screen shows it.
  void openEditor(Pedal* p) { openExtraEditorPage(p); }
  // What the window shows now, as a PNG.
  bool keepWindow(const std::string& name) {
    // Lets pending redraws run before the lock is taken; during() takes the GDK lock itself on
    // each pass of the main loop.
    during(200);
    GdkLock gdk;
    GdkWindow* shown = gtk_widget_get_window(window);
    // Draws what is still invalid, child windows included, so the copy below does not catch a
    // stale area.
    gdk_window_process_updates(shown, TRUE);
    GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, shown, nullptr, 0, 0, 0, 0, 1024, 600);
    // A failed grab gives null and counts as not kept; a successful one is owned here and released
    // whether or not the save worked.
    const bool kept = shot != nullptr && gdk_pixbuf_save(shot, artefactPath(name + ".png").c_str(), "png", nullptr, nullptr);
    if (shot != nullptr) g_object_unref(shot);
    return kept;
  }
  // Renders at once and does not run the main loop, so a list still sliding is caught mid-way: let
  // it settle first.
  bool keepPedal(Pedal* p, const std::string& name) {
    GdkLock gdk;
    stompa_render(GTK_STOMPA(p->widget));
    return keepPicture(p->picture, name);
  }
  // Texts in row order: mode, crossfade, start trigger, stop trigger. They are copied under the
  // lock, as GTK owns the labels.
  static std::vector<std::string> rowTexts(Pedal* p) {
    GdkLock gdk;
    std::vector<std::string> texts;
    for (GtkWidget* b : state(p).table.buttons) texts.emplace_back(gtk_button_get_label(GTK_BUTTON(b)));
    return texts;
  }
  // The first active row, or -1 when none is; a second active row would go unnoticed.
  static int selectedRow(Pedal* p) {
    GdkLock gdk;
    const auto& buttons = state(p).table.buttons;
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(buttons[i]))) return static_cast<int>(i);
    return -1;
  }
  // The button must have a label, if only an empty one: GTK returns null for none, which a string
  // cannot be made from.
  static std::string label(GtkWidget* button) {
    GdkLock gdk;
    return gtk_button_get_label(GTK_BUTTON(button));
  }
  // Returns 1 when the step changed the selected row's value, 0 when it was already at its end.
  static int dial(Pedal* p, int step) {
    GdkLock gdk;
    return extraEditorDialHandler(p, step);
  }
  // `released` is 0 for a press and 1 for a release; the result is 1 when the player used the
  // event, 0 when it is left to the host.
  static int button(Pedal* p, int b, int released) {
    GdkLock gdk;
    return extraEditorButtonHandler(p, b, released);
  }
  static int children(GtkWidget* box) {
    GdkLock gdk;
    GList* list = gtk_container_get_children(GTK_CONTAINER(box));
    const int n = static_cast<int>(g_list_length(list));
    // Frees only the list GTK made for the caller; the widgets in it still belong to the box.
    g_list_free(list);
    return n;
  }
};

TEST_F(SpinloPages, TheEditorPageSetsTheModeAndTheTriggers) {
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  GtkWidget* page = hostContext.topPageExtra;
  ASSERT_NE(page, nullptr);
  // The page may hold other children already, so the editor is counted as one more than this.
  const int before = children(page);
  openEditor(p);
  EXPECT_EQ(children(page), before + 1);
  EXPECT_STREQ(gtk_label_get_text(lbPage), p->title);
  EXPECT_EQ(label(butFunc[3]), "BACK");
  EXPECT_EQ(label(butFunc[2]), "");
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(butFuncImage[0])), pixbuf[0]) << "the skin's \"up\"";
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(butFuncImage[1])), pixbuf[1]) << "the skin's \"down\"";
  const std::vector<int> actions = {1, 1, 1, 3, 2};
  for (int b = 0; b < 5; ++b) EXPECT_EQ(editorButtonAction(p, b), actions[static_cast<std::size_t>(b)]) << b;
  EXPECT_EQ(rowTexts(p), (std::vector<std::string>{"SINGLE", "OFF", "FIRST BAR", "NEXT BAR"}));
  EXPECT_EQ(selectedRow(p), 0);
  ASSERT_TRUE(keepWindow("spinlo_editor"));

  // The dial walks the mode to its last and stays there.
  for (const char* mode : {"LINK", "SELNEXT", "LOOP", "LOOP/TAP"}) {
    EXPECT_EQ(dial(p, 1), 1);
    EXPECT_EQ(rowTexts(p)[0], mode);
  }
  // Four steps led from SINGLE to LOOP/TAP; a fifth is refused.
  EXPECT_EQ(dial(p, 1), 0);
  EXPECT_EQ(rowTexts(p)[0], "LOOP/TAP");
  EXPECT_EQ(p->edited, 1);
  // Rows up and down: beyond the ends the press is used but nothing moves.
  EXPECT_EQ(button(p, 0, 0), 1);
  EXPECT_EQ(selectedRow(p), 0);
  EXPECT_EQ(button(p, 1, 0), 1);
  EXPECT_EQ(button(p, 1, 1), 0) << "a release is the host's";
  EXPECT_EQ(selectedRow(p), 1);
  EXPECT_EQ(dial(p, 1), 1);
  EXPECT_EQ(dial(p, 1), 0);
  EXPECT_EQ(rowTexts(p)[1], "ON");
  // From row 1, two presses reach row 3, the last, and the other three leave it there.
  for (int i = 0; i < 5; ++i) button(p, 1, 0);
  EXPECT_EQ(selectedRow(p), 3);
  EXPECT_EQ(dial(p, 1), 1);
  EXPECT_EQ(rowTexts(p)[3], "IMMEDIATE");
  EXPECT_EQ(button(p, 2, 0), 1);
  EXPECT_EQ(button(p, 3, 0), 0) << "the host closes the page";
  EXPECT_EQ(button(p, 4, 0), 0) << "the host saves";
  {
    // The block ends the lock before keepWindow() runs the main loop.
    std::lock_guard<std::mutex> guard(state(p).control);
    EXPECT_EQ(state(p).mode, player::kLoopTap);
    EXPECT_EQ(state(p).crossfade, 1);
    EXPECT_EQ(state(p).stopTrigger, player::kImmediate);
  }
  ASSERT_TRUE(keepWindow("spinlo_editor_changed"));

  openEditor(p);  // shown already: nothing more is built
  EXPECT_EQ(children(page), before + 1);
  {
    GdkLock gdk;
    extraCloseEditor(p);
  }
  EXPECT_EQ(children(page), before);
  EXPECT_FALSE(state(p).editorShown);
}

TEST_F(SpinloPages, TheEditViewScrollsTheListAndTheDialSetsTheVolume) {
  ASSERT_TRUE(writeLevel("Night Drive.wav", 0.1f, 2.0));
  ASSERT_TRUE(writeLevel("Backing 1.wav", 0.1f, 2.0));
  // Folders are listed before files, so the list reads "..", Songs, Backing 1, Night Drive.
  std::filesystem::create_directories(env.home().usbRoot() + "/Songs");
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(keepPedal(p, "spinlo_pedal_sources"));
  {
    GdkLock gdk;
    pedalUpdatePedalWidgetForEditView(p, 1);
    EXPECT_EQ(GTK_STOMPA(p->widget)->neighbours, 1);
    EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(butFuncImage[0])), pixbuf[0]);
    EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(butFuncImage[1])), pixbuf[1]);
  }
  openSource(p, 0);
  // Two steps down from ".." pass the folder and stop at entry 2, "Backing 1".
  clickEdit(p, 1);
  clickEdit(p, 1);
  during(500);  // the list has slid
  ASSERT_TRUE(keepPedal(p, "spinlo_pedal_files"));
  {
    GdkLock gdk;
    EXPECT_EQ(stompa_get_cur_program(GTK_STOMPA(p->widget)), 2);
  }

  // The dial in the edit view: the volume, shown in the dial's label.
  struct Step {
    int step;
    int used;
    const char* popup;
    const char* label;
  };
  char text[PEDAL_TEXT_SIZE];
  // Each step adds to the volume left by the one before: 0 - 3 = -3, -3 - 18 = -21 (mute), -21 +
  // 31 = 10. One step beyond either end is not used and leaves the volume as it was.
  for (const Step& s : {Step{-3, 1, "-3 dB", "VOL: -3 dB"}, Step{-18, 1, "MUTE", "VOL: MUTE"},
                        Step{-1, 0, "", "VOL: MUTE"}, Step{31, 1, "10 dB", "VOL: 10 dB"}, Step{1, 0, "", "VOL: 10 dB"}}) {
    SCOPED_TRACE(s.step);
    GdkLock gdk;
    // Emptied each time, so that a refused step is seen to put no text there.
    text[0] = '\0';
    EXPECT_EQ(pedalEditDialHandler(p, s.step, text), s.used);
    EXPECT_STREQ(text, s.popup);
    EXPECT_STREQ(gtk_label_get_text(lbDialFunc), s.label);
  }
  {
    GdkLock gdk;
    pedalUpdatePedalWidgetForBoardView(p);
    EXPECT_EQ(GTK_STOMPA(p->widget)->neighbours, 0);
    EXPECT_EQ(GTK_STOMPA(p->widget)->enabled, 1);
  }
}

TEST_F(SpinloPages, APlayingLoopShowsHowFarItHasGone) {
  ASSERT_TRUE(writeLevel("loop.wav", 0.4f, 2.0));
  Pedal* p = loadSpinlo();
  ASSERT_NE(p, nullptr);
  // With the transport stopped the loop starts without waiting for a bar, and the immediate stop
  // lets the second tap end it at once.
  setMode(p, player::kLoop, 0, player::kFirstBar, player::kImmediate);
  chooseOnStick(p, 1);
  ASSERT_TRUE(within([&] {
    std::lock_guard<std::mutex> guard(state(p).control);
    return !state(p).loadedPath.empty();
  }));
  tapFootswitch(p);
  // `playing` and the widget's state are waited for together, as the pedal's display may follow
  // the sound a little later.
  ASSERT_TRUE(within([&] { return playing(p) == 1 && GTK_STOMPA(p->widget)->state == 1; }));
  // Half way through the pass, about half the bar is drawn.
  ASSERT_TRUE(within([&] { return state(p).played.load() >= 48000; }));
  // The pass is 96000 frames long and 48000 have played; a few of the player's 5 ms ticks now
  // bring the bar up to date, well before the pass ends.
  during(20);
  {
    GdkLock gdk;
    cairo_surface_t* picture = state(p).picture;
    // A bright green channel means the bar is drawn here; below, zero alpha means nothing is.
    EXPECT_GT(pixelAt(picture, 20, 116).g, 200) << "the bar's start";
    EXPECT_EQ(pixelAt(picture, 225, 116).a, 0) << "not yet its end";
  }
  ASSERT_TRUE(keepPedal(p, "spinlo_pedal_loop"));
  tapFootswitch(p);
  ASSERT_TRUE(within([&] { return playing(p) == 0 && GTK_STOMPA(p->widget)->state == 0; }));
  // Held to the end of the test, as nothing after this needs the main loop.
  GdkLock gdk;
  EXPECT_EQ(pixelAt(state(p).picture, 20, 116).a, 0) << "cleared when it stops";
}

}  // namespace
}  // namespace kelvo::test
