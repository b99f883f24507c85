// The looper's editor page (its settings and its loop-track browser), its
// edit view and its pedal, in the host's own window on a display of their
// own, driven through the host's module interface as the screens drive
// them. The pictures are kept under build/artefacts/extras.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <fstream>

#include "host/ui/main_window.h"
#include "tests/extras/artefacts.h"
#include "tests/extras/midi_keys.h"
#include "tests/extras/rundle_fixture.h"
#include "tests/support/audio_files.h"
#include "tests/extras/extra_pages.h"
#include "tests/ui/host_window.h"

namespace kelvo::test {
namespace {

// Channels are plain ints from 0 to 255, and an `a` of 0 is how the tests tell that nothing was
// drawn at a point.
struct Pixel {
  int r, g, b, a;
};
// Reads the surface as 32-bit pixels with alpha in the top byte, then red, green and blue, which
// is cairo's ARGB32 layout. Neither the format nor the bounds are checked, so x and y must lie
// inside the picture.
Pixel pixelAt(cairo_surface_t* surface, int x, int y) {
  // Cairo may still hold drawing back; it has to be flushed before the pixels are read straight
  // from memory.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // The stride counts bytes, so the row offset is added before the cast, and x then steps in whole
  // pixels: (114, 54) lies 54 strides plus 456 bytes in.
  const auto* p = reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface)) + x;
  return Pixel{static_cast<int>((*p >> 16) & 0xFF), static_cast<int>((*p >> 8) & 0xFF), static_cast<int>(*p & 0xFF),
               static_cast<int>(*p >> 24)};
}

// The helpers that read or press widgets take the GDK lock for their own call only. Between them,
// during() and within() run the main loop, which takes the same lock in pump().
class RundlePages : public RundleTest {
 protected:
  // SetUp() calls this while it fills the host context, before a test loads its looper.
  HostContextWidgets widgets() override { return hostWindowWidgets(); }
  void openEditor(Pedal* p) { openExtraEditorPage(p); }
  // Waits `ms` with the main loop running (the looper's timers draw).
  static void during(int ms) {
    // This is real time. The looper's own clock moves only through later(), so waiting here lets
    // its timers draw without making a press any older.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      pump();
      sleepMs(2);
    }
  }
  bool keepWindow(const std::string& name) {
    // The main loop has to run before the lock is taken below, because pump() takes it for itself.
    during(200);
    GdkLock gdk;
    GdkWindow* shown = gtk_widget_get_window(window);
    // Draws what is still waiting for a repaint now, so that the shot does not show the window's
    // older content.
    gdk_window_process_updates(shown, TRUE);
    // The pixbuf is a new reference that this function must drop; a null one, when the shot fails,
    // makes the result false.
    GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, shown, nullptr, 0, 0, 0, 0, 1024, 600);
    const bool kept = shot != nullptr && gdk_pixbuf_save(shot, artefactPath(name + ".png").c_str(), "png", nullptr, nullptr);
    if (shot != nullptr) g_object_unref(shot);
    return kept;
  }
  bool keepPedal(Pedal* p, const std::string& name) {
    during(50);
    GdkLock gdk;
    stompa_render(GTK_STOMPA(p->widget));
    return keepPicture(p->picture, name);
  }
  // Texts are in the order of the settings' items, so an index here is the same as selectedItem: 0
  // is the volume, 3 Rec/Play/Over, 5 the stop mode and 6 the loop track.
  static std::vector<std::string> itemTexts(Pedal* p) {
    GdkLock gdk;
    std::vector<std::string> texts;
    for (GtkWidget* b : looper(p).settings.buttons) texts.emplace_back(gtk_button_get_label(GTK_BUTTON(b)));
    return texts;
  }
  // The browser's rows: name and size text.
  static std::vector<std::pair<std::string, std::string>> rows(Pedal* p) {
    GdkLock gdk;
    std::vector<std::pair<std::string, std::string>> found;
    GtkTreeModel* model = GTK_TREE_MODEL(looper(p).listStore);
    GtkTreeIter iter;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
      gchar* name = nullptr;
      gchar* size = nullptr;
      // The model hands out copies of both strings, which are freed below, and -1 ends the column
      // list. Both columns must be set, as a std::string cannot be made from null; folders have an
      // empty size.
      gtk_tree_model_get(model, &iter, 1, &name, 2, &size, -1);
      found.emplace_back(name, size);
      g_free(name);
      g_free(size);
    }
    return found;
  }
  static std::string label(GtkWidget* button) {
    GdkLock gdk;
    const char* text = gtk_button_get_label(GTK_BUTTON(button));
    // GTK returns null for a button without a label, which a std::string must not be built from.
    return text != nullptr ? text : "";
  }
  static int dial(Pedal* p, int step) {
    GdkLock gdk;
    return extraEditorDialHandler(p, step);
  }
  // Presses (0) and releases (1) the button, and returns what the press gave: 1 when the page used
  // it, 0 when the host is to close the page.
  static int button(Pedal* p, int b) {
    GdkLock gdk;
    const int pressed = extraEditorButtonHandler(p, b, 0);
    extraEditorButtonHandler(p, b, 1);
    return pressed;
  }
  // The content is no audio, only a name and a size for the browser to list. The temporary stream
  // closes at the end of the statement, so the whole size is on disk on return.
  static void writeBytes(const std::string& path, std::size_t size) { std::ofstream(path) << std::string(size, 'x'); }
};

TEST_F(RundlePages, TheSettingsAssignLearnAndChooseTheStopMode) {
  Pedal* p = loadRundle();
  ASSERT_NE(p, nullptr);
  Keys keys;
  ASSERT_TRUE(keys.open(std::string(p->clientName) + ":midi-in"));
  openEditor(p);
  EXPECT_STREQ(gtk_label_get_text(lbPage), "LOOPER");
  EXPECT_EQ(label(butFunc[2]), "LEARN");
  EXPECT_EQ(label(butFunc[3]), "BACK");
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(butFuncImage[0])), pixbuf[2]) << "the skin's \"left\"";
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(butFuncImage[1])), pixbuf[3]) << "the skin's \"right\"";
  // Indexed by button: only BACK, button 3, has an action of its own here. In the browser all five
  // give 1.
  const std::vector<int> actions = {1, 1, 1, 3, 1};
  for (int b = 0; b < 5; ++b) EXPECT_EQ(editorButtonAction(p, b), actions[static_cast<std::size_t>(b)]) << b;
  EXPECT_EQ(itemTexts(p), (std::vector<std::string>{"NONE", "-", "-", "NONE", "NONE", "IMMEDIATE", "NONE"}))
      << "with nothing assigned, Min and Max say there is no range";
  ASSERT_TRUE(keepWindow("rundle_settings"));

  // "Loop Vol" to the first expression pedal, then back to none.
  EXPECT_EQ(dial(p, 1), 1);
  EXPECT_EQ(itemTexts(p)[0], "PEDAL 1");
  EXPECT_EQ(itemTexts(p)[1], "0%") << "the range the pedal moves the level through";
  EXPECT_EQ(itemTexts(p)[2], "100%");
  EXPECT_EQ(p->params[lo::kLoopVol].controller, 1);
  EXPECT_EQ(p->edited, 1);
  ASSERT_TRUE(keepWindow("rundle_settings_assigned"));
  dial(p, -1);
  EXPECT_EQ(itemTexts(p)[0], "NONE");
  EXPECT_EQ(itemTexts(p)[1], "-");

  // Learn on "Rec/Play/Over": the learn button stands out until Control
  // Change 20 comes on channel 1.
  for (int i = 0; i < 3; ++i) button(p, 1);
  EXPECT_EQ(looper(p).selectedItem, 3);
  EXPECT_EQ(button(p, 2), 1);
  // The condition runs after pump() has let go of the lock, so it takes the lock itself to read
  // the widget.
  ASSERT_TRUE(within([&] {
    GdkLock gdk;
    return std::string(gtk_widget_get_name(butFunc[2])) == "function_button_selected";
  }));
  ASSERT_TRUE(keepWindow("rundle_settings_learning"));
  keys.send({0xB0, 20, 64});
  ASSERT_TRUE(within([&] { return itemTexts(p)[3] == "MIDI CC  20"; }));
  {
    GdkLock gdk;
    EXPECT_STREQ(gtk_widget_get_name(butFunc[2]), "function_button");
  }
  // The key is the status 0xB0, then controller 20 (0x14), then a zero byte. The value is not part
  // of it, which is why the 127 sent below matches what was learned with 64.
  EXPECT_EQ(p->params[lo::kRecPlayOver].reserved, 0xB01400);
  EXPECT_TRUE(looper(p).assignmentsChanged);
  // The learned message now presses Rec/Play/Over: the looper records.
  keys.send({0xB0, 20, 127});
  ASSERT_TRUE(within([&] { return state(p) == lo::kRecording; }));

  // The stop mode.
  button(p, 1);
  button(p, 1);
  // Two presses have moved the selection from item 3 to item 5, so this step changes the stop
  // mode.
  EXPECT_EQ(dial(p, 1), 1);
  EXPECT_EQ(itemTexts(p)[5], "LOOP END");
  EXPECT_EQ(looper(p).stopMode, lo::kStopLoopEnd);
  EXPECT_EQ(button(p, 1), 1);
  // The selection does not wrap round: a press that moves it gives 1, one at the end gives 6.
  EXPECT_EQ(button(p, 1), 6) << "the last item";
  EXPECT_EQ(label(butFunc[2]), "BROWSE");
  ASSERT_TRUE(keepWindow("rundle_settings_changed"));
  EXPECT_EQ(button(p, 3), 0) << "the host closes the page";
  {
    GdkLock gdk;
    extraCloseEditor(p);
  }
  EXPECT_FALSE(looper(p).assignmentsChanged) << "the host was asked to rebuild its assignments";
}

TEST_F(RundlePages, TheBrowserListsFoldersAndLoopFilesPreviewsAndChoosesTheLoopTrack) {
  namespace fs = std::filesystem;
  const std::string stick = env.home().usbRoot();
  fs::create_directories(stick + "/Loops");
  // Neither this folder nor notes.txt may turn up in the rows below.
  fs::create_directories(stick + "/.hidden");
  writeBytes(stick + "/half.wav", 1536);
  writeBytes(stick + "/two.MP3", 2048);
  writeBytes(stick + "/tiny.wav", 500);
  writeBytes(stick + "/notes.txt", 100);
  // This one is real audio, since it is previewed and then loaded: its 48000 frames are the loop
  // length expected at the end.
  ASSERT_TRUE(writeAudioFile(stick + "/Loops/Groove.wav", AudioFormat::kWavFloat, 48000, 2, 48000,
                             [](std::int64_t, int) { return 0.2f; }));
  Pedal* p = loadRundle();
  ASSERT_NE(p, nullptr);
  openEditor(p);
  // Six presses reach item 6, the loop track, where button 2 is BROWSE instead of LEARN.
  for (int i = 0; i < 6; ++i) button(p, 1);
  EXPECT_EQ(button(p, 2), 1);  // BROWSE
  EXPECT_STREQ(gtk_label_get_text(lbPage), "SELECT LOOP TRACK");
  EXPECT_EQ(label(butFunc[2]), "PREVIEW");
  for (int b = 0; b < 5; ++b) EXPECT_EQ(editorButtonAction(p, b), 1) << b;
  // At the stick's root no "..": the folder, then the loop files with their sizes.
  using Rows = std::vector<std::pair<std::string, std::string>>;
  // Folders come first, and the ending matches in either case. 1536 bytes are 1.5 KiB and 2048 are
  // 2 KiB, while 500 bytes show as 0.
  EXPECT_EQ(rows(p), (Rows{{"Loops", ""}, {"half.wav", "1.5 KiB"}, {"tiny.wav", "0"}, {"two.MP3", "2 KiB"}}));
  ASSERT_TRUE(keepWindow("rundle_browser"));

  EXPECT_EQ(button(p, 4), 1);  // into "Loops"
  const Rows inside = rows(p);
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(inside[0], (std::pair<std::string, std::string>{"..", ""})) << "one folder down";
  EXPECT_EQ(inside[1].first, "Groove.wav");
  EXPECT_NE(inside[1].second.find(" KiB"), std::string::npos);
  dial(p, 1);
  // A preview plays through the looper's outputs, and stops when the
  // selection moves.
  EXPECT_EQ(button(p, 2), 1);
  ASSERT_TRUE(within([&] { return lo::sharedOf(p).preview.load() != lo::al::kNone; }));
  ASSERT_TRUE(keepWindow("rundle_browser_folder"));
  button(p, 0);
  EXPECT_EQ(lo::sharedOf(p).preview.load(), lo::al::kNone);
  // Button 0 took the selection back to "..", so it has to move down to the file again before it
  // is chosen.
  dial(p, 1);
  EXPECT_EQ(button(p, 4), 1);  // the file becomes the loop track
  EXPECT_STREQ(gtk_label_get_text(lbPage), "LOOPER");
  EXPECT_EQ(itemTexts(p)[6], "Groove");
  EXPECT_EQ(p->edited, 1);
  // A loaded track waits in the stopped state; it does not start to play by itself.
  ASSERT_TRUE(within([&] { return state(p) == lo::kStopped; })) << "the track is loaded";
  EXPECT_EQ(looper(p).loopLength.load(), 48000);
  {
    GdkLock gdk;
    EXPECT_STREQ(GTK_STOMPA(p->widget)->program_texts[0], "Groove");
  }
  ASSERT_TRUE(keepWindow("rundle_settings_track"));
  // The dial on the loop track forgets it.
  EXPECT_EQ(dial(p, 1), 1);
  EXPECT_EQ(itemTexts(p)[6], "NONE");
  GdkLock gdk;
  extraCloseEditor(p);
}

TEST_F(RundlePages, ThePedalShowsTheStateTheBanksAndHowFarTheLoopHasGone) {
  Pedal* p = loadRundle();
  ASSERT_NE(p, nullptr);
  ASSERT_NO_FATAL_FAILURE(wire(p));
  lo::Looper& lp = looper(p);
  ASSERT_TRUE(keepPedal(p, "rundle_pedal_empty"));
  EXPECT_EQ(p->ledState, 0);
  tap(p);
  voice.start(0.1f);
  ASSERT_TRUE(within([&] { return lp.recorded.load() > 48000; }));
  ASSERT_TRUE(keepPedal(p, "rundle_pedal_recording"));
  {
    GdkLock gdk;
    EXPECT_GT(pixelAt(lp.picture, 114, 54).r, 150) << "the red dot";
    EXPECT_EQ(pixelAt(lp.picture, 10, 50).a, 0) << "no bank framed without a loop";
  }
  EXPECT_EQ(p->ledState, 1);
  voice.stop();
  // The looper's clock has stood still since the first tap, however much audio was recorded. A
  // take that ends within 1000 ms on that clock is dropped, so the time has to pass before the
  // second tap.
  later(1500);
  tap(p);
  ASSERT_TRUE(within([&] { return lp.loopLength.load() > 0; }));
  // Half way through a pass about half the bar is drawn; bank A is framed.
  const std::int64_t loop = lp.loopLength.load();
  // The upper limit leaves time for the picture: the last quarter of a loop of over 48000 frames
  // is about 250 ms at 48 kHz, against the 20 ms below and the 50 ms in keepPedal(), before the
  // bar starts afresh.
  ASSERT_TRUE(within([&] {
    const std::int64_t at = lo::mod(lp.position.load(), loop);
    return at > loop / 2 && at < loop * 3 / 4;
  }));
  during(20);
  ASSERT_TRUE(keepPedal(p, "rundle_pedal_playing"));
  {
    GdkLock gdk;
    EXPECT_GT(pixelAt(lp.picture, 114, 44).g, 150) << "the green triangle";
    EXPECT_GT(pixelAt(lp.picture, 20, 116).g, 200) << "the bar's start";
    EXPECT_EQ(pixelAt(lp.picture, 226, 116).a, 0) << "not yet its end";
    EXPECT_GT(pixelAt(lp.picture, 10, 50).a, 0) << "bank A framed";
    EXPECT_EQ(pixelAt(lp.picture, 170, 50).a, 0);
  }
  // An overdub, then a hold: back to bank A at the loop start, shown.
  later(2000);
  // Presses are kept well apart on the looper's clock, because one that follows within 750 ms of
  // the press that began a layer is a double press and stops the loop.
  tap(p);
  ASSERT_TRUE(within([&] { return lp.playingBank.load() == lo::kBankB; }));
  later(1500);
  tap(p);
  ASSERT_TRUE(keepPedal(p, "rundle_pedal_bank_b"));
  {
    GdkLock gdk;
    EXPECT_GT(pixelAt(lp.picture, 170, 50).a, 0) << "bank B framed";
  }
  later(2000);
  footswitch(p, 0);
  later(600);
  // The timer that serves the hold runs in the main loop, which within() pumps, so the switch
  // stays down until the undo is pending and is released only then.
  ASSERT_TRUE(within([&] { return (state(p) & lo::kUndoAtEnd) != 0; }));
  footswitch(p, 1);
  ASSERT_TRUE(keepPedal(p, "rundle_pedal_undo"));
  {
    GdkLock gdk;
    EXPECT_GT(pixelAt(lp.picture, 103, 39).r, 150) << "the amber arrow";
  }
  // The undo is only pending until the loop comes round; the bank changes at the loop start.
  ASSERT_TRUE(within([&] { return lp.playingBank.load() == lo::kBankA; }));
}

TEST_F(RundlePages, TheEditViewClearsAndSavesAndTheDialSetsTheLoopsLevel) {
  Pedal* p = loadRundle();
  ASSERT_NE(p, nullptr);
  {
    GdkLock gdk;
    pedalUpdatePedalWidgetForEditView(p, 1);
  }
  EXPECT_EQ(label(butFunc[0]), "CLEAR");
  EXPECT_EQ(label(butFunc[1]), "SAVE");
  // The steps build on each other, from 0 dB: -3 gives -3 dB, -18 more gives -21, which is MUTE,
  // -1 is refused at that lower end, and +31 gives 10 dB.
  struct Step {
    int step;
    int used;
    const char* popup;
    const char* label;
  };
  char text[PEDAL_TEXT_SIZE];
  for (const Step& s : {Step{-3, 1, "-3 dB", "Loop Vol: -3 dB"}, Step{-18, 1, "MUTE", "Loop Vol: MUTE"},
                        Step{-1, 0, "", "Loop Vol: MUTE"}, Step{31, 1, "10 dB", "Loop Vol: 10 dB"}}) {
    SCOPED_TRACE(s.step);
    GdkLock gdk;
    // Emptied for each step, so that a refused one, which gives no popup, is not compared with the
    // text of the step before.
    text[0] = '\0';
    EXPECT_EQ(pedalEditDialHandler(p, s.step, text), s.used);
    EXPECT_STREQ(text, s.popup);
    EXPECT_STREQ(gtk_label_get_text(lbDialFunc), s.label);
  }
  // 10 dB as a factor is 10^(10/20) = 10^0.5, about 3.162.
  EXPECT_NEAR(looper(p).loopVolume.load(), std::pow(10.0, 0.5), 1e-5);
  // MUTE through the parameter: no logarithm of 0.
  pedalSetParam(p, lo::kLoopVol, 0.0f, 40);
  // A level of 0 is kept as -21, the same value the dial reaches for MUTE.
  EXPECT_EQ(p->volume, -21);
  ASSERT_TRUE(keepWindow("rundle_edit_view"));
  // CLEAR sends the host back to the board.
  int pressed = 0;
  {
    GdkLock gdk;
    pressed = pedalEditButtonHandler(p, 0, 0);
  }
  EXPECT_EQ(pressed, 1);
  GdkLock gdk;
  // The press only reports that it was used; the 3 that moves the host on comes with the release.
  EXPECT_EQ(pedalEditButtonHandler(p, 0, 1), 3);
}

}  // namespace
}  // namespace kelvo::test
