// The primitive renderer on the dummy driver's software renderer: frames are
// built with the record writers, interpreted like the main thread does, and
// checked by reading window pixels back. Expected pixels follow from the
// canvas rules: a 1280x720 window, y growing upward, so logical (x, y) is
// window pixel (x, 719 - y) and a rectangle (x, y, w, h) covers columns
// x..x+w-1 and rows 720-y-h..719-y.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/command_buffer.h"
#include "render/render_state.h"
#include "support/frame_fixture.h"
#include "support/test_support.h"

namespace {

// bottom-left, white bottom-right.
std::vector<uint8_t> quadrant_pixels() {
  std::vector<uint8_t> pixels(4 * 4 * 4);
  for (int row = 0; row < 4; row++) {
    for (int column = 0; column < 4; column++) {
      uint32_t colour = row < 2 ? (column < 2 ? kRed : kGreen) : (column < 2 ? kBlue : kWhite);
      uint8_t* p = &pixels[(row * 4 + column) * 4];
      p[0] = colour >> 16;
      p[1] = (colour >> 8) & 0xFF;
      p[2] = colour & 0xFF;
      p[3] = 255;
    }
  }
  return pixels;
}

class FrameInterpreterTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_TRUE(start_renderer({}));
  }

  // Colours of the four quadrant centres of a 40x40 sprite at (100, 100):
  // top-left, top-right, bottom-left, bottom-right.
  std::vector<uint32_t> quadrants() const {
    return {pixel(110, 590), pixel(130, 590), pixel(110, 610), pixel(130, 610)};
  }
};

// --- Rectangles and the canvas mapping -----------------------------------------

TEST_F(FrameInterpreterTest, SolidLandsOnTheExpectedPixelsWithYGrowingUpward) {
  draw_frame(kBlack,
             [](CommandBuffer* f) { record_solid(f, solid_record(100, 50, 20, 10, 255, 0, 0)); });
  EXPECT_EQ(pixel(100, 660), kRed) << "top-left corner";
  EXPECT_EQ(pixel(119, 669), kRed) << "bottom-right corner";
  EXPECT_EQ(pixel(99, 665), kBlack);
  EXPECT_EQ(pixel(120, 665), kBlack);
  EXPECT_EQ(pixel(110, 659), kBlack);
  EXPECT_EQ(pixel(110, 670), kBlack);
}

TEST_F(FrameInterpreterTest, RectangleGeometryRules) {
  struct Case {
    const char* what;
    SolidRecord record;
    int inside_x, inside_y;    // a window pixel that must be painted
    int outside_x, outside_y;  // one that must not
  };
  SolidRecord centred = solid_record(200, 200, 20, 20, 255, 0, 0);
  centred.anchor_x = 0.5f;
  centred.anchor_y = 0.5f;
  SolidRecord top_left = solid_record(300, 300, 20, 20, 255, 0, 0);
  top_left.anchor_y = 1;
  const Case cases[] = {
      // Anchor (0.5, 0.5) centres the rectangle on (200, 200): columns
      // 190..209, rows 510..529.
      {"centred by anchors", centred, 190, 510, 210, 520},
      // Anchor y 1 puts the top edge at y: rows 420..439.
      {"top-left anchored", top_left, 305, 439, 305, 419},
      // Negative w extends to the left of x: columns 380..399.
      {"negative width", solid_record(400, 100, -20, 10, 255, 0, 0), 380, 615, 400, 615},
      // Negative h extends downward from y: rows 620..629.
      {"negative height", solid_record(500, 100, 10, -10, 255, 0, 0), 505, 620, 505, 619},
  };
  for (const Case& c : cases) {
    draw_frame(kBlack, [&](CommandBuffer* f) { record_solid(f, c.record); });
    EXPECT_EQ(pixel(c.inside_x, c.inside_y), kRed) << c.what;
    EXPECT_EQ(pixel(c.outside_x, c.outside_y), kBlack) << c.what;
  }
}

TEST_F(FrameInterpreterTest, CentredGridPutsTheOriginAtTheCanvasCentre) {
  CommandBuffer* frame = new_frame();
  record_set_grid(frame, 640, 360, 1);
  record_passes_begin(frame, 1, 0);
  begin_window_pass(frame, 0, 0, 0);
  record_solid(frame, solid_record(0, 0, 10, 10, 0, 255, 0));
  record_pass_end(frame);
  interpret(frame);
  EXPECT_EQ(pixel(640, 350), kGreen);
  EXPECT_EQ(pixel(649, 359), kGreen);
  EXPECT_EQ(pixel(640, 360), kBlack);
  EXPECT_EQ(state()->centred_grid, 1);
}

TEST_F(FrameInterpreterTest, RectanglesBeforeAnySetGridAreEmpty) {
  CommandBuffer* frame = new_frame();
  record_passes_begin(frame, 1, 0);
  begin_window_pass(frame, 0, 0, 255);
  SolidRecord everywhere = solid_record(-10000, -10000, 30000, 30000, 255, 0, 0);
  record_solid(frame, everywhere);
  record_border(frame, everywhere);
  record_pass_end(frame);
  interpret(frame);
  EXPECT_EQ(pixel(640, 360), kBlue) << "the pass still clears the window";
  EXPECT_EQ(pixel(0, 0), kBlue);
}

TEST_F(FrameInterpreterTest, BorderOutlinesWithoutFilling) {
  draw_frame(kBlack,
             [](CommandBuffer* f) { record_border(f, solid_record(100, 100, 20, 20, 0, 0, 255)); });
  EXPECT_EQ(pixel(100, 600), kBlue) << "top-left corner";
  EXPECT_EQ(pixel(119, 619), kBlue) << "bottom-right corner";
  EXPECT_EQ(pixel(110, 600), kBlue) << "top edge";
  EXPECT_EQ(pixel(110, 610), kBlack) << "inside";
}

TEST_F(FrameInterpreterTest, LineEndPointsAreMappedSeparately) {
  draw_frame(kBlack, [](CommandBuffer* f) {
    LineRecord line;
    line.x = 10;
    line.y = 100;
    line.x2 = 50;
    line.y2 = 100;
    line.g = 255;
    record_line(f, line);
  });
  EXPECT_EQ(pixel(10, 620), kGreen);
  EXPECT_EQ(pixel(30, 620), kGreen);
  EXPECT_EQ(pixel(30, 619), kBlack);
  EXPECT_EQ(pixel(60, 620), kBlack);
}

TEST_F(FrameInterpreterTest, BlendModesFollowTheirArithmetic) {
  struct Case {
    const char* what;
    uint32_t background;
    SolidRecord record;
    int blendmode;
    uint32_t expected;
  };
  const Case cases[] = {
      // alpha: src * a/255 + dst * (1 - a/255): 255*128/255 = 128 red,
      // 255*127/255 = 127 blue.
      {"alpha", kBlue, solid_record(0, 0, 50, 50, 255, 0, 0, 128), 1, rgb(128, 0, 127)},
      // additive: dst + src * a/255.
      {"additive", rgb(100, 100, 100), solid_record(0, 0, 50, 50, 100, 50, 0), 2,
       rgb(200, 150, 100)},
      // modulate: dst * src / 255.
      {"modulate", rgb(200, 100, 50), solid_record(0, 0, 50, 50, 128, 255, 0), 3, rgb(100, 100, 0)},
      // none: the source replaces the destination, alpha ignored.
      {"none", kWhite, solid_record(0, 0, 50, 50, 10, 20, 30, 0), 0, rgb(10, 20, 30)},
      // any other value is alpha blending; alpha 0 draws invisibly.
      {"unknown is alpha", kWhite, solid_record(0, 0, 50, 50, 10, 20, 30, 0), 77, kWhite},
      // colours are clamped to 0..255.
      {"clamped", kBlack, solid_record(0, 0, 50, 50, 999, -5, 0, 300), 1, kRed},
  };
  for (const Case& c : cases) {
    SolidRecord record = c.record;
    record.blendmode_enum = c.blendmode;
    draw_frame(c.background, [&](CommandBuffer* f) { record_solid(f, record); });
    uint32_t actual = pixel(25, 695);
    EXPECT_TRUE(colour_near(actual, c.expected))
        << c.what << ": got " << colour_hex(actual) << ", expected " << colour_hex(c.expected);
  }
}

// --- Sprites -------------------------------------------------------------------

TEST_F(FrameInterpreterTest, SpriteFlipsAndRotationsMoveTheQuadrants) {
  write_png("sprites/quad.png", 4, 4, quadrant_pixels());
  struct Case {
    const char* what;
    int flip_h, flip_v;
    float angle;
    std::vector<uint32_t> expected;  // top-left, top-right, bottom-left, bottom-right
  };
  const Case cases[] = {
      {"plain", 0, 0, 0, {kRed, kGreen, kBlue, kWhite}},
      {"flip horizontally", 1, 0, 0, {kGreen, kRed, kWhite, kBlue}},
      {"flip vertically", 0, 1, 0, {kBlue, kWhite, kRed, kGreen}},
      // A positive angle turns counter-clockwise on screen.
      {"90 degrees", 0, 0, 90, {kGreen, kWhite, kRed, kBlue}},
      {"180 degrees", 0, 0, 180, {kWhite, kBlue, kGreen, kRed}},
      {"-90 degrees", 0, 0, -90, {kBlue, kRed, kWhite, kGreen}},
      {"360 degrees", 0, 0, 360, {kRed, kGreen, kBlue, kWhite}},
  };
  for (const Case& c : cases) {
    draw_frame(kBlack, [&](CommandBuffer* f) {
      SpriteRecord s = sprite_record("sprites/quad.png", 100, 100, 40, 40);
      s.flip_horizontally = c.flip_h;
      s.flip_vertically = c.flip_v;
      s.angle = c.angle;
      record_sprite(f, s);
    });
    EXPECT_EQ(quadrants(), c.expected) << c.what;
  }
}

TEST_F(FrameInterpreterTest, RotationTurnsAboutTheAngleAnchor) {
  write_png("sprites/quad.png", 4, 4, quadrant_pixels());
  // Turning 180 degrees about the bottom-left corner puts the sprite below
  // and left of (100, 100): columns 60..99, rows 620..659, upside down.
  draw_frame(kBlack, [](CommandBuffer* f) {
    SpriteRecord s = sprite_record("sprites/quad.png", 100, 100, 40, 40);
    s.angle = 180;
    s.angle_anchor_x = 0;
    s.angle_anchor_y = 0;
    record_sprite(f, s);
  });
  EXPECT_EQ(pixel(70, 630), kWhite);
  EXPECT_EQ(pixel(90, 630), kBlue);
  EXPECT_EQ(pixel(70, 650), kGreen);
  EXPECT_EQ(pixel(90, 650), kRed);
  EXPECT_EQ(pixel(110, 590), kBlack) << "nothing left at the unrotated place";
}

TEST_F(FrameInterpreterTest, SourceAndTileRectanglesSelectPartsOfTheTexture) {
  write_png("sprites/quad.png", 4, 4, quadrant_pixels());
  struct Case {
    const char* what;
    float source[4];  // source_x, source_y, source_w, source_h (from the bottom)
    float tile[4];    // tile_x, tile_y, tile_w, tile_h (from the top)
    int texture_scale_enum;
    uint32_t expected;
  };
  const Case cases[] = {
      {"source from the bottom-left", {0, 0, 2, 2}, {0, 0, -1, -1}, 100, kBlue},
      {"source from the top-right", {2, 2, 2, 2}, {0, 0, -1, -1}, 100, kGreen},
      {"tile from the top-left", {0, 0, -1, -1}, {0, 0, 2, 2}, 100, kRed},
      {"tile from the bottom-right", {0, 0, -1, -1}, {2, 2, 2, 2}, 100, kWhite},
      // Texture scale 200: one logical unit is two texture pixels.
      {"tile at scale 200", {0, 0, -1, -1}, {1, 0, 1, 1}, 200, kGreen},
      {"tile at scale 100", {0, 0, -1, -1}, {1, 0, 1, 1}, 100, kRed},
  };
  for (const Case& c : cases) {
    draw_frame(kBlack, [&](CommandBuffer* f) {
      SpriteRecord s = sprite_record("sprites/quad.png", 100, 100, 40, 40);
      s.source_x = c.source[0];
      s.source_y = c.source[1];
      s.source_w = c.source[2];
      s.source_h = c.source[3];
      s.tile_x = c.tile[0];
      s.tile_y = c.tile[1];
      s.tile_w = c.tile[2];
      s.tile_h = c.tile[3];
      s.texture_scale_enum = c.texture_scale_enum;
      record_sprite(f, s);
    });
    EXPECT_EQ(quadrants(), std::vector<uint32_t>(4, c.expected)) << c.what;
  }
}

TEST_F(FrameInterpreterTest, SpritesThatDrawNothing) {
  write_png("sprites/quad.png", 4, 4, quadrant_pixels());
  struct Case {
    const char* what;
    SpriteRecord record;
  };
  SpriteRecord zero_width = sprite_record("sprites/quad.png", 100, 100, 0, 40);
  SpriteRecord beyond_x = sprite_record("sprites/quad.png", 100, 100, 40, 40);
  beyond_x.tile_x = 4;
  beyond_x.tile_w = 2;
  beyond_x.tile_h = 2;
  SpriteRecord beyond_top = sprite_record("sprites/quad.png", 100, 100, 40, 40);
  beyond_top.source_y = 4;
  beyond_top.source_w = 2;
  beyond_top.source_h = 2;
  const Case cases[] = {{"zero width", zero_width},
                        {"source starts right of the texture", beyond_x},
                        {"source starts above the texture", beyond_top}};
  for (const Case& c : cases) {
    draw_frame(kBlack, [&](CommandBuffer* f) { record_sprite(f, c.record); });
    EXPECT_EQ(quadrants(), std::vector<uint32_t>(4, kBlack)) << c.what;
  }
}

TEST_F(FrameInterpreterTest, SpriteColourAlphaAndAnchors) {
  write_png("sprites/white.png", 2, 2, 0xFFFFFFFFu);
  draw_frame(kBlack, [](CommandBuffer* f) {
    SpriteRecord tinted = sprite_record("sprites/white.png", 100, 100, 40, 40);
    tinted.g = 0;
    tinted.b = 0;
    record_sprite(f, tinted);
    SpriteRecord faded = sprite_record("sprites/white.png", 300, 100, 40, 40);
    faded.a = 128;
    record_sprite(f, faded);
    // Anchor (1, 1): the top-right corner sits at (540, 140).
    SpriteRecord anchored = sprite_record("sprites/white.png", 540, 140, 40, 40);
    anchored.anchor_x = 1;
    anchored.anchor_y = 1;
    record_sprite(f, anchored);
  });
  EXPECT_EQ(pixel(120, 600), kRed);
  EXPECT_TRUE(colour_near(pixel(320, 600), rgb(128, 128, 128))) << colour_hex(pixel(320, 600));
  EXPECT_EQ(pixel(500, 580), kWhite);
  EXPECT_EQ(pixel(539, 619), kWhite);
  EXPECT_EQ(pixel(540, 600), kBlack);
  EXPECT_EQ(pixel(520, 620), kBlack);
}

TEST_F(FrameInterpreterTest, NegativeWidthSpriteExtendsLeftWithoutMirroring) {
  write_png("sprites/quad.png", 4, 4, quadrant_pixels());
  draw_frame(kBlack, [](CommandBuffer* f) {
    record_sprite(f, sprite_record("sprites/quad.png", 140, 100, -40, 40));
  });
  EXPECT_EQ(quadrants(), std::vector<uint32_t>({kRed, kGreen, kBlue, kWhite}));
}

TEST_F(FrameInterpreterTest, MissingImageDrawsTheCheckerboard) {
  draw_frame(kBlue, [](CommandBuffer* f) {
    record_sprite(f, sprite_record("sprites/none.png", 0, 0, 256, 256));
  });
  // Its one-pixel red border at the sprite's top-left corner (row 464).
  EXPECT_EQ(pixel(0, 464), kRed);
  EXPECT_EQ(pixel(255, 719), kRed);
  uint32_t inside = pixel(8, 472);
  EXPECT_TRUE(inside == kBlack || inside == kWhite) << colour_hex(inside);
}

TEST_F(FrameInterpreterTest, SourceBeyondTheTextureWarnsOnceAndStillDraws) {
  write_png("sprites/quad.png", 4, 4, quadrant_pixels());
  take_log_messages();
  for (int i = 0; i < 2; i++) {
    draw_frame(kBlack, [](CommandBuffer* f) {
      SpriteRecord s = sprite_record("sprites/quad.png", 100, 100, 40, 40);
      s.tile_x = 2;
      s.tile_w = 4;
      s.tile_h = 4;
      record_sprite(f, s);
    });
  }
  std::vector<std::string> lines = take_log_messages();
  const std::string expected =
      "Render|* WARNING: You are rendering passed the boundaries of the =sprites/quad.png=.\n"
      "This will cause stretching of the sprite.\n"
      "=sprites/quad.png='s ~w~ and ~h~ are: ~w: 4, h: 4~.\n"
      "The ~rect~ you requested was: ~x: 2.000000, y: 0.000000, w: 4.000000, h: 4.000000]~.";
  int count = 0;
  for (const std::string& line : lines) count += line == expected ? 1 : 0;
  EXPECT_EQ(count, 1) << "warned exactly once";
  EXPECT_NE(pixel(110, 590), kBlack) << "still drawn (stretched)";
}

// --- Labels --------------------------------------------------------------------

TEST_F(FrameInterpreterTest, LabelTopSitsAtYAndAlignmentMovesIt) {
  struct Case {
    const char* what;
    int alignment;
    bool ink_left_of_x;  // where the text lies relative to x = 640
  };
  const Case cases[] = {{"left aligned", 0, false}, {"right aligned", 2, true}};
  for (const Case& c : cases) {
    draw_frame(kWhite, [&](CommandBuffer* f) {
      LabelRecord label;
      label.x = 640;
      label.y = 400;
      label.text = record_text("HHHH");
      label.size_px = 40;
      label.alignment_enum = c.alignment;
      record_label(f, label);
    });
    // Vertical alignment 2 (the default) puts the top of the text at y = 400,
    // window row 320: no ink above it, ink below it.
    int ink_left = 0;
    int ink_right = 0;
    int ink_above = 0;
    for (int x = 540; x < 740; x += 2) {
      for (int y = 322; y < 360; y += 2) {
        if (pixel(x, y) != kWhite) (x < 640 ? ink_left : ink_right)++;
      }
      for (int y = 280; y < 318; y += 4) ink_above += pixel(x, y) != kWhite ? 1 : 0;
    }
    EXPECT_EQ(ink_above, 0) << c.what;
    if (c.ink_left_of_x) {
      EXPECT_GT(ink_left, 0) << c.what;
      EXPECT_EQ(ink_right, 0) << c.what;
    } else {
      EXPECT_EQ(ink_left, 0) << c.what;
      EXPECT_GT(ink_right, 0) << c.what;
    }
  }
}

// --- HD mode: pixel scale and letterbox ----------------------------------------

TEST_F(FrameInterpreterTest, HdModeScalesAndPaintsTheLetterboxBars) {
  // 1920x1200 output: pixel scale 1.5, canvas 1920x1080, bars of 60 rows.
  ASSERT_TRUE(start_renderer({{"game_metadata.hd", "true"}}, 1920, 1200));
  ASSERT_FLOAT_EQ(state()->pixel_scale, 1.5f);
  ASSERT_EQ(state()->letterbox_y, 60);
  draw_frame(rgb(0, 0, 255), [](CommandBuffer* f) {
    record_solid(f, solid_record(0, 0, 10, 10, 255, 0, 0));
    // Reaches below the canvas into the bottom bar, which is painted over it.
    record_solid(f, solid_record(100, -20, 10, 30, 255, 0, 0));
  });
  // (0, 0, 10, 10) -> x 0..14, y (720 - 10) * 1.5 + 60 = 1125 .. 1139.
  EXPECT_EQ(pixel(0, 1125), kRed);
  EXPECT_EQ(pixel(14, 1139), kRed);
  EXPECT_EQ(pixel(15, 1130), kBlue);
  EXPECT_EQ(pixel(155, 1130), kRed) << "inside the canvas";
  EXPECT_EQ(pixel(155, 1150), kBlue) << "the bottom bar covers the rest";
}

}  // namespace
