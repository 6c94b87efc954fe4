// End-to-end drawing: the real executable plays scenes of the draw_scenes
// game (solids, borders, lines, sprites with flips, rotations, anchors and
// source rectangles, blend modes, render targets, pixel arrays, labels),
// takes screenshots through args.outputs.screenshots, and the tests decode
// the PNG files and check their pixels against what the drawing rules say:
// y grows upward from the bottom-left corner, rectangles cover [x, x + w),
// sources are measured from the texture's bottom edge and tiles from its
// top edge, and so on. Expected colours are computed here, never copied from
// an earlier run. Also HD mode (the canvas scaled to the window) and render
// device and render-target resets in the middle of a game.
//
// MARROWLARK_KEEP_DRAWING_SHOTS=<dir> copies each run's game folder, with its
// screenshots, to <dir> for looking at the pictures of a failing run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_runner.h"
#include "support/golden_image.h"
#include "support/image_fixtures.h"

namespace {

const GoldenPixel kRed{255, 0, 0, 255};
const GoldenPixel kGreen{0, 255, 0, 255};
const GoldenPixel kBlue{0, 0, 255, 255};
const GoldenPixel kYellow{255, 255, 0, 255};
const GoldenPixel kWhite{255, 255, 255, 255};
const GoldenPixel kBlack{0, 0, 0, 255};

// sprites/quad.png: 4 x 4 pixels in four 2 x 2 quadrants, so every flip and
// turn of it is visible: red top-left, green top-right, blue bottom-left,
// yellow bottom-right (as seen in the file, rows from the top).
std::string quad_png() {
  std::vector<uint8_t> rgba;
  for (int row = 0; row < 4; row++) {
    for (int column = 0; column < 4; column++) {
      const GoldenPixel& colour =
          row < 2 ? (column < 2 ? kRed : kGreen) : (column < 2 ? kBlue : kYellow);
      rgba.insert(rgba.end(), {static_cast<uint8_t>(colour.r), static_cast<uint8_t>(colour.g),
                               static_cast<uint8_t>(colour.b), 255});
    }
  }
  return encode_png8(4, 4, rgba);
}

// Four quadrant colours of a square as seen on screen.
struct Quadrants {
  GoldenPixel top_left, top_right, bottom_left, bottom_right;
};
const Quadrants kUpright{kRed, kGreen, kBlue, kYellow};

// Runs draw_scenes once with the given scenes.txt and extra game files;
// the sandbox stays for reading the screenshots and logs.
struct SceneRun {
  std::unique_ptr<EngineSandbox> sandbox;
  EngineRun run;

  std::string game_path(const std::string& relative) const {
    return sandbox->path("draw_scenes/" + relative);
  }
  std::optional<GoldenImage> shot(const std::string& name) const {
    return GoldenImage::load(game_path("shots/" + name + ".png"));
  }
  std::string log() const { return sandbox->read("logs/draw-scenes.log"); }
};

SceneRun run_scenes(const std::string& scenes,
                    const std::map<std::string, std::string>& extra_files = {}) {
  SceneRun result;
  result.sandbox = std::make_unique<EngineSandbox>("draw_scenes");
  EngineSandbox& sandbox = *result.sandbox;
  sandbox.write("draw_scenes/sprites/quad.png", quad_png());
  sandbox.write("draw_scenes/sprites/white.png", encode_png8(4, 4, solid_rgba(4, 4, 0xFFFFFFFFu)));
  sandbox.write("draw_scenes/scenes.txt", scenes);
  for (const auto& [relative, contents] : extra_files) {
    sandbox.write("draw_scenes/" + relative, contents);
  }
  result.run = sandbox.run({"draw_scenes"}, 40);
  // For looking at the pictures of a failing run.
  if (const char* keep = std::getenv("MARROWLARK_KEEP_DRAWING_SHOTS")) {
    std::filesystem::copy(sandbox.path("draw_scenes"), keep,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }
  return result;
}

// The measures.txt lines the game wrote (calcstringbox, calcspritebox).
std::map<std::string, std::vector<double>> read_measures(const SceneRun& run) {
  std::map<std::string, std::vector<double>> measures;
  std::istringstream lines(run.sandbox->read("draw_scenes/measures.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, key;
    words >> kind >> key;
    std::vector<double> values;
    double value;
    std::string size;
    if (kind == "string") words >> size;
    while (words >> value) values.push_back(value);
    measures[kind + " " + key + (size.empty() ? "" : " " + size)] = values;
  }
  return measures;
}

void expect_pixel(const CanvasView& view, double x, double y, const GoldenPixel& expected,
                  int tolerance, const std::string& what) {
  GoldenPixel actual = view.at(x, y);
  EXPECT_TRUE(golden_near(actual, expected, tolerance))
      << what << ": at logical (" << x << ", " << y << ") expected " << expected << " got "
      << actual;
}

// A sprite drawn over [x, x + w) x [y, y + h): samples the middle of each
// quadrant.
void expect_quadrants(const CanvasView& view, double x, double y, double w, double h,
                      const Quadrants& expected, const std::string& what) {
  expect_pixel(view, x + w / 4, y + h * 3 / 4, expected.top_left, 0, what + " top-left");
  expect_pixel(view, x + w * 3 / 4, y + h * 3 / 4, expected.top_right, 0, what + " top-right");
  expect_pixel(view, x + w / 4, y + h / 4, expected.bottom_left, 0, what + " bottom-left");
  expect_pixel(view, x + w * 3 / 4, y + h / 4, expected.bottom_right, 0, what + " bottom-right");
}

// A filled rectangle over [left, right) x [bottom, top): the pixels just
// inside its corners have the colour and those just outside its edges show
// the background.
void expect_filled(const CanvasView& view, double left, double bottom, double right, double top,
                   const GoldenPixel& colour, const GoldenPixel& background,
                   const std::string& what) {
  double mid_x = (left + right) / 2;
  double mid_y = (bottom + top) / 2;
  for (double x : {left + 0.5, right - 0.5}) {
    for (double y : {bottom + 0.5, top - 0.5}) {
      expect_pixel(view, x, y, colour, 0, what + " inside");
    }
  }
  expect_pixel(view, left - 0.5, mid_y, background, 0, what + " left of it");
  expect_pixel(view, right + 0.5, mid_y, background, 0, what + " right of it");
  expect_pixel(view, mid_x, bottom - 0.5, background, 0, what + " below it");
  expect_pixel(view, mid_x, top + 0.5, background, 0, what + " above it");
}

// --- The standard-mode scenes: one run, one screenshot per scene -----------

const GoldenPixel kShapesBackground{200, 200, 200, 255};

struct RectangleCase {
  std::string line;  // scenes.txt command
  double left, bottom, right, top;
  GoldenPixel colour;
};

const std::vector<RectangleCase>& rectangle_cases() {
  static const std::vector<RectangleCase> cases = {
      {"solids x=10 y=20 w=30 h=40 r=255 g=0 b=0", 10, 20, 40, 60, kRed},
      {"array solids 60 20 30 40 0 0 255", 60, 20, 90, 60, kBlue},
      // Anchors move the rectangle by a fraction of its size.
      {"solids x=300 y=300 w=40 h=20 r=0 g=255 b=0 anchor_x=0.5 anchor_y=0.5", 280, 290, 320, 310,
       kGreen},
      {"solids x=400 y=300 w=40 h=20 r=0 g=0 b=255 anchor_x=1 anchor_y=1", 360, 280, 400, 300,
       kBlue},
      // Negative sizes extend to the left of x and below y.
      {"solids x=500 y=20 w=-30 h=40 r=255 g=255 b=0", 470, 20, 500, 60, kYellow},
      {"solids x=600 y=100 w=20 h=-30 r=255 g=0 b=0", 600, 70, 620, 100, kRed},
      // Missing colour channels are 0, missing alpha 255.
      {"solids x=1200 y=660 w=80 h=60", 1200, 660, 1280, 720, kBlack},
  };
  return cases;
}

struct LineCase {
  std::string line;
  double x, y;  // a point in the middle of the horizontal line
  GoldenPixel colour;
};

const std::vector<LineCase>& horizontal_line_cases() {
  static const std::vector<LineCase> cases = {
      {"lines x=100 y=600 x2=300 y2=600 r=0 g=0 b=0", 200, 600, kBlack},
      // Without y2 the end point is (x + w, y + h).
      {"lines x=600 y=600 w=100 h=0 r=0 g=0 b=255", 650, 600, kBlue},
      {"array lines 800 600 900 600 255 0 0 255", 850, 600, kRed},
  };
  return cases;
}

// Sprites of quad.png, 40 x 40 at y = 40, and the quadrants each shows.
struct SpriteCase {
  std::string line;  // scenes.txt command
  double left;       // where the square is expected (bottom at y = 40)
  Quadrants expected;
};

const std::vector<SpriteCase>& sprite_cases() {
  static const std::vector<SpriteCase> cases = {
      {"sprites x=40 y=40 w=40 h=40 path=sprites/quad.png", 40, kUpright},
      {"sprites x=100 y=40 w=40 h=40 path=sprites/quad.png flip_horizontally=true",
       100,
       {kGreen, kRed, kYellow, kBlue}},
      {"sprites x=160 y=40 w=40 h=40 path=sprites/quad.png flip_vertically=true",
       160,
       {kBlue, kYellow, kRed, kGreen}},
      {"sprites x=220 y=40 w=40 h=40 path=sprites/quad.png flip_horizontally=true "
       "flip_vertically=true",
       220,
       {kYellow, kBlue, kGreen, kRed}},
      // A positive angle turns counter-clockwise on screen.
      {"sprites x=280 y=40 w=40 h=40 path=sprites/quad.png angle=90",
       280,
       {kGreen, kYellow, kRed, kBlue}},
      {"sprites x=340 y=40 w=40 h=40 path=sprites/quad.png angle=270",
       340,
       {kBlue, kRed, kYellow, kGreen}},
      {"sprites x=400 y=40 w=40 h=40 path=sprites/quad.png angle=180",
       400,
       {kYellow, kBlue, kGreen, kRed}},
      // Turned about its bottom-left corner the square swings to the left.
      {"sprites x=500 y=40 w=40 h=40 path=sprites/quad.png angle=90 angle_anchor_x=0 "
       "angle_anchor_y=0",
       460,
       {kGreen, kYellow, kRed, kBlue}},
      {"sprites x=540 y=60 w=40 h=40 path=sprites/quad.png anchor_x=0.5 anchor_y=0.5", 520,
       kUpright},
      // Negative width extends to the left without mirroring.
      {"sprites x=620 y=40 w=-40 h=40 path=sprites/quad.png", 580, kUpright},
      // source_* are measured from the texture's bottom edge.
      {"sprites x=640 y=40 w=40 h=40 path=sprites/quad.png source_x=0 source_y=0 source_w=2 "
       "source_h=2",
       640,
       {kBlue, kBlue, kBlue, kBlue}},
      {"sprites x=700 y=40 w=40 h=40 path=sprites/quad.png source_x=2 source_y=2 source_w=2 "
       "source_h=2",
       700,
       {kGreen, kGreen, kGreen, kGreen}},
      {"sprites x=760 y=40 w=40 h=40 path=sprites/quad.png source_x=0 source_y=0 source_w=4 "
       "source_h=2",
       760,
       {kBlue, kYellow, kBlue, kYellow}},
      // tile_* are measured from the texture's top edge.
      {"sprites x=820 y=40 w=40 h=40 path=sprites/quad.png tile_x=0 tile_y=0 tile_w=2 tile_h=2",
       820,
       {kRed, kRed, kRed, kRed}},
      {"sprites x=880 y=40 w=40 h=40 path=sprites/quad.png tile_x=2 tile_y=2 tile_w=2 tile_h=2",
       880,
       {kYellow, kYellow, kYellow, kYellow}},
      {"sprites x=940 y=40 w=40 h=40 path=sprites/quad.png tile_x=2 tile_y=0 tile_w=2 tile_h=4",
       940,
       {kGreen, kGreen, kYellow, kYellow}},
      // An Array sprite: x, y, w, h, path.
      {"array sprites 1000 40 40 40 sprites/quad.png", 1000, kUpright},
      // A pixel array: its first pixel is the top-left one.
      {"sprites x=1060 y=40 w=40 h=40 path=pa", 1060, {kRed, kGreen, kBlue, kWhite}},
  };
  return cases;
}

const GoldenPixel kBlendBackground{100, 200, 50, 255};
const GoldenPixel kTranslucentRed{255, 0, 0, 128};

struct RenderTargetCase {
  std::string attributes;  // a sprite drawing the target "rt" (100 x 50)
  double left, bottom, width, height;
  Quadrants expected;
};

// rt: 100 x 50, opaque blue, with a red bottom-left quadrant and a green
// top-right one drawn into it.
const std::vector<RenderTargetCase>& render_target_cases() {
  static const std::vector<RenderTargetCase> cases = {
      {"x=100 y=100 w=100 h=50 path=rt", 100, 100, 100, 50, {kBlue, kGreen, kRed, kBlue}},
      {"x=300 y=100 w=200 h=100 path=rt", 300, 100, 200, 100, {kBlue, kGreen, kRed, kBlue}},
      {"x=600 y=100 w=100 h=50 path=rt flip_vertically=true",
       600,
       100,
       100,
       50,
       {kRed, kBlue, kBlue, kGreen}},
      {"x=800 y=100 w=40 h=40 path=rt source_x=50 source_y=25 source_w=50 source_h=25",
       800,
       100,
       40,
       40,
       {kGreen, kGreen, kGreen, kGreen}},
      {"x=900 y=100 w=40 h=40 path=rt source_x=0 source_y=0 source_w=50 source_h=25",
       900,
       100,
       40,
       40,
       {kRed, kRed, kRed, kRed}},
  };
  return cases;
}

struct LabelCase {
  std::string name;        // key of its calcstringbox measure
  std::string attributes;  // after "labels "
  double x, y;
  double size_enum;
  double anchor_x, anchor_y;  // the anchors the rules give for its alignment
};

const std::vector<LabelCase>& label_cases() {
  static const std::vector<LabelCase> cases = {
      {"Hello_Grid", "x=100 y=600 text=Hello_Grid size_enum=4", 100, 600, 4, 0.0, 0.0},
      {"Centred_text",
       "x=640 y=420 text=Centred_text size_enum=0 alignment_enum=1 vertical_alignment_enum=1", 640,
       420, 0, 0.5, 0.5},
      {"Right_edge",
       "x=1200 y=150 text=Right_edge size_enum=2 alignment_enum=2 vertical_alignment_enum=0", 1200,
       150, 2, 1.0, 1.0},
      // size_px 40 is the pixel size of size_enum 9.
      {"Anchored", "x=300 y=250 text=Anchored size_px=40 anchor_x=0.5 anchor_y=0.5", 300, 250, 9,
       0.5, 0.5},
      // A font that does not exist falls back to font.ttf.
      {"Fallback_font", "x=800 y=650 text=Fallback_font size_enum=1 font=fonts/none.ttf", 800, 650,
       1, 0.0, 0.0},
  };
  return cases;
}

// Each scene lasts a few ticks with its screenshot on the last, so the
// picture taken is one every earlier tick of the scene drew the same way.
// (A screenshot frame the render thread takes as a catch-up frame still
// draws the transient targets its picture uses: DrawingCatchUp below.)
std::string scene_line(const std::string& name) { return "scene " + name + " 5\n"; }

std::string standard_scenes() {
  std::ostringstream s;
  s << scene_line("shapes") << "background 200 200 200\n";
  for (const RectangleCase& c : rectangle_cases()) s << c.line << "\n";
  s << "borders x=700 y=100 w=100 h=50 r=255 g=0 b=255\n";
  for (const LineCase& c : horizontal_line_cases()) s << c.line << "\n";
  s << "lines x=400 y=500 x2=500 y2=600\n";
  s << "screenshot\n";

  s << scene_line("sprites") << "background 230 230 230\n";
  // 0xAABBGGRR: red, green, blue, white.
  s << "pixel_array pa 2 2 4278190335 4278255360 4294901760 4294967295\n";
  for (const SpriteCase& c : sprite_cases()) s << c.line << "\n";
  s << "sprites x=40 y=200 w=256 h=256 path=sprites/missing.png\n";
  s << "measure_sprite sprites/missing.png\nmeasure_sprite sprites/quad.png\nscreenshot\n";

  s << scene_line("blend") << "background 100 200 50\n";
  for (int mode = 0; mode <= 4; mode++) {
    s << "solids x=" << 40 + 60 * mode
      << " y=40 w=40 h=40 r=255 g=0 b=0 a=128 blendmode_enum=" << mode << "\n";
    s << "sprites x=" << 40 + 60 * mode << " y=140 w=40 h=40 path=sprites/white.png r=255 g=0 b=0"
      << " a=128 blendmode_enum=" << mode << "\n";
  }
  s << "sprites x=400 y=240 w=40 h=40 path=sprites/white.png r=255 g=128 b=0\n";
  s << "screenshot\n";

  s << scene_line("targets") << "background 230 230 230\n"
    << "target rt 100 50 0 0 255 255\n"
    << "rt/solids x=0 y=0 w=50 h=25 r=255 g=0 b=0\n"
    << "rt/solids x=50 y=25 w=50 h=25 r=0 g=255 b=0\n"
    << "target tt 40 40 255 255 0 255 transient\n";
  for (const RenderTargetCase& c : render_target_cases()) s << "sprites " << c.attributes << "\n";
  s << "sprites x=1000 y=100 w=40 h=40 path=tt\nscreenshot\n";
  // Nothing draws into rt here: its texture keeps the last frame's picture.
  s << scene_line("targets_kept") << "background 230 230 230\n";
  for (const RenderTargetCase& c : render_target_cases()) s << "sprites " << c.attributes << "\n";
  s << "screenshot\n";

  // With the grid origin at the canvas centre, a target 100 units high puts
  // y = 0 on its row 50 and x is still shifted by half the canvas width.
  s << scene_line("centred_target") << "grid center\nbackground 230 230 230\n"
    << "target rc 100 100 255 255 255 255\n"
    << "rc/solids x=-640 y=0 w=10 h=10 r=255 g=0 b=0\n"
    << "sprites x=-240 y=-300 w=100 h=100 path=rc\n"
    << "solids x=-640 y=-360 w=20 h=20 r=0 g=0 b=255\n"
    // The region is in grid coordinates too: this is the whole canvas.
    << "screenshot x=-640 y=-360\n";

  s << scene_line("labels") << "background 255 255 255\n";
  for (const LabelCase& c : label_cases()) {
    s << "labels " << c.attributes << "\n";
    s << "measure " << c.name << " " << c.size_enum << "\n";
  }
  s << "screenshot\n";

  // The chroma key: pixels within the tolerance (angle) of r, g, b get alpha a.
  s << scene_line("chroma") << "background 0 255 0\n"
    << "solids x=100 y=100 w=50 h=50 r=0 g=250 b=5\n"
    << "solids x=200 y=100 w=50 h=50 r=0 g=230 b=0\n"
    << "solids x=300 y=100 w=50 h=50 r=255 g=0 b=0\n"
    << "screenshot x=50 y=50 w=400 h=200 r=0 g=255 b=0 a=0 angle=10\n"
    << "screenshot x=50 y=50 w=400 h=200 r=0 g=255 b=0 a=255 angle=10 "
       "path=shots/chroma_opaque.png\n";
  return s.str();
}

class DrawingScenes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { scene_run_ = new SceneRun(run_scenes(standard_scenes())); }
  static void TearDownTestSuite() {
    delete scene_run_;
    scene_run_ = nullptr;
  }

  void SetUp() override {
    const std::string& out = scene_run_->run.out;
    ASSERT_FALSE(scene_run_->run.timed_out)
        << scene_run_->run.err << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    ASSERT_EQ(scene_run_->run.exit_status, 0) << scene_run_->run.err;
  }

  // A whole-canvas screenshot, which in standard mode is 1280 x 720.
  static std::optional<GoldenImage> canvas_shot(const std::string& name) {
    std::optional<GoldenImage> image = scene_run_->shot(name);
    if (image) {
      EXPECT_EQ(image->width(), 1280) << name;
      EXPECT_EQ(image->height(), 720) << name;
    }
    return image;
  }

  static SceneRun* scene_run_;
};

SceneRun* DrawingScenes::scene_run_ = nullptr;

TEST_F(DrawingScenes, SolidsAndBordersCoverTheirRectanglesFromTheBottomLeft) {
  std::optional<GoldenImage> image = canvas_shot("shapes");
  ASSERT_TRUE(image) << scene_run_->log();
  CanvasView view{&*image};
  for (const RectangleCase& c : rectangle_cases()) {
    SCOPED_TRACE(c.line);
    if (c.right >= 1280) {
      // Against the canvas corner only the inside can be checked.
      expect_pixel(view, c.left + 0.5, c.bottom + 0.5, c.colour, 0, "inside");
      expect_pixel(view, c.right - 0.5, c.top - 0.5, c.colour, 0, "inside");
      expect_pixel(view, c.left - 0.5, c.top - 0.5, kShapesBackground, 0, "left of it");
      continue;
    }
    expect_filled(view, c.left, c.bottom, c.right, c.top, c.colour, kShapesBackground, c.line);
  }

  // The border outlines [700, 800) x [100, 150) one pixel wide.
  const GoldenPixel magenta{255, 0, 255, 255};
  expect_pixel(view, 750, 149.5, magenta, 0, "border top");
  expect_pixel(view, 750, 100.5, magenta, 0, "border bottom");
  expect_pixel(view, 700.5, 125, magenta, 0, "border left");
  expect_pixel(view, 799.5, 125, magenta, 0, "border right");
  expect_pixel(view, 750, 125, kShapesBackground, 0, "inside the border");
  expect_pixel(view, 701.5, 125, kShapesBackground, 0, "just inside the left edge");
  expect_pixel(view, 750, 148.5, kShapesBackground, 0, "just inside the top edge");
  expect_pixel(view, 699.5, 125, kShapesBackground, 0, "left of the border");
  expect_pixel(view, 800.5, 125, kShapesBackground, 0, "right of the border");
  expect_pixel(view, 750, 150.5, kShapesBackground, 0, "above the border");
  expect_pixel(view, 750, 99.5, kShapesBackground, 0, "below the border");
}

TEST_F(DrawingScenes, LinesJoinTheirEndPoints) {
  std::optional<GoldenImage> image = canvas_shot("shapes");
  ASSERT_TRUE(image);
  CanvasView view{&*image};
  for (const LineCase& c : horizontal_line_cases()) {
    SCOPED_TRACE(c.line);
    // y = 600 is output row 120, the row whose logical span is (599, 600].
    expect_pixel(view, c.x, c.y - 0.5, c.colour, 0, "on the line");
    expect_pixel(view, c.x, c.y + 0.5, kShapesBackground, 0, "above the line");
    expect_pixel(view, c.x, c.y - 1.5, kShapesBackground, 0, "below the line");
  }
  // The diagonal from (400, 500) to (500, 600) crosses column 450 near
  // y = 550 (row 170) and nowhere else.
  int column = view.column_of(450.5);
  std::vector<int> rows;
  for (int row = 100; row < 260; row++) {
    if (image->at(column, row) == kBlack) rows.push_back(row);
  }
  ASSERT_FALSE(rows.empty()) << "the diagonal line is missing";
  for (int row : rows) EXPECT_NEAR(row, 170, 2) << "diagonal pixel in column 450";
}

TEST_F(DrawingScenes, SpritesFlipTurnAnchorAndCutTheirSource) {
  std::optional<GoldenImage> image = canvas_shot("sprites");
  ASSERT_TRUE(image) << scene_run_->log();
  CanvasView view{&*image};
  const GoldenPixel background{230, 230, 230, 255};
  for (const SpriteCase& c : sprite_cases()) {
    expect_quadrants(view, c.left, 40, 40, 40, c.expected, c.line);
  }
  // The sprite turned about its corner left its unturned place empty.
  expect_pixel(view, 510, 60, background, 0, "right of the corner-turned sprite");
  // The centred sprite covers [520, 560) x [40, 80) and nothing right of it.
  expect_pixel(view, 560.5, 60, background, 0, "right of the centred sprite");
}

TEST_F(DrawingScenes, MissingImageDrawsTheCheckerboardAndMeasures256) {
  std::optional<GoldenImage> image = canvas_shot("sprites");
  ASSERT_TRUE(image);
  CanvasView view{&*image};
  // Drawn at (40, 200) with the texture's size, texel (row, column) lands
  // on output pixel (40 + column, 720 - 456 + row).
  int mismatches = 0;
  std::string first;
  for (int row = 0; row < 256; row++) {
    for (int column = 0; column < 256; column++) {
      GoldenPixel expected = golden_checkerboard_texel(row, column);
      GoldenPixel actual = image->at(view.column_of(40) + column, view.row_of(456) + row);
      if (!(actual == expected)) {
        if (mismatches++ == 0) {
          std::ostringstream out;
          out << "texel (" << row << ", " << column << ") expected " << expected << " got "
              << actual;
          first = out.str();
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "first: " << first;

  std::map<std::string, std::vector<double>> measures = read_measures(*scene_run_);
  EXPECT_EQ(measures["sprite sprites/missing.png"], (std::vector<double>{256, 256}));
  EXPECT_EQ(measures["sprite sprites/quad.png"], (std::vector<double>{4, 4}));
}

TEST_F(DrawingScenes, BlendModesAndModulationFollowTheirFormulas) {
  std::optional<GoldenImage> image = canvas_shot("blend");
  ASSERT_TRUE(image);
  CanvasView view{&*image};
  const char* names[] = {"none", "alpha", "additive", "modulate", "multiply"};
  for (int mode = 0; mode <= 4; mode++) {
    GoldenPixel expected = golden_blend(mode, kTranslucentRed, kBlendBackground);
    double x = 60 + 60 * mode;
    expect_pixel(view, x, 60, expected, 2, std::string("solid, blend ") + names[mode]);
    // The white texture modulated to red with alpha 128 is the same source.
    expect_pixel(view, x, 160, expected, 2, std::string("sprite, blend ") + names[mode]);
  }
  expect_pixel(view, 420, 260, GoldenPixel{255, 128, 0, 255}, 0, "colour-modulated white");
}

TEST_F(DrawingScenes, RenderTargetsDrawWithTheirOwnOriginAndKeepTheirPicture) {
  for (const std::string name : {"targets", "targets_kept"}) {
    SCOPED_TRACE(name);
    std::optional<GoldenImage> image = canvas_shot(name);
    ASSERT_TRUE(image) << scene_run_->log();
    CanvasView view{&*image};
    for (const RenderTargetCase& c : render_target_cases()) {
      expect_quadrants(view, c.left, c.bottom, c.width, c.height, c.expected, c.attributes);
    }
  }
  // The transient target is drawn in the frame that uses it.
  std::optional<GoldenImage> image = canvas_shot("targets");
  ASSERT_TRUE(image);
  expect_pixel(CanvasView{&*image}, 1020, 120, kYellow, 0, "transient target");
}

TEST_F(DrawingScenes, CentredGridShiftsRenderTargetsByHalfTheirHeight) {
  std::optional<GoldenImage> image = canvas_shot("centred_target");
  ASSERT_TRUE(image);
  CanvasView view{&*image};
  const GoldenPixel background{230, 230, 230, 255};
  // In rc, the solid at (-640, 0) covers columns 0-9 and rows 40-49; rc is
  // drawn with its top-left at canvas pixel (400, 560), so the red square
  // covers canvas x [400, 410) and y [110, 120) (rows 600-609).
  expect_pixel(view, 400.5, 110.5, kRed, 0, "bottom-left pixel of the square");
  expect_pixel(view, 409.5, 119.5, kRed, 0, "top-right pixel of the square");
  expect_pixel(view, 410.5, 115, kWhite, 0, "right of the square");
  expect_pixel(view, 405, 120.5, kWhite, 0, "above the square");
  expect_pixel(view, 405, 109.5, kWhite, 0, "below the square");
  expect_pixel(view, 399.5, 115, background, 0, "left of the target");
  expect_pixel(view, 450, 150, kWhite, 0, "rest of the target");
  // On the window the centred origin puts (-640, -360) at the bottom-left.
  expect_pixel(view, 0.5, 0.5, kBlue, 0, "corner solid, bottom-left pixel");
  expect_pixel(view, 19.5, 19.5, kBlue, 0, "corner solid, top-right pixel");
  expect_pixel(view, 20.5, 10, background, 0, "right of the corner solid");
  expect_pixel(view, 10, 20.5, background, 0, "above the corner solid");
}

// The label's ink (pixels clearly darker than a light background) lies in
// the box the rules give from its calcstringbox measure, at the view's
// scale, and fills it.
void expect_label_ink(const GoldenImage& image, const CanvasView& view, const LabelCase& c,
                      std::map<std::string, std::vector<double>>& measures) {
  SCOPED_TRACE(c.attributes);
  std::ostringstream key;
  key << "string " << c.name << " " << c.size_enum;
  ASSERT_EQ(measures[key.str()].size(), 2u) << key.str();
  double width = measures[key.str()][0];
  double height = measures[key.str()][1];
  double pixel_size = 22 + 2 * c.size_enum;
  ASSERT_GT(width, pixel_size) << "calcstringbox width";
  ASSERT_GT(height, pixel_size - 0.01) << "calcstringbox height";

  // Expected box in output pixels: left edge at x minus the anchor's share
  // of the width; the top at y's row, raised by the anchor's share of the
  // (whole-pixel) line height; the glyphs end at the descent line, the
  // pixel size below the top.
  double left = c.x - c.anchor_x * width;
  double right = left + width;
  int top = view.row_of(c.y) + static_cast<int>(-c.anchor_y * std::floor(height * view.scale));
  int bottom = top + static_cast<int>(pixel_size * view.scale);
  int left_column = view.column_of(left);
  int right_column = view.column_of(right);

  // Ink, searched well around the box.
  int ink_left = 1 << 30, ink_right = -1, ink_top = 1 << 30, ink_bottom = -1;
  for (int row = top - 40; row < bottom + 40; row++) {
    for (int column = left_column - 60; column < right_column + 60; column++) {
      GoldenPixel p = image.at(column, row);
      if (std::min({p.r, p.g, p.b}) > 160 || p == GoldenPixel{255, 0, 255, 255}) continue;
      ink_left = std::min(ink_left, column);
      ink_right = std::max(ink_right, column);
      ink_top = std::min(ink_top, row);
      ink_bottom = std::max(ink_bottom, row);
    }
  }
  ASSERT_GE(ink_right, 0) << "no ink near the label";
  // Labels place their glyphs with whole-pixel advances while calcstringbox
  // keeps fractions, so the drawn text can be up to a pixel per character
  // narrower than measured, less of it on the side the anchor holds.
  double slack = static_cast<double>(c.name.size());
  EXPECT_GE(ink_left, left_column - 2) << "ink left of the box";
  EXPECT_LE(ink_left, left_column + 4 + c.anchor_x * slack) << "ink starts too far right";
  EXPECT_LE(ink_right, right_column + 2) << "ink right of the box";
  EXPECT_GE(ink_right, right_column - 4 - (1 - c.anchor_x) * slack) << "ink ends too early";
  EXPECT_GE(ink_top, top - 1) << "ink above the box";
  EXPECT_LE(ink_bottom, bottom + 1) << "ink below the box";
  EXPECT_LE(ink_top, top + 0.35 * (bottom - top)) << "capitals start near the top";
  EXPECT_GE(ink_bottom, top + 0.6 * (bottom - top)) << "ink reaches the baseline";
}

TEST_F(DrawingScenes, LabelInkLiesInsideItsMeasuredBox) {
  std::optional<GoldenImage> image = canvas_shot("labels");
  ASSERT_TRUE(image);
  CanvasView view{&*image};
  std::map<std::string, std::vector<double>> measures = read_measures(*scene_run_);
  for (const LabelCase& c : label_cases()) expect_label_ink(*image, view, c, measures);
}

TEST_F(DrawingScenes, ScreenshotRegionsAndTheChromaKey) {
  std::optional<GoldenImage> keyed = scene_run_->shot("chroma");
  std::optional<GoldenImage> opaque =
      GoldenImage::load(scene_run_->game_path("shots/chroma_opaque.png"));
  ASSERT_TRUE(keyed);
  ASSERT_TRUE(opaque);
  EXPECT_EQ(keyed->width(), 400);
  EXPECT_EQ(keyed->height(), 200);
  EXPECT_EQ(opaque->width(), 400);
  EXPECT_EQ(opaque->height(), 200);
  CanvasView keyed_view{&*keyed, 50, 50, 200};
  CanvasView opaque_view{&*opaque, 50, 50, 200};
  struct Sample {
    double x, y;
    GoldenPixel colour;
    bool keyed_out;
  };
  const Sample samples[] = {
      {60, 60, {0, 255, 0, 255}, true},     // background
      {125, 125, {0, 250, 5, 255}, true},   // within 10 of the key
      {225, 125, {0, 230, 0, 255}, false},  // 25 away from the key
      {325, 125, {255, 0, 0, 255}, false},  // far from it
      {440, 240, {0, 255, 0, 255}, true},   // the region's top-right corner
  };
  for (const Sample& s : samples) {
    GoldenPixel keyed_colour = s.colour;
    if (s.keyed_out) keyed_colour.a = 0;
    expect_pixel(keyed_view, s.x, s.y, keyed_colour, 0, "keyed screenshot");
    expect_pixel(opaque_view, s.x, s.y, s.colour, 0, "screenshot with alpha 255");
  }
}

// --- Triangles ----------------------------------------------------------------

// Solids given by three points and sprites given by three points, as Hashes
// in the collections and in args.outputs.primitives, on the window and in a
// render target, with their colour, alpha and blend rules.
TEST(DrawingTriangles, SolidAndSpriteTrianglesFillTheirCorners) {
  const GoldenPixel background{200, 200, 200, 255};
  const std::string corners[] = {
      "x=100 y=100 x2=200 y2=100 x3=100 y3=200", "x=300 y=100 x2=400 y2=100 x3=300 y3=200",
      "x=500 y=100 x2=600 y2=100 x3=500 y3=200", "x=700 y=100 x2=800 y2=100 x3=700 y3=200",
      "x=100 y=300 x2=180 y2=300 x3=100 y3=380", "x=300 y=300 x2=380 y2=300 x3=300 y3=380",
      "x=500 y=300 x2=580 y2=300 x3=500 y3=380", "x=700 y=300 x2=780 y2=300 x3=700 y3=380",
      "x=1100 y=100 x2=1200 y2=100 x3=1100 y3=200",
  };
  std::ostringstream s;
  s << scene_line("triangles") << "background 200 200 200\n"
    << "solids " << corners[0] << " r=255 g=0 b=0\n"
    // No colour: black, like any solid.
    << "solids " << corners[1] << "\n"
    // Alpha 0: not drawn.
    << "solids " << corners[2] << " r=255 a=0\n"
    // In primitives a Hash with x3 is a solid.
    << "primitives " << corners[3] << " g=255\n"
    // The image spans the triangle's bounding box.
    << "sprites " << corners[4] << " path=sprites/quad.png\n"
    // source_* points from the image's bottom edge: its top-right quadrant.
    << "sprites " << corners[5]
    << " path=sprites/quad.png source_x=2 source_y=2 source_x2=4 source_y2=2 source_x3=2 "
       "source_y3=4\n"
    // Without a path: white, tinted.
    << "sprites " << corners[6] << " r=0 g=0 b=255\n"
    << "primitives " << corners[7] << " path=sprites/white.png r=255 g=255 b=0\n"
    // Additive blending over the background.
    << "solids " << corners[8] << " r=0 g=0 b=55 blendmode_enum=2\n"
    // A render target holding a red triangle on blue.
    << "target tri 100 100 0 0 255 255\n"
    << "tri/solids x=0 y=0 x2=100 y2=0 x3=0 y3=100 r=255\n"
    << "sprites x=900 y=100 w=100 h=100 path=tri\n"
    << "screenshot\n";
  SceneRun run = run_scenes(s.str());
  ASSERT_FALSE(run.run.timed_out) << run.run.err;
  ASSERT_EQ(run.run.exit_status, 0) << run.run.err;
  std::optional<GoldenImage> image = run.shot("triangles");
  ASSERT_TRUE(image) << run.log();
  CanvasView view{&*image};

  struct Sample {
    double x, y;
    GoldenPixel colour;
    const char* what;
  };
  const Sample samples[] = {
      // Inside next to each corner and just outside each edge.
      {100.5, 100.5, kRed, "red solid, right-angle corner"},
      {197.5, 100.5, kRed, "red solid, right corner"},
      {100.5, 197.5, kRed, "red solid, top corner"},
      {99.5, 150, background, "left of the red solid"},
      {150, 99.5, background, "below the red solid"},
      {160, 160, background, "beyond the long edge"},
      {320, 120, kBlack, "solid without a colour"},
      {520, 120, background, "alpha 0"},
      {720, 120, kGreen, "solid from primitives"},
      {110, 310, kBlue, "image's bottom-left"},
      {160, 310, kYellow, "image's bottom-right"},
      {110, 350, kRed, "image's top-left"},
      {310, 310, kGreen, "top-right quadrant, first corner"},
      {350, 310, kGreen, "top-right quadrant, second corner"},
      {310, 350, kGreen, "top-right quadrant, third corner"},
      {520, 320, kBlue, "tinted white without a path"},
      {720, 320, kYellow, "sprite triangle from primitives"},
      {1120, 120, {200, 200, 255, 255}, "additive"},
      {910, 110, kRed, "triangle inside the render target"},
      {990, 190, kBlue, "render target beyond its triangle"},
  };
  for (const Sample& sample : samples) {
    expect_pixel(view, sample.x, sample.y, sample.colour, 0, sample.what);
  }
}

// --- Catch-up frames ---------------------------------------------------------

// A persistent target composed, tick after tick, from a transient target
// drawn in the same tick. The game stalls once so the following ticks run
// back to back, and every window pass is slow to draw: the render thread
// takes many of those ticks as catch-up frames. Each persistent target must
// still hold the picture of its own tick, never an older or empty one.
TEST(DrawingCatchUp, TargetsComposedInCatchUpFramesHoldTheirOwnTicksPicture) {
  const int kComposed = 40;
  auto colour_of = [](int k) {
    return GoldenPixel{40 + 5 * k, 250 - 6 * k, (53 * k) % 256, 255};
  };
  std::ostringstream s;
  s << "scene stall\nstall 500\n";
  for (int k = 0; k < kComposed; k++) {
    GoldenPixel c = colour_of(k);
    s << "scene compose_" << k << "\n"
      << "target scratch 20 20 " << c.r << " " << c.g << " " << c.b << " 255 transient\n"
      << "target kept_" << k << " 20 20 0 0 0 0\n"
      << "kept_" << k << "/sprites x=0 y=0 w=20 h=20 path=scratch\n"
      << "background 30 30 30\n";
    // Rotated full-canvas copies keep the software renderer busy.
    for (int i = 0; i < 4; i++) {
      s << "sprites x=0 y=0 w=1280 h=720 path=sprites/quad.png angle=" << 1 + i << "\n";
    }
  }
  s << "scene composed 5\nbackground 0 0 0\n";
  for (int k = 0; k < kComposed; k++) {
    s << "sprites x=" << 40 + (k % 10) * 40 << " y=" << 40 + (k / 10) * 40
      << " w=20 h=20 path=kept_" << k << "\n";
  }
  s << "screenshot\n";
  SceneRun run = run_scenes(s.str(), {{"metadata/cvars.txt", "log.level=spam\n"}});
  ASSERT_FALSE(run.run.timed_out) << run.run.err;
  ASSERT_EQ(run.run.exit_status, 0) << run.run.err;
  std::optional<GoldenImage> image = run.shot("composed");
  ASSERT_TRUE(image) << run.log();
  CanvasView view{&*image};
  int wrong = 0;
  for (int k = 0; k < kComposed; k++) {
    GoldenPixel actual = view.at(40 + (k % 10) * 40 + 10, 40 + (k / 10) * 40 + 10);
    if (!(actual == colour_of(k))) {
      wrong++;
      ADD_FAILURE() << "kept_" << k << ": expected " << colour_of(k) << " got " << actual;
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << kComposed << " composed targets";
  // The run did exercise catch-up frames that needed the transient target.
  EXPECT_NE(run.log().find("Catch-up frame: drawing the transient target 'scratch'"),
            std::string::npos);
}

// --- HD mode ------------------------------------------------------------

// The canvas scale the HD rules give for an output of w x h pixels at
// density 1: min(w / 1280, h / 720) rounded down to a step of the scale
// ladder.
double hd_canvas_scale(int output_width, int output_height) {
  double fit = std::min(output_width / 1280.0, output_height / 720.0);
  const double steps[] = {4, 3, 2.5, 2, 1.5, 1.25, 1, 0.75, 0.5, 0.25, 0.1};
  for (double step : steps) {
    if (fit >= step) return step;
  }
  return fit;
}

TEST(DrawingHd, CanvasAndRenderTargetsScaleByThePixelScale) {
  std::string scenes =
      "scene hd 5\nbackground 230 230 230\n"
      "solids x=100 y=100 w=200 h=100 r=255 g=0 b=0\n"
      "target rt 100 100 0 0 255 255\n"
      "rt/solids x=0 y=0 w=50 h=50 r=255 g=0 b=0\n"
      "rt/solids x=50 y=50 w=50 h=50 r=0 g=255 b=0\n"
      "sprites x=400 y=200 w=100 h=100 path=rt\n"
      "sprites x=600 y=200 w=100 h=100 path=rt source_x=50 source_y=50 source_w=50 source_h=50\n"
      "sprites x=800 y=200 w=100 h=100 path=rt source_x=0 source_y=0 source_w=50 source_h=50\n"
      "sprites x=1000 y=200 w=100 h=100 path=sprites/quad.png\n"
      "labels x=100 y=600 text=Scaled_text size_enum=4 alignment_enum=1 vertical_alignment_enum=1\n"
      "measure Scaled_text 4\n"
      "screenshot\n";
  std::string metadata =
      read_os_file(source_dir() + "/tests/games/draw_scenes/metadata/game_metadata.txt");
  SceneRun run = run_scenes(scenes, {{"metadata/game_metadata.txt", metadata + "hd=true\n"}});
  ASSERT_FALSE(run.run.timed_out) << run.run.err;
  ASSERT_EQ(run.run.exit_status, 0) << run.run.err;

  // The output is the window (density 1 under the dummy driver).
  std::string log = run.log();
  size_t at = log.find("Window size: ");
  ASSERT_NE(at, std::string::npos) << log;
  int window_width = 0, window_height = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "Window size: %dx%d", &window_width, &window_height), 2);
  double scale = hd_canvas_scale(window_width, window_height);

  std::optional<GoldenImage> image = run.shot("hd");
  ASSERT_TRUE(image) << log;
  EXPECT_EQ(image->width(), static_cast<int>(1280 * scale));
  EXPECT_EQ(image->height(), static_cast<int>(720 * scale));
  CanvasView view{&*image, 0, 0, 720, scale};
  const GoldenPixel background{230, 230, 230, 255};

  // Sample two logical units inside and outside the edges, clear of the
  // rounding at fractional pixel edges.
  expect_pixel(view, 102, 102, kRed, 0, "solid bottom-left");
  expect_pixel(view, 298, 198, kRed, 0, "solid top-right");
  expect_pixel(view, 98, 150, background, 0, "left of the solid");
  expect_pixel(view, 302, 150, background, 0, "right of the solid");
  expect_pixel(view, 200, 202, background, 0, "above the solid");
  expect_pixel(view, 200, 98, background, 0, "below the solid");

  // The target's texture is 100 x 100 times the pixel scale, and sources
  // into it are scaled the same way.
  expect_quadrants(view, 400, 200, 100, 100, {kBlue, kGreen, kRed, kBlue}, "whole target");
  expect_quadrants(view, 600, 200, 100, 100, {kGreen, kGreen, kGreen, kGreen}, "top-right source");
  expect_quadrants(view, 800, 200, 100, 100, {kRed, kRed, kRed, kRed}, "bottom-left source");
  expect_quadrants(view, 1000, 200, 100, 100, kUpright, "image sprite");

  // Glyphs are drawn at the scaled pixel size.
  std::map<std::string, std::vector<double>> measures = read_measures(run);
  expect_label_ink(*image, view, {"Scaled_text", "", 100, 600, 4, 0.5, 0.5}, measures);
}

// --- Device reset -----------------------------------------------------------

struct ResetCase {
  std::string command;  // scenes.txt command
  std::string warning;
  bool pixel_arrays_lost;  // a device reset drops every texture, a targets reset only targets
};

TEST(DrawingDeviceReset, PixelArraysTargetsAndImagesComeBackUnchanged) {
  const ResetCase cases[] = {
      {"reset",
       "The system has reset the render device! All textures and render targets need to be "
       "rebuilt! :( :( :(  Recovering...",
       true},
      {"reset_targets", "The system has reset all of our render targets! :(   Recovering...",
       false},
  };
  // Only the first scene uploads the pixel array and draws the target; the
  // later ones just draw them, so after the reset they can only come back
  // from the managed copies.
  const std::string draw_all =
      "sprites x=100 y=100 w=80 h=80 path=pa\n"
      "sprites x=300 y=100 w=200 h=100 path=rt\n"
      "sprites x=600 y=100 w=80 h=80 path=sprites/quad.png\n"
      "labels x=100 y=600 text=After_the_reset size_enum=4\n"
      // Measuring from the simulation thread while the render thread
      // rebuilds fonts and textures; white.png is measured, never drawn.
      "measure After_the_reset 4\n"
      "measure_sprite sprites/white.png\n";
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.command);
    std::string scenes =
        "scene setup\nbackground 230 230 230\n"
        "pixel_array pa 2 2 4278190335 4278255360 4294901760 4294967295\n"
        "target rt 100 50 0 0 255 255\n"
        "rt/solids x=0 y=0 w=50 h=25 r=255 g=0 b=0\n" +
        draw_all + "scene before 10\nbackground 230 230 230\n" + draw_all +
        "screenshot\n"
        "scene reset\nbackground 230 230 230\n" +
        c.command + "\n" + draw_all + "scene after 2\nbackground 230 230 230\n" + draw_all +
        "screenshot\n"
        "scene later 17\nbackground 230 230 230\n" +
        draw_all + "screenshot\n";
    SceneRun run = run_scenes(scenes, {{"metadata/cvars.txt", "log.level=spam\n"}});
    ASSERT_FALSE(run.run.timed_out) << run.run.err;
    ASSERT_EQ(run.run.exit_status, 0) << run.run.err;

    std::optional<GoldenImage> before = run.shot("before");
    ASSERT_TRUE(before);
    CanvasView view{&*before};
    // The picture before the reset is the one the rules give.
    expect_quadrants(view, 100, 100, 80, 80, {kRed, kGreen, kBlue, kWhite}, "pixel array");
    expect_quadrants(view, 300, 100, 200, 100, {kBlue, kBlue, kRed, kBlue}, "render target");
    expect_quadrants(view, 600, 100, 80, 80, kUpright, "image");

    std::string log = run.log();
    EXPECT_NE(log.find(c.warning), std::string::npos);
    bool pixel_array_reuploaded =
        log.find("Reuploaded managed pixels for 'pa' after device reset") != std::string::npos;
    EXPECT_EQ(pixel_array_reuploaded, c.pixel_arrays_lost);
    EXPECT_NE(log.find("Reuploaded managed pixels for 'rt' after device reset"), std::string::npos);

    // Every scene measured the same boxes, before and after the reset.
    std::istringstream measured(run.sandbox->read("draw_scenes/measures.txt"));
    std::vector<std::string> string_boxes;
    std::string line;
    while (std::getline(measured, line)) {
      if (line.rfind("sprite ", 0) == 0) {
        EXPECT_EQ(line, "sprite sprites/white.png 4 4");
      } else if (line.rfind("string ", 0) == 0) {
        string_boxes.push_back(line);
      }
    }
    ASSERT_EQ(string_boxes.size(), 5u);  // one per scene
    for (const std::string& box : string_boxes) EXPECT_EQ(box, string_boxes[0]);

    for (const char* name : {"after", "later"}) {
      std::optional<GoldenImage> image = run.shot(name);
      ASSERT_TRUE(image) << name;
      ASSERT_EQ(image->width(), before->width());
      ASSERT_EQ(image->height(), before->height());
      int differing = 0;
      for (size_t i = 0; i < image->rgba().size(); i += 4) {
        if (!std::equal(image->rgba().begin() + i, image->rgba().begin() + i + 4,
                        before->rgba().begin() + i)) {
          differing++;
        }
      }
      EXPECT_EQ(differing, 0) << name << " differs from the screenshot before the reset";
    }
  }
}

}  // namespace

namespace {

// The notification bar's logo ("console-logo.png", placed beside the
// executable by the build) is drawn from its file: blue disc pixels, not the
// black, white and red checkerboard of a missing image. The start-up reload
// shows the logo alone for 60 ticks; the shot is taken in the middle.
TEST(DrawingNotification, TheNotificationBarShowsTheConsoleLogo) {
  SceneRun run = run_scenes(
      "start 28\n"
      "scene logo\n"
      "screenshot x=0 y=0 w=200 h=60 a=255\n");
  ASSERT_EQ(run.run.exit_status, 0) << run.run.err;
  std::optional<GoldenImage> image = run.shot("logo");
  ASSERT_TRUE(image);
  CanvasView view{&*image, 0, 0, 60};
  // The logo lies at (10, 0), 40 x 40; a point of its disc away from the bird.
  GoldenPixel disc = view.at(20, 10);
  EXPECT_GT(disc.b, disc.r + 60) << disc;
  EXPECT_GT(disc.b, 100) << disc;
}

}  // namespace
