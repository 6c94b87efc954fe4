// FFI::Draw: the record each method writes, the alpha skip rule, value
// conversion into fields, argument errors, the top-level records, pixel
// array uploads and texture atlas substitution, read back from the frame.
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "script/engine_context.h"
#include "app/main_loop.h"
#include "script/draw_bindings.h"
#include "script/primitive_readers.h"
#include "render/texture_cache.h"
#include "script/texture_atlas.h"
#include "support/frame_capture.h"
#include "support/test_support.h"

namespace {

using Lines = std::vector<std::string>;

// Builds on InterpreterTest: installs the draw bindings, keeps one FFI::Draw instance in $d and
// captures what each call writes to the open frame. Every helper below evaluates first and then
// drains the capture, so each case sees only the records its own call wrote.
class DrawBindingsTest : public InterpreterTest {
 protected:
  // The order matters: the base setup must run first, and the bindings must exist before the eval
  // that creates $d.
  void SetUp() override {
    InterpreterTest::SetUp();
    // Stops here when the base setup already failed fatally, so nothing is defined or evaluated
    // after that failure.
    if (HasFatalFailure()) return;
    // This has to come before the eval on the next line, which instantiates FFI::Draw.
    define_draw_bindings(mrb_, g_engine.draw_class);
    eval("$d = FFI::Draw.new");
    capture_ = std::make_unique<FrameCapture>();
  }
  // Clears the texture atlas table and sets the sprite texture scale back to 100. The atlas test
  // changes both, and other tests expect the defaults (scale=100, paths unchanged). The base
  // teardown runs last.
  void TearDown() override {
    capture_.reset();
    texture_atlas_table_clear();
    set_sprite_texture_scale(100);
    InterpreterTest::TearDown();
  }
  // Runs the Ruby calls and answers the primitive records they wrote.
  Lines draw(const std::string& ruby) {
    eval(ruby);
    return capture_->take_primitives();
  }
  // Like draw(), but it drains every record rather than only primitives. The top-level,
  // pixel-array and error tests need it for records such as set_grid, screenshot and pixel_array.
  Lines records(const std::string& ruby) {
    eval(ruby);
    return capture_->take_records();
  }
  // The class of the exception the call raises ("" when none).
  std::string raised(const std::string& ruby) {
    // Wraps the call in begin/rescue. A call that raises nothing falls through to nil, which
    // answers "". One that raises answers its class name through inspect, so callers compare
    // against the quoted form, such as "\"TypeError\"".
    mrb_value result = eval("begin\n" + ruby + "\nnil\nrescue Exception => e\ne.class.to_s\nend");
    return mrb_nil_p(result) ? "" : inspect(result);
  }
  std::unique_ptr<FrameCapture> capture_;
};

// One Ruby call and the full list of lines it must record. An empty list means the call records
// nothing.
struct DrawCase {
  const char* call;
  Lines expected;
};

// The sprite fields a call leaves unset: white and opaque, tile and source sizes of -1, flips off,
// an angle anchor at the centre, blend 1, texture scale 100 and anchor 0,0.
const char* const kSpriteDefaults =
    "angle=0 rgba=255,255,255,255 tile=0,0,-1,-1 source=0,0,-1,-1 flip=0,0 "
    "angle_anchor=0.5,0.5 blend=1 scale=100 anchor=0,0";

// Joins the head and the field text. For example, sprite_line("'p.png' 1 2 0 3 4") gives "sprite
// 'p.png' 1 2 0 3 4 angle=0 rgba=255,255,255,255 …", with the rest taken from kSpriteDefaults.
std::string sprite_line(const std::string& head, const std::string& rest = kSpriteDefaults) {
  return "sprite " + head + " " + rest;
}

}  // namespace

TEST_F(DrawBindingsTest, EachMethodWritesItsRecordWithTheRecordDefaults) {
  // Several cases pin the argument order and the defaults. nil colours in a solid give 0,0,0 with
  // alpha 255. In draw_sprite_3 the alpha argument (6) comes before r,g,b (7,8,9), so the record
  // reads rgba=7,8,9,6. A filled triangle defaults its colour to 0 and ignores its source
  // coordinates. A textured one defaults a nil channel to 255, turns a Symbol path into its name,
  // fills a nil coordinate with 0 and writes "box" only when all six coordinates are nil.
  const std::vector<DrawCase> cases = {
      {"$d.draw_solid(1, 2, 30, 40, 255, 128, 0, 200)", {"solid 1 2 0 30 40 255 128 0 200 1 0 0"}},
      {"$d.draw_solid_2(1, 2, 30, 40, 255, 128, 0, 200, 2)",
       {"solid 1 2 0 30 40 255 128 0 200 2 0 0"}},
      {"$d.draw_solid_3(1, 2, 30, 40, 255, 128, 0, 200, 3, 0.5, 1)",
       {"solid 1 2 0 30 40 255 128 0 200 3 0.5 1"}},
      {"$d.draw_solid_3(1, 2, 30, 40, nil, nil, nil, nil, nil, nil, nil)",
       {"solid 1 2 0 30 40 0 0 0 255 1 0 0"}},
      {"$d.draw_border(-5, 6, 7, 8, 1, 2, 3, 4)", {"border -5 6 0 7 8 1 2 3 4 1 0 0"}},
      {"$d.draw_border_2(-5, 6, 7, 8, 1, 2, 3, 4, 0)", {"border -5 6 0 7 8 1 2 3 4 0 0 0"}},
      {"$d.draw_border_3(-5, 6, 7, 8, 1, 2, 3, 4, 4, 0.25, 0.75)",
       {"border -5 6 0 7 8 1 2 3 4 4 0.25 0.75"}},
      {"$d.draw_line(0, 0, 100, 50, 10, 20, 30, 40)", {"line 0 0 0 100 50 10 20 30 40 1"}},
      {"$d.draw_line_2(0, 0, 100, 50, 10, 20, 30, 40, 4)", {"line 0 0 0 100 50 10 20 30 40 4"}},
      {"$d.draw_sprite(5, 6, 10, 20, 'sprites/a.png')", {sprite_line("'sprites/a.png' 5 6 0 10 20")}},
      {"$d.draw_sprite_2(5, 6, 10, 20, 'a.png', 45, 128)",
       {sprite_line("'a.png' 5 6 0 10 20",
                    "angle=45 rgba=255,255,255,128 tile=0,0,-1,-1 source=0,0,-1,-1 flip=0,0 "
                    "angle_anchor=0.5,0.5 blend=1 scale=100 anchor=0,0")}},
      // Every position of the long form lands in its own field.
      {"$d.draw_sprite_3(1, 2, 3, 4, 'a.png', 5, 6, 7, 8, 9, 10, 11, 12, 13, true, false, 0.1, "
       "0.2, 14, 15, 16, 17)",
       {sprite_line("'a.png' 1 2 0 3 4",
                    "angle=5 rgba=7,8,9,6 tile=10,11,12,13 source=14,15,16,17 flip=1,0 "
                    "angle_anchor=0.1,0.2 blend=1 scale=100 anchor=0,0")}},
      {"$d.draw_sprite_4(1, 2, 3, 4, 'a.png', 5, 6, 7, 8, 9, 10, 11, 12, 13, false, true, 0.1, "
       "0.2, 14, 15, 16, 17, 3)",
       {sprite_line("'a.png' 1 2 0 3 4",
                    "angle=5 rgba=7,8,9,6 tile=10,11,12,13 source=14,15,16,17 flip=0,1 "
                    "angle_anchor=0.1,0.2 blend=3 scale=100 anchor=0,0")}},
      {"$d.draw_sprite_5(1, 2, 3, 4, 'a.png', 5, 6, 7, 8, 9, 10, 11, 12, 13, false, true, 0.1, "
       "0.2, 14, 15, 16, 17, 3, 0.5, 1)",
       {sprite_line("'a.png' 1 2 0 3 4",
                    "angle=5 rgba=7,8,9,6 tile=10,11,12,13 source=14,15,16,17 flip=0,1 "
                    "angle_anchor=0.1,0.2 blend=3 scale=100 anchor=0.5,1")}},
      // nil everywhere optional gives the record defaults.
      {"$d.draw_sprite_5(1, 2, 3, 4, 'a.png', nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
       "nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)",
       {sprite_line("'a.png' 1 2 0 3 4")}},
      {"$d.draw_sprite_hash({ x: 1, y: 2, w: 3, h: 4, path: 'p.png' })",
       {sprite_line("'p.png' 1 2 0 3 4")}},
      {"$d.draw_label(10, 20, 'hi', 2, 1, 1, 2, 3, 4, nil)",
       {"label 10 20 0 'hi' font=- 2 1 rgba=1,2,3,4 2 1 -1 anchor_x=- anchor_y=-"}},
      {"$d.draw_label(10, 20, '', nil, nil, nil, nil, nil, nil, 'fonts/x.ttf')",
       {"label 10 20 0 '' font='fonts/x.ttf' 0 0 rgba=0,0,0,255 2 1 -1 anchor_x=- anchor_y=-"}},
      {"$d.draw_label_2(10, 20, 'hi', 2, 1, 1, 2, 3, 4, nil, 0)",
       {"label 10 20 0 'hi' font=- 2 1 rgba=1,2,3,4 0 1 -1 anchor_x=- anchor_y=-"}},
      {"$d.draw_label_3(10, 20, 'hi', 2, 1, 1, 2, 3, 4, nil, 1, 2)",
       {"label 10 20 0 'hi' font=- 2 1 rgba=1,2,3,4 1 2 -1 anchor_x=- anchor_y=-"}},
      {"$d.draw_label_4(10, 20, 'hi', 2.5, 1, 1, 2, 3, 4, nil, 1, 2, 40)",
       {"label 10 20 0 'hi' font=- 2.5 1 rgba=1,2,3,4 1 2 40 anchor_x=- anchor_y=-"}},
      {"$d.draw_label_5(10, 20, 'hi', 2, 1, 1, 2, 3, 4, nil, 1, 2, 40, 0.5, nil)",
       {"label 10 20 0 'hi' font=- 2 1 rgba=1,2,3,4 1 2 40 anchor_x=0.5 anchor_y=-"}},
      {"$d.draw_label_5(10, 20, 'hi', 2, 1, 1, 2, 3, 4, nil, 1, 2, 40, nil, 0)",
       {"label 10 20 0 'hi' font=- 2 1 rgba=1,2,3,4 1 2 40 anchor_x=- anchor_y=0"}},
      // A nil path is a filled triangle, any other path a textured one.
      {"$d.draw_triangle(0, 0, 10, 0, 5, 5, 255, 0, 0, 255, nil, nil, nil, nil, nil, nil, nil, 1)",
       {"triangle - 0,0 10,0 5,5 rgba=255,0,0,255 blend=1 source=box scale=100"}},
      {"$d.draw_triangle(0, 0, 10, 0, 5, 5, nil, nil, nil, nil, nil, 1, 2, 3, 4, 5, 6, nil)",
       {"triangle - 0,0 10,0 5,5 rgba=0,0,0,255 blend=1 source=box scale=100"}},
      {"$d.draw_triangle(0, 0, 10, 0, 5, 5, 255, 0, 0, 255, 'a.png', 0, 0, 1, 0, 1, 1, 3)",
       {"triangle 'a.png' 0,0 10,0 5,5 rgba=255,0,0,255 blend=3 source=0,0,1,0,1,1 scale=100"}},
      {"$d.draw_triangle(1.5, 2, 3, 4, 5, 6, nil, 7, nil, 8, :tile, nil, nil, nil, nil, nil, nil, 2)",
       {"triangle 'tile' 1.5,2 3,4 5,6 rgba=255,7,255,8 blend=2 source=box scale=100"}},
      {"$d.draw_triangle(0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 'a', nil, nil, nil, nil, 9, nil, 1)",
       {"triangle 'a' 0,0 1,0 0,1 rgba=1,1,1,1 blend=1 source=0,0,0,0,9,0 scale=100"}},
  };
  for (const DrawCase& c : cases) {
    // The call is streamed into the failure message, so a failing case names itself.
    EXPECT_EQ(draw(c.call), c.expected) << c.call;
  }
  // Every method answers nil.
  EXPECT_TRUE(mrb_nil_p(eval("$d.draw_solid(1, 2, 3, 4, 5, 6, 7, 8)")));
}

TEST_F(DrawBindingsTest, AlphaSkipRule) {
  struct AlphaCase {
    const char* alpha;
    const char* recorded;  // nullptr: nothing recorded
  };
  // From these cases: nil records 255, and a number is truncated toward zero (1.9 gives 1, -3.7
  // gives -3) with no clamping (300 stays 300). Anything that truncates to 0 skips the record, and
  // so does any value that is not a number, true included.
  const AlphaCase cases[] = {
      {"nil", "255"},   {"0", nullptr},      {"0.5", nullptr}, {"-0.5", nullptr},
      {"0.0", nullptr}, {"1", "1"},          {"1.9", "1"},     {"255", "255"},
      {"-3.7", "-3"},   {"300", "300"},      {"false", nullptr}, {"true", nullptr},
      {":a", nullptr},  {"'255'", nullptr},  {"[]", nullptr},  {"Object.new", nullptr},
  };
  for (const AlphaCase& c : cases) {
    // The alpha under test is always the last argument of draw_solid, with an opaque red rectangle
    // otherwise.
    Lines lines = draw(std::string("$d.draw_solid(0, 0, 10, 10, 255, 0, 0, ") + c.alpha + ")");
    if (c.recorded == nullptr) {
      EXPECT_TRUE(lines.empty()) << c.alpha;
    } else {
      // A recorded case must give exactly one line, with the alpha written in place of the fourth
      // colour field.
      EXPECT_EQ(lines, Lines{std::string("solid 0 0 0 10 10 255 0 0 ") + c.recorded + " 1 0 0"})
          << c.alpha;
    }
  }
  // The rule holds for every method with an alpha argument.
  const char* const zero_alpha[] = {
      "$d.draw_solid_2(0, 0, 10, 10, 255, 0, 0, 0, 1)",
      "$d.draw_solid_3(0, 0, 10, 10, 255, 0, 0, 0, 1, 0, 0)",
      "$d.draw_border(0, 0, 10, 10, 255, 0, 0, 0)",
      "$d.draw_border_3(0, 0, 10, 10, 255, 0, 0, 0, 1, 0, 0)",
      "$d.draw_line(0, 0, 10, 10, 255, 0, 0, 0)",
      "$d.draw_line_2(0, 0, 10, 10, 255, 0, 0, 0.9, 1)",
      "$d.draw_sprite_2(0, 0, 10, 10, 'sprites/square/blue.png', 0, 0.5)",
      "$d.draw_sprite_3(0, 0, 10, 10, 'a.png', 0, 0, 1, 1, 1, 0, 0, -1, -1, false, false, 0.5, "
      "0.5, 0, 0, -1, -1)",
      "$d.draw_sprite_5(0, 0, 10, 10, 'a.png', 0, :x, 1, 1, 1, 0, 0, -1, -1, false, false, 0.5, "
      "0.5, 0, 0, -1, -1, 1, 0, 0)",
      "$d.draw_sprite_hash({ x: 0, y: 0, w: 1, h: 1, a: 0 })",
      "$d.draw_triangle(0, 0, 10, 0, 5, 5, 255, 0, 0, 0, nil, nil, nil, nil, nil, nil, nil, 1)",
      "$d.draw_triangle(0, 0, 10, 0, 5, 5, 255, 0, 0, 0.5, 'a', nil, nil, nil, nil, nil, nil, 1)",
      "$d.draw_label(0, 0, 'x', 0, 0, 0, 0, 0, 0, nil)",
      "$d.draw_label_5(0, 0, 'x', 0, 0, 0, 0, 0, false, nil, 0, 1, -1, nil, nil)",
  };
  // Each listed call passes an alpha that truncates to zero or is not a number (0.9, 0.5, :x,
  // false). Each of them must record nothing.
  for (const char* call : zero_alpha) {
    EXPECT_TRUE(draw(call).empty()) << call;
  }
}

TEST_F(DrawBindingsTest, ValuesConvertIntoFloatIntAndBooleanFields) {
  struct ConversionCase {
    const char* value;
    const char* as_float;  // x of a solid
    const char* as_int;    // r of a solid (default 0)
  };
  // Float fields keep a numeric value as it is. Int fields truncate toward zero and clamp to the
  // 32-bit range: 1e20 gives 2147483647 and -1e20 gives -2147483648. Every non-numeric value,
  // including a numeric String or an Array, becomes 0 in both kinds of field.
  const ConversionCase cases[] = {
      {"nil", "0", "0"},       {"true", "0", "0"},          {"false", "0", "0"},
      {":seven", "0", "0"},    {"'7'", "0", "0"},           {"[7]", "0", "0"},
      {"7", "7", "7"},         {"2.75", "2.75", "2"},       {"-2.75", "-2.75", "-2"},
      {"1e20", "1e+20", "2147483647"}, {"-1e20", "-1e+20", "-2147483648"},
      {"0.1", "0.1", "0"},
  };
  for (const ConversionCase& c : cases) {
    // The same value is passed as x (a float field) and as r (an int field). Alpha is fixed at 255
    // so that the skip rule never hides the record.
    Lines lines =
        draw(std::string("$d.draw_solid(") + c.value + ", 0, 1, 1, " + c.value + ", 0, 0, 255)");
    EXPECT_EQ(lines, Lines{std::string("solid ") + c.as_float + " 0 0 1 1 " + c.as_int +
                           " 0 0 255 1 0 0"})
        << c.value;
  }
  // Flip flags are read by truthiness: 0 is true in Ruby.
  const char* const flips[][2] = {{"nil", "0"}, {"false", "0"}, {"0", "1"}, {"'no'", "1"}};
  for (const auto& flip : flips) {
    // The flip value under test is the fifteenth argument, the first flip flag. The second flag is
    // nil, so the record must end in ",0".
    std::string call = std::string("$d.draw_sprite_3(0, 0, 1, 1, 'a', 0, 255, 1, 1, 1, 0, 0, -1, "
                                   "-1, ") +
                       flip[0] + ", nil, 0.5, 0.5, 0, 0, -1, -1)";
    Lines lines = draw(call);
    // Asserted rather than expected, because the next line indexes lines[0].
    ASSERT_EQ(lines.size(), 1u) << call;
    EXPECT_NE(lines[0].find(std::string("flip=") + flip[1] + ",0"), std::string::npos) << lines[0];
  }
}

TEST_F(DrawBindingsTest, ArgumentSpecViolationsRaiseAndRecordNothing) {
  struct ErrorCase {
    const char* call;
    const char* error;
  };
  // A wrong type for a path, text, hash, pixel array, grid value or sprite name raises TypeError.
  // A wrong argument count raises ArgumentError, for example 3 or 9 arguments where draw_solid
  // takes 8.
  const ErrorCase cases[] = {
      {"$d.draw_sprite(0, 0, 1, 1, :sym)", "TypeError"},
      {"$d.draw_sprite_2(0, 0, 1, 1, nil, 0, 255)", "TypeError"},
      {"$d.draw_label(0, 0, 42, 0, 0, 0, 0, 0, 255, nil)", "TypeError"},
      {"$d.draw_label(0, 0, 'x', 0, 0, 0, 0, 0, 255, :font)", "TypeError"},
      {"$d.upload_pixel_array(:px, 1, 1, [0])", "TypeError"},
      {"$d.upload_pixel_array('px', 1, 1, 5)", "TypeError"},
      {"$d.draw_screenshot(5, 0, 0, 1, 1, 0, 255, 0, 0, 0, 0, 0, 0, 0, false, false, 0, 0, 0, 0, 0, 0)",
       "TypeError"},
      {"$d.draw_sprite_hash([1, 2])", "TypeError"},
      {"$d.set_grid('a', 0, 1)", "TypeError"},
      {"$d.unload_sprite(nil)", "TypeError"},
      {"$d.draw_solid(1, 2, 3)", "ArgumentError"},
      {"$d.draw_solid(1, 2, 3, 4, 5, 6, 7, 8, 9)", "ArgumentError"},
      {"$d.draw_sprite_5(1, 2, 3, 4, 'a')", "ArgumentError"},
      {"$d.draw_triangle(1, 2)", "ArgumentError"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(raised(c.call), std::string("\"") + c.error + "\"") << c.call;
    // Drains every kind of record, not only primitives, so a call that raises must leave nothing
    // at all in the frame.
    EXPECT_TRUE(capture_->take_records().empty()) << c.call;
  }
}

TEST_F(DrawBindingsTest, NothingIsRecordedWithoutAnOpenFrame) {
  // Saves the open frame and clears it for the calls. It is put back right after the eval, before
  // any check, so later tests get their frame back.
  CommandBuffer* open_frame = g_frame_handoff.current_frame;
  g_frame_handoff.current_frame = nullptr;
  mrb_value result = eval(
      "[$d.draw_solid(0, 0, 1, 1, 0, 0, 0, 255), $d.draw_sprite(0, 0, 1, 1, 'a'),"
      " $d.draw_sprite_hash({ w: 1, h: 1 }), $d.draw_label(0, 0, 'x', 0, 0, 0, 0, 0, 255, nil),"
      " $d.set_grid(0, 720, -1), $d.upload_pixel_array('p', 1, 1, [1]), $d.openurl('u')]");
  g_frame_handoff.current_frame = open_frame;
  // Every method answers nil with no open frame, the top-level ones (set_grid, upload_pixel_array,
  // openurl) included.
  EXPECT_EQ(inspect(result), "[nil, nil, nil, nil, nil, nil, nil]");
  EXPECT_TRUE(capture_->take_records().empty());
}

TEST_F(DrawBindingsTest, TopLevelRecords) {
  // Flags are read by truthiness: true and 1 record 1, while nil and false record 0. A nil cursor
  // path is written as "-". A non-numeric window scale records 1, not the 0 that other float
  // fields get. An all-nil screenshot gets tolerance 0 and rgba 0,0,0,255.
  const std::vector<DrawCase> cases = {
      {"$d.set_grid(0, 720, -1)", {"set_grid 0 720 -1"}},
      {"$d.set_grid(640.5, 360, 1)", {"set_grid 640.5 360 1"}},
      {"$d.unload_sprite('sprites/a.png')", {"unload_sprite 'sprites/a.png'"}},
      {"$d.set_cursor('c.png', 3, 4)", {"set_cursor 'c.png' 3 4"}},
      {"$d.set_cursor(nil, 0, 0)", {"set_cursor - 0 0"}},
      {"$d.set_system_cursor('hand')", {"set_system_cursor 'hand'"}},
      {"$d.toggle_cursor(true)", {"show_cursor 1"}},
      {"$d.toggle_cursor(nil)", {"show_cursor 0"}},
      {"$d.set_mouse_grab(2)", {"mouse_grab 2"}},
      {"$d.toggle_fullscreen(false)", {"fullscreen 0"}},
      {"$d.toggle_fullscreen(1)", {"fullscreen 1"}},
      {"$d.set_window_scale(1.5)", {"window_scale 1.5"}},
      {"$d.set_window_scale(2)", {"window_scale 2"}},
      {"$d.set_window_scale(:big)", {"window_scale 1"}},
      {"$d.openurl('https://example.com/x')", {"open_url 'https://example.com/x'"}},
      // angle is the chroma-key tolerance; alpha 0 is recorded (no skip rule);
      // the sprite arguments after b are ignored.
      {"$d.draw_screenshot('s.png', 1, 2, 3, 4, 10, 0, 5, 6, 7, 1, 1, 1, 1, true, true, 0, 0, 1, "
       "1, 1, 1)",
       {"screenshot 's.png' 1 2 3 4 tolerance=10 rgba=5,6,7,0"}},
      {"$d.draw_screenshot('s.png', 0, 0, 1280, 720, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
       "nil, nil, nil, nil, nil, nil, nil, nil)",
       {"screenshot 's.png' 0 0 1280 720 tolerance=0 rgba=0,0,0,255"}},
  };
  for (const DrawCase& c : cases) {
    EXPECT_EQ(records(c.call), c.expected) << c.call;
  }
}

TEST_F(DrawBindingsTest, UploadPixelArrayRecordsTheFirstWTimesHPixels) {
  // Elements past w*h are ignored. A Float element is truncated (1.9 gives 01) and nil gives 0. A
  // zero width records an empty upload. A negative width records nothing, and so does a width and
  // height of 2^31 each.
  const std::vector<DrawCase> cases = {
      // One pixel is 0xAABBGGRR: bytes R, G, B, A.
      {"$d.upload_pixel_array('px', 2, 1, [0xFF0000FF, 0x80FFFFFF])",
       {"pixel_array 'px' 2x1 bytes=ff0000ffffffff80"}},
      {"$d.upload_pixel_array('px', 1, 1, [0x01020304, 0x05060708])",
       {"pixel_array 'px' 1x1 bytes=04030201"}},
      // A short Array is padded with transparent black.
      {"$d.upload_pixel_array('px', 2, 1, [0x01020304])",
       {"pixel_array 'px' 2x1 bytes=0403020100000000"}},
      {"$d.upload_pixel_array('px', 1, 1, [1.9])", {"pixel_array 'px' 1x1 bytes=01000000"}},
      {"$d.upload_pixel_array('px', 1, 1, [nil])", {"pixel_array 'px' 1x1 bytes=00000000"}},
      {"$d.upload_pixel_array('px', 0, 5, [])", {"pixel_array 'px' 0x5 bytes="}},
      {"$d.upload_pixel_array('px', -1, 5, [1])", {}},
      {"$d.upload_pixel_array('px', 1 << 31, 1 << 31, [1])", {}},
  };
  for (const DrawCase& c : cases) {
    EXPECT_EQ(records(c.call), c.expected) << c.call;
  }
}

TEST_F(DrawBindingsTest, SpritePathsGoThroughTheTextureAtlas) {
  eval(
      "$atlas = { 'sprites/hero.png' => {} }\n"
      "[100, 125, 150, 200, 250, 300, 400].each do |s|\n"
      "  $atlas['sprites/hero.png'][:\"texture_#{s}\"] = \"sprites/hero@#{s}.png\"\n"
      "  $atlas['sprites/hero.png'][:\"texture_#{s}_scale_enum\"] = s\n"
      "end");
  // The store is expected to answer 1 for this one-entry table.
  ASSERT_EQ(texture_atlas_table_store(mrb_, eval("$atlas")), 1);
  // With scale 125, a path found in the table is swapped for its texture_125 entry, and the record
  // carries scale=125.
  set_sprite_texture_scale(125);
  // A path that is not in the table (villain) keeps both its path and scale=100. A filled triangle
  // does too, since it has no path to look up.
  const std::vector<DrawCase> cases = {
      {"$d.draw_sprite(0, 0, 1, 1, 'sprites/hero.png')",
       {sprite_line("'sprites/hero@125.png' 0 0 0 1 1",
                    "angle=0 rgba=255,255,255,255 tile=0,0,-1,-1 source=0,0,-1,-1 flip=0,0 "
                    "angle_anchor=0.5,0.5 blend=1 scale=125 anchor=0,0")}},
      {"$d.draw_sprite_hash({ w: 1, h: 1, path: 'sprites/hero.png' })",
       {sprite_line("'sprites/hero@125.png' 0 0 0 1 1",
                    "angle=0 rgba=255,255,255,255 tile=0,0,-1,-1 source=0,0,-1,-1 flip=0,0 "
                    "angle_anchor=0.5,0.5 blend=1 scale=125 anchor=0,0")}},
      {"$d.draw_sprite(0, 0, 1, 1, 'sprites/villain.png')",
       {sprite_line("'sprites/villain.png' 0 0 0 1 1")}},
      // Textured triangles too; filled ones have no path to substitute.
      {"$d.draw_triangle(0, 0, 1, 0, 0, 1, nil, nil, nil, nil, 'sprites/hero.png', nil, nil, nil, "
       "nil, nil, nil, 1)",
       {"triangle 'sprites/hero@125.png' 0,0 1,0 0,1 rgba=255,255,255,255 blend=1 source=box "
        "scale=125"}},
      {"$d.draw_triangle(0, 0, 1, 0, 0, 1, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, 1)",
       {"triangle - 0,0 1,0 0,1 rgba=0,0,0,255 blend=1 source=box scale=100"}},
  };
  for (const DrawCase& c : cases) {
    EXPECT_EQ(draw(c.call), c.expected) << c.call;
  }
  // A texture scale enum that is not one of the seven keeps the path.
  set_sprite_texture_scale(175);
  // When no substitution happens, the record keeps the default scale=100 even though the scale
  // setting is 175.
  EXPECT_EQ(draw("$d.draw_sprite(0, 0, 1, 1, 'sprites/hero.png')"),
            Lines{sprite_line("'sprites/hero.png' 0 0 0 1 1")});
}

TEST_F(DrawBindingsTest, ResetSimulationsPostTheRendererEvents) {
  // Only the events subsystem is started, which is enough to queue and poll SDL events.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
  // Flushes everything already queued, so only events posted by the two calls below are counted.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  eval("$d.simulate_render_targets_reset; $d.simulate_render_device_reset");
  std::vector<uint32_t> types;
  SDL_Event event;
  // Other event types that happen to be queued are skipped. Only the two renderer-reset types are
  // collected, in the order they were polled.
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_RENDER_TARGETS_RESET || event.type == SDL_RENDER_DEVICE_RESET) {
      types.push_back(event.type);
    }
  }
  // The events must appear in the same order as the calls.
  EXPECT_EQ(types, (std::vector<uint32_t>{SDL_RENDER_TARGETS_RESET, SDL_RENDER_DEVICE_RESET}));
  EXPECT_TRUE(capture_->take_records().empty());
  // Matches the SDL_InitSubSystem above.
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}
