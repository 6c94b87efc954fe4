// The primitive renderer on the dummy driver's software renderer: frames are
// built with the record writers, interpreted like the main thread does, and
// checked by reading window pixels back. Expected pixels follow from the
// canvas rules: a 1280x720 window, y growing upward, so logical (x, y) is
// window pixel (x, 719 - y) and a rectangle (x, y, w, h) covers columns
// x..x+w-1 and rows 720-y-h..719-y.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/command_buffer.h"
#include "render/frame_interpreter.h"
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

inline TriangleRecord triangle_record(float x, float y, float x2, float y2, float x3, float y3,
                                      int r, int g, int b, int a = 255) {
  TriangleRecord t;
  t.x = x;
  t.y = y;
  t.x2 = x2;
  t.y2 = y2;
  t.x3 = x3;
  t.y3 = y3;
  t.r = r;
  t.g = g;
  t.b = b;
  t.a = a;
  return t;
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
    // A filled triangle follows the same colour and blend rules.
    TriangleRecord triangle =
        triangle_record(100, 0, 200, 0, 100, 100, record.r, record.g, record.b, record.a);
    triangle.blendmode_enum = c.blendmode;
    draw_frame(c.background, [&](CommandBuffer* f) {
      record_solid(f, record);
      record_triangle(f, triangle);
    });
    uint32_t actual = pixel(25, 695);
    EXPECT_TRUE(colour_near(actual, c.expected))
        << c.what << ": got " << colour_hex(actual) << ", expected " << colour_hex(c.expected);
    uint32_t in_triangle = pixel(120, 700);
    EXPECT_TRUE(colour_near(in_triangle, c.expected))
        << c.what << " (triangle): got " << colour_hex(in_triangle) << ", expected "
        << colour_hex(c.expected);
  }
}

// --- Triangles -------------------------------------------------------------------

// Signed distance (in pixels) of the point from the line through a and b,
// positive on the side of `inside`.
double edge_distance(double px, double py, double ax, double ay, double bx, double by,
                     double inside_x, double inside_y) {
  double nx = ay - by;
  double ny = bx - ax;
  double length = std::sqrt(nx * nx + ny * ny);
  double d = ((px - ax) * nx + (py - ay) * ny) / length;
  double side = (inside_x - ax) * nx + (inside_y - ay) * ny;
  return side < 0 ? -d : d;
}

TEST_F(FrameInterpreterTest, FilledTrianglesCoverThePixelsWhoseCentresLieInside) {
  struct Case {
    const char* what;
    float points[6];  // logical x, y of the three corners
  };
  const Case cases[] = {
      {"right angle at the bottom-left", {100, 100, 200, 100, 100, 200}},
      {"clockwise corners", {300, 100, 300, 200, 400, 100}},
      {"slanted edges", {500, 120, 621, 161, 551, 261}},
      {"long and thin", {700, 300, 1000, 310, 705, 330}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float* p = c.points;
    draw_frame(kBlack, [&](CommandBuffer* f) {
      record_triangle(f, triangle_record(p[0], p[1], p[2], p[3], p[4], p[5], 255, 0, 0));
    });
    // Every pixel around the triangle whose centre lies clearly inside
    // (more than a third of a pixel from each edge) is red, every one
    // clearly outside is black; those on an edge are left to the rasteriser.
    // (Corners are whole pixels here: the software renderer truncates
    // corners to whole output pixels before it fills.)
    double centre_x = (p[0] + p[2] + p[4]) / 3;
    double centre_y = (p[1] + p[3] + p[5]) / 3;
    int left = static_cast<int>(std::min({p[0], p[2], p[4]})) - 3;
    int right = static_cast<int>(std::max({p[0], p[2], p[4]})) + 3;
    int bottom = static_cast<int>(std::min({p[1], p[3], p[5]})) - 3;
    int top = static_cast<int>(std::max({p[1], p[3], p[5]})) + 3;
    int inside = 0;
    int outside = 0;
    int wrong = 0;
    for (int column = left; column <= right; column++) {
      for (int y = bottom; y <= top; y++) {
        // Logical y covers window row 719 - y; its centre is y + 0.5.
        double cx = column + 0.5;
        double cy = y + 0.5;
        double nearest = 1e9;
        bool in = true;
        for (int e = 0; e < 3; e++) {
          int a = e * 2;
          int b = ((e + 1) % 3) * 2;
          double d = edge_distance(cx, cy, p[a], p[a + 1], p[b], p[b + 1], centre_x, centre_y);
          nearest = std::min(nearest, std::fabs(d));
          in = in && d > 0;
        }
        if (nearest < 1.0 / 3) continue;
        uint32_t expected = in ? kRed : kBlack;
        (in ? inside : outside)++;
        uint32_t actual = pixel(column, 719 - y);
        if (actual != expected && wrong++ < 5) {
          ADD_FAILURE() << "pixel (" << column << ", " << y << ") is " << colour_hex(actual)
                        << ", expected " << colour_hex(expected);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
  }
}

TEST_F(FrameInterpreterTest, TexturedTrianglesTakeTheirPixelsFromTheImage) {
  write_png("sprites/quad.png", 4, 4, quadrant_pixels());
  struct Case {
    const char* what;
    float points[6];
    bool source_given;
    float source[6];  // image pixels from the bottom edge
    int texture_scale_enum;
    uint32_t expected[3];  // at (110, 110), (160, 110), (110, 150)
  };
  // The points sample each quadrant away from its edges: the software
  // renderer spreads a full span of texture coordinates over one texel
  // fewer than the image has (the last texel only on the far edge), which
  // moves the inner quadrant edges from 140 to about 153 (x) and 127 (y).
  const Case cases[] = {
      {"the image spans the bounding box",
       {100, 100, 180, 100, 100, 180}, false, {}, 100, {kBlue, kWhite, kRed}},
      {"corners in another order",
       {180, 100, 100, 180, 100, 100}, false, {}, 100, {kBlue, kWhite, kRed}},
      {"source points in the bottom-left quadrant",
       {100, 100, 180, 100, 100, 180}, true, {0, 0, 2, 0, 0, 2}, 100, {kBlue, kBlue, kBlue}},
      {"source points in the top-right quadrant",
       {100, 100, 180, 100, 100, 180}, true, {2, 2, 4, 2, 2, 4}, 100, {kGreen, kGreen, kGreen}},
      {"source points follow the corners",
       {100, 100, 180, 100, 100, 180}, true, {0, 0, 4, 0, 0, 4}, 100, {kBlue, kWhite, kRed}},
      // Texture scale 200: one logical unit is two image pixels.
      {"source points at texture scale 200",
       {100, 100, 180, 100, 100, 180}, true, {1, 1, 2, 1, 1, 2}, 200, {kGreen, kGreen, kGreen}},
  };
  for (const Case& c : cases) {
    draw_frame(kBlack, [&](CommandBuffer* f) {
      const float* p = c.points;
      TriangleRecord t = triangle_record(p[0], p[1], p[2], p[3], p[4], p[5], 255, 255, 255);
      t.path = record_text("sprites/quad.png");
      t.source_given = c.source_given ? 1 : 0;
      t.source_x = c.source[0];
      t.source_y = c.source[1];
      t.source_x2 = c.source[2];
      t.source_y2 = c.source[3];
      t.source_x3 = c.source[4];
      t.source_y3 = c.source[5];
      t.texture_scale_enum = c.texture_scale_enum;
      record_triangle(f, t);
    });
    EXPECT_EQ(std::vector<uint32_t>({pixel(110, 609), pixel(160, 609), pixel(110, 569)}),
              std::vector<uint32_t>(c.expected, c.expected + 3))
        << c.what;
    EXPECT_EQ(pixel(160, 559), kBlack) << c.what << ": outside the long edge";
    EXPECT_EQ(pixel(99, 609), kBlack) << c.what << ": left of the triangle";
  }

  // Tint, alpha and blend modes as for sprites.
  write_png("sprites/white.png", 2, 2, 0xFFFFFFFFu);
  struct TintCase {
    const char* what;
    uint32_t background;
    int r, g, b, a, blendmode;
    bool tinted_sprite_first;
    uint32_t expected;
  };
  const TintCase tints[] = {
      {"tinted", kBlack, 255, 0, 0, 255, 1, false, kRed},
      {"half transparent", kBlack, 255, 255, 255, 128, 1, false, rgb(128, 128, 128)},
      {"additive", rgb(200, 0, 0), 0, 0, 255, 255, 2, false, rgb(200, 0, 255)},
      {"modulate", rgb(200, 100, 50), 128, 255, 0, 255, 3, false, rgb(100, 100, 0)},
      {"after a sprite tinted green", kBlack, 255, 255, 255, 255, 1, true, kWhite},
  };
  for (const TintCase& c : tints) {
    draw_frame(c.background, [&](CommandBuffer* f) {
      if (c.tinted_sprite_first) {
        SpriteRecord green = sprite_record("sprites/white.png", 300, 300, 10, 10);
        green.r = 0;
        green.b = 0;
        green.a = 100;
        record_sprite(f, green);
      }
      TriangleRecord t = triangle_record(100, 100, 180, 100, 100, 180, c.r, c.g, c.b, c.a);
      t.path = record_text("sprites/white.png");
      t.blendmode_enum = c.blendmode;
      record_triangle(f, t);
    });
    uint32_t actual = pixel(110, 609);
    EXPECT_TRUE(colour_near(actual, c.expected))
        << c.what << ": got " << colour_hex(actual) << ", expected " << colour_hex(c.expected);
  }
}

TEST_F(FrameInterpreterTest, TrianglesInsideARenderTarget) {
  CommandBuffer* frame = new_frame_with_grid();
  record_passes_begin(frame, 2, 0);
  record_pass_begin(frame, target_pass_header("rt", 100, 50, false, true, 0, 0, 255));
  // The target's own bottom-left corner is (0, 0).
  record_triangle(frame, triangle_record(0, 0, 50, 0, 0, 50, 255, 0, 0));
  record_pass_end(frame);
  begin_window_pass(frame, 0, 0, 0);
  record_sprite(frame, sprite_record("rt", 200, 200, 100, 50));
  // A textured triangle drawing the target: its bottom-left half.
  TriangleRecord from_target = triangle_record(400, 200, 500, 200, 400, 250, 255, 255, 255);
  from_target.path = record_text("rt");
  record_triangle(frame, from_target);
  record_pass_end(frame);
  interpret(frame);
  // The target at (200, 200): red below its diagonal x + y < 50, blue above.
  EXPECT_EQ(pixel(205, 519 - 5), kRed);
  EXPECT_EQ(pixel(240, 519 - 5), kRed);
  EXPECT_EQ(pixel(205, 519 - 40), kRed);
  EXPECT_EQ(pixel(240, 519 - 40), kBlue);
  EXPECT_EQ(pixel(290, 519 - 5), kBlue);
  // The image spans the triangle's box (the whole target), so its pixels
  // are the target's own.
  EXPECT_EQ(pixel(405, 519 - 5), kRed);
  EXPECT_EQ(pixel(440, 519 - 25), kBlue);
  EXPECT_EQ(pixel(480, 519 - 40), kBlack) << "outside the textured triangle";
}

TEST_F(FrameInterpreterTest, TrianglesThatDrawNothing) {
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    TriangleRecord record;
    bool with_grid;
  };
  TriangleRecord faded = triangle_record(100, 100, 200, 100, 100, 200, 255, 0, 0, 0);
  TriangleRecord missing_image = triangle_record(100, 100, 200, 100, 100, 200, 255, 255, 255);
  missing_image.path = record_text("sprites/none.png");
  const Case cases[] = {
      {"before the grid is set", triangle_record(100, 100, 200, 100, 100, 200, 255, 0, 0), false},
      {"corners on one line", triangle_record(100, 100, 150, 150, 200, 200, 255, 0, 0), true},
      {"two corners the same", triangle_record(100, 100, 100, 100, 200, 200, 255, 0, 0), true},
      {"a corner that is not a number", triangle_record(100, 100, nan, 100, 100, 200, 255, 0, 0),
       true},
      {"a corner far beyond any output", triangle_record(100, 100, 1e12f, 100, 100, 200, 255, 0, 0),
       true},
      {"alpha 0", faded, true},
  };
  for (const Case& c : cases) {
    CommandBuffer* frame = c.with_grid ? new_frame_with_grid() : new_frame();
    record_passes_begin(frame, 1, 0);
    begin_window_pass(frame, 0, 0, 0);
    record_triangle(frame, c.record);
    record_pass_end(frame);
    interpret(frame);
    for (int y : {101, 120, 150}) {
      for (int x : {101, 120, 150}) {
        EXPECT_EQ(pixel(x, 719 - y), kBlack) << c.what << " at (" << x << ", " << y << ")";
      }
    }
  }
  // A missing image draws the checkerboard, like a sprite: black and white
  // squares inside its red border.
  draw_frame(kBlue, [&](CommandBuffer* f) { record_triangle(f, missing_image); });
  uint32_t inside = pixel(120, 599);
  EXPECT_TRUE(inside == kBlack || inside == kWhite) << colour_hex(inside);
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

namespace {

// A screenshot that cannot be written (here a file stands where its folder
// should be) is reported with the path and the reason; one that can is
// written whole.
TEST_F(FrameTest, ScreenshotWriteFailuresAreLoggedWithTheReason) {
  ASSERT_TRUE(start_renderer({}));  // the engine as it runs: logging is up
  const auto& write_screenshot = default_frame_command_handlers().write_screenshot;
  take_log_messages();
  EXPECT_TRUE(write_screenshot("shots/ok.png", "png!", 4));
  EXPECT_EQ(game_dir_.read("shots/ok.png"), "png!");
  EXPECT_FALSE(log_contains(take_log_messages(), "Couldn't write the screenshot"));

  game_dir_.write("blocked", "a file, not a folder");
  EXPECT_FALSE(write_screenshot("blocked/shot.png", "png!", 4));
  std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(log_contains(lines, "Couldn't write the screenshot 'blocked/shot.png': ")) << ::testing::PrintToString(lines);
  EXPECT_EQ(game_dir_.read("blocked"), "a file, not a folder");
}

}  // namespace
