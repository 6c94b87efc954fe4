// Passes, render targets, frame kinds and screenshots of the frame
// interpreter on the dummy driver's software renderer. Window pixels follow
// the canvas rules (a 1280x720 window, y growing upward); target pixels are
// read back from the target textures.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_loop.h"
#include "core/threadstream.h"
#include "core/command_buffer.h"
#include "render/frame_interpreter.h"
#include "render/render_state.h"
#include "render/texture_cache.h"
#include "support/core_state.h"
#include "support/frame_fixture.h"
#include "support/test_support.h"

namespace {

class RenderPassesTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_TRUE(start_renderer({}));
  }
};

// The target is 100x100, cleared green with a red bottom-left quarter, and it is drawn at canvas
// (200, 200). pixel() counts rows from the top, so canvas y 210 is row 720 - 210 = 510. Pixel
// (210, 510) falls in the target's lower-left, so it is red. Pixel (290, 510) is in its right half
// and row 430 (canvas y 290) is in its top half, so both are green. Column 199 lies just outside
// the sprite and shows the black window clear.
TEST_F(RenderPassesTest, RenderTargetDrawnIntoTheWindow) {
  CommandBuffer* frame = new_frame_with_grid();
  // The first argument is the number of passes that follow and the second the number of
  // screenshots, as record_passes below writes it.
  record_passes_begin(frame, 2, 0);
  // The arguments after the size are transient, clear and the clear colour; this target is
  // persistent and cleared to green.
  record_pass_begin(frame, target_pass_header("rt", 100, 100, false, true, 0, 255, 0));
  record_solid(frame, solid_record(0, 0, 50, 50, 255, 0, 0));  // bottom-left quarter
  record_pass_end(frame);
  begin_window_pass(frame, 0, 0, 0);
  record_sprite(frame, sprite_record("rt", 200, 200, 100, 100));
  record_pass_end(frame);
  interpret(frame);
  EXPECT_EQ(pixel(210, 510), kRed) << "bottom-left of the target";
  EXPECT_EQ(pixel(290, 510), kGreen);
  EXPECT_EQ(pixel(210, 430), kGreen) << "top of the target";
  EXPECT_EQ(pixel(199, 500), kBlack);
}

// With a centred grid the origin sits mid-target vertically. The red solid spans canvas y 0..10,
// which lands on rows 40..49 counted from the top, and x -640 shifted by 640 lands on columns
// 0..9. Row 50 and column 10 stay black.
TEST_F(RenderPassesTest, CentredGridInsideARenderTargetUsesHalfItsHeight) {
  CommandBuffer* frame = new_frame();
  record_set_grid(frame, 640, 360, 1);
  record_passes_begin(frame, 1, 0);
  record_pass_begin(frame, target_pass_header("rt", 100, 100, true, true));
  // y = 0 maps to row 50 and x is still shifted by 640.
  record_solid(frame, solid_record(-640, 0, 10, 10, 255, 0, 0));
  record_pass_end(frame);
  interpret(frame);
  // The lock is held until the end of the test, covering both the entry lookup and the pixel read.
  TextureCacheLock lock(state()->texture_cache);
  TextureEntry* entry = find_texture_entry(state()->texture_cache, "rt");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->texture, nullptr);
  int w = 0;
  int h = 0;
  std::vector<uint32_t> pixels = texture_pixels(entry->texture, &w, &h);
  ASSERT_EQ(w, 100);
  ASSERT_EQ(h, 100);
  // Texture words hold red in the low byte and alpha in the high byte, so 0xFF0000FF is opaque red
  // and 0xFF000000 opaque black.
  EXPECT_EQ(pixels[40 * 100 + 0], 0xFF0000FFu) << "row 40, column 0 is red";
  EXPECT_EQ(pixels[49 * 100 + 9], 0xFF0000FFu) << "row 49, column 9 is red";
  EXPECT_EQ(pixels[50 * 100 + 0], 0xFF000000u) << "row 50 is below y = 0";
  EXPECT_EQ(pixels[40 * 100 + 10], 0xFF000000u);
}

// The target named keep is reused across both frames. Its red survives only because the second
// pass turns clearing off, while the window is repainted whatever its header says.
TEST_F(RenderPassesTest, WindowPassAlwaysClearsTargetPassOnlyWhenAsked) {
  // First frame: the target gets red content, the window a red solid.
  CommandBuffer* first = new_frame_with_grid();
  record_passes_begin(first, 2, 0);
  record_pass_begin(first, target_pass_header("keep", 10, 10, false, true, 255, 0, 0));
  record_pass_end(first);
  begin_window_pass(first, 0, 0, 0);
  record_solid(first, solid_record(500, 500, 10, 10, 255, 0, 0));
  record_pass_end(first);
  interpret(first);
  // The solid at canvas (500, 500) covers rows 210..219, so row 215 checks it.
  ASSERT_EQ(pixel(505, 215), kRed);

  // Second frame: neither pass asks to clear; the target keeps its red, the
  // window is cleared to blue anyway.
  CommandBuffer* second = new_frame_with_grid();
  record_passes_begin(second, 2, 0);
  record_pass_begin(second, target_pass_header("keep", 10, 10, false, false, 0, 255, 0));
  record_pass_end(second);
  // The header is built field by field so that clear can be set to 0. The blue result at (505,
  // 215) shows the window pass clears anyway.
  PassHeader window;
  window.b = 255;
  window.a = 255;
  window.render_width = 1280;
  window.render_height = 720;
  window.clear = 0;
  record_pass_begin(second, window);
  record_sprite(second, sprite_record("keep", 0, 0, 10, 10));
  record_pass_end(second);
  interpret(second);
  EXPECT_EQ(pixel(505, 215), kBlue) << "window cleared";
  // The sprite at canvas (0, 0) covers rows 710..719, where the kept red target appears.
  EXPECT_EQ(pixel(5, 715), kRed) << "target kept its earlier content";
}

// The frame holds only a transient target pass and no window pass, so the window keeps the
// background of the frame drawn before it.
TEST_F(RenderPassesTest, FrameWithoutWindowPassLeavesTheLastBackground) {
  draw_frame(rgb(10, 20, 30), [](CommandBuffer*) {});
  CommandBuffer* frame = new_frame_with_grid();
  record_passes_begin(frame, 1, 0);
  record_pass_begin(frame, target_pass_header("only", 10, 10, true, true));
  record_pass_end(frame);
  interpret(frame);
  EXPECT_EQ(pixel(640, 360), rgb(10, 20, 30));
}

// Two kinds of unknown value are tested. An unknown record kind inside a pass is skipped and the
// solid after it still draws. An unknown opcode between pass blocks stops interpretation, so the
// following window pass that would clear to blue never runs and the centre stays black.
TEST_F(RenderPassesTest, UnknownOpcodeEndsTheFrameUnknownKindIsSkipped) {
  CommandBuffer* frame = new_frame_with_grid();
  record_passes_begin(frame, 1, 0);
  begin_window_pass(frame, 0, 0, 0);
  command_buffer_write_int32(frame, 42);  // unknown kind: skipped
  record_solid(frame, solid_record(0, 0, 10, 10, 255, 0, 0));
  record_pass_end(frame);
  command_buffer_write_int32(frame, 99);  // unknown opcode: the frame ends
  record_passes_begin(frame, 1, 0);
  begin_window_pass(frame, 0, 0, 255);
  record_pass_end(frame);
  interpret(frame);
  EXPECT_EQ(pixel(5, 715), kRed);
  EXPECT_EQ(pixel(640, 360), kBlack) << "the pass after the unknown opcode did not run";
}

// The handler lambdas capture nothing, so they report through this global. Each test that installs
// them resets it first.
struct CommandLog {
  int show_cursor = 0;
  int unload = 0;
  int screenshots = 0;
  std::string last_screenshot_path;
  std::string last_png;
};
CommandLog g_commands;

// Only three handlers are replaced and the rest keep their defaults. The screenshot handler copies
// the PNG bytes into the log with assign and returns true, so tests can decode the image after the
// call.
FrameCommandHandlers counting_handlers() {
  FrameCommandHandlers handlers = default_frame_command_handlers();
  handlers.show_cursor = [](RenderState*, int) { g_commands.show_cursor++; };
  handlers.unload_sprite = [](RenderState*, const char*) { g_commands.unload++; };
  handlers.write_screenshot = [](const char* path, const void* png, size_t length) {
    g_commands.screenshots++;
    g_commands.last_screenshot_path = path;
    g_commands.last_png.assign(static_cast<const char*>(png), length);
    return true;
  };
  return handlers;
}

// One recorded frame is replayed under each FrameKind. One-shot commands (show cursor, unload
// sprite) run in catch-up and normal frames but not in repeats. A catch-up frame skips the window
// pass and the transient target nobody needs, but still draws the persistent target.
TEST_F(RenderPassesTest, FrameKindsDecideWhatRuns) {
  g_commands = CommandLog{};
  FrameCommandHandlers handlers = counting_handlers();
  set_frame_command_handlers(&handlers);

  // A frame with one-shot commands, a persistent target, a transient
  // clearing target and a window pass.
  CommandBuffer* frame = new_frame_with_grid();
  record_show_cursor(frame, 1);
  record_unload_sprite(frame, record_text("sprites/x.png"));
  record_passes_begin(frame, 3, 0);
  record_pass_begin(frame, target_pass_header("persistent", 10, 10, false, true, 255, 0, 0));
  record_pass_end(frame);
  record_pass_begin(frame, target_pass_header("scratch", 10, 10, true, true, 0, 255, 0));
  record_pass_end(frame);
  begin_window_pass(frame, 0, 0, 255);
  record_pass_end(frame);

  struct Case {
    FrameKind kind;
    const char* what;
    int one_shot_calls;
    bool window_drawn;
    bool persistent_drawn;
    bool scratch_drawn;
  };
  const Case cases[] = {
      {FrameKind::CatchUp, "catch-up", 1, false, true, false},
      {FrameKind::Repeat, "repeat", 0, true, true, true},
      {FrameKind::Normal, "normal", 1, true, true, true},
  };
  // Between kinds the window is painted white and both textures and their managed copies are
  // dropped, so every expectation reflects only the current run.
  for (const Case& c : cases) {
    g_commands = CommandLog{};
    // Forget earlier drawing: window white, targets gone.
    SDL_SetRenderTarget(state()->renderer, nullptr);
    SDL_SetRenderDrawColor(state()->renderer, 255, 255, 255, 255);
    SDL_RenderClear(state()->renderer);
    for (const char* name : {"persistent", "scratch"}) {
      TextureCacheLock lock(state()->texture_cache);
      TextureEntry* entry = find_texture_entry(state()->texture_cache, name);
      if (entry->texture != nullptr) SDL_DestroyTexture(entry->texture);
      entry->texture = nullptr;
      SDL_free(entry->managed_copy);
      entry->managed_copy = nullptr;
      entry->managed_capacity = 0;
    }
    // The flag is raised here so that the window_drawn check can see whether the window pass reset
    // it to 0.
    state()->window_not_cleared = 1;
    interpret_frame(state(), frame, c.kind);
    // Rewinding lets the next kind replay the same recorded commands.
    command_buffer_rewind(frame);

    EXPECT_EQ(g_commands.show_cursor, c.one_shot_calls) << c.what;
    EXPECT_EQ(g_commands.unload, c.one_shot_calls) << c.what;
    EXPECT_EQ(pixel(640, 360) == kBlue, c.window_drawn) << c.what;
    // The window pass clears to blue and resets window_not_cleared, so both checks move together
    // with window_drawn.
    EXPECT_EQ(state()->window_not_cleared == 0, c.window_drawn) << c.what;
    TextureCacheLock lock(state()->texture_cache);
    EXPECT_EQ(find_texture_entry(state()->texture_cache, "persistent")->managed_copy != nullptr,
              c.persistent_drawn)
        << c.what;
    TextureEntry* scratch = find_texture_entry(state()->texture_cache, "scratch");
    // Persistent targets get a managed copy when drawn. Transient ones never keep one, whatever
    // the kind.
    EXPECT_EQ(scratch->managed_copy, nullptr) << c.what << ": transient targets keep no copy";
    bool scratch_green = false;
    if (scratch->texture != nullptr) {
      int w = 0;
      int h = 0;
      // 0xFF00FF00 is opaque green in the texture's word layout, the clear colour of scratch.
      scratch_green = texture_pixels(scratch->texture, &w, &h)[0] == 0xFF00FF00u;
    }
    EXPECT_EQ(scratch_green, c.scratch_drawn) << c.what;
  }
}

// The warning counts draws of a persistent target in consecutive presented frames. draw_target
// bumps presented_frames after each interpret to mark a new frame.
TEST_F(RenderPassesTest, PersistentTargetWarningRules) {
  auto draw_target = [&](const char* name) {
    CommandBuffer* frame = new_frame_with_grid();
    record_passes_begin(frame, 1, 0);
    record_pass_begin(frame, target_pass_header(name, 10, 10, false, true));
    record_pass_end(frame);
    interpret(frame);
    state()->presented_frames++;
  };
  auto warnings = [](const std::string& name) {
    int count = 0;
    // Only the closing name line of each warning is counted. The test relies on each take
    // returning just the messages logged since the previous one.
    for (const std::string& line : take_log_messages()) {
      count += line == "Render|Render target's name: '" + name + "'" ? 1 : 0;
    }
    return count;
  };
  // Messages from setup are discarded before counting starts.
  take_log_messages();

  // Every frame: warns once, however often it repeats.
  for (int i = 0; i < 4; i++) draw_target("every");
  EXPECT_EQ(warnings("every"), 1);

  // Every other frame: never.
  for (int i = 0; i < 4; i++) {
    draw_target("alternate");
    // The extra increment leaves a presented frame without this target between draws, so the run
    // is never consecutive.
    state()->presented_frames++;
  }
  EXPECT_EQ(warnings("alternate"), 0);

  // "pixel" never warns.
  for (int i = 0; i < 3; i++) draw_target("pixel");
  EXPECT_EQ(warnings("pixel"), 0);

  // The full warning text.
  draw_target("texts");
  draw_target("texts");
  std::vector<std::string> lines = take_log_messages();
  const std::vector<std::string> expected = {
      "Render|* WARNING: You are rendering to a non-transient render target multiple",
      "Render|frames in a row. This is a performance hit. If you intend to draw to a",
      "Render|render target that is only used later in the same frame, mark it as",
      "Render|transient ~outputs[:texts].transient! # sets render_target transient = true~ (so "
      "we know NOT to cache it).",
      "Render|If you have recently reset your game via $nox.reset, then ignore this warning.",
      "Render|Render target's name: 'texts'",
  };
  std::vector<std::string> warning_lines;
  for (const std::string& line : lines) {
    // rfind(..., 0) == 0 is a starts-with test. Lines mentioning Reupload are dropped so that only
    // the warning's own lines are compared.
    if (line.rfind("Render|", 0) == 0 && line.find("Reupload") == std::string::npos) {
      warning_lines.push_back(line);
    }
  }
  EXPECT_EQ(warning_lines, expected);
}

// The target is drawn in a normal frame and then replayed as repeats over several presented
// frames; repeats must not count as redrawing it.
TEST_F(RenderPassesTest, RepeatFramesNeverWarnAboutPersistentTargets) {
  CommandBuffer* frame = new_frame_with_grid();
  record_passes_begin(frame, 1, 0);
  record_pass_begin(frame, target_pass_header("drawn_once", 10, 10, false, true));
  record_pass_end(frame);
  take_log_messages();
  interpret(frame, FrameKind::Normal);
  for (int i = 0; i < 3; i++) {
    state()->presented_frames++;
    interpret(frame, FrameKind::Repeat);
  }
  EXPECT_FALSE(log_contains(take_log_messages(), "Render target's name: 'drawn_once'"));
}

TEST_F(RenderPassesTest, TargetSurvivesAResetThroughItsManagedCopy) {
  // The re-upload is logged at spam level.
  ASSERT_TRUE(start_logging_with({{"log.level", "spam"}}));
  CommandBuffer* first = new_frame_with_grid();
  record_passes_begin(first, 1, 0);
  record_pass_begin(first, target_pass_header("kept", 20, 20, false, true, 255, 0, 0));
  record_pass_end(first);
  interpret(first);

  // The reset drops the texture but leaves the entry, with its managed copy, in the cache.
  handle_render_targets_reset(state());
  {
    TextureCacheLock lock(state()->texture_cache);
    ASSERT_EQ(find_texture_entry(state()->texture_cache, "kept")->texture, nullptr);
  }
  take_log_messages();

  // A pass that draws nothing and does not clear: the old pixels come back.
  CommandBuffer* second = new_frame_with_grid();
  record_passes_begin(second, 2, 0);
  // The pass neither clears nor draws, so whatever the target shows afterwards can only come from
  // the managed copy.
  record_pass_begin(second, target_pass_header("kept", 20, 20, false, false));
  record_pass_end(second);
  begin_window_pass(second, 0, 0, 0);
  record_sprite(second, sprite_record("kept", 0, 0, 20, 20));
  record_pass_end(second);
  interpret(second);
  // The sprite at canvas (0, 0), 20 high, covers rows 700..719; row 710 checks its middle.
  EXPECT_EQ(pixel(10, 710), kRed);
  EXPECT_TRUE(
      log_contains(take_log_messages(), "Reuploaded render target 'kept' after device reset"));
}

TEST_F(RenderPassesTest, TargetRestoredByASpriteBecomesATargetAgain) {
  CommandBuffer* first = new_frame_with_grid();
  record_passes_begin(first, 1, 0);
  record_pass_begin(first, target_pass_header("restored", 20, 20, false, true, 255, 0, 0));
  record_pass_end(first);
  interpret(first);
  // The sprite in the next frame is the first user of the target after the reset.
  handle_render_targets_reset(state());

  // After the reset a sprite draws the target before any pass names it: the
  // texture comes back from the managed copy.
  draw_frame(kBlack,
             [](CommandBuffer* f) { record_sprite(f, sprite_record("restored", 0, 0, 20, 20)); });
  ASSERT_EQ(pixel(10, 710), kRed);

  // Its next pass draws a green left half over the kept red.
  CommandBuffer* third = new_frame_with_grid();
  record_passes_begin(third, 2, 0);
  record_pass_begin(third, target_pass_header("restored", 20, 20, false, false));
  // The green solid covers columns 0..9 only. Column 5 turns green and column 15 keeps the
  // restored red, showing the restored texture accepts drawing as a target.
  record_solid(third, solid_record(0, 0, 10, 20, 0, 255, 0));
  record_pass_end(third);
  begin_window_pass(third, 0, 0, 0);
  record_sprite(third, sprite_record("restored", 0, 0, 20, 20));
  record_pass_end(third);
  interpret(third);
  EXPECT_EQ(pixel(5, 710), kGreen);
  EXPECT_EQ(pixel(15, 710), kRed);
}

// Width goes from 20 to 30 with clear off. The new texture is 30 wide and its colour bits are
// zero, so the old red was not carried over.
TEST_F(RenderPassesTest, ChangingTheTargetSizeRecreatesItEmpty) {
  CommandBuffer* first = new_frame_with_grid();
  record_passes_begin(first, 1, 0);
  record_pass_begin(first, target_pass_header("resized", 20, 20, false, true, 255, 0, 0));
  record_pass_end(first);
  interpret(first);

  CommandBuffer* second = new_frame_with_grid();
  record_passes_begin(second, 1, 0);
  record_pass_begin(second, target_pass_header("resized", 30, 20, false, false));
  record_pass_end(second);
  interpret(second);

  TextureCacheLock lock(state()->texture_cache);
  TextureEntry* entry = find_texture_entry(state()->texture_cache, "resized");
  ASSERT_NE(entry->texture, nullptr);
  EXPECT_EQ(entry->width, 30);
  int w = 0;
  int h = 0;
  std::vector<uint32_t> pixels = texture_pixels(entry->texture, &w, &h);
  EXPECT_EQ(w, 30);
  // The mask ignores alpha and checks only that the colour channels are empty.
  EXPECT_EQ(pixels[0] & 0x00FFFFFFu, 0u) << "the old red content is gone";
}

TEST_F(RenderPassesTest, ScreenshotReadsTheLastPassAndAppliesTheChromaKey) {
  g_commands = CommandLog{};
  FrameCommandHandlers handlers = counting_handlers();
  set_frame_command_handlers(&handlers);

  CommandBuffer* frame = new_frame_with_grid();
  // One pass and one screenshot, which reads the pass just drawn.
  record_passes_begin(frame, 1, 1);
  begin_window_pass(frame, 0, 0, 255);
  record_solid(frame, solid_record(10, 10, 5, 5, 255, 0, 0));
  record_pass_end(frame);
  ScreenshotRecord shot;
  shot.path = record_text("shots/one.png");
  shot.x = 10;
  shot.y = 10;
  shot.w = 10;
  shot.h = 10;
  // The key colour is blue 250 with tolerance 10. The background's blue 255 is within 10 of it, so
  // background pixels get alpha 0 while red is far from the key and stays.
  shot.tolerance = 10;
  shot.b = 250;  // near the blue background: keyed out
  shot.a = 0;
  // The region at canvas (10, 10), 10x10, contains the red 5x5 solid in its lower-left. Image rows
  // count down from the top, so the solid is rows 5..9 and columns 0..4.
  record_screenshot(frame, shot);
  interpret(frame);

  ASSERT_EQ(g_commands.screenshots, 1);
  EXPECT_EQ(g_commands.last_screenshot_path, "shots/one.png");
  int w = 0;
  int h = 0;
  std::vector<uint8_t> rgba = decode_test_png(g_commands.last_png, &w, &h);
  ASSERT_EQ(w, 10);
  ASSERT_EQ(h, 10);
  // The region's bottom-left 5x5 is the red solid: rows 5..9, columns 0..4.
  auto at = [&](int x, int y) {
    const uint8_t* p = &rgba[(y * 10 + x) * 4];
    // Bytes pack as R, G, B, A from high to low, unlike the texture words above. 0xFF0000FF is
    // opaque red and 0x0000FF00 is blue with alpha 0.
    return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  };
  EXPECT_EQ(at(0, 9), 0xFF0000FFu) << "red stays opaque";
  EXPECT_EQ(at(9, 0), 0x0000FF00u) << "blue background keyed to alpha 0";
  // Canvas (12, 13) is row 707.
  EXPECT_EQ(pixel(12, 707), kRed) << "the last pass was drawn to the window too";

  // Repeats never take the screenshot again.
  interpret(frame, FrameKind::Repeat);
  EXPECT_EQ(g_commands.screenshots, 1);
}

// No handlers are installed here, and the PNG is read back through game_dir_ at the same relative
// path. A 1280x720 shot of the green window gives red 0, green 255 and alpha 255 in the first
// pixel.
TEST_F(RenderPassesTest, ScreenshotIsWrittenBelowTheGameDirectory) {
  CommandBuffer* frame = new_frame_with_grid();
  record_passes_begin(frame, 1, 1);
  begin_window_pass(frame, 0, 255, 0);
  record_pass_end(frame);
  ScreenshotRecord shot;
  shot.path = record_text("shots/full.png");
  shot.w = 1280;
  shot.h = 720;
  record_screenshot(frame, shot);
  interpret(frame);
  int w = 0;
  int h = 0;
  std::vector<uint8_t> rgba = decode_test_png(game_dir_.read("shots/full.png"), &w, &h);
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 720);
  EXPECT_EQ(rgba[0], 0);
  EXPECT_EQ(rgba[1], 255);
  EXPECT_EQ(rgba[3], 255);
}

// A 2x2 opaque red array is uploaded under the name canvas, and a sprite stretches it to 20x20, so
// pixel (10, 710) is red. sizeof(pixels) passes the length as 16 bytes.
TEST_F(RenderPassesTest, PixelArrayUploadIsDrawnBySprites) {
  CommandBuffer* frame = new_frame_with_grid();
  const uint32_t pixels[4] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};  // red
  record_upload_pixel_array(frame, record_text("canvas"), 2, 2, pixels, sizeof(pixels));
  record_passes_begin(frame, 1, 0);
  begin_window_pass(frame, 0, 0, 0);
  record_sprite(frame, sprite_record("canvas", 0, 0, 20, 20));
  record_pass_end(frame);
  interpret(frame);
  EXPECT_EQ(pixel(10, 710), kRed);
}

TEST_F(RenderPassesTest, HdTargetsHoldScaledPixelsAndSpritesSampleThemScaled) {
  // 2560x1440 output: pixel scale 2, no letterbox.
  ASSERT_TRUE(start_renderer({{"game_metadata.hd", "true"}}, 2560, 1440));
  ASSERT_FLOAT_EQ(state()->pixel_scale, 2.0f);
  CommandBuffer* frame = new_frame_with_grid();
  record_passes_begin(frame, 2, 0);
  // A 10x10 target (20x20 pixels): left half red, right half green.
  record_pass_begin(frame, target_pass_header("hd", 10, 10, true, true, 0, 255, 0));
  // The solid covers logical x 0..5, the left half, which becomes texels 0..9 at scale 2.
  record_solid(frame, solid_record(0, 0, 5, 10, 255, 0, 0));
  record_pass_end(frame);
  begin_window_pass(frame, 0, 0, 0);
  // Its right half: source x 5 (logical) is texel 10.
  SpriteRecord right = sprite_record("hd", 0, 0, 10, 10);
  right.source_x = 5;
  right.source_w = 5;
  right.source_h = 10;
  // The source rectangle is in logical units, x 5 and width 5, so the sprite samples texels
  // 10..19: the green half.
  record_sprite(frame, right);
  record_pass_end(frame);
  interpret(frame);
  {
    TextureCacheLock lock(state()->texture_cache);
    TextureEntry* entry = find_texture_entry(state()->texture_cache, "hd");
    // The target's size is stored in scaled pixels, 10 x 2 = 20.
    EXPECT_EQ(entry->width, 20);
    EXPECT_EQ(entry->height, 20);
  }
  // The sprite covers output pixels 0..19 x 1420..1439, all green.
  EXPECT_EQ(pixel(1, 1421), kGreen);
  EXPECT_EQ(pixel(18, 1438), kGreen);
  // The 10x10 sprite covers output columns 0..19, so column 20 is past it and black.
  EXPECT_EQ(pixel(20, 1430), kBlack);
}


// --- Catch-up frames -----------------------------------------------------------

// One pass of a catch-up test frame: a 10x10 target (or the window) cleared
// to an opaque background that draws the target `uses` over its whole area.
struct PassSpec {
  // Each pass draws at most one sprite, of the target named by uses, covering the full 10x10 area.
  const char* target;  // nullptr: the window
  bool transient;
  uint32_t background;  // 0xRRGGBB
  const char* uses;     // nullptr: draws nothing
};

// What a target holds: its opaque colour at the bottom-left pixel, or
// kNotDrawn when it has no texture or the pixel is transparent.
constexpr uint32_t kNotDrawn = 0xFFFFFFFFu;

// An entry in expected is checked only for the targets listed, so a case can leave a target
// unchecked.
struct CatchUpCase {
  const char* what;
  std::vector<PassSpec> passes;
  std::vector<std::pair<const char*, uint32_t>> expected;  // target -> colour
  uint32_t screenshot;  // colour of the screenshot's bottom-left pixel; 0: none taken
};

class CatchUpFramesTest : public RenderPassesTest {
 protected:
  // Writes the passes with every target name prefixed, so cases never share
  // a texture.
  void record_passes(CommandBuffer* frame, const std::string& prefix,
                     const std::vector<PassSpec>& passes, bool screenshot) {
    // The names vector is reserved for two entries per pass, the most one pass adds. Push_back
    // therefore never reallocates, and the c_str() pointers handed to the record calls stay valid
    // until the function returns.
    record_passes_begin(frame, static_cast<int32_t>(passes.size()), screenshot ? 1 : 0);
    std::vector<std::string> names;
    names.reserve(passes.size() * 2);
    for (const PassSpec& pass : passes) {
      // The background is split from 0xRRGGBB into its three bytes.
      uint8_t r = pass.background >> 16, g = (pass.background >> 8) & 0xFF,
              b = pass.background & 0xFF;
      if (pass.target == nullptr) {
        begin_window_pass(frame, r, g, b);
      } else {
        names.push_back(prefix + pass.target);
        record_pass_begin(frame,
                          target_pass_header(names.back().c_str(), 10, 10, pass.transient, true, r,
                                             g, b, 255));
      }
      if (pass.uses != nullptr) {
        names.push_back(prefix + pass.uses);
        record_sprite(frame, sprite_record(names.back().c_str(), 0, 0, 10, 10));
      }
      record_pass_end(frame);
    }
    // The screenshot is 10x10 at the default position and reads the last pass.
    if (screenshot) {
      ScreenshotRecord shot;
      shot.path = record_text("shots/catch_up.png");
      shot.w = 10;
      shot.h = 10;
      record_screenshot(frame, shot);
    }
  }

  // The texture pointer is copied under the lock and read after it is released. Index 9 * 10 is
  // row 9, column 0: the bottom-left of a 10x10 target. A non-opaque word is reported as
  // kNotDrawn. Otherwise red is taken from the low byte, following the texture word layout.
  uint32_t target_colour(const std::string& name) {
    SDL_Texture* texture = nullptr;
    {
      TextureCacheLock lock(state()->texture_cache);
      TextureEntry* entry = find_texture_entry(state()->texture_cache, name.c_str());
      if (entry != nullptr) texture = entry->texture;
    }
    if (texture == nullptr) return kNotDrawn;
    int w = 0;
    int h = 0;
    uint32_t word = texture_pixels(texture, &w, &h)[9 * 10];  // bottom-left: row 9
    if ((word >> 24) != 0xFF) return kNotDrawn;
    return rgb(word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF);
  }

  // A frame taken straight from the pool, for the main thread's queue.
  CommandBuffer* queued_frame() {
    // Frames for the main thread's queue come straight from the pool rather than from the
    // fixture's frame helper, and get the header and grid written by hand.
    CommandBuffer* frame = buffer_pool_take();
    write_frame_header(frame);
    record_set_grid(frame, 0, static_cast<float>(state()->canvas_height), 1);
    return frame;
  }
};

TEST_F(CatchUpFramesTest, TargetsBuiltInACatchUpFrameNeverUseASkippedPass) {
  g_commands = CommandLog{};
  FrameCommandHandlers handlers = counting_handlers();
  set_frame_command_handlers(&handlers);
  // A persistent target built in a catch-up frame must be drawn from the transient passes it uses,
  // run in this frame. Transient passes that nothing drawn needs stay skipped: unused, drawn too
  // late for composed, or used only by the skipped window pass. A screenshot of the last pass
  // makes that pass, and what it uses, count as needed.
  const CatchUpCase cases[] = {
      {"a persistent target drawn from a transient one",
       {{"scratch", true, kGreen, nullptr},
        {"composed", false, kRed, "scratch"},
        {nullptr, false, kBlue, "composed"}},
       {{"scratch", kGreen}, {"composed", kGreen}},
       0},
      {"through a chain of transient targets",
       {{"first", true, kGreen, nullptr},
        {"second", true, kRed, "first"},
        {"composed", false, kBlue, "second"}},
       {{"first", kGreen}, {"second", kGreen}, {"composed", kGreen}},
       0},
      {"a transient target no drawn pass uses stays skipped",
       {{"scratch", true, kGreen, nullptr},
        {"unused", true, kRed, nullptr},
        {"composed", false, kBlue, "scratch"}},
       {{"scratch", kGreen}, {"unused", kNotDrawn}, {"composed", kGreen}},
       0},
      {"a transient target drawn after the persistent one stays skipped",
       {{"composed", false, kBlue, "scratch"}, {"scratch", true, kGreen, nullptr}},
       {{"scratch", kNotDrawn}},
       0},
      {"a transient target only the window uses stays skipped",
       {{"scratch", true, kGreen, nullptr}, {nullptr, false, kBlue, "scratch"}},
       {{"scratch", kNotDrawn}},
       0},
      {"the screenshot of the last pass is drawn from what it uses",
       {{"scratch", true, kGreen, nullptr}, {nullptr, false, kBlue, "scratch"}},
       {{"scratch", kGreen}},
       kGreen},
  };
  int index = 0;
  for (const CatchUpCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The per-case prefix gives each case its own textures, so an earlier case's pixels cannot
    // satisfy a later one.
    std::string prefix = "case" + std::to_string(index++) + "_";
    CommandBuffer* frame = new_frame_with_grid();
    record_passes(frame, prefix, c.passes, c.screenshot != 0);
    // The log is reset just before interpreting, so the screenshot count covers this case's frame
    // only.
    g_commands = CommandLog{};
    interpret(frame, FrameKind::CatchUp);
    for (const auto& [name, colour] : c.expected) {
      EXPECT_EQ(colour_hex(target_colour(prefix + name)), colour_hex(colour)) << name;
    }
    if (c.screenshot != 0) {
      ASSERT_EQ(g_commands.screenshots, 1);
      int w = 0;
      int h = 0;
      std::vector<uint8_t> rgba = decode_test_png(g_commands.last_png, &w, &h);
      ASSERT_EQ(w, 10);
      // In RGBA bytes, 9 * 10 * 4 is row 9, column 0: the image's bottom-left pixel.
      const uint8_t* p = &rgba[9 * 10 * 4];
      EXPECT_EQ(colour_hex(rgb(p[0], p[1], p[2])), colour_hex(c.screenshot));
    }
  }
}

// The main thread's iteration with two queued frames: the older runs as a
// catch-up frame. Its persistent target is drawn from this frame's
// transient picture, not from the one an earlier frame left in the texture.
TEST_F(CatchUpFramesTest, TheMainThreadNeverBakesAnOlderTransientPicture) {
  CommandBuffer* earlier = queued_frame();
  record_passes(earlier, "", {{"scratch", true, kRed, nullptr}, {"old", false, kBlue, "scratch"}},
                false);
  threadstream_push(&state()->frames_queue, earlier);
  // The single queued frame runs, leaving scratch red and old composed from it.
  main_thread_iteration(state());
  ASSERT_EQ(target_colour("old"), kRed);

  // The catch-up frame redraws scratch green before composing, then ends with a window pass; the
  // newest frame shows composed in the window.
  CommandBuffer* catch_up = queued_frame();
  record_passes(catch_up, "",
                {{"scratch", true, kGreen, nullptr},
                 {"composed", false, kBlue, "scratch"},
                 {nullptr, false, kBlack, nullptr}},
                false);
  CommandBuffer* newest = queued_frame();
  record_passes(newest, "", {{nullptr, false, kBlack, "composed"}}, false);
  threadstream_push(&state()->frames_queue, catch_up);
  threadstream_push(&state()->frames_queue, newest);
  // With two frames queued, the older runs as a catch-up frame. Composed must come out green from
  // this frame's scratch, not red from the picture the first frame left in the scratch texture.
  main_thread_iteration(state());
  ASSERT_EQ(state()->last_frame, newest) << "the newest frame is the one shown";
  EXPECT_EQ(colour_hex(target_colour("composed")), colour_hex(kGreen));
  // The sprite at canvas (0, 0) covers rows 710..719, so row 715 shows the composed target.
  EXPECT_EQ(colour_hex(pixel(5, 715)), colour_hex(kGreen))
      << "the window shows the composed target";
}

}  // namespace
