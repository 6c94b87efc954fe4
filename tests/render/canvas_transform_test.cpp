// Canvas transform math on known displays, window-scale quantisation, the
// sizes reported to the runtime, and the name hash.
#include <gtest/gtest.h>

#include "render/canvas_transform.h"
#include "core/name_hash.h"

namespace {

// With the third field false every size stays at the 1280x720 canvas, whatever the 1917x1011 point
// and 3834x2022 pixel sizes, at scale 1.
TEST(CanvasTransformTest, StandardModeKeepsTheCanvasEverywhere) {
  CanvasTransformInput input{1280, 720, false, false, 100, 1917, 1011, 3834, 2022};
  CanvasTransform t = compute_canvas_transform(input);
  EXPECT_EQ(t.logical_width, 1280);
  EXPECT_EQ(t.logical_height, 720);
  EXPECT_EQ(t.output_width, 1280);
  EXPECT_EQ(t.output_height, 720);
  EXPECT_EQ(t.window_width, 1280);
  EXPECT_EQ(t.window_height, 720);
  EXPECT_EQ(t.pixel_scale, 1.0f);
  EXPECT_EQ(t.texture_scale_enum, 100);
  EXPECT_EQ(t.letterbox_x, 0);
  EXPECT_EQ(t.letterbox_y, 0);
}

TEST(CanvasTransformTest, HdModeQuantisesTheScaleAndCentresTheCanvas) {
  struct Case {
    const char* name;
    CanvasTransformInput input;
    float pixel_scale;
    int texture_scale_enum;
    int letterbox_x;
    int letterbox_y;
  };
  // Worked example for 1920x1200: fit = min(1920/1280, 1200/720) = 1.5, giving 1920x1080 and
  // letterbox_y (1200 - 1080) / 2 = 60. For 1024x576: 0.8 rounds down to 0.75, giving 960x540 and
  // letterboxes 32 and 18. Capped at 100 on 4K: 1280x720 leaves (3840 - 1280) / 2 = 1280 and (2160
  // - 720) / 2 = 720. For the phone: min(2338/1280, 1080/720) = 1.5 and (2338 - 1920) / 2 = 209.
  const Case cases[] = {
      {"2560x1440 at density 1", {1280, 720, true, false, 100, 2560, 1440, 2560, 1440}, 2.0f, 200,
       0, 0},
      {"1920x1200 at density 1", {1280, 720, true, false, 100, 1920, 1200, 1920, 1200}, 1.5f, 150,
       0, 60},
      {"1920x1080 at density 1", {1280, 720, true, false, 100, 1920, 1080, 1920, 1080}, 1.5f, 150,
       0, 0},
      {"1600x900 rounds down to 1.25", {1280, 720, true, false, 100, 1600, 900, 1600, 900}, 1.25f,
       125, 0, 0},
      {"1024x576 rounds down to 0.75", {1280, 720, true, false, 100, 1024, 576, 1024, 576}, 0.75f,
       100, 32, 18},
      {"4K is capped at 3 below 4", {1280, 720, true, false, 100, 3840, 2160, 3840, 2160}, 3.0f,
       300, 0, 0},
      {"5120x2880 reaches 4", {1280, 720, true, false, 100, 5120, 2880, 5120, 2880}, 4.0f, 400, 0,
       0},
      {"high-DPI 1280x720 points at density 2",
       {1280, 720, true, false, 100, 1280, 720, 2560, 1440}, 2.0f, 200, 0, 0},
      {"allscreen capped at 100 on 4K", {1280, 720, true, true, 100, 3840, 2160, 3840, 2160},
       1.0f, 100, 1280, 720},
      {"allscreen cap above the fit changes nothing",
       {1280, 720, true, true, 400, 2560, 1440, 2560, 1440}, 2.0f, 200, 0, 0},
      {"allscreen capped at 150 on 4K", {1280, 720, true, true, 150, 3840, 2160, 3840, 2160},
       1.5f, 150, 960, 540},
      {"1080x2338 phone reporting density 3.4 is treated as 3x",
       {1280, 720, true, false, 100, 687, 317, 2338, 1080}, 1.5f, 300, 209, 0},
      {"portrait canvas on a 1080x1920 panel",
       {720, 1280, true, false, 100, 1080, 1920, 1080, 1920}, 1.5f, 150, 0, 0},
  };
  // Output sizes, window width and logical width must pass through unchanged from the input.
  for (const Case& c : cases) {
    CanvasTransform t = compute_canvas_transform(c.input);
    EXPECT_FLOAT_EQ(t.pixel_scale, c.pixel_scale) << c.name;
    EXPECT_EQ(t.texture_scale_enum, c.texture_scale_enum) << c.name;
    EXPECT_EQ(t.letterbox_x, c.letterbox_x) << c.name;
    EXPECT_EQ(t.letterbox_y, c.letterbox_y) << c.name;
    EXPECT_EQ(t.output_width, c.input.output_width) << c.name;
    EXPECT_EQ(t.output_height, c.input.output_height) << c.name;
    EXPECT_EQ(t.window_width, c.input.window_width_points) << c.name;
    EXPECT_EQ(t.logical_width, c.input.canvas_width) << c.name;
  }
}

TEST(CanvasTransformTest, ScaleStepsRoundDown) {
  struct Case {
    float scale;
    float expected;
    int expected_enum;
  };
  const Case cases[] = {
      {0.05f, 0.05f, 100}, {0.1f, 0.1f, 100},  {0.3f, 0.25f, 100}, {0.6f, 0.5f, 100},
      {0.99f, 0.75f, 100}, {1.0f, 1.0f, 100},  {1.3f, 1.25f, 125}, {1.99f, 1.5f, 150},
      {2.2f, 2.0f, 200},   {2.7f, 2.5f, 250},  {3.9f, 3.0f, 300},  {9.0f, 4.0f, 400},
  };
  for (const Case& c : cases) {
    int e = 0;
    EXPECT_FLOAT_EQ(quantize_canvas_scale(c.scale, &e), c.expected) << c.scale;
    EXPECT_EQ(e, c.expected_enum) << c.scale;
  }
}

// Here 0 and 0.2 both give 0.1, the smallest step reached, and 5 is held to 4.
TEST(WindowScaleTest, RequestedScalesRoundDownToTheSupportedSteps) {
  struct Case {
    float requested;
    float expected;
  };
  const Case cases[] = {
      {0.0f, 0.1f},  {0.2f, 0.1f},  {0.3f, 0.25f}, {0.5f, 0.5f}, {0.8f, 0.75f}, {1.1f, 1.0f},
      {1.25f, 1.25f}, {1.7f, 1.5f}, {2.4f, 2.0f},  {2.5f, 2.5f}, {3.5f, 3.0f},  {5.0f, 4.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(quantize_window_scale(c.requested), c.expected) << c.requested;
  }
}

// Without the allscreen flag the area is the canvas itself, 0 to 1280 and 720 down to 0, with zero
// offsets even though letterbox_y is 80.
TEST(DeviceAndRenderSizesTest, FixedCanvasUnlessAllscreen) {
  CanvasTransform geometry{1280, 720, 2560, 1600, 2560, 1600, 2.0f, 200, 0, 80};
  DeviceAndRenderSizes s = compute_device_and_render_sizes(geometry, 0, false);
  int expected_first[8] = {0, 1280, 720, 0, 1280, 720, 0, 0};
  int actual_first[8] = {s.left, s.right, s.top, s.bottom, s.width, s.height, s.offset_x,
                         s.offset_y};
  for (int i = 0; i < 8; i++) EXPECT_EQ(actual_first[i], expected_first[i]) << i;
  EXPECT_EQ(s.output_width, 2560);
  EXPECT_EQ(s.output_height, 1600);
  EXPECT_FLOAT_EQ(s.pixel_scale, 2.0f);
  EXPECT_EQ(s.texture_scale_enum, 200);
  EXPECT_EQ(s.window_width, 2560);
  EXPECT_EQ(s.window_height, 1600);
}

TEST(DeviceAndRenderSizesTest, AllscreenExtendsTheVisibleAreaByTheLetterbox) {
  // Offsets 101 and 61 pixels at scale 2: 50.5 and 30.5 truncate to 50, 30.
  CanvasTransform geometry{1280, 720, 2762, 1562, 2762, 1562, 2.0f, 200, 101, 61};
  struct Case {
    int grid_origin_x;
    int left, right, top, bottom;
  };
  const Case cases[] = {
      {0, -50, 1330, 750, -30},
      {640, -690, 1330, 750, -390},
  };
  // With origin 0, left is -50, right 1280 + 50, top 720 + 30 and bottom -30; with origin 640,
  // left and bottom move by 640 and 360 while right and top stay.
  for (const Case& c : cases) {
    DeviceAndRenderSizes s = compute_device_and_render_sizes(geometry, c.grid_origin_x, true);
    EXPECT_EQ(s.left, c.left) << c.grid_origin_x;
    EXPECT_EQ(s.right, c.right) << c.grid_origin_x;
    EXPECT_EQ(s.top, c.top) << c.grid_origin_x;
    EXPECT_EQ(s.bottom, c.bottom) << c.grid_origin_x;
    EXPECT_EQ(s.width, 640) << c.grid_origin_x;
    EXPECT_EQ(s.height, 360) << c.grid_origin_x;
    EXPECT_EQ(s.offset_x, 50) << c.grid_origin_x;
    EXPECT_EQ(s.offset_y, 30) << c.grid_origin_x;
  }
}

// Fixed 8-bit values pin the hash, so any change to it fails here.
TEST(NameHashTest, MatchesTheSharedTableHash) {
  struct Case {
    const char* name;
    uint8_t hash;
  };
  const Case cases[] = {
      {"", 5}, {"a", 196}, {"sprites/player.png", 148}, {"$MLNOX$11", 253}, {"font.ttf", 158},
  };
  for (const Case& c : cases) EXPECT_EQ(name_hash(c.name), c.hash) << c.name;
}

}  // namespace
