// kelvo-fx-sim's editor window under an X server of its own; no JACK.
#include <optional>

#include "tests/platform/fxsim_fixture.h"
#include "tests/support/xvfb.h"
// After the test framework: Xlib's macros (None, Bool) clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kelvo::test {
namespace {

// The editor window, under an X server of its own; no JACK needed.
class FxSimEditorTest : public FxSimTest {
 protected:
  // The server has to run before XOpenDisplay can connect. A failed assertion here skips the test
  // body, but TearDown still runs, so display may be null there.
  void SetUp() override {
    FxSimTest::SetUp();
    ASSERT_TRUE(xvfb.start());
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    if (display != nullptr) XCloseDisplay(display);
    FxSimTest::TearDown();
  }

  // Xlib's default handler ends the process on an error such as BadWindow; this one counts it
  // instead. Xlib takes a plain function pointer, so the method and its counter are static.
  static int countError(Display*, XErrorEvent*) {
    ++errors;
    return 0;
  }
  // The window's attributes, or none when it does not exist.
  std::optional<XWindowAttributes> attributesOf(unsigned long window) {
    errors = 0;
    XErrorHandler previous = XSetErrorHandler(countError);
    XWindowAttributes attributes{};
    Status got = XGetWindowAttributes(display, window, &attributes);
    // Waits until the server has handled everything sent, so that late errors reach countError
    // before the previous handler is back.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (got == 0 || errors > 0) return std::nullopt;
    return attributes;
  }

  Xvfb xvfb;
  Display* display = nullptr;
  static inline int errors = 0;
};

TEST_F(FxSimEditorTest, EditorIsAnXWindowOfTheDescribedSize) {
  struct Case {
    int width, height;
  };
  for (const Case& c : std::vector<Case>{{400, 300}, {1280, 600}}) {
    SCOPED_TRACE(c.width);
    // The touch sets parameter 1, the Mix, to 0.25. Its default is 1.0, so the 25% read later
    // shows that the touch arrived.
    std::string description = simGainWith(R"("faults": {"never_registers": true}, "editor": {"width": )" + std::to_string(c.width) +
                           R"(, "height": )" + std::to_string(c.height) +
                           R"(, "color": "#20a040", "touch": {"parameter": 1, "value": 0.25}})");
    startSim(writePlugin("editor.dll", description));
    EXPECT_NE(rpcQueryInt(peer, RPC_HAS_EDITOR, 0), 0);
    EXPECT_EQ(rpcQueryInt(peer, RPC_EDITOR_CHANGED, 0), 0);
    EXPECT_EQ(rpcQueryInt(peer, RPC_LAST_TOUCHED_PARAM, 0), -1);
    RpcBuffer buffer;
    // A failed call stops here, while a missing or zero window id stops at the next assertion.
    ASSERT_GT(rpcClientCall(peer.link, rpcRequest(RPC_CREATE_EDITOR, {1}), &buffer, 10000), 0);
    auto window = static_cast<unsigned long>(rpcResultInt(buffer.data()).value_or(0));
    ASSERT_GT(window, 0u);
    std::optional<XWindowAttributes> attributes = attributesOf(window);
    ASSERT_TRUE(attributes.has_value());
    EXPECT_EQ(attributes->width, c.width);
    EXPECT_EQ(attributes->height, c.height);
    EXPECT_EQ(attributes->map_state, IsUnmapped);
    // Asking again gives the same window.
    EXPECT_EQ(static_cast<unsigned long>(rpcQueryInt(peer, RPC_CREATE_EDITOR, 1)), window);

    rpcBareCall(peer, RPC_SHOW_EDITOR);
    rpcBareCall(peer, RPC_REDRAW_EDITOR);
    attributes = attributesOf(window);
    ASSERT_TRUE(attributes.has_value());
    // XGetImage on a window that is not viewable is an X error, and countError is no longer
    // installed to absorb it.
    EXPECT_EQ(attributes->map_state, IsViewable);
    // Painted in its colour, which a screenshot of it shows.
    XImage* image = XGetImage(display, window, 5, 5, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, 0x20a040u);
    XDestroyImage(image);
    // The simulated user moved the mix.
    EXPECT_NE(rpcQueryInt(peer, RPC_EDITOR_CHANGED, 0), 0);
    EXPECT_EQ(rpcQueryInt(peer, RPC_EDITOR_CHANGED, 0), 0);  // only once per change
    // Reading the change flag clears it but leaves the last touched parameter in place.
    EXPECT_EQ(rpcQueryInt(peer, RPC_LAST_TOUCHED_PARAM, 0), 1);
    EXPECT_EQ(text(RPC_GET_PARAM_DISPLAY, 1), "25%");

    rpcBareCall(peer, RPC_CLOSE_EDITOR);
    EXPECT_FALSE(attributesOf(window).has_value());
    rpcBareCall(peer, RPC_QUIT);
    EXPECT_EQ(sim.wait(5000), 0) << sim.output();
    // Resets the link before the next size connects its own client, and keeps TearDown from
    // disconnecting it again.
    disconnect();
  }
}

TEST_F(FxSimEditorTest, WithoutADisplayThereIsNoEditorWindow) {
  std::string description = simGainWith(R"("faults": {"never_registers": true}, "editor": {"width": 300, "height": 200})");
  // spawnSim applies the extra environment last, so this DISPLAY wins over an inherited one. It
  // does not check the link as startSim does, hence the assertion below.
  spawnSim(writePlugin("blind.dll", description), {}, {{"DISPLAY", ":999999"}});
  ASSERT_GT(peer.link, 0);
  EXPECT_NE(rpcQueryInt(peer, RPC_HAS_EDITOR, 0), 0);
  EXPECT_EQ(rpcQueryInt(peer, RPC_CREATE_EDITOR, 1), 0);
  EXPECT_EQ(rpcQueryInt(peer, RPC_EDITOR_CHANGED, 0), 0);
  // Showing an editor that has no window must not bring the client down: it still has to answer
  // the next query and exit with 0.
  rpcBareCall(peer, RPC_SHOW_EDITOR);
  EXPECT_EQ(rpcQueryInt(peer, RPC_EDITOR_CHANGED, 0), 0);
  rpcBareCall(peer, RPC_QUIT);
  EXPECT_EQ(sim.wait(5000), 0);
}

}  // namespace
}  // namespace kelvo::test
