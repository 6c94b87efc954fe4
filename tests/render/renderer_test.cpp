// The window and renderer on SDL's dummy video driver: creation, the canvas
// transform applied to a real renderer, window commands, reset recovery and
// the FFI::Misc window methods.
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/string.h>
#include <stb_image_write.h>

#include "core/cvars.h"
#include "script/engine_context.h"
#include "app/main_loop.h"
#include "core/name_hash.h"
#include "render/render_state.h"
#include "script/window_bindings.h"
#include "support/render_harness.h"
#include "support/test_support.h"

namespace {

// Exact whole-line match, unlike log_contains, which the tests use where only part of a line is
// known.
bool has_line(const std::vector<std::string>& lines, const std::string& exact) {
  for (const std::string& line : lines) {
    if (line == exact) return true;
  }
  return false;
}

// Encodes a w x h RGBA PNG with every pixel set to `rgba`.
std::string png(int w, int h, uint32_t rgba) {
  // rgba is packed as 0xRRGGBBAA and each pixel gets its bytes high to low as R, G, B, A. For
  // example, 0x11223380 gives 0x11, 0x22, 0x33, 0x80.
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = rgba >> 24;
    pixels[i + 1] = (rgba >> 16) & 0xFF;
    pixels[i + 2] = (rgba >> 8) & 0xFF;
    pixels[i + 3] = rgba & 0xFF;
  }
  std::string out;
  // stb hands the lambda successive pieces of the encoded file, and they are appended to out,
  // which is passed as the context pointer. The row stride is w * 4 bytes.
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<char*>(data), size);
      },
      &out, w, h, 4, pixels.data(), w * 4);
  return out;
}

class RendererTest : public GameFsTest {
 protected:
  // The harness is stopped first, so the window and renderer are closed before the base fixture
  // tears down its own state.
  void TearDown() override {
    harness.stop();
    GameFsTest::TearDown();
  }
  RenderHarness harness;
};

TEST_F(RendererTest, RegistersTheRendererCvarsWithTheirHelpTexts) {
  ASSERT_TRUE(harness.start());
  struct Case {
    const char* name;
    CvarType type;
    const char* help;
    int64_t value;
  };
  const Case cases[] = {
      {"renderer.fullscreen", CVAR_TYPE_BOOL, "True if we should use the whole display", 0},
      {"renderer.borderless", CVAR_TYPE_BOOL,
       "True if non-fullscreen windows should be borderless", 0},
      {"renderer.start_headless", CVAR_TYPE_BOOL,
       "True if we shouldn't show a window at startup", 0},
      {"renderer.vsync", CVAR_TYPE_BOOL, "True if we should sync-to-vblank when presenting", 1},
      {"renderer.background_sleep", CVAR_TYPE_UINT,
       "Milliseconds to sleep per frame when in the background (zero to disable)", 50},
      {"renderer.stats", CVAR_TYPE_INT,
       "Log per-frame timing medians every this many simulation frames (zero to disable)", 0},
  };
  for (const Case& c : cases) {
    CvarInfo info{};
    ASSERT_TRUE(cvar_lookup(c.name, &info)) << c.name;
    EXPECT_EQ(info.type, c.type) << c.name;
    EXPECT_STREQ(info.description, c.help) << c.name;
    // A fallback of -1 makes a missing or non-integer cvar fail the check instead of matching a
    // default of 0.
    EXPECT_EQ(cvar_get_integer(c.name, -1), c.value) << c.name;
  }
  // The cvars write through to the settings the main loop reads.
  cvar_assign("renderer.background_sleep", "7");
  EXPECT_EQ(g_frame_handoff.renderer_settings.background_sleep, 7u);
  cvar_assign("renderer.stats", "300");
  EXPECT_EQ(g_frame_handoff.renderer_settings.stats, 300);
  // Puts renderer.stats back to its registered 0 after the write-through check.
  cvar_assign("renderer.stats", "0");
}

TEST_F(RendererTest, CreatesAHiddenHeadlessWindowWithTheCanvasAsLogicalSize) {
  // Starting headless with a title lets the hidden flag and the title both be checked on one
  // window.
  ASSERT_TRUE(harness.start({{"renderer.start_headless", "true"},
                             {"game_metadata.gametitle", "Harness Game"}}));
  RenderState* state = harness.state();
  ASSERT_NE(state->window, nullptr);
  ASSERT_NE(state->renderer, nullptr);
  EXPECT_EQ(g_render_state, state);
  EXPECT_EQ(state->window_id, SDL_GetWindowID(state->window));
  EXPECT_NE(SDL_GetWindowFlags(state->window) & SDL_WINDOW_HIDDEN, 0u);
  EXPECT_NE(SDL_GetWindowFlags(state->window) & SDL_WINDOW_RESIZABLE, 0u);
  EXPECT_STREQ(SDL_GetWindowTitle(state->window), "Harness Game");
  int w = 0;
  int h = 0;
  SDL_RenderGetLogicalSize(state->renderer, &w, &h);
  // The logical size equals the canvas, 1280 x 720 here, whatever size the window itself got.
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  EXPECT_EQ(state->canvas_width, 1280);
  EXPECT_EQ(state->canvas_height, 720);
  EXPECT_EQ(state->landscape, 1);
  EXPECT_EQ(SDL_AtomicGet(&state->keyboard_focus), 1);
  EXPECT_EQ(SDL_AtomicGet(&state->mouse_focus), 1);
  EXPECT_GT(state->max_texture_width, 0);
  EXPECT_STREQ(SDL_GetHint("SDL_RENDER_LINE_METHOD"), "3");
  EXPECT_STREQ(SDL_GetHint("SDL_RENDER_BATCHING"), "1");
  EXPECT_STREQ(SDL_GetHint("SDL_IOS_ORIENTATIONS"), "LandscapeRight");
  EXPECT_STREQ(SDL_GetHint("SDL_RENDER_SCALE_QUALITY"), "0");
  EXPECT_EQ(harness.window_pixel(10, 10), 0x000000u) << "cleared to opaque black";

  SDL_Rect display;
  ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
  int ww = 0;
  int wh = 0;
  SDL_GetWindowSize(state->window, &ww, &wh);
  EXPECT_LE(ww, display.w);
  EXPECT_LE(wh, display.h);
  // Cross-multiplying avoids integer division. A 960 x 540 window gives 960 * 720 = 691200 = 540 *
  // 1280.
  EXPECT_EQ(ww * 720, wh * 1280) << "the window keeps the canvas aspect ratio";

  std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(has_line(lines, "Render|SDL video backend: dummy"));
  EXPECT_TRUE(has_line(lines, "Render|SDL renderer backend: software"));
  // The requested and actual sizes must be logged as the same pair on this driver.
  EXPECT_TRUE(has_line(lines, "Render|Window size: " + std::to_string(ww) + "x" +
                                  std::to_string(wh) + " (requested " + std::to_string(ww) +
                                  "x" + std::to_string(wh) + ")"));
  EXPECT_TRUE(has_line(lines, "Render|Fullscreen Desktop mode: no"));
  EXPECT_TRUE(has_line(lines, "Render|Allow HighDPI: no"));
  EXPECT_TRUE(log_contains(lines, "Render|Max texture size: "));
  EXPECT_TRUE(has_line(lines, "Render|Logical render size: 1280x720"));
}

TEST_F(RendererTest, ShowsTheWindowUnlessStartedHeadless) {
  ASSERT_TRUE(harness.start());
  EXPECT_EQ(SDL_GetWindowFlags(harness.state()->window) & SDL_WINDOW_HIDDEN, 0u);
}

TEST_F(RendererTest, FallsBackWhenVsyncAndAccelerationAreUnavailable) {
  // The dummy driver has only the software renderer, which offers neither.
  ASSERT_TRUE(harness.start({{"renderer.vsync", "true"}}));
  // Start has to succeed with vsync asked for, and the only check is that the renderer left is the
  // software one.
  SDL_RendererInfo info;
  ASSERT_EQ(SDL_GetRendererInfo(harness.state()->renderer, &info), 0);
  EXPECT_STREQ(info.name, "software");
}

TEST_F(RendererTest, PortraitSwapsTheCanvas) {
  ASSERT_TRUE(harness.start({{"game_metadata.orientation", "portrait"},
                             {"game_metadata.scale_quality", "2"}}));
  RenderState* state = harness.state();
  EXPECT_EQ(state->canvas_width, 720);
  EXPECT_EQ(state->canvas_height, 1280);
  EXPECT_EQ(state->landscape, 0);
  EXPECT_FALSE(render_state_is_landscape(state));
  int w = 0;
  int h = 0;
  SDL_RenderGetLogicalSize(state->renderer, &w, &h);
  EXPECT_EQ(w, 720);
  EXPECT_EQ(h, 1280);
  EXPECT_STREQ(SDL_GetHint("SDL_IOS_ORIENTATIONS"), "Portrait");
  // The scale_quality metadata reaches the SDL hint unchanged.
  EXPECT_STREQ(SDL_GetHint("SDL_RENDER_SCALE_QUALITY"), "2");
  EXPECT_TRUE(has_line(take_log_messages(), "Render|Logical render size: 720x1280"));
}

TEST_F(RendererTest, FullscreenAndBorderlessBecomeWindowFlags) {
  ASSERT_TRUE(harness.start({{"renderer.fullscreen", "true"}, {"renderer.borderless", "true"}}));
  Uint32 flags = SDL_GetWindowFlags(harness.state()->window);
  EXPECT_EQ(flags & SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN_DESKTOP);
  EXPECT_NE(flags & SDL_WINDOW_BORDERLESS, 0u);
  EXPECT_EQ(flags & SDL_WINDOW_RESIZABLE, 0u);
  EXPECT_TRUE(has_line(take_log_messages(), "Render|Fullscreen Desktop mode: yes"));
}

TEST_F(RendererTest, HdModeMapsOneLogicalUnitPerOutputPixel) {
  ASSERT_TRUE(harness.start({{"game_metadata.hd", "true"}}));
  RenderState* state = harness.state();
  int ow = 0;
  int oh = 0;
  ASSERT_EQ(SDL_GetRendererOutputSize(state->renderer, &ow, &oh), 0);
  int w = 0;
  int h = 0;
  SDL_RenderGetLogicalSize(state->renderer, &w, &h);
  EXPECT_EQ(w, ow);
  EXPECT_EQ(h, oh);
  // The expected transform is recomputed from the same inputs, with the renderer's output size in
  // both size pairs. The test therefore follows compute_canvas_transform rather than hard-coding
  // its numbers.
  CanvasTransformInput input{1280, 720, true, false, 100, ow, oh, ow, oh};
  CanvasTransform expected = compute_canvas_transform(input);
  EXPECT_FLOAT_EQ(state->pixel_scale, expected.pixel_scale);
  EXPECT_EQ(state->letterbox_x, expected.letterbox_x);
  EXPECT_EQ(state->letterbox_y, expected.letterbox_y);
  EXPECT_EQ(state->texture_scale_enum, expected.texture_scale_enum);
}

TEST_F(RendererTest, GeometryReachesTheSimulationOnceTheGridIsSet) {
  ASSERT_TRUE(harness.start());
  RenderState* state = harness.state();
  CanvasTransform geometry{};
  int grid_x = -1;
  // Nothing is reported until a grid origin has been applied.
  EXPECT_FALSE(take_changed_geometry(state, &geometry, &grid_x)) << "no grid yet";
  // Fractions are truncated, so 640.7 and 360.2 become 640 and 360. That is the centre of the 1280
  // x 720 canvas, so the grid counts as centred.
  apply_grid_origin(state, 640.7f, 360.2f);
  EXPECT_EQ(state->grid_origin_x, 640);
  EXPECT_EQ(state->grid_origin_y, 360);
  EXPECT_EQ(state->centred_grid, 1);
  ASSERT_TRUE(take_changed_geometry(state, &geometry, &grid_x));
  EXPECT_EQ(grid_x, 640);
  EXPECT_EQ(geometry.output_width, 1280);
  EXPECT_EQ(geometry.logical_height, 720);
  // A second take without a change answers false, because the first take consumed the change.
  EXPECT_FALSE(take_changed_geometry(state, &geometry, &grid_x)) << "reported once";
  // (0, 720) is off-centre, so centred_grid drops to 0.
  apply_grid_origin(state, 0, 720);
  EXPECT_EQ(state->centred_grid, 0);
  // The transform is recomputed before taking, so the new origin is what gets reported.
  update_canvas_transform(state);
  ASSERT_TRUE(take_changed_geometry(state, &geometry, &grid_x));
  EXPECT_EQ(grid_x, 0);
}

TEST_F(RendererTest, WindowScaleResizesToTheQuantisedCanvasMultiple) {
  ASSERT_TRUE(harness.start());
  RenderState* state = harness.state();
  struct Case {
    float scale;
    int width, height;
  };
  // The sizes show the scale landing on quarter steps of the 1280 x 720 canvas: 0.3 gives a
  // quarter (320 x 180) and 0.6 a half (640 x 360). Each case changes the size from the one
  // before.
  const Case cases[] = {{0.3f, 320, 180}, {1.0f, 1280, 720}, {0.6f, 640, 360}};
  for (const Case& c : cases) {
    // Cleared first, so a set flag afterwards shows that this call set it.
    SDL_AtomicSet(&state->transform_changed, 0);
    window_set_scale(state, c.scale);
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(state->window, &w, &h);
    EXPECT_EQ(w, c.width) << c.scale;
    EXPECT_EQ(h, c.height) << c.scale;
    EXPECT_EQ(SDL_AtomicGet(&state->transform_changed), 1) << c.scale;
  }
}

TEST_F(RendererTest, InvalidMouseGrabIsLoggedThirtyTimesThenSilenced) {
  ASSERT_TRUE(harness.start());
  take_log_messages();
  // Forty invalid grabs: only the first 30 are logged, followed by one suppression line.
  for (int i = 0; i < 40; i++) window_set_mouse_grab(harness.state(), 7);
  // The valid values 0 and 1 add no error lines.
  window_set_mouse_grab(harness.state(), 0);
  window_set_mouse_grab(harness.state(), 1);
  window_set_mouse_grab(harness.state(), 0);
  std::vector<std::string> lines = take_log_messages();
  int errors = 0;
  for (const std::string& line : lines) {
    if (line == "Engine|App tried to set an invalid mouse grab value of 7, ignoring") errors++;
  }
  EXPECT_EQ(errors, 30);
  EXPECT_TRUE(has_line(lines, "Engine|(Too many logs entries like this, not logging it again.)"));
}

TEST_F(RendererTest, CursorCacheKeepsOneNodePerNameAndRetriesFailedImages) {
  ASSERT_TRUE(harness.start());
  RenderState* state = harness.state();
  window_set_system_cursor(state, "hand");
  window_set_system_cursor(state, "hand");
  window_set_system_cursor(state, "no-such-cursor");
  int nodes = 0;
  // Counts nodes across all buckets by walking each chain.
  for (CursorNode* bucket : state->cursor_cache) {
    for (CursorNode* node = bucket; node != nullptr; node = node->next) nodes++;
  }
  // The repeated "hand" shares one node, and the unknown cursor name adds none.
  EXPECT_EQ(nodes, 1);
  // Buckets are chosen by name_hash masked with 15, so there are 16. The hand cursor's node sits
  // under the name looked up here.
  CursorNode* hand = state->cursor_cache[name_hash("$MLNOX$11") & 15];
  ASSERT_NE(hand, nullptr);
  EXPECT_STREQ(hand->name, "$MLNOX$11");

  window_set_cursor_image(state, "cursors/missing.png", 1, 1);
  CursorNode* missing = state->cursor_cache[name_hash("cursors/missing.png") & 15];
  while (missing != nullptr && std::string(missing->name) != "cursors/missing.png") {
    missing = missing->next;
  }
  ASSERT_NE(missing, nullptr);
  // The node for the missing file stays in the cache with a null cursor.
  EXPECT_EQ(missing->cursor, nullptr) << "a failed load is retried next time";
  // A null path resets the cursor, so the test leaves no custom cursor set.
  window_set_cursor_image(state, nullptr, 0, 0);
}

TEST_F(RendererTest, LoadsGameImagesAsRgba) {
  game_dir_.write("metadata/icon.png", png(3, 2, 0x11223380));
  game_dir_.write("broken.png", "not an image");
  ASSERT_TRUE(harness.start());
  int w = 0;
  int h = 0;
  uint8_t* pixels = load_window_image_rgba("metadata/icon.png", &w, &h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(pixels[0], 0x11);
  EXPECT_EQ(pixels[1], 0x22);
  EXPECT_EQ(pixels[2], 0x33);
  // Byte 23 is the alpha of the sixth and last pixel: 3 * 2 pixels * 4 bytes - 1.
  EXPECT_EQ(pixels[23], 0x80);
  // The loader's buffer is released with SDL_free.
  SDL_free(pixels);
  EXPECT_EQ(load_window_image_rgba("broken.png", &w, &h), nullptr);
  // A failed load writes 0 to the width.
  EXPECT_EQ(w, 0);
  EXPECT_EQ(load_window_image_rgba("missing.png", &w, &h), nullptr);
  EXPECT_EQ(load_window_image_rgba("", &w, &h), nullptr);
}

TEST_F(RendererTest, DeviceResetLogsAndDropsTheScreenshotTexture) {
  ASSERT_TRUE(harness.start());
  RenderState* state = harness.state();
  struct Case {
    void (*simulate)();
    const char* message;
  };
  const Case cases[] = {
      {simulate_render_targets_reset,
       "Render|The system has reset all of our render targets! :(   Recovering..."},
      {simulate_render_device_reset,
       "Render|The system has reset the render device! All textures and render targets need to "
       "be rebuilt! :( :( :(  Recovering..."},
  };
  for (const Case& c : cases) {
    // Recreated each round, because the previous round's reset set it to null.
    state->screenshot_texture = SDL_CreateTexture(state->renderer, SDL_PIXELFORMAT_ABGR8888,
                                                  SDL_TEXTUREACCESS_TARGET, 16, 16);
    ASSERT_NE(state->screenshot_texture, nullptr);
    take_log_messages();
    c.simulate();
    // One main-thread iteration takes the queued reset event and handles it.
    main_thread_iteration(state);
    EXPECT_EQ(state->screenshot_texture, nullptr) << c.message;
    EXPECT_TRUE(has_line(take_log_messages(), c.message));
  }
}

TEST_F(RendererTest, SimulatedResetEventsCarryOnlyTheirType) {
  ASSERT_TRUE(harness.start());
  // Empties the queue, so the next poll returns the simulated event.
  RenderHarness::drain_sdl_events();
  simulate_render_device_reset();
  SDL_Event event;
  ASSERT_EQ(SDL_PollEvent(&event), 1);
  EXPECT_EQ(event.type, 0x2001u);
  SDL_Event zero;
  // Zeroing the whole event, padding included, makes the byte-for-byte comparison meaningful.
  SDL_zero(zero);
  zero.type = 0x2001;
  // SDL stamps the event time when it is queued; every other byte stays 0.
  event.common.timestamp = 0;
  EXPECT_EQ(SDL_memcmp(&event, &zero, sizeof(SDL_Event)), 0);
}

class WindowBindingsTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    ASSERT_TRUE(harness.start());
    // Bound after the harness starts, so the methods act on its window.
    define_window_bindings(mrb_, g_engine.misc_class);
  }
  void TearDown() override {
    harness.stop();
    InterpreterTest::TearDown();
  }
  RenderHarness harness;
};

TEST_F(WindowBindingsTest, WindowMethodsOfMisc) {
  EXPECT_EQ(inspect(eval("FFI::Misc.new.set_window_title('Renamed')")), "nil");
  EXPECT_STREQ(SDL_GetWindowTitle(harness.state()->window), "Renamed");
  // On the dummy driver, device_size answers an empty array and the local IP lookup answers nil.
  EXPECT_EQ(inspect(eval("FFI::Misc.new.device_size")), "[]");
  EXPECT_EQ(inspect(eval("FFI::Misc.new.get_local_ip_address")), "nil");
  ASSERT_EQ(SDL_SetClipboardText("copied text"), 0);
  EXPECT_EQ(inspect(eval("FFI::Misc.new.getclipboard")), "\"copied text\"");
  // Calling without the title argument raises.
  EXPECT_NE(eval_error("FFI::Misc.new.set_window_title"), "");
}

}  // namespace
