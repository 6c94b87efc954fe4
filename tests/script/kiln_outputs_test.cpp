// The output collections: what `<<` accepts and how arrays become named
// primitives, the generic collections' strictness, the per-tick clearing of
// non-static collections, background colours, render targets, pixel arrays
// and the legacy sound list.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/kiln_runtime_support.h"

namespace {

// Fixture for the output tests. Every test starts from a fresh runtime object, and the globals
// `$a` (the args) and `$o` (its outputs) are bound so that each later `eval` string can reach the
// collections.
class KilnOutputsTest : public KilnRuntimeTest {
 protected:
  void SetUp() override {
    KilnRuntimeTest::SetUp();
    // If the base `SetUp` failed fatally, the runtime object is never created and no Ruby is run
    // against it.
    if (HasFatalFailure()) return;
    create_runtime_object();
    eval("$a = $nox.args; $o = $a.outputs");
  }
};

// One row of the push table: the collection to push into, the Ruby value pushed, and the expected
// `inspect` of that collection afterwards.
struct PushCase {
  const char* collection;
  const char* pushed;     // Ruby expression
  const char* contents;   // inspect of the collection afterwards
};

}  // namespace

// Pushing `nil`, `false`, numbers, strings or an empty array adds nothing. Nested arrays of hashes
// are flattened into separate entries, a flat numeric array stays one entry, and an enumerator is
// iterated. For example, `[[0, 0], [10, 10]]` is joined into the single entry `[0, 0, 10, 10]`.
TEST_F(KilnOutputsTest, PushAcceptsPrimitivesListsAndEnumerables) {
  const std::vector<PushCase> cases = {
      {"solids", "{ x: 1, y: 2 }", "[{:x=>1, :y=>2}]"},
      {"solids", "nil", "[]"},
      {"solids", "false", "[]"},
      {"solids", "5", "[]"},
      {"solids", "'text'", "[]"},
      {"solids", "[]", "[]"},
      {"solids", "[{ x: 1 }, { x: 2 }]", "[{:x=>1}, {:x=>2}]"},
      {"solids", "[[{ x: 1 }], [[{ x: 2 }]]]", "[{:x=>1}, {:x=>2}]"},
      {"solids", "[10, 20, 30, 40, 255, 0, 0]", "[[10, 20, 30, 40, 255, 0, 0]]"},
      {"solids", "[[0, 0], [10, 10]]", "[[0, 0, 10, 10]]"},
      {"sprites", "[[0, 0, 10, 10, 'a.png'], [20, 0, 10, 10, 'b.png']]",
       "[[0, 0, 10, 10, \"a.png\"], [20, 0, 10, 10, \"b.png\"]]"},
      {"solids", "[[1, 2, 3, 4], { x: 5 }]", "[[1, 2, 3, 4], {:x=>5}]"},
      {"labels", "Struct.new(:x, :text).new(1, 'hi')", "[#<struct x=1, text=\"hi\">]"},
      {"solids", "{ a: { x: 1 }, b: { x: 2 } }.values.each", "[{:x=>1}, {:x=>2}]"},
  };
  // Each row clears its collection first, so the contents reflect only that push. `equal?` checks
  // that `<<` returns the collection object itself rather than a copy.
  for (const PushCase& c : cases) {
    eval(std::string("$o.") + c.collection + ".clear");
    EXPECT_TRUE(rb_b(std::string("($o.") + c.collection + " << " + c.pushed + ").equal?($o." + c.collection + ")"))
        << c.pushed;
    EXPECT_EQ(rb_inspect(std::string("$o.") + c.collection), c.contents) << c.pushed;
  }
  // Flattening a grouped array happens in place, on the game's own array.
  eval("$pair = [[0, 0], [10, 10]]; $o.solids << $pair");
  // The game's `$pair` was rewritten, so its `w` reads element 2 (10) and its marker comes from
  // the solids collection it was pushed to.
  EXPECT_EQ(rb_inspect("[$pair, $pair.w, $pair.primitive_marker]"), "[[0, 0, 10, 10], 10, :solid]");
}

// An array reads by position according to the collection it was last pushed to. As a solid it
// reads x, y, w, h, r, g, b, and fields past its end (a, blendmode_enum) read nil.
TEST_F(KilnOutputsTest, ArraysReadAsTheKindOfTheirCollection) {
  eval("$s = [10, 20, 30, 40, 255, 0, 0]; $o.solids << $s");
  EXPECT_EQ(rb_inspect("[$s.x, $s.y, $s.w, $s.h, $s.r, $s.g, $s.b, $s.a, $s.blendmode_enum, $s.primitive_marker]"),
            "[10, 20, 30, 40, 255, 0, 0, nil, nil, :solid]");
  EXPECT_EQ(rb_inspect("$s.to_hash"),
            "{:x=>10, :y=>20, :w=>30, :h=>40, :r=>255, :g=>0, :b=>0, :a=>nil, :blendmode_enum=>nil, "
            ":anchor_x=>nil, :anchor_y=>nil, :primitive_marker=>:solid}");
  // The same array pushed to sprites later reads as a sprite.
  eval("$o.sprites << $s");
  // As a sprite, element 4 (255) becomes `path`, and the 0s after it read as angle fields.
  EXPECT_EQ(rb_inspect("[$s.primitive_marker, $s.path, $s.angle, $s.angle_x]"), "[:sprite, 255, 0, 0]");

  // Two label layouts are distinguished by length. The short one is [x, y, text, r, g, b], with
  // size and alignment defaulting to 0. The long one is [x, y, text, size, alignment, r, g, b, a].
  eval("$short = [10, 20, 'hi', 255, 0, 0]; $long = [10, 20, 'hi', 2, 1, 9, 8, 7, 6]; "
       "$o.labels << $short; $o.labels << $long");
  EXPECT_EQ(rb_inspect("[$short.text, $short.size_enum, $short.alignment_enum, $short.r, $short.g, $short.a]"),
            "[\"hi\", 0, 0, 255, 0, nil]");
  EXPECT_EQ(rb_inspect("[$long.size_enum, $long.alignment_enum, $long.r, $long.g, $long.b, $long.a]"),
            "[2, 1, 9, 8, 7, 6]");
  // Labels raise on `w` and `h` instead of returning nil.
  EXPECT_EQ(eval_error("$short.w"), "Labels do not support :w.");
  EXPECT_EQ(eval_error("$short.h"), "Labels do not support :h.");

  // A line is [x, y, x2, y2, r, g, b, a, blendmode]. Unlike labels, lines answer nil for `w` and
  // `h`.
  eval("$line = [0, 0, 100, 100, 255, 0, 0, 255, 2]; $o.lines << $line");
  EXPECT_EQ(rb_inspect("[$line.x2, $line.y2, $line.r, $line.a, $line.blendmode_enum, $line.w, $line.h]"),
            "[100, 100, 255, 255, 2, nil, nil]");

  // Colours of an array laid out as a sprite (element 4 is the path).
  eval("$sp = [0, 0, 10, 10, 'p.png'].solid");
  EXPECT_EQ(rb_inspect("[$sp.r, $sp.g, $sp.b, $sp.a]"), "[0, 0, 0, 255]");
  // A two-element border reads `w` and `h` as 0, not nil.
  eval("$pt = [1, 2]; $o.borders << $pt");
  EXPECT_EQ(rb_inspect("[$pt.w, $pt.h, $pt.primitive_marker]"), "[0, 0, :border]");
  // `rfind(prefix, 0) == 0` asserts that the message starts with the prefix. Any further text is
  // allowed.
  EXPECT_EQ(eval_error("$pt.x3").rfind("* ERROR: ~Array#x3~ is not supported, use a ~Hash~.", 0), 0u);
  EXPECT_EQ(eval_error("[1].freeze.solid").rfind("* ERROR: ~Array#solid~ cannot mark a frozen Array.", 0), 0u);
}

// A hash's kind is inferred from its keys. `text` outranks `path`, `path` makes a sprite, `x3`
// makes a solid even alongside `x2`, `x2` alone makes a line, plain `x` gives nil, and an explicit
// `primitive_marker` wins over all of these.
TEST_F(KilnOutputsTest, HashPrimitivesAnswerTheirMarkerAndFields) {
  const std::vector<std::pair<std::string, std::string>> markers = {
      {"{ x: 1, text: 'a', path: 'p' }", ":label"}, {"{ path: 'p', x2: 1 }", ":sprite"},
      {"{ x3: 1, x2: 1 }", ":solid"},               {"{ x2: 1 }", ":line"},
      {"{ x: 1 }", "nil"},                          {"{ text: 'a', primitive_marker: :border }", ":border"},
  };
  for (const auto& [hash, marker] : markers) {
    EXPECT_EQ(rb_inspect("(" + hash + ").primitive_marker"), marker) << hash;
  }
  EXPECT_EQ(rb_inspect("{ x: 1 }.sprite!(path: 'a.png')"), "{:x=>1, :path=>\"a.png\", :primitive_marker=>:sprite}");
  // Readers fall back across shapes: `x` reads `x1`, `y` and `h` read inside `rect`, and `x` reads
  // inside `point`. A missing known field reads nil, and an unknown key reads its value when
  // present.
  EXPECT_EQ(rb_inspect("[{ x1: 4 }.x, { rect: { x: 5, y: 6, w: 7, h: 8 } }.y, { point: { x: 9 } }.x, "
                       "{ rect: { w: 7, h: 8 } }.h, { x: 1 }.path, { speed: 3 }.speed]"),
            "[4, 6, 9, 8, nil, 3]");
  // An unknown key that is absent raises instead of returning nil.
  EXPECT_NE(eval_error("{ x: 1 }.speed"), "");
}

// `primitives`, `debug` and `$o <<` itself imply no kind, so an unmarked array is refused with
// hints naming both marking styles. Marked arrays and hashes carrying `primitive_marker` are
// accepted, and the border pushed through `$o <<` lands in `primitives`.
TEST_F(KilnOutputsTest, GenericCollectionsRequireAnExplicitKind) {
  std::string error = eval_error("$o.primitives << [0, 0, 10, 10]");
  EXPECT_EQ(error.rfind("* ERROR: An Array pushed to a generic output collection has no primitive kind:", 0), 0u)
      << error;
  EXPECT_NE(error.find("~.solid~"), std::string::npos);
  EXPECT_NE(error.find("~[:solid, ...]~"), std::string::npos);
  eval("$o.primitives << [0, 0, 10, 10].solid; $o << { x: 1, primitive_marker: :border }; "
       "$o.debug << [1, 2, 3, 4].border");
  EXPECT_EQ(rb_inspect("[$o.primitives.map { |p| p.primitive_marker }, $o.debug.length]"), "[[:solid, :border], 1]");
  // For an object without `primitive_marker`, the message starts with that object's `inspect`.
  error = eval_error("$o.primitives << Object.new");
  EXPECT_EQ(error.rfind("* ERROR:\n#<Object:", 0), 0u) << error;
  EXPECT_NE(error.find("I don't know how to use the above Object with SDL's FFI. Please\n"
                       "add a method on the object called ~primitive_marker~ that\n"),
            std::string::npos)
      << error;
  EXPECT_EQ(eval_error("NOX::OutputsArray.new.mark_method"),
            "OutputsArray is an abstract class and must be derived. mark_method must be overridden too.");
}

// All four pushes count, including `nil`. Only the two array pushes count as array primitives, and
// the nested one counts once.
TEST_F(KilnOutputsTest, PushCountersAndTheArrayPrimitiveWarning) {
  eval("$perf_counter_outputs_push_count = 0; $perf_counter_primitive_is_array = 0");
  eval("$o.solids << { x: 1 }; $o.solids << nil; $o.solids << [1, 2, 3, 4]; $o.solids << [[1, 2, 3, 4]]");
  EXPECT_EQ(rb_inspect("[$perf_counter_outputs_push_count, $perf_counter_primitive_is_array]"), "[4, 2]");

  // Drains earlier log lines, so that only the warnings from the next eval are counted.
  take_log_messages();
  eval("$warn_array_primitives = true; $warn_array_primitives_caller_lookup = {}\n"
       "2.times { $o.solids << [1, 2, 3, 4] }");
  std::vector<std::string> log = take_log_messages();
  int warnings = 0;
  for (const std::string& line : log) warnings += line.find("* ARRAY PRIMITIVE DETECTED AT:") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(log_contains(log, "(test):2"));
  eval("$warn_array_primitives = false");
}

TEST_F(KilnOutputsTest, StaticCollectionsSurviveTheTickClearing) {
  // Pushes one solid hash into every collection on both the main pass and render target `:rt`, and
  // sets the pass attributes that clearing should reset.
  const char* fill = R"RB(
    [$o, $a.render_target(:rt)].each do |pass|
      %i[solids sprites labels lines borders primitives debug reserved screenshots
         static_solids static_sprites static_labels static_lines static_borders static_primitives
         static_debug static_reserved].each { |c| pass.send(c) << { x: 1, primitive_marker: :solid } }
    end
    $o.width = 10; $o.target = 'x'; $o.clear_before_render = false
  )RB";
  const char* counts = "%i[solids labels primitives debug reserved screenshots static_solids static_debug "
                       "static_reserved].map { |c| $o.send(c).length }";
  eval(fill);
  // With the tick count at 0, screenshots and the static collections survive, and everything else,
  // reserved included, is emptied.
  eval("Kernel.tick_count = 0; $a.clear_draw_passes");
  // Before the first game tick screenshots stay; reserved always goes.
  EXPECT_EQ(rb_inspect(counts), "[0, 0, 0, 0, 0, 1, 1, 1, 1]");
  // A full clear also restores the width, target and clear flag, and drops every pass, render
  // target and pixel array.
  EXPECT_EQ(rb_inspect("[$o.width, $o.target, $o.clear_before_render, $a.passes, $a.render_targets, $a.pixel_arrays]"),
            "[nil, nil, true, [], {}, {}]");

  eval(fill);
  // Passing `false` keeps the per-tick collections too; reserved still empties. The second fill
  // makes screenshots and statics 2.
  eval("Kernel.tick_count = 5; $a.clear_draw_passes(false)");  // slow motion keeps the picture
  EXPECT_EQ(rb_inspect(counts), "[1, 1, 1, 1, 0, 2, 2, 2, 2]");

  // At tick 5 a full clear also empties screenshots. Only `$o.clear` empties the static
  // collections.
  eval("$a.clear_draw_passes");
  EXPECT_EQ(rb_inspect(counts), "[0, 0, 0, 0, 0, 0, 2, 2, 2]");
  eval("$o.clear");
  EXPECT_EQ(rb_inspect(counts), "[0, 0, 0, 0, 0, 0, 0, 0, 0]");
}

// Until `@load_status` is `:ready`, the getter reports black whatever was set.
TEST_F(KilnOutputsTest, BackgroundColourForTheRenderer) {
  // Black until the game has loaded.
  eval("$o.background_color = [1, 2, 3]");
  EXPECT_EQ(rb_inspect("$o.background_color"), "[0, 0, 0]");
  eval("$nox.instance_variable_set(:@load_status, :ready); Kernel.global_tick_count = 0");

  // Alpha defaults to 255, and nils inside an array are dropped. For example, [5, nil, 6, 7]
  // becomes [5, 6, 7, 255].
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"[1, 2, 3]", "[1, 2, 3, 255]"},
      {"[1, 2, 3, 4]", "[1, 2, 3, 4]"},
      {"{ r: 10, g: 20, b: 30 }", "[10, 20, 30, 255]"},
      {"{ r: 10, g: 20, b: 30, a: 40 }", "[10, 20, 30, 40]"},
      {"[5, nil, 6, 7]", "[5, 6, 7, 255]"},
  };
  for (const auto& [value, rendered] : accepted) {
    eval("$o.background_color = " + value);
    EXPECT_EQ(rb_inspect("$o.background_color"), rendered) << value;
  }
  // Refused inputs are too few numbers, non-numbers, and a hash without g and b. Each message
  // names the accessor path the game used.
  for (const char* bad : {"[1, 2]", "'red'", "[1, 2, 'x']", "{ r: 1 }"}) {
    std::string error = eval_error(std::string("$o.background_color = ") + bad);
    EXPECT_EQ(error.rfind("* ERROR: Failed to set background_color for Output.\n", 0), 0u) << bad;
    EXPECT_NE(error.find("~args.outputs.background_color~"), std::string::npos) << error;
  }
  EXPECT_NE(eval_error("$a.render_target(:minimap).background_color = nil").find("~args.outputs[:minimap].background_color~"),
            std::string::npos);
  // The tick clearing restores each pass's default.
  eval("$a.clear_draw_passes");
  EXPECT_EQ(rb_inspect("[$o.background_color, $a.render_target(:t).background_color]"),
            "[[230, 230, 230, 255], [255, 255, 255, 0]]");
}

TEST_F(KilnOutputsTest, RenderTargetsAndPixelArraysLiveForOneTick) {
  eval("$rt = $a.render_target(:minimap); $other = $o['other']");
  // Symbol and string names reach the same target, and `$o[...]` is an alias. Each new target
  // becomes a pass defaulting to 1280x720, with `transient` nil until `transient!` (which returns
  // self).
  EXPECT_TRUE(rb_b("$a.render_target('minimap').equal?($rt) && $o[:minimap].equal?($rt)"));
  EXPECT_EQ(rb_inspect("[$a.passes.map { |p| p.target }, $rt.width, $rt.height, $rt.transient]"),
            "[[\"minimap\", \"other\"], 1280, 720, nil]");
  EXPECT_TRUE(rb_b("$rt.transient!.equal?($rt) && $rt.transient"));
  eval("$pa = $a.pixel_array(:noise)");
  // A pixel array is likewise cached per name and starts 0x0 with no pixels.
  EXPECT_EQ(rb_inspect("[$pa.w, $pa.h, $pa.pixels, $a.pixel_array('noise').equal?($pa)]"), "[0, 0, [], true]");
  eval("$a.clear_draw_passes");
  // Render targets and pixel arrays live one tick. After clearing, the same names give new
  // objects.
  EXPECT_TRUE(rb_b("!$a.render_target(:minimap).equal?($rt) && !$a.pixel_array(:noise).equal?($pa)"));
  EXPECT_EQ(eval_error("NOX::Outputs.new(target: :x)"),
            "Outputs.new must pass in an :args named-parameter that is non-nil and is_a? Args.");
}

TEST_F(KilnOutputsTest, TickFillsInTheSizeAndParsesLegacySounds) {
  // `tick` fills a nil width and height with 1280x720 and converts string sounds into
  // `NOX::Sound`.
  eval("$o.width = nil; $o.height = nil; $o.sounds << 'a.wav'; $o.sounds << NOX::Sound.new('b.ogg'); $o.tick");
  EXPECT_EQ(rb_inspect("[$o.w, $o.h, $o.sounds.map { |s| [s.class, s.path] }]"),
            "[1280, 720, [[NOX::Sound, \"a.wav\"], [NOX::Sound, \"b.ogg\"]]]");
  eval("$o.sounds << nil");
  // `nil` or a number in the sounds list raises with its `inspect`. The pop removes the `nil` so
  // that the next tick reaches the 5.
  EXPECT_EQ(eval_error("$o.tick"), "* ERROR: I don't know how to parse (nil) into a NOX::Sound.");
  eval("$o.sounds.pop; $o.sounds << 5");
  EXPECT_EQ(eval_error("$o.tick"), "* ERROR: I don't know how to parse 5 into a NOX::Sound.");
  eval("$o.sounds.clear");

  eval("$o.static_sprites << { x: 1, path: 'p' }");
  // `serialize` lists 13 collections. Debug, reserved and screenshots are left out.
  EXPECT_EQ(rb_inspect("$o.serialize.keys"),
            "[:solids, :sprites, :lines, :labels, :sounds, :borders, :primitives, :static_solids, "
            ":static_sprites, :static_lines, :static_labels, :static_borders, :static_primitives]");
  EXPECT_EQ(rb_inspect("$o.serialize[:static_sprites]"), "[{:x=>1, :path=>\"p\"}]");
  // The collections are fixed objects: assigning a new array raises instead of replacing one.
  EXPECT_NE(eval_error("$o.solids = []").find("~args.outputs.solids~ cannot be replaced"), std::string::npos);
}
