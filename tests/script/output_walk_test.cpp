// The drawing step of a frame: pixel arrays, the passes record with each
// pass's header, the walk over the sixteen collections in their order with
// the native and script paths, exceptions that do not stop the walk, the
// runtime's primitives override, screenshots, steady-state allocation, and
// the real script layer's outputs end to end.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mruby.h>

#include "script/engine_context.h"
#include "app/main_loop.h"
#include "core/command_buffer.h"
#include "script/draw_bindings.h"
#include "script/output_walk.h"
#include "script/shared_natives.h"
#include "support/frame_capture.h"
#include "support/kiln_runtime_support.h"
#include "support/sdl_log_capture.h"
#include "support/test_support.h"

namespace {

using Lines = std::vector<std::string>;

// A runtime and pass objects with just the methods the walk uses. The
// runtime's draw methods turn element ids into recognisable records: the
// id is the x of a solid (y 0 from draw_solid, y 1 from draw_primitive), a
// border, a sprite or label named 'array', or a line.
const char* const kFakeRuntime = R"RUBY(
class Hash
  def primitive_marker
    self[:primitive_marker]
  end
end

class FakeRuntime
  attr_accessor :passes_list, :screenshot
  def initialize(draw)
    @draw = draw
    @passes_list = []
    @screenshot = false
  end
  def ffi_draw; @draw; end
  def pixel_arrays; @draw.upload_pixel_array('px', 1, 1, [0x04030201]); end
  def passes; @passes_list; end
  def take_screenshot; @screenshot; end
  def draw_screenshots
    @draw.draw_screenshot('shot.png', 0, 0, 10, 10, 0, 255, 0, 0, 0, nil, nil, nil, nil, nil,
                          nil, nil, nil, nil, nil, nil, nil)
  end
  def target(pass); pass.target; end
  def render_transient(pass); pass.transient; end
  def render_width(pass); pass.w; end
  def render_height(pass); pass.h; end
  def id_of(e); e.is_a?(Hash) ? e[:x] : e[0]; end
  def draw_solid(e); raise 'bad solid' if id_of(e) == 666; @draw.draw_solid(id_of(e), 0, 1, 1, 0, 0, 0, 255); end
  def draw_border(e); @draw.draw_border(id_of(e), 0, 1, 1, 0, 0, 0, 255); end
  def draw_primitive(e); @draw.draw_solid(id_of(e), 1, 1, 1, 0, 0, 0, 255); end
  def draw_sprite(e); @draw.draw_sprite(id_of(e), 0, 1, 1, 'array'); end
  def draw_label(e); @draw.draw_label(id_of(e), 0, 'array', 0, 0, 0, 0, 0, 255, nil); end
  def draw_line(e); @draw.draw_line(id_of(e), 0, 1, 1, 0, 0, 0, 255); end
end

class Pass
  COLLECTIONS = %i[solids static_solids sprites static_sprites primitives static_primitives
                   labels static_labels lines static_lines borders static_borders debug
                   static_debug reserved static_reserved]
  attr_accessor :target, :transient, :w, :h, :background_color, :clear_before_render, *COLLECTIONS
  def initialize(target = nil)
    @target = target
    @w = 1280
    @h = 720
    @background_color = [1, 2, 3]
    @clear_before_render = true
    COLLECTIONS.each { |c| instance_variable_set("@#{c}", []) }
  end
end

class SpriteObject
  attr_accessor :x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h,
                :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y,
                :source_x, :source_y, :source_w, :source_h, :blendmode_enum, :anchor_x, :anchor_y
  def initialize(x); @x = x; @y = 0; @w = 1; @h = 1; @path = 'object'; end
end

class SelfDrawing
  def initialize(id); @id = id; end
  def draw_override(ffi); ffi.draw_line(@id, 0, 1, 1, 0, 0, 0, 255); end
end

class Exploding
  def w; raise 'exploding sprite'; end
  def to_s; raise 'exploding text'; end
end
)RUBY";

// Fixture for walk tests that use the fake runtime: each test describes its passes in Ruby through
// $runtime, then reads back the records that one call to draw_frame_passes writes.
class OutputWalkTest : public InterpreterTest {
 protected:
  // The draw bindings go in before kFakeRuntime is evaluated and the runtime is built. $runtime
  // and g_engine.runtime hold the same object, so a test's Ruby changes the runtime that the walk
  // reads.
  void SetUp() override {
    InterpreterTest::SetUp();
    // If the base fixture failed fatally, the interpreter cannot be relied on, so the rest of the
    // setup is skipped.
    if (HasFatalFailure()) return;
    define_draw_bindings(mrb_, g_engine.draw_class);
    eval(kFakeRuntime);
    g_engine.runtime = eval("$runtime = FakeRuntime.new(FFI::Draw.new)");
    capture_ = std::make_unique<FrameCapture>();
  }
  void TearDown() override {
    // The capture is released before the interpreter is torn down, which reverses the order of
    // SetUp.
    capture_.reset();
    InterpreterTest::TearDown();
  }
  // take_records hands back only what was recorded since the last take. A test can therefore call
  // this twice and compare each frame on its own, as the headers test does.
  Lines draw_frame() {
    draw_frame_passes(nullptr);
    return capture_->take_records();
  }
  std::unique_ptr<FrameCapture> capture_;
};

// The fake runtime's pixel_arrays uploads the integer 0x04030201, which is recorded lowest byte
// first. With the fake runtime, every frame that has a frame and a runtime begins with this
// record.
const char* const kPixelArray = "pixel_array 'px' 1x1 bytes=01020304";
// These are the sprite fields that the fake draw methods never pass, shown as the values they are
// recorded with.
const char* const kSpriteTail =
    "angle=0 rgba=255,255,255,255 tile=0,0,-1,-1 source=0,0,-1,-1 flip=0,0 "
    "angle_anchor=0.5,0.5 blend=1 scale=100 anchor=0,0";

// The record holds the path, x, y 0, z 0, w 1 and h 1. The path tells the source apart: 'array'
// comes from the runtime's draw_sprite, 'object' from a SpriteObject read natively, and any other
// path from a Hash.
std::string sprite(const std::string& path, int x) {
  return "sprite '" + path + "' " + std::to_string(x) + " 0 0 1 1 " + kSpriteTail;
}
// Fields in order: x, y, z 0, w 1, h 1, rgb 0, alpha 255, then three trailing fields. y is 0 for
// the runtime's draw_solid and 1 for draw_primitive.
std::string solid(int x, int y) {
  return "solid " + std::to_string(x) + " " + std::to_string(y) + " 0 1 1 0 0 0 255 1 0 0";
}
std::string label(int x, const std::string& text) {
  return "label " + std::to_string(x) + " 0 0 '" + text +
         "' font=- 0 0 rgba=0,0,0,255 2 1 -1 anchor_x=- anchor_y=-";
}
std::string line(int x) { return "line " + std::to_string(x) + " 0 0 1 1 0 0 0 255 1"; }

}  // namespace

// nil entries are skipped without a record, as the nils in solids and sprites show. The sixteen
// collections appear in Pass::COLLECTIONS order, and entries keep their order inside each
// collection.
TEST_F(OutputWalkTest, CollectionsAreWalkedInTheirOrderThroughTheirPaths) {
  eval(R"RUBY(
    p = Pass.new
    p.solids = [nil, [1]]
    p.static_solids = [{ x: 2 }]
    p.sprites = [{ x: 3, y: 0, w: 1, h: 1, path: 'hash' }, nil]
    p.static_sprites = [SpriteObject.new(4), [40], SelfDrawing.new(41)]
    p.primitives = [{ x: 5, text: 'p', primitive_marker: :label },
                    { x: 51, primitive_marker: :solid },
                    { x: 52, y: 0, x2: 1, y2: 1, primitive_marker: :line },
                    { x: 53, y: 0, w: 1, h: 1, path: 'prim', primitive_marker: :sprite },
                    [54]]
    p.static_primitives = [[6]]
    p.labels = [{ x: 7, text: 'l' }]
    p.static_labels = [[8]]
    p.lines = [{ x: 9, y: 0, x2: 1, y2: 1 }]
    p.static_lines = [SelfDrawing.new(10)]
    p.borders = [[11]]
    p.static_borders = [[12]]
    p.debug = [[13]]
    p.static_debug = [[14]]
    p.reserved = [[15]]
    p.static_reserved = [[16]]
    $runtime.passes_list = [p]
  )RUBY");
  // Sprite, label and line Hashes and SpriteObject are read natively. Arrays go to the runtime's
  // draw_* methods, and SelfDrawing objects draw through draw_override. A primitive's marker picks
  // its path: :label, :line and :sprite are read natively, while :solid and a bare Array go to
  // draw_primitive (y 1). The debug and reserved collections also use draw_primitive. Background
  // [1,2,3] has no alpha and is recorded with 0, and a nil target is recorded as '-'.
  Lines expected = {
      kPixelArray,
      "passes 1 screenshot=0",
      "pass rgba=1,2,3,0 target=- 1280x720 transient=0 clear=1",
      solid(1, 0),
      solid(2, 0),
      sprite("hash", 3),
      sprite("object", 4),
      sprite("array", 40),
      line(41),
      label(5, "p"),
      solid(51, 1),
      line(52),
      sprite("prim", 53),
      solid(54, 1),
      solid(6, 1),
      label(7, "l"),
      label(8, "array"),
      line(9),
      line(10),
      "border 11 0 0 1 1 0 0 0 255 1 0 0",
      "border 12 0 0 1 1 0 0 0 255 1 0 0",
      solid(13, 1),
      solid(14, 1),
      solid(15, 1),
      solid(16, 1),
      "end_pass",
  };
  EXPECT_EQ(draw_frame(), expected);
}

// Passes are written in list order, each between its header and end_pass. A screenshot record
// follows the last pass, and the passes record carries the screenshot flag.
TEST_F(OutputWalkTest, PassHeadersAndScreenshotsFollowTheRuntime) {
  eval(R"RUBY(
    rt = Pass.new('rt')
    rt.w = 50
    rt.h = 40
    rt.transient = true
    rt.clear_before_render = false
    rt.background_color = [9, 8, 7, 6, 5]
    rt.sprites << { x: 1, y: 0, w: 1, h: 1, path: 'in_target' }
    main = Pass.new
    main.background_color = nil
    main.clear_before_render = nil
    main.labels << { x: 2, text: 'main' }
    $runtime.passes_list = [rt, main]
    $runtime.screenshot = true
  )RUBY");
  // Only the first four background values are used, so 9,8,7,6,5 becomes 9,8,7,6. A nil background
  // becomes 0,0,0,0, and a nil clear_before_render is recorded as 0.
  Lines expected = {
      kPixelArray,
      "passes 2 screenshot=1",
      "pass rgba=9,8,7,6 target='rt' 50x40 transient=1 clear=0",
      sprite("in_target", 1),
      "end_pass",
      "pass rgba=0,0,0,0 target=- 1280x720 transient=0 clear=0",
      label(2, "main"),
      "end_pass",
      "screenshot 'shot.png' 0 0 10 10 tolerance=0 rgba=0,0,0,255",
  };
  EXPECT_EQ(draw_frame(), expected);
  // No passes at all still writes an empty passes record.
  eval("$runtime.passes_list = nil; $runtime.screenshot = false");
  EXPECT_EQ(draw_frame(), (Lines{kPixelArray, "passes 0 screenshot=0"}));
}

// Once the runtime answers primitives(pass), that call replaces the collection walk for the pass,
// so the 'never' sprite is not drawn. The pass header and end_pass are still written around it.
TEST_F(OutputWalkTest, ARuntimeWithPrimitivesReplacesTheWalk) {
  eval(R"RUBY(
    class FakeRuntime
      def primitives(pass); @draw.draw_solid(99, 0, 1, 1, 0, 0, 0, 255); end
    end
    p = Pass.new
    p.sprites << { x: 3, y: 0, w: 1, h: 1, path: 'never' }
    $runtime.passes_list = [p]
  )RUBY");
  EXPECT_EQ(draw_frame(), (Lines{kPixelArray, "passes 1 screenshot=0",
                                 "pass rgba=1,2,3,0 target=- 1280x720 transient=0 clear=1",
                                 solid(99, 0), "end_pass"}));
}

// Each failure drops only its own entry: solid 666 raises inside draw_solid, Exploding raises on
// w, and its to_s raises as label text. The raising static_labels reader drops the whole
// collection, and the walk goes on to lines.
TEST_F(OutputWalkTest, ExceptionsAreReportedAndTheWalkContinues) {
  eval(R"RUBY(
    class Pass
      def static_labels; raise 'no static labels today'; end
    end
    p = Pass.new
    p.solids = [[666], [1]]
    p.sprites = [Exploding.new, { x: 2, y: 0, w: 1, h: 1, path: 'ok' }]
    p.labels = [{ x: 3, text: Exploding.new }, { x: 4, text: 'ok' }]
    p.lines = [{ x: 5, y: 0, x2: 1, y2: 1 }]
    $runtime.passes_list = [p]
  )RUBY");
  // The log capture is created before the frame is drawn, so it collects the messages reported
  // during the walk.
  SdlLogCapture log;
  Lines expected = {
      kPixelArray,
      "passes 1 screenshot=0",
      "pass rgba=1,2,3,0 target=- 1280x720 transient=0 clear=1",
      solid(1, 0),
      sprite("ok", 2),
      label(4, "ok"),
      line(5),
      "end_pass",
  };
  EXPECT_EQ(draw_frame(), expected);
  for (const char* message : {"bad solid", "exploding sprite", "exploding text",
                              "no static labels today"}) {
    EXPECT_TRUE(log.contains(message)) << message;
  }
  // After the walk, no pending exception is left on the interpreter.
  EXPECT_EQ(mrb_->exc, nullptr);
}

// Shrinker pops the second pass while the first pass is being walked. The passes record then
// counts 1, which matches the single pass written, and the second pass's solid never appears.
TEST_F(OutputWalkTest, APassListShortenedDuringTheWalkKeepsTheStreamValid) {
  eval(R"RUBY(
    class Shrinker
      def draw_override(ffi); $runtime.passes_list.pop; ffi.draw_line(7, 0, 1, 1, 0, 0, 0, 255); end
    end
    first = Pass.new
    first.sprites << Shrinker.new
    second = Pass.new('second')
    second.solids << [2]
    $runtime.passes_list = [first, second]
  )RUBY");
  EXPECT_EQ(draw_frame(), (Lines{kPixelArray, "passes 1 screenshot=0",
                                 "pass rgba=1,2,3,0 target=- 1280x720 transient=0 clear=1",
                                 line(7), "end_pass"}));
}

// Each missing piece is removed on its own and put back right after, so the empty capture shows
// that neither call wrote anything, not even the pixel array record.
TEST_F(OutputWalkTest, NothingHappensWithoutAFrameOrARuntime) {
  eval("p = Pass.new; p.solids << [1]; $runtime.passes_list = [p]");
  CommandBuffer* frame = g_frame_handoff.current_frame;
  g_frame_handoff.current_frame = nullptr;
  draw_frame_passes(nullptr);
  g_frame_handoff.current_frame = frame;
  mrb_value runtime = g_engine.runtime;
  g_engine.runtime = mrb_nil_value();
  draw_frame_passes(nullptr);
  g_engine.runtime = runtime;
  EXPECT_TRUE(capture_->take_records().empty());
}

namespace {

// Wraps the interpreter's allocator. inner and inner_data are kept so that calls can be forwarded
// and the original allocator can be restored.
struct CountingAllocator {
  mrb_allocf inner;
  void* inner_data;
  long allocations;
};

// Under mruby's allocf convention, a size of 0 means free. Only calls that ask for memory are
// counted.
void* counting_allocf(mrb_state* mrb, void* pointer, size_t size, void* data) {
  CountingAllocator* counter = static_cast<CountingAllocator*>(data);
  if (size > 0) counter->allocations++;
  return counter->inner(mrb, pointer, size, counter->inner_data);
}

}  // namespace

// Three frames warm up first so that buffer growth and one-time work are done. After that, ten
// frames must neither allocate through mruby nor grow the command buffer.
TEST_F(OutputWalkTest, SteadyStateFramesAllocateNothing) {
  // Natively read collections only; the fake runtime's other methods answer
  // values that already exist.
  eval(R"RUBY(
    class FakeRuntime
      def pixel_arrays; nil; end
    end
    p = Pass.new
    200.times do |i|
      p.sprites << { x: i, y: i, w: 10, h: 10, path: 'sprites/a.png', r: 10, a: 200 }
      p.labels << { x: i, y: i, text: 'score', size_enum: 2 }
      p.lines << { x: i, y: 0, x2: i, y2: 100 }
    end
    p.static_sprites << SpriteObject.new(1)
    $runtime.passes_list = [p]
  )RUBY");
  CommandBuffer* frame = capture_->buffer();
  for (int i = 0; i < 3; i++) {
    draw_frame_passes(nullptr);
    // Resetting after each frame makes every frame write from the start of the same buffer.
    command_buffer_reset(frame);
  }
  size_t capacity = frame->capacity;
  CountingAllocator counter{mrb_->allocf, mrb_->allocf_ud, 0};
  mrb_->allocf = counting_allocf;
  mrb_->allocf_ud = &counter;
  for (int i = 0; i < 10; i++) {
    draw_frame_passes(nullptr);
    // The frame holds 600 primitives (200 each of sprites, labels and lines). Checking for more
    // than 40 bytes per primitive on average shows that the frames really wrote them.
    EXPECT_GT(frame->write_position, 600u * 40u);
    command_buffer_reset(frame);
  }
  // The allocator is restored before the checks run, because counter is a local whose address the
  // interpreter would otherwise keep after the test.
  mrb_->allocf = counter.inner;
  mrb_->allocf_ud = counter.inner_data;
  EXPECT_EQ(counter.allocations, 0);
  EXPECT_EQ(frame->capacity, capacity);
}

// --- With the real script layer ---------------------------------------------------

namespace {

// Runs with the real script layer loaded. The shared natives are defined after it, followed by the
// draw bindings.
class OutputWalkKilnTest : public KilnRuntimeTest {
 protected:
  void SetUp() override {
    KilnRuntimeTest::SetUp();
    if (HasFatalFailure()) return;
    define_shared_natives(mrb_);
    define_draw_bindings(mrb_, g_engine.draw_class);
  }
};

}  // namespace

// The render target pass comes first, with its own size and a default background of 255,255,255,0.
// The main pass follows. Sprites keep push order, with the entity after b. The primitives sprite c
// comes after all sprites, because primitives are walked after sprites.
TEST_F(OutputWalkKilnTest, TheGamesOutputsBecomeThePassesRecord) {
  boot_game(R"RUBY(
def tick(args)
  args.outputs.background_color = [10, 20, 30]
  args.outputs.solids << { x: 1, y: 2, w: 3, h: 4, r: 255 }
  args.outputs.sprites << { x: 5, y: 6, w: 7, h: 8, path: 'sprites/a.png' }
  args.outputs.sprites << [9, 10, 11, 12, 'sprites/b.png']
  args.outputs.labels << { x: 13, y: 14, text: 42 }
  args.outputs.lines << [0, 0, 100, 100, 255, 0, 0, 255]
  args.outputs.borders << { x: 1, y: 1, w: 2, h: 2, anchor_x: 0.5 }
  args.outputs.primitives << { x: 20, y: 21, w: 22, h: 23, path: 'sprites/c.png' }
  args.state.e ||= args.state.new_entity(:thing, x: 30, y: 31, w: 32, h: 33, path: 'sprites/d.png')
  args.outputs.sprites << args.state.e
  target = args.outputs[:rt]
  target.width = 50
  target.height = 40
  target.solids << [0, 0, 50, 40, 0, 0, 255]
end
)RUBY");
  // This fixture has no capture of its own, so a local one collects this single frame. Without the
  // fake runtime, there is no pixel array record.
  FrameCapture capture;
  draw_frame_passes(nullptr);
  Lines lines = capture.take_records();
  Lines expected = {
      "passes 2 screenshot=0",
      "pass rgba=255,255,255,0 target='rt' 50x40 transient=0 clear=1",
      "solid 0 0 0 50 40 0 0 255 255 1 0 0",
      "end_pass",
      "pass rgba=10,20,30,255 target=- 1280x720 transient=0 clear=1",
      "solid 1 2 0 3 4 255 0 0 255 1 0 0",
      "sprite 'sprites/a.png' 5 6 0 7 8 " + std::string(kSpriteTail),
      "sprite 'sprites/b.png' 9 10 0 11 12 " + std::string(kSpriteTail),
      "sprite 'sprites/d.png' 30 31 0 32 33 " + std::string(kSpriteTail),
      "sprite 'sprites/c.png' 20 21 0 22 23 " + std::string(kSpriteTail),
      "label 13 14 0 '42' font=- 0 0 rgba=0,0,0,255 2 1 -1 anchor_x=- anchor_y=-",
      "line 0 0 0 100 100 255 0 0 255 1",
      "border 1 1 0 2 2 0 0 0 255 1 0.5 0",
  };
  // After the game's collections come the script layer's own overlay
  // (reserved), then the end of the pass.
  ASSERT_GT(lines.size(), expected.size());
  // Only the prefix is compared, because the script layer's reserved overlay follows the game's
  // collections and its records are not fixed here.
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(lines.back(), "end_pass");
}
