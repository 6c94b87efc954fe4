// The console's log, history and prompt, its evaluator, and the easing and
// geometry helpers the layer itself relies on.
#include <string>

#include <gtest/gtest.h>

#include "support/kiln_runtime_support.h"

// Three identical lines fold into one entry with a repeat count, "same (3)". A two-line text at
// level 4 becomes two entries, each carrying the level marker. Text that already starts with the
// marker is kept as given, and level 9 shows as marker 5.
TEST_F(KilnRuntimeTest, ConsoleLogFoldsRepeatsAndKeepsAThousandLines) {
  create_runtime_object();
  eval("$console.log.clear");
  eval("$console.add_text('same'); $console.add_text('same'); $console.add_text('same')");
  EXPECT_EQ(rb_inspect("$console.log"), "[\"same (3)\"]");
  eval("$console.add_text(\"two\\nlines\", 4); $console.add_text('!c!marked'); $console.add_text('x', 9)");
  EXPECT_EQ(rb_inspect("$console.log.last(4)"), "[\"!c!4two\", \"!c!4lines\", \"!c!marked\", \"!c!5x\"]");
  eval("1100.times { |i| $console.add_text(\"line #{i}\") }");
  EXPECT_EQ(rb_inspect("[$console.log.length, $console.log.first, $console.log.last]"),
            "[1000, \"line 100\", \"line 1099\"]");
}

// The shared file has CRLF endings, a blank line and a repeated "a". Loading goes newest first and
// drops blanks and repeats, so c, a, b, a becomes ["c", "a", "b"].
TEST_F(KilnRuntimeTest, ConsoleHistoryIsSavedOldestFirstAndLoadedWithoutDuplicates) {
  // A history of the older layout, shared by every game, is read while the
  // game has none of its own; saving writes the game's own file.
  game_dir_.write("logs/console_history.txt", "a\r\nb\r\n\r\na\r\nc\r\n");
  create_runtime_object();
  EXPECT_EQ(rb_inspect("$console.command_history"), "[\"c\", \"a\", \"b\"]");
  // Both silent commands land in the history file, but the second comes in the same global tick,
  // so the prompt still holds "first".
  eval("Kernel.global_tick_count = 10; $console.set_command_silent('first')");
  eval("$console.set_command_silent('second')");  // same global tick: prompt keeps "first"
  EXPECT_EQ(rb_s("$console.current_command"), "first");
  // The game's own file gets the deduplicated history oldest first with plain newlines, then the
  // new entries. The shared file is left byte for byte as it was.
  EXPECT_EQ(game_dir_.read("logs/console_history_hello-SDL.txt"), "b\na\nc\nfirst\nsecond");
  EXPECT_EQ(game_dir_.read("logs/console_history.txt"), "a\r\nb\r\n\r\na\r\nc\r\n");
  // A new tick lets set_command replace the prompt, and its reason shows the console. Hiding
  // clears visibility, the reason and the log together.
  eval("Kernel.global_tick_count = 11; $console.set_command('third', :exception)");
  EXPECT_EQ(rb_s("$console.current_command"), "third");
  EXPECT_TRUE(rb_b("$console.visible? && $console.show_reason == :exception"));
  eval("$console.hide");
  EXPECT_EQ(rb_inspect("[$console.visible?, $console.show_reason, $console.log]"), "[false, nil, []]");
}

TEST_F(KilnRuntimeTest, ConsoleToastsOncePerIdUntilTheNextReset) {
  create_runtime_object();
  // A toast id must be a Symbol; a String id raises an error that mentions Symbol.
  EXPECT_NE(eval_error("$console.toast('id', 'hi')").find("Symbol"), std::string::npos);
  eval("$console.toast(:hello, 'hi')");
  EXPECT_TRUE(rb_b("$console.visible? && $console.show_reason == :toast"));
  // The same id stays silent after hiding until forget_toasts resets the ids it has seen; a shown
  // toast leaves a hide command in the prompt.
  eval("$console.hide; $console.toast(:hello, 'again')");
  EXPECT_FALSE(rb_b("$console.visible?"));
  eval("$console.forget_toasts; $console.toast(:hello, 'after reset')");
  EXPECT_TRUE(rb_b("$console.visible?"));
  EXPECT_EQ(rb_s("$console.current_command"), "$nox.console.hide");
}

// A one-time message is logged framed with its id, once, and the first time
// points at the console with a notification, except in a session started
// with --record or --replay; layer code calling log_once gets the same.
struct OneTimeHintCase {
  // The command line passed to boot_game, including any --record or --replay flag.
  const char* argv;
  // Whether the console hint is expected as the session's notification.
  bool notifies;
};

class KilnOneTimeHintTest : public KilnRuntimeTest,
                            public ::testing::WithParamInterface<OneTimeHintCase> {};

TEST_P(KilnOneTimeHintTest, OneTimeMessagesLogOnceAndHintAtTheConsole) {
  const std::string hint =
      "Open the Marrowlark Console by pressing [`] [~] [\u00b2] [^] [\u00ba] or [\u00a7]. "
      "[Message ID: grid_hint].";
  boot_game("def tick args; end", GetParam().argv);
  // Discards the boot messages so only the two log_once calls are counted.
  take_log_messages();
  eval("Object.new.log_once(:grid_hint, 'Use the grid.'); $nox.log_once(:grid_hint, 'again')");
  std::vector<std::string> lines = take_log_messages();
  size_t framed = 0;
  for (const std::string& line : lines) {
    // Exactly one line carries the framed text. The second call uses the same id from $nox, so
    // nothing containing "again" may appear.
    if (line.find("\nUse the grid.\n\n[Message ID: grid_hint]\n") != std::string::npos) framed++;
    EXPECT_EQ(line.find("again"), std::string::npos) << line;
  }
  EXPECT_EQ(framed, 1u);
  // (A --record or --replay session shows its own start notification.)
  EXPECT_EQ(rb_s("$nox.notification_message.to_s") == hint, GetParam().notifies)
      << rb_s("$nox.notification_message.to_s");
}

INSTANTIATE_TEST_SUITE_P(Sessions, KilnOneTimeHintTest,
                         ::testing::Values(OneTimeHintCase{"marrowlark mygame", true},
                                           OneTimeHintCase{"marrowlark mygame --record", false},
                                           OneTimeHintCase{"marrowlark mygame --replay r.txt", false}));

TEST_F(KilnRuntimeTest, ConsoleCommandsKeepTheirLocalsBetweenCommands) {
  create_runtime_object();
  // Each command is set on the prompt and then evaluated. Locals persist across commands, and "_"
  // holds the last result, so 10 plus 1 gives 11.
  eval("$console.prompt.set('x = 5'); $console.eval_the_set_command");
  eval("$console.prompt.set('x * 2'); $console.eval_the_set_command");
  EXPECT_EQ(rb_inspect("$console.log.last(2)"), "[\"-> x * 2\", \"=> 10\"]");
  eval("$console.prompt.set('_ + 1'); $console.eval_the_set_command");
  EXPECT_EQ(rb_s("$console.log.last"), "=> 11");
  eval("$console.prompt.set('raise \"nope\"'); $console.eval_the_set_command");
  EXPECT_EQ(rb_s("$console.log.last"), "* EXCEPTION: nope");
  // Inside the console, nox and args are the same objects as $nox and $args.
  eval("$console.prompt.set('nox.equal?($nox) && args.equal?($args)'); $console.eval_the_set_command");
  EXPECT_EQ(rb_s("$console.log.last"), "=> true");
  // A state that contains itself prints with a cycle marker.
  eval("$nox.args.state.me = $nox.args.state");
  eval("$console.prompt.set('args.state.me'); $console.eval_the_set_command");
  std::string shown = rb_s("$console.log.last(3).join('|')");
  EXPECT_NE(shown.find(":me=>#<cycle: top>}"), std::string::npos) << shown;
  eval("$console.prompt.set('quit'); $console.eval_the_set_command");
  EXPECT_TRUE(rb_b("$nox.quit_requested?"));
}

// Ease takes a start tick, the current tick, a duration and definitions. At 30 of 60 the progress
// is 0.5: quad gives 0.25, and flip, quad, flip gives 1 - 0.5^2 = 0.75. A start at tick 10 seen at
// tick 0 caps the progress to 0.0.
TEST_F(KilnRuntimeTest, EasingCurves) {
  struct Case {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"Easing.ease(0, 30, 60, :quad)", "0.25"},
      {"Easing.ease(0, 30, 60, :flip, :quad, :flip)", "0.75"},
      {"Easing.ease(0, 90, 60, :identity)", "1.0"},
      {"Easing.ease(10, 0, 60)", "0.0"},
      {"Easing.quart(0.5)", "0.03125"},
      {"Easing.quint(0.5)", "0.015625"},
      {"Easing.smooth_stop_quad(0.5)", "0.75"},
      {"Easing.ease(0, 30, 60, proc { |y, start, duration| y / 2 })", "0.25"},
      {"Easing.ease_spline(0, 30, 60, [[0, 0.5, 0.5, 1.0]])", "0.5"},
      {"Easing.ease_spline(0, 60, 60, [[0, 0, 0, 0.2], [0.2, 0.5, 0.5, 0.9]])", "0.9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rb_inspect(c.expression), c.expected) << c.expression;
  }
  // A definition that is neither a known name nor a Proc raises this exact message.
  EXPECT_EQ(eval_error("Easing.ease(0, 1, 2, 42)"),
            "* ERROR:\nI don't know how to execute easing function with definition 42.\n\n");
}

// angle_from points from the second point back to the first, so (1,0) to (0,0) gives 180.
// line_intersect treats both lines as infinite, and parallel lines give nil. Centring a width of 2
// in 10 gives x = (10 - 2) / 2 = 4.
TEST_F(KilnRuntimeTest, GeometryOnHashesAndObjects) {
  struct Case {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"Geometry.angle_from({ x: 0, y: 0 }, { x: 1, y: 0 })", "180.0"},
      {"Geometry.angle_to({ x: 0, y: 0 }, { x: 1, y: 0 })", "0.0"},
      {"Geometry.distance({ x: 0, y: 0 }, { x: 3, y: 4 })", "5.0"},
      {"Geometry.point_inside_circle?({ x: 1, y: 0 }, { x: 0, y: 0 }, 1)", "false"},
      {"Geometry.inside_rect?({ x: 1, y: 1, w: 2, h: 2 }, { x: 0, y: 0, w: 3, h: 3 })", "true"},
      {"Geometry.inside_rect?({ x: 1, y: 1, w: 3, h: 2 }, { x: 0, y: 0, w: 3, h: 3 })", "false"},
      {"Geometry.inside_rect?({ x: 2, y: 2, w: 2, h: 2, anchor_x: 0.5, anchor_y: 0.5 }, { x: 0, y: 0, w: 3, h: 3 })", "true"},
      {"Geometry.inside_rect?(nil, { x: 0 })", "nil"},
      {"Geometry.line_intersect({ x: 0, y: 0, x2: 10, y2: 10 }, { x: 0, y: 10, x2: 10, y2: 0 })", "{:x=>5.0, :y=>5.0}"},
      {"Geometry.line_intersect({ x: 0, y: 0, x2: 1, y2: 1 }, { x: 0, y: 1, x2: 1, y2: 2 })", "nil"},
      {"Geometry.cubic_bezier(0.5, 0, 1, 1, 0)", "0.75"},
      {"Geometry.center_inside_rect({ x: 0, y: 0, w: 2, h: 2 }, { x: 0, y: 0, w: 10, h: 10 })", "{:x=>4.0, :y=>4.0, :w=>2, :h=>2}"},
      {"Geometry.scale_rect({ x: 10, y: 10, w: 10, h: 10 }, 2, 0.5)", "{:x=>5.0, :y=>5.0, :w=>20, :h=>20}"},
      {"Geometry.rotate_point({ x: 1, y: 0 }, 90).map { |k, v| [k, v.round(6)] }", "[[:x, 0.0], [:y, 1.0]]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rb_inspect(c.expression), c.expected) << c.expression;
  }
  // Malformed input raises an error that begins with the function and argument name. rfind from
  // position 0 checks that prefix.
  EXPECT_EQ(eval_error("Geometry.inside_rect?({ x: 'a', y: 0, w: 1, h: 1 }, { x: 0, y: 0, w: 1, h: 1 })")
                .rfind(":inside_rect? failed for inner_rect: ", 0),
            0u);
  EXPECT_EQ(eval_error("Geometry.distance({ x: 0 }, { x: 1, y: 1 })").rfind(":distance failed for point_one: ", 0), 0u);
}
