// The native primitive readers: sprite, label and line Hashes read in one
// pass (every key, the defaults, the conversions), and plain objects read
// through their methods, including methods that raise.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/engine_context.h"
#include "app/main_loop.h"
#include "script/draw_bindings.h"
#include "script/primitive_readers.h"
#include "support/frame_capture.h"
#include "support/sdl_log_capture.h"
#include "support/test_support.h"

namespace {

using Lines = std::vector<std::string>;
using Writer = void (*)(mrb_state*, CommandBuffer*, mrb_value);

class PrimitiveReadersTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    if (HasFatalFailure()) return;
    define_draw_bindings(mrb_, g_engine.draw_class);
    capture_ = std::make_unique<FrameCapture>();
  }
  void TearDown() override {
    capture_.reset();
    InterpreterTest::TearDown();
  }
  Lines read(Writer writer, const std::string& ruby) {
    mrb_value value = eval(ruby);
    writer(mrb_, g_frame_handoff.current_frame, value);
    return capture_->take_primitives();
  }
  std::unique_ptr<FrameCapture> capture_;
};

struct ReadCase {
  const char* ruby;
  Lines expected;
};

const char* const kSpriteDefaults =
    "angle=0 rgba=255,255,255,255 tile=0,0,-1,-1 source=0,0,-1,-1 flip=0,0 "
    "angle_anchor=0.5,0.5 blend=1 scale=100 anchor=0,0";

std::string sprite(const std::string& head, const std::string& rest = kSpriteDefaults) {
  return "sprite " + head + " " + rest;
}

// A Ruby class answering every sprite, label and line method from a Hash.
const char* const kAttributeObject =
    "class Attrs\n"
    "  def initialize(values); @values = values; end\n"
    "  %i[x y z w h path angle a r g b tile_x tile_y tile_w tile_h flip_horizontally\n"
    "     flip_vertically angle_anchor_x angle_anchor_y source_x source_y source_w source_h\n"
    "     blendmode_enum anchor_x anchor_y text font size_enum alignment_enum\n"
    "     vertical_alignment_enum size_px x2 y2 x3 y3 source_x2 source_y2 source_x3\n"
    "     source_y3].each do |name|\n"
    "    define_method(name) do\n"
    "      raise \"no #{name} today\" if @values[:raise] == name\n"
    "      @values[name]\n"
    "    end\n"
    "  end\n"
    "end\n"
    "class Flat\n"
    "  attr_accessor :x, :y, :text, :font, :size_enum, :alignment_enum, :r, :g, :b, :a,\n"
    "    :vertical_alignment_enum, :blendmode_enum, :size_px, :anchor_x, :anchor_y\n"
    "  def initialize(x, y, text); @x = x; @y = y; @text = text; end\n"
    "end\n"
    "class Exploding\n"
    "  def to_s; raise 'cannot print'; end\n"
    "end\n";

}  // namespace

TEST_F(PrimitiveReadersTest, SpriteHashReadsEveryKeyInOnePass) {
  const std::vector<ReadCase> cases = {
      {"{ x: 1, y: 2, w: 3, h: 4, path: 'a.png' }", {sprite("'a.png' 1 2 0 3 4")}},
      {"{ x: 1, y: 2, w: 3, h: 4, path: 'a.png', angle: 5, a: 6, r: 7, g: 8, b: 9, tile_x: 10,"
       "  tile_y: 11, tile_w: 12, tile_h: 13, flip_horizontally: true, flip_vertically: 0,"
       "  angle_anchor_x: 0.1, angle_anchor_y: 0.2, source_x: 14, source_y: 15, source_w: 16,"
       "  source_h: 17, blendmode_enum: 2, anchor_x: 0.5, anchor_y: 1, z: 99 }",
       {sprite("'a.png' 1 2 0 3 4",
               "angle=5 rgba=7,8,9,6 tile=10,11,12,13 source=14,15,16,17 flip=1,1 "
               "angle_anchor=0.1,0.2 blend=2 scale=100 anchor=0.5,1")}},
      // Paths: a Symbol gives its name, anything else (or nothing) "pixel".
      {"{ w: 1, h: 1, path: :'sprites/b.png' }", {sprite("'sprites/b.png' 0 0 0 1 1")}},
      {"{ w: 1, h: 1, path: 5 }", {sprite("'pixel' 0 0 0 1 1")}},
      {"{ w: 1, h: 1 }", {sprite("'pixel' 0 0 0 1 1")}},
      // String keys and unknown keys are not read.
      {"{ 'x' => 5, w: 1, h: 1, path: 'a', colour: 3 }", {sprite("'a' 0 0 0 1 1")}},
      // Non-numbers take the defaults.
      {"{ x: 'x', y: :y, w: 1, h: 1, path: 'a', r: nil, tile_w: true, source_h: [] }",
       {sprite("'a' 0 0 0 1 1")}},
      // The alpha skip rule records nothing.
      {"{ w: 1, h: 1, a: 0 }", {}},
      {"{ w: 1, h: 1, a: 0.99 }", {}},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(read(write_sprite_hash, c.ruby), c.expected) << c.ruby;
  }
}

TEST_F(PrimitiveReadersTest, SpritesGivenByThreePointsAreTexturedTriangles) {
  const std::vector<ReadCase> cases = {
      // x3 and no size: the image spans the triangle's bounding box.
      {"{ x: 1, y: 2, x2: 30, y2: 4, x3: 5, y3: 60, path: 'a.png' }",
       {"triangle 'a.png' 1,2 30,4 5,60 rgba=255,255,255,255 blend=1 source=box scale=100"}},
      // source_x3 gives texture coordinates, and makes a triangle even with a size.
      {"{ x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, path: :'b.png', source_x: 7, source_y: 8,"
       "  source_x2: 9, source_y2: 10, source_x3: 11, source_y3: 12, r: 1, g: 2, b: 3, a: 4,"
       "  blendmode_enum: 2 }",
       {"triangle 'b.png' 1,2 3,4 5,6 rgba=1,2,3,4 blend=2 source=7,8,9,10,11,12 scale=100"}},
      {"{ x: 0, y: 0, w: 1, h: 1, x3: 5, path: 'a', source_x3: 5 }",
       {"triangle 'a' 0,0 0,0 5,0 rgba=255,255,255,255 blend=1 source=0,0,0,0,5,0 scale=100"}},
      // Without a path the triangle is white, like a sprite without one.
      {"{ x: 0, y: 0, x2: 10, y2: 0, x3: 0, y3: 10 }",
       {"triangle 'pixel' 0,0 10,0 0,10 rgba=255,255,255,255 blend=1 source=box scale=100"}},
      // A size makes it a rectangle; x3 nil or source_x3 nil are not there.
      {"{ x: 0, y: 0, w: 1, h: 1, x3: 5, path: 'a' }", {sprite("'a' 0 0 0 1 1")}},
      {"{ x: 0, y: 0, w: 1, h: nil, x3: 5, path: 'a' }", {sprite("'a' 0 0 0 1 0")}},
      {"{ x: 0, y: 0, x3: nil, path: 'a' }", {sprite("'a' 0 0 0 0 0")}},
      {"{ x: 0, y: 0, w: 1, h: 1, path: 'a', source_x3: nil }", {sprite("'a' 0 0 0 1 1")}},
      // The alpha skip rule holds for triangles too.
      {"{ x: 0, y: 0, x2: 10, y2: 0, x3: 0, y3: 10, a: 0 }", {}},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(read(write_sprite_hash, c.ruby), c.expected) << c.ruby;
  }
  // A sprite object without w and h: a triangle when it has a third point.
  eval(kAttributeObject);
  eval("class Corners\n"
       "  attr_accessor :x, :y, :x2, :y2, :x3, :y3, :w, :h, :path\n"
       "  def initialize(path); @x = 1; @y = 2; @x2 = 3; @y2 = 4; @x3 = 5; @y3 = 6; @path = path; end\n"
       "end\n");
  const std::vector<ReadCase> objects = {
      {"Attrs.new({ x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, path: 'a', r: 9, a: 100,"
       "  source_x: 0, source_y: 0, source_x2: 1, source_y2: 0, source_x3: 1, source_y3: 1 })",
       {"triangle 'a' 1,2 3,4 5,6 rgba=9,255,255,100 blend=1 source=0,0,1,0,1,1 scale=100"}},
      // Points only: the colour and texture coordinates take their defaults.
      {"Corners.new('c.png')",
       {"triangle 'c.png' 1,2 3,4 5,6 rgba=255,255,255,255 blend=1 source=box scale=100"}},
      // Without a third point nothing is drawn.
      {"Attrs.new(x: 1, y: 2, path: 'a')", {}},
      {"Object.new.tap { |o| def o.w; end; def o.h; end; def o.path; 'a'; end }", {}},
  };
  for (const ReadCase& c : objects) {
    EXPECT_EQ(read(write_sprite_object, c.ruby), c.expected) << c.ruby;
  }
}

TEST_F(PrimitiveReadersTest, LabelHashConvertsTextAndKeepsAbsentAnchorsAbsent) {
  const std::vector<ReadCase> cases = {
      {"{ x: 1, y: 2, text: 'hi' }",
       {"label 1 2 0 'hi' font=- 0 0 rgba=0,0,0,255 2 1 -1 anchor_x=- anchor_y=-"}},
      {"{ x: 1, y: 2, z: 3, text: 42 }",
       {"label 1 2 3 '42' font=- 0 0 rgba=0,0,0,255 2 1 -1 anchor_x=- anchor_y=-"}},
      {"{ x: 1, y: 2 }", {"label 1 2 0 '' font=- 0 0 rgba=0,0,0,255 2 1 -1 anchor_x=- anchor_y=-"}},
      {"{ text: :sym, font: 'fonts/a.ttf', size_enum: 1.5, alignment_enum: 2, r: 1, g: 2, b: 3,"
       "  a: 4, vertical_alignment_enum: 0, blendmode_enum: 3, size_px: 30, anchor_x: 0.5,"
       "  anchor_y: 1 }",
       {"label 0 0 0 'sym' font='fonts/a.ttf' 1.5 2 rgba=1,2,3,4 0 3 30 anchor_x=0.5 anchor_y=1"}},
      // A font that is not a String is the fallback font.
      {"{ text: 'x', font: :big }",
       {"label 0 0 0 'x' font=- 0 0 rgba=0,0,0,255 2 1 -1 anchor_x=- anchor_y=-"}},
      {"{ text: 'x', anchor_x: nil, anchor_y: 0 }",
       {"label 0 0 0 'x' font=- 0 0 rgba=0,0,0,255 2 1 -1 anchor_x=- anchor_y=0"}},
      {"{ text: 'x', a: 0 }", {}},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(read(write_label_hash, c.ruby), c.expected) << c.ruby;
  }
}

TEST_F(PrimitiveReadersTest, LineHashEndPointAndNoSkipRule) {
  const std::vector<ReadCase> cases = {
      {"{ x: 0, y: 0, w: 100, h: 0 }", {"line 0 0 0 100 0 0 0 0 255 1"}},
      {"{ x: 10, y: 20, w: 5, h: 6 }", {"line 10 20 0 15 26 0 0 0 255 1"}},
      {"{ x: 1, y: 2, x2: 3, y2: 4, r: 5, g: 6, b: 7, a: 8, blendmode_enum: 0 }",
       {"line 1 2 0 3 4 5 6 7 8 0"}},
      // Without y2 the end point comes from w and h, even when x2 is given.
      {"{ x: 1, y: 1, x2: 50 }", {"line 1 1 0 1 1 0 0 0 255 1"}},
      {"{ x: 1, y: 1, y2: 9 }", {"line 1 1 0 0 9 0 0 0 255 1"}},
      {"{ x: 0, y: 0, x2: 1, y2: 1, a: 0 }", {"line 0 0 0 1 1 0 0 0 0 1"}},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(read(write_line_hash, c.ruby), c.expected) << c.ruby;
  }
}

TEST_F(PrimitiveReadersTest, ObjectsAreReadThroughTheirMethods) {
  eval(kAttributeObject);
  const std::vector<ReadCase> sprites = {
      // Braces: Debian's mruby drops calls with more than 15 bare keywords.
      {"Attrs.new({ x: 1, y: 2, w: 3, h: 4, path: :'b.png', angle: 5, a: 6, r: 7, g: 8, b: 9,"
       "  tile_x: 10, tile_y: 11, tile_w: 12, tile_h: 13, flip_horizontally: 1,"
       "  flip_vertically: nil, angle_anchor_x: 0.1, angle_anchor_y: 0.2, source_x: 14,"
       "  source_y: 15, source_w: 16, source_h: 17, blendmode_enum: 2, anchor_x: 0.5,"
       "  anchor_y: 1 })",
       {sprite("'b.png' 1 2 0 3 4",
               "angle=5 rgba=7,8,9,6 tile=10,11,12,13 source=14,15,16,17 flip=1,0 "
               "angle_anchor=0.1,0.2 blend=2 scale=100 anchor=0.5,1")}},
      {"Attrs.new(w: 1, h: nil)", {sprite("'pixel' 0 0 0 1 0")}},
      {"Attrs.new(w: 1, h: 1, a: 0)", {}},
  };
  for (const ReadCase& c : sprites) {
    EXPECT_EQ(read(write_sprite_object, c.ruby), c.expected) << c.ruby;
  }
  const std::vector<ReadCase> labels = {
      // z is asked only from objects that have it.
      {"Flat.new(4, 5, 6)",
       {"label 4 5 0 '6' font=- 0 0 rgba=0,0,0,255 2 1 -1 anchor_x=- anchor_y=-"}},
      {"Attrs.new(x: 4, y: 5, z: 6, text: 'hi', font: 'f.ttf', size_px: 12, anchor_y: 0.5)",
       {"label 4 5 6 'hi' font='f.ttf' 0 0 rgba=0,0,0,255 2 1 12 anchor_x=- anchor_y=0.5"}},
  };
  for (const ReadCase& c : labels) {
    EXPECT_EQ(read(write_label_object, c.ruby), c.expected) << c.ruby;
  }
  EXPECT_EQ(read(write_line_object, "Attrs.new(x: 1, y: 2, w: 10, h: 20, r: 9)"),
            Lines{"line 1 2 0 11 22 9 0 0 255 1"});
  EXPECT_EQ(read(write_line_object, "Attrs.new(x: 1, y: 2, x2: 10, y2: 20)"),
            Lines{"line 1 2 0 10 20 0 0 0 255 1"});
}

TEST_F(PrimitiveReadersTest, AMethodThatRaisesIsReportedAndSkipsThePrimitive) {
  eval(kAttributeObject);
  struct RaiseCase {
    Writer writer;
    const char* ruby;
    const char* reported;
  };
  const RaiseCase cases[] = {
      {write_sprite_object, "Attrs.new(w: 1, h: 1, raise: :source_w)", "no source_w today"},
      {write_sprite_object, "Attrs.new(w: 1, h: 1, raise: :w)", "no w today"},
      {write_label_object, "Attrs.new(text: 'x', raise: :anchor_y)", "no anchor_y today"},
      {write_line_object, "Attrs.new(raise: :blendmode_enum)", "no blendmode_enum today"},
      {write_label_hash, "{ text: Exploding.new }", "cannot print"},
      // An object without the sprite methods fails on the first one.
      {write_sprite_object, "Object.new", "NoMethodError"},
  };
  for (const RaiseCase& c : cases) {
    SdlLogCapture log;
    EXPECT_TRUE(read(c.writer, c.ruby).empty()) << c.ruby;
    EXPECT_TRUE(log.contains(c.reported)) << c.ruby;
    EXPECT_EQ(mrb_->exc, nullptr) << c.ruby;
  }
}
