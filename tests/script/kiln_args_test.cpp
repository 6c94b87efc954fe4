// The args object and the foundation units under it: tick counters, the
// puts family and NOX::Log files, the logging shortcuts, friendlier
// missing-method errors, the grid, the layout and the frame arithmetic on
// numbers.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "support/kiln_runtime_support.h"

namespace {

// One queued log entry as copied out of the engine log, keeping the level that take_log_messages
// discards.
struct LoggedLine {
  uint32_t level;
  std::string subsystem;
  std::string message;
};

// The queued log entries with their levels (take_log_messages drops them).
std::vector<LoggedLine> take_log_lines() {
  std::vector<LoggedLine> lines;
  // log_take_pending detaches the whole queue, so entries read here are not seen by a later take.
  // The list is freed only after every field has been copied into strings.
  LogEntry* list = log_take_pending();
  for (const LogEntry* entry = list; entry != nullptr; entry = entry->next) {
    lines.push_back({entry->level, entry->subsystem, entry->message});
  }
  log_free_entries(list);
  return lines;
}

// Fixture that builds the runtime object on demand; tests that only need Kernel helpers or numbers
// skip it.
class KilnArgsTest : public KilnRuntimeTest {
 protected:
  void with_runtime() {
    create_runtime_object();
    // $a is the runtime's args object, used by the Ruby snippets below instead of repeating
    // $nox.args.
    eval("$a = $nox.args");
  }
};

}  // namespace

TEST_F(KilnArgsTest, TopLevelGlobalsAndTickCounters) {
  // Both counters are -1 before any tick has run.
  EXPECT_EQ(rb_inspect("[Kernel.tick_count, Kernel.global_tick_count]"), "[-1, -1]");
  eval("Kernel.tick_count = 12; Kernel.global_tick_count = 30");
  EXPECT_EQ(rb_inspect("[Kernel.tick_count, Kernel.global_tick_count]"), "[12, 30]");
  EXPECT_TRUE(rb_b("$top_level.equal?(self)"));
  EXPECT_EQ(rb_inspect("[$perf_counter_outputs_push_count, $perf_counter_primitive_is_array]"), "[0, 0]");
  EXPECT_EQ(rb_inspect("XTERM_COLOR.keys"),
            "[:black, :red, :green, :yellow, :blue, :magenta, :cyan, :white, :bright_black, :bright_red, "
            ":bright_green, :bright_yellow, :bright_blue, :bright_magenta, :bright_cyan, :bright_white, :reset]");
  // Bright colours add the bold code to the base colour, so bright_red is the code for red
  // followed by ;1.
  EXPECT_EQ(rb_inspect("[XTERM_COLOR[:black], XTERM_COLOR[:white], XTERM_COLOR[:bright_red], XTERM_COLOR[:reset]]"),
            "[\"\\e[30m\", \"\\e[37m\", \"\\e[31;1m\", \"\\e[0m\"]");
}

TEST_F(KilnArgsTest, VectorAndMatrixConstructors) {
  // Vectors inspect as Hashes with one key per component. mat2's row 1 is its second row, 3, 4,
  // and mat4's row 3 ends with 16, the last of the sixteen arguments.
  EXPECT_EQ(rb_inspect("[vec2(1, 2).class, vec2(1, 2), vec2(1, 2).x, vec4(1, 2, 3, 4).w]"),
            "[Vec2, {:x=>1, :y=>2}, 1, 4]");
  EXPECT_EQ(rb_inspect("[mat2(1, 2, 3, 4).class, mat2(1, 2, 3, 4)[1].class, mat2(1, 2, 3, 4)[1]]"),
            "[Mat2, Vec2, {:x=>3, :y=>4}]");
  EXPECT_EQ(rb_inspect("[mat3(*(1..9).to_a)[2], mat4(*(1..16).to_a)[3][:w]]"), "[{:x=>7, :y=>8, :z=>9}, 16]");
  EXPECT_EQ(eval_error("vec3(1, 2)"), "~vec3~ must be given 3 arguments.");
  EXPECT_EQ(eval_error("Matrix.mat2(1)"), "~mat2~ must be given 4 arguments.");
  // Value types are plain values for the outputs; vectors are Hashes.
  EXPECT_EQ(rb_inspect("[1, 1.5, 'a', :a, true, false, nil, [], vec2(1, 2)].map { |v| v.is_a?(ValueType) }"),
            "[true, true, true, true, true, true, false, false, false]");
}

TEST_F(KilnArgsTest, ArgsStartsWithItsMembersAndShortcuts) {
  with_runtime();
  // The layout defaults to a 24 x 12 grid for a 16:9 ratio. events starts with resize_occurred
  // false.
  EXPECT_EQ(rb_inspect("[$a.state.class, $a.state.tick_count, $a.temp_state.class, $a.audio, $a.cvars, $a.events]"),
            "[NOX::OpenEntity, -1, NOX::OpenEntity, {}, {}, {:resize_occurred=>false}]");
  EXPECT_TRUE(rb_b("$a.nox.equal?($nox) && $a.runtime.equal?($nox) && $a.recording.equal?($nox.recording)"));
  EXPECT_TRUE(rb_b("$a.fn == NOX::Fn && $a.string == String && $a.geometry == NOX::Geometry && $a.easing == NOX::Easing"));
  EXPECT_TRUE(rb_b("$a.inputs.is_a?(NOX::Inputs) && $a.outputs.is_a?(NOX::Outputs) && $a.outputs.args.equal?($a)"));
  EXPECT_TRUE(rb_b("$a.wizards.is_a?(NOX::Wizards) && $a.grid.is_a?(NOX::Grid) && $a.layout.is_a?(NOX::Layout)"));
  EXPECT_EQ(rb_inspect("[$a.layout.col_count, $a.layout.row_count, $a.layout.ratio_w, $a.layout.ratio_h]"),
            "[24, 12, 16, 9]");
  for (const char* name : {"solids", "static_solids", "sprites", "static_sprites", "labels", "static_labels", "lines",
                           "static_lines", "borders", "static_borders", "primitives", "static_primitives"}) {
    EXPECT_TRUE(rb_b(std::string("$a.") + name + ".equal?($a.outputs." + name + ")")) << name;
  }
  EXPECT_TRUE(rb_b("$a.keyboard.equal?($a.inputs.keyboard) && $a.mouse.equal?($a.inputs.mouse)"));
  EXPECT_TRUE(rb_b("$a.controller_one.equal?($a.inputs.controller_one) && "
                   "$a.controller_four.equal?($a.inputs.controller_four)"));
  // Setting args.tick_count also sets state.tick_count.
  eval("$a.tick_count = 8");
  EXPECT_EQ(rb_inspect("[$a.tick_count, $a.state.tick_count]"), "[8, 8]");
  EXPECT_EQ(rb_inspect("$a.destructure.map { |m| m.class }"),
            "[NOX::Grid, NOX::Inputs, NOX::OpenEntity, NOX::Outputs, NOX::Runtime, Array]");
  EXPECT_EQ(rb_inspect("$a.autocomplete_methods"), "[:inputs, :outputs, :nox, :state, :geometry, :audio, :grid, :layout, :fn]");
  // Removed or renamed members raise a message that names the replacement rather than a
  // missing-method error.
  EXPECT_EQ(eval_error("$a.kiln"), "* ERROR: ~args.kiln~ has been renamed. Use ~args.nox~ instead.");
  EXPECT_EQ(eval_error("$a.game"), "* ERROR: ~args.game~ has been removed. Keep game data in ~args.state~ instead.");
}

TEST_F(KilnArgsTest, ResetEmptiesEveryOutputAndTheAudioTable) {
  with_runtime();
  // Fills both static and per-frame outputs, a render target's static list, the audio table and
  // the render-at table before the reset.
  eval("$a.static_solids << { x: 1 }; $a.solids << { x: 1 }; $a.render_target(:rt).static_sprites << { x: 1 }; "
       "$a.audio[:music] = { input: 'm.ogg' }; $a.render_targets_render_at[:rt] = 3; Kernel.tick_count = 42; "
       "$a.reset");
  // Everything filled above is empty again, while state.tick_count reads 42, the Kernel.tick_count
  // set before the reset.
  EXPECT_EQ(rb_inspect("[$a.static_solids, $a.solids, $a.render_target(:rt).static_sprites, $a.audio, "
                       "$a.render_targets_render_at, $a.state.tick_count]"),
            "[[], [], [], {}, {}, 42]");
}

TEST_F(KilnArgsTest, SerializeGivesEachMemberAsPlainData) {
  with_runtime();
  eval("$a.state.score = 3; $a.outputs.solids << { x: 1 }; $a.render_target(:rt)");
  EXPECT_EQ(rb_inspect("$a.serialize.keys"), "[:state, :temp_state, :inputs, :passes, :outputs, :grid]");
  // passes has one entry because render_target(:rt) was requested once.
  EXPECT_EQ(rb_inspect("[$a.serialize[:state][:score], $a.serialize[:outputs][:solids], $a.serialize[:passes].length]"),
            "[3, [{:x=>1}], 1]");
  EXPECT_EQ(rb_inspect("$a.serialize[:grid][:name]"), ":bottom_left");
  // Exported with the exception report: the text must not recurse forever.
  EXPECT_TRUE(rb_b("$a.serialize.to_s.length > 0 && $a.inspect.length > 0"));
}

TEST_F(KilnArgsTest, PutsAppendsToPutsFileAndLogsEachLine) {
  // Arrays are flattened one element per line and nil prints an empty line, giving hello, 1, 2 and
  // a blank line. Each printed line is also sent to the engine log under Game.
  eval("puts 'hello', [1, [2]], nil");
  EXPECT_EQ(game_dir_.read("logs/puts.txt"), "hello\n1\n2\n\n");
  std::vector<std::string> log = take_log_messages();
  EXPECT_TRUE(log_contains(log, "Game|hello"));
  EXPECT_TRUE(log_contains(log, "Game|2"));

  // puts6 and friends print on ticks divisible by their number only.
  eval("Kernel.tick_count = 5; puts6 'five'; puts60 'five'; Kernel.tick_count = 6; puts6 'six'; putz60 'no'; "
       "Kernel.tick_count = 600; puts600 'six hundred'; putz 'z'");
  EXPECT_EQ(game_dir_.read("logs/puts.txt"), "hello\n1\n2\n\nsix\nsix hundred\nz\n");

  // Production builds log but write no file.
  eval("$nox = Object.new; def $nox.production; true; end; puts 'quiet'");
  EXPECT_EQ(game_dir_.read("logs/puts.txt"), "hello\n1\n2\n\nsix\nsix hundred\nz\n");
  EXPECT_TRUE(log_contains(take_log_messages(), "Game|quiet"));
  eval("$nox = nil");
}

TEST_F(KilnArgsTest, LogShortcutsReachTheEngineLogAtTheirLevels) {
  take_log_lines();
  // Subsystem defaults to Game and the second argument of log_info picks another. The Symbol :e
  // becomes e, and the NUL byte is dropped from the unfiltered message.
  eval("log_spam 's'; log_debug 'd'; log_info 'i', 'Render'; log_warn 'w'; log_error :e; "
       "log_unfiltered \"nul\\0byte\"");
  std::vector<LoggedLine> lines = take_log_lines();
  const std::vector<std::tuple<uint32_t, std::string, std::string>> expected = {
      {LOG_LEVEL_SPAM, "Game", "s"},    {LOG_LEVEL_DEBUG, "Game", "d"},
      {LOG_LEVEL_INFO, "Render", "i"},  {LOG_LEVEL_WARN, "Game", "w"},
      {LOG_LEVEL_ERROR, "Game", "e"},   {LOG_LEVEL_UNFILTERED, "Game", "nulbyte"},
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    EXPECT_EQ(lines[i].level, std::get<0>(expected[i])) << i;
    EXPECT_EQ(lines[i].subsystem, std::get<1>(expected[i])) << i;
    EXPECT_EQ(lines[i].message, std::get<2>(expected[i])) << i;
  }

  // Only two entries arrive: log with :someone as second argument adds none, and log_once with an
  // id already used adds none. The first log_once message is wrapped in blank lines with its id
  // appended.
  eval("log 'plain'; log 'not from the log', :someone; log_once(:hint, 'first'); log_once(:hint, 'second')");
  lines = take_log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "plain");
  EXPECT_EQ(lines[1].message, "\nfirst\n\n[Message ID: hint]\n");
}

TEST_F(KilnArgsTest, NoxLogKeepsItsOwnFileAndFollowsTheLogLevel) {
  eval("NOX::Log.info('started'); NOX::Log.puts('a', 'b')");
  // The NOX::Log file gets lines prefixed with [-1, -1]; info adds the * INFO: tag, while puts
  // writes each argument on its own line with no tag.
  EXPECT_EQ(game_dir_.read("logs/log.txt"), "[-1, -1] * INFO: started\n[-1, -1] a\n[-1, -1] b\n");
  EXPECT_TRUE(log_contains(take_log_messages(), "Game|* INFO: started"));

  // With log level :off the warning still goes to the file but not to the engine log. Passing
  // NOX::Log as the second argument of log is also not forwarded.
  eval("$nox = Object.new; def $nox.log_level; :off; end; def $nox.production; false; end; NOX::Log.warn('hidden')");
  EXPECT_EQ(game_dir_.read("logs/log.txt"),
            "[-1, -1] * INFO: started\n[-1, -1] a\n[-1, -1] b\n[-1, -1] * WARNING: hidden\n");
  EXPECT_FALSE(log_contains(take_log_messages(), "hidden"));
  eval("log('sent by the log', NOX::Log)");
  EXPECT_FALSE(log_contains(take_log_messages(), "sent by the log"));

  // In production NOX::Log writes nothing to its file.
  eval("def $nox.production; true; end; NOX::Log.error('production')");
  EXPECT_EQ(game_dir_.read("logs/log.txt").find("production"), std::string::npos);
  eval("$nox = nil");
}

TEST_F(KilnArgsTest, MissingMethodErrorsSuggestSimilarNames) {
  std::string error = eval_error("[1, 2].lenght");
  EXPECT_EQ(error.rfind("undefined method 'lenght' for [1, 2]", 0), 0u) << error;
  error = eval_error("'abc'.upcasex");
  EXPECT_NE(error.find("** Did you mean: ~upcase~"), std::string::npos) << error;
  EXPECT_EQ(eval_error("5.zzz"), "undefined method 'zzz' for 5");
}

TEST_F(KilnArgsTest, GridOriginsAndTransforms) {
  with_runtime();
  eval("$g = $a.grid");
  // With the bottom-left origin, y is flipped about 720: transform_y(10) = 720 - 10 = 710, and x
  // is unchanged.
  EXPECT_EQ(rb_inspect("[$g.name, $g.origin_x, $g.origin_y, $g.left, $g.right, $g.top, $g.bottom, $g.center, $g.w, $g.h]"),
            "[:bottom_left, 0.0, 720.0, 0.0, 1280.0, 720.0, 0.0, {:x=>640.0, :y=>360.0}, 1280, 720]");
  EXPECT_EQ(rb_inspect("[$g.transform_x(10), $g.untransform_x(10), $g.transform_y(10), $g.untransform_y(10)]"),
            "[10.0, 10.0, 710.0, 710.0]");
  // With the centred origin, transform_x(10) = 640 + 10 = 650 and transform_y(10) = 360 - 10 =
  // 350. rect keeps the 1280 x 720 size while its corner moves to -640, -360.
  eval("$g.origin_center!");
  EXPECT_EQ(rb_inspect("[$g.origin_x, $g.origin_y, $g.left, $g.bottom, $g.center, $g.rect]"),
            "[640.0, 360.0, -640.0, -360.0, {:x=>0.0, :y=>0.0}, {:x=>-640.0, :y=>-360.0, :w=>1280, :h=>720}]");
  EXPECT_EQ(rb_inspect("[$g.transform_x(10), $g.transform_y(10)]"), "[650.0, 350.0]");
  eval("$g.origin_bottom_left!");
  EXPECT_EQ(rb_inspect("[$g.origin_x, $g.origin_y]"), "[0.0, 720.0]");
}

TEST_F(KilnArgsTest, LayoutCellsAreCentredWithGutters) {
  eval("$l = NOX::Layout.new(1280, 720, 16, 9, :landscape)");
  // Cells are 48 wide with a 4 gutter, a pitch of 52. Across 24 columns, 24 * 52 - 4 = 1244,
  // leaving (1280 - 1244) / 2 = 18 per side. Across 12 rows, 620 is used, leaving 50.
  EXPECT_EQ(rb_inspect("[$l.margin_x, $l.margin_y]"), "[18.0, 50.0]");
  EXPECT_EQ(rb_inspect("$l.rect(row: 0, col: 0)"),
            "{:x=>18.0, :y=>622.0, :w=>48, :h=>48, :center=>{:x=>42.0, :y=>646.0}}");
  // Rows count from the top: row 0 sits at 720 - 50 - 48 = 622 and row 11 at 622 - 11 * 52 = 50.
  // Column 23 is at 18 + 23 * 52 = 1214.
  EXPECT_EQ(rb_inspect("$l.rect(row: 11, col: 23, w: 1, h: 1).values_at(:x, :y)"), "[1214.0, 50.0]");
  // A 3 x 2 span covers gutters inside it: 3 * 48 + 2 * 4 = 152 wide and 2 * 48 + 4 = 100 high.
  // Its y is taken from its lowest row: 622 - 2 * 52 = 518.
  EXPECT_EQ(rb_inspect("$l.rect(row: 1, col: 2, w: 3, h: 2).values_at(:x, :y, :w, :h)"), "[122.0, 518.0, 152, 100]");
  eval("$p = NOX::Layout.new(720, 1280, 9, 16, :portrait)");
  EXPECT_EQ(rb_inspect("[$p.col_count, $p.row_count, $p.margin_x, $p.margin_y]"), "[12, 24, 50.0, 18.0]");
  // One debug primitive per cell, 24 * 12.
  EXPECT_EQ(rb_i("$l.debug_primitives.length"), 24 * 12);
}

TEST_F(KilnArgsTest, FrameArithmeticOnNumbers) {
  // frame_index with 4 frames held 5 ticks each cycles over 20 ticks. 23 % 20 = 3 gives frame 0,
  // and 27 % 20 = 7 gives frame 1. Without repeat, tick 20 is past the end and gives nil, as does
  // a start of 10 at tick 9. elapsed? is strict: 16 - 10 = 6 is not above 6. percentage_of caps at
  // 1.0, and towards stops at its target.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.frame_index(4, 5, true, 23)", "0"},
      {"0.frame_index(4, 5, false, 19)", "3"},
      {"0.frame_index(4, 5, false, 20)", "nil"},
      {"10.frame_index(4, 5, true, 9)", "nil"},
      {"0.frame_index(count: 4, hold_for: 5, repeat: true, tick_count_override: 27)", "1"},
      {"3.seconds", "180"},
      {"[10.elapsed_time(25), 10.elapsed?(5, 16), 10.elapsed?(6, 16)]", "[15, true, false]"},
      {"[12.zmod?(6), 13.zmod?(6)]", "[true, false]"},
      {"[7.idiv(2), -7.idiv(2), 7.5.idiv(2), 7.fdiv(2)]", "[3, -4, 3, 3.5]"},
      {"[4.even?, 4.odd?, 2.pow(10), [1, 2, 3].sum, [].sum]", "[true, false, 1024, 6, 0]"},
      {"[5.cap_min_max(0, 3), -1.cap_min_max(0, 3), 30.percentage_of(60), 90.percentage_of(60)]", "[3, 0, 0.5, 1.0]"},
      {"[0.lerp(10, 0.25), 5.remap(0, 10, 100, 200), 0.towards(10, 3), 9.towards(10, 3), 10.towards(0, 4)]",
       "[2.5, 150.0, 3, 10, 6]"},
      {"[180.to_radians.round(4), 90.vector_y.round(4), 7.half]", "[3.1416, 1.0, 3.5]"},
      {"[0.ease(80, :quad), 0.global_ease(80, :identity)]", "[0.25, 0.25]"},
  };
  // These counters feed the calls without an override: ease uses tick 40, so 40 / 80 = 0.5 squared
  // is 0.25. global_ease uses tick 20, so 20 / 80 = 0.25.
  eval("Kernel.tick_count = 40; Kernel.global_tick_count = 20");
  for (const auto& [expression, expected] : cases) {
    EXPECT_EQ(rb_inspect(expression), expected) << expression;
  }
  // 30.elapsed_time is 40 - 30 = 10, and 10 / 20 = 0.5.
  EXPECT_EQ(rb_inspect("[30.elapsed_time, 30.elapsed_time_percent(20)]"), "[10, 0.5]");
}
