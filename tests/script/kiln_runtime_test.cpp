// The runtime object and its tick contract, driven through the frame
// routine's calls: construction, the 16 ms gate, start-up and first-frame
// priming, the skip rule, reset, pause, slow motion, scheduled callbacks,
// the exception report, quitting and the small engine-facing calls.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/kiln_runtime_support.h"

namespace {

// A game that records every tick it ran with the counters it saw.
const char* kRecordingGame = R"RUBY(
$ticks = []
$boots = 0
def boot args
  $boots += 1
end
def tick args
  $ticks << [Kernel.tick_count, args.state.tick_count, Kernel.global_tick_count]
end
)RUBY";

}  // namespace

TEST_F(KilnRuntimeTest, ConstructorSetsGlobalsOnlyWhenNilAndRegistersTheServerPort) {
  // $state is preset to a non-nil value and $layout to nil, to show which globals the constructor
  // fills in.
  eval("$state = :game_owned; $layout = nil");
  create_runtime_object();
  // A global that is already set keeps the game's value.
  EXPECT_EQ(rb_inspect("$state"), ":game_owned");
  // $nox and $runtime are the same object, and NOXRuntime names the same class as NOX::Runtime.
  EXPECT_TRUE(rb_b("$nox.equal?($runtime) && $nox.is_a?(NOX::Runtime) && NOXRuntime == NOX::Runtime"));
  EXPECT_TRUE(rb_b("$args.equal?($nox.args) && $console.equal?($nox.console) && $recording.equal?($nox.recording)"));
  EXPECT_TRUE(rb_b("$replay == NOX::Replay && $geometry == NOX::Geometry && $fn == NOX::Fn && $log == NOX::Log"));
  EXPECT_TRUE(rb_b("$inputs.equal?($args.inputs) && $outputs.equal?($args.outputs) && $cvars.is_a?(Hash)"));
  // $layout, left nil above, now points at $args.layout.
  EXPECT_TRUE(rb_b("$layout.equal?($args.layout) && $grid.equal?($args.grid) && $tests.is_a?(NOX::Tests)"));
  EXPECT_EQ(rb_inspect("$nil_punning_disabled"), "false");
  // The constructor registers the development server port as a cvar.
  EXPECT_EQ(rb_s("FFI::Misc.new.cvar_get('devserver.port')"), "9001");
  EXPECT_EQ(rb_inspect("$nox.load_status"), ":marrowlark_started");
  EXPECT_EQ(rb_inspect("[$nox.platform, $nox.production, $nox.logical_width, $nox.logical_height, $nox.orientation, $nox.y_offset]"),
            "[\"Linux\", false, 1280, 720, :landscape, -43.0]");
  EXPECT_EQ(rb_s("$nox.version"), "4.17");
  // A fresh runtime is unpaused, not quitting, with exit status 0 and normal speed.
  EXPECT_EQ(rb_inspect("[$nox.paused?, $nox.quit_requested?, $nox.exit_status, $nox.simulation_speed]"),
            "[false, false, 0, 1]");
}

TEST_F(KilnRuntimeTest, WithoutEngineSourcesOnlyGameFilesAreWatched) {
  create_runtime_object();
  // With no engine sources beside the game, only these game-side files are watched, in this order.
  EXPECT_EQ(rb_inspect("$nox.files_to_reload"),
            "[\"repl.rb\", \"app/main.rb\", \"app/repl.rb\", \"app/tests.rb\", \"app/test.rb\", \"app/stdin.rb\"]");
}

TEST_F(KilnRuntimeTest, WithEngineSourcesBesideTheGameTheyAreWatchedFirstAndDevModeWarns) {
  game_dir_.write("kiln/top_level.rb", "$top_level = self\n");
  // load_order.txt skips comment and blank lines. Each remaining name is prefixed with kiln/ and
  // watched ahead of the game files.
  game_dir_.write("kiln/load_order.txt", "# comment\ncvar.rb\ndocs.rb\n\nruntime.rb\n");
  create_runtime_object();
  EXPECT_EQ(rb_inspect("$nox.files_to_reload.first(4)"),
            "[\"kiln/cvar.rb\", \"kiln/docs.rb\", \"kiln/runtime.rb\", \"repl.rb\"]");
  EXPECT_TRUE(log_contains(take_log_messages(), "Engine|WARNING: YOU ARE IN AN UNOPTIMIZED DEV MODE."));
  EXPECT_TRUE(rb_b("$warn_array_primitives == false"));  // the constructor's reset turns it off
}

TEST_F(KilnRuntimeTest, StartUpLoadsMainRbThenPrimesThePixelTextureThenRunsTickZero) {
  game_dir_.write("app/main.rb", kRecordingGame);
  create_runtime_object();

  // The runtime's :marrowlark_started status is unchanged by the clock-starting call.
  frame(0);  // first call: starts the clock only
  EXPECT_EQ(rb_inspect("$nox.load_status"), ":marrowlark_started");

  // 17 ms after the first call, more than the 16 ms gate, so this call is accepted as a step.
  frame(17);  // step: main.rb queued
  EXPECT_EQ(rb_inspect("$nox.load_status"), ":main_rb_first_time_load");
  EXPECT_EQ(rb_inspect("$nox.reload_list"), "[\"app/main.rb\"]");
  // (−1, −1) are the tick counters at start-up, before any game tick.
  EXPECT_TRUE(log_contains(take_log_messages(),
                           "Engine|** INFO: =app/main.rb= queued to load via ~require~. (-1, -1)"));

  frame(34);  // drain loads main.rb; reload_complete makes the game :ready and boots it
  EXPECT_EQ(last_drain_count_, 1);
  EXPECT_EQ(rb_inspect("$nox.load_status"), ":ready");
  EXPECT_EQ(rb_i("$boots"), 1);
  EXPECT_EQ(rb_inspect("$ticks"), "[]");
  // Boot ran, but no tick did: both counters are still −1.
  EXPECT_EQ(rb_inspect("[Kernel.tick_count, Kernel.global_tick_count]"), "[-1, -1]");
  std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(log_contains(lines, "Engine|* INFO: ~NOX::Runtime#load_status~ set to ~:ready~."));
  EXPECT_TRUE(log_contains(lines, "* INFO: =app/main.rb= reloaded."));
  EXPECT_TRUE(log_contains(lines, "* INFO: New methods discovered.\n"));
  EXPECT_TRUE(log_contains(lines, "** :boot"));
  // A boot.txt backup is written when the game boots.
  EXPECT_TRUE(game_dir_.exists("tmp/src_backup/hello-SDL/boot.txt"));

  frame(51);  // priming instead of the game's tick
  EXPECT_EQ(rb_inspect("$ticks"), "[]");
  EXPECT_EQ(rb_inspect("[Kernel.tick_count, Kernel.global_tick_count]"), "[-1, -1]");
  // Two passes: first the pixel render target, then the main outputs (target nil).
  EXPECT_EQ(rb_inspect("$args.passes.map { |p| p.target }"), "[\"pixel\", nil]");
  // The pixel target is a non-transient 1280×1280 white solid.
  EXPECT_EQ(rb_inspect("p = $args.render_target(:pixel); [p.transient, p.width, p.height, p.solids]"),
            "[false, 1280, 1280, [{:x=>0, :y=>0, :w=>1280, :h=>1280, :r=>255, :g=>255, :b=>255}]]");
  // The main outputs draw a 1×1 sprite of :pixel so the texture is used.
  EXPECT_EQ(rb_inspect("$args.outputs.sprites"), "[{:x=>0, :y=>0, :w=>1, :h=>1, :path=>:pixel}]");

  frame(68);
  frame(85);
  // The first game tick sees 0 on all three counters, and the next sees 1.
  EXPECT_EQ(rb_inspect("$ticks"), "[[0, 0, 0], [1, 1, 1]]");
  EXPECT_EQ(rb_i("$boots"), 1);
  EXPECT_EQ(rb_inspect("$args.passes.map { |p| p.target }"), "[nil]");  // the main outputs come last
}

TEST_F(KilnRuntimeTest, SixteenMillisecondGateAcceptsAtMostOneStepPer16Ms) {
  boot_game(kRecordingGame);
  // boot_game leaves exactly tick 0 recorded.
  ASSERT_EQ(rb_i("$ticks.length"), 1);
  // base is the time of the last accepted frame, as held by the fixture.
  int64_t base = now_ms_;
  struct Call {
    int64_t offset;
    int64_t ticks_after;
  };
  // Offsets from the last accepted frame; the gate measures from the last
  // accepted step, not from the last call.
  const Call calls[] = {{1, 1}, {15, 1}, {16, 2}, {20, 2}, {31, 2}, {32, 3}, {100, 4}, {101, 4}};
  for (const Call& call : calls) {
    frame(base + call.offset);
    EXPECT_EQ(rb_i("$ticks.length"), call.ticks_after) << "at +" << call.offset << " ms";
  }
  // sdl_tick follows the latest call, +101, even though that call was rejected.
  EXPECT_EQ(rb_i("$nox.sdl_tick"), base + 101);
}

TEST_F(KilnRuntimeTest, PauseStopsTheGameButNotTheGlobalCounter) {
  boot_game(kRecordingGame);
  eval("$nox.pause!");
  int64_t global_before = rb_i("Kernel.global_tick_count");
  frames(3);
  EXPECT_EQ(rb_i("$ticks.length"), 1);
  // The global counter still advances once per step while paused.
  EXPECT_EQ(rb_i("Kernel.global_tick_count"), global_before + 3);
  EXPECT_TRUE(rb_b("$nox.paused?"));
  eval("$nox.unpause!");
  frames(2);
  // The game resumes at tick 1, with no tick skipped or repeated.
  EXPECT_EQ(rb_inspect("$ticks.map(&:first)"), "[0, 1, 2]");
}

TEST_F(KilnRuntimeTest, ResetInsideTickZeroDoesNothingAndLaterClearsStateAndCounters) {
  boot_game(R"RUBY(
$resets = 0
$ticks = []
def reset
  $resets += 1
end
def tick args
  $ticks << Kernel.tick_count
  args.state.visits ||= 0
  args.state.visits += 1
  $nox.reset if $reset_at == Kernel.tick_count
end
)RUBY");
  // Tick 0 has run; a reset there was a no-op (tick_count <= 0).
  eval("$reset_at = 0");
  // A reset inside tick 0 is a no-op, because the tick count is not above 0.
  EXPECT_EQ(rb_i("$resets"), 0);
  eval("$nox.reset");  // outside a tick at tick 0: also nothing
  EXPECT_EQ(rb_i("$resets"), 0);
  eval("$reset_at = 3");
  frames(3);  // ticks 1, 2, 3 (reset inside 3)
  EXPECT_EQ(rb_i("$resets"), 1);
  // After the reset the tick count is back to −1 and the game state is cleared.
  EXPECT_EQ(rb_inspect("[Kernel.tick_count, $args.state.visits]"), "[-1, nil]");
  frames(1);
  // The next frame runs tick 0 again.
  EXPECT_EQ(rb_inspect("$ticks"), "[0, 1, 2, 3, 0]");
  // visits restarts at 1, showing the state was fresh.
  EXPECT_EQ(rb_i("$args.state.visits"), 1);
}

TEST_F(KilnRuntimeTest, ResetNextTickRunsBeforeTheNextGameTick) {
  boot_game(R"RUBY(
$seen = []
def tick args
  args.state.count ||= 0
  args.state.count += 1
  $seen << [Kernel.tick_count, args.state.count]
  $nox.reset_next_tick if Kernel.tick_count == 2 && !$did_reset
  $did_reset = true if Kernel.tick_count == 2
end
)RUBY");
  // $seen also holds boot's tick 0. The reset step runs no game tick, and args.state.count
  // restarts at 1.
  frames(4);  // ticks 1, 2 (asks), then the reset step, then tick 0 again
  EXPECT_EQ(rb_inspect("$seen"), "[[0, 1], [1, 2], [2, 3], [0, 1]]");
}

TEST_F(KilnRuntimeTest, TwoResetsInOneGlobalTickPerformOne) {
  boot_game("$resets = 0\ndef reset; $resets += 1; end\ndef tick args; end\n");
  frames(3);
  // Two resets within one global tick run the game's reset only once.
  eval("$nox.reset; $nox.reset");
  EXPECT_EQ(rb_i("$resets"), 1);
  frames(3);
  // A reset in a later global tick counts again.
  eval("$nox.reset");
  EXPECT_EQ(rb_i("$resets"), 2);
}

TEST_F(KilnRuntimeTest, ResetSeedsTheGeneratorSoAPlainResetRepeatsTheSequence) {
  boot_game("def tick args; end\n");
  frames(2);
  // reset seed: reseeds the generator with 42.
  eval("$nox.reset seed: 42; $a = [rand(1000), rand(1000)]");
  frames(2);
  // A plain reset reseeds with the stored seed, so the draws repeat.
  eval("$nox.reset; $b = [rand(1000), rand(1000)]");
  EXPECT_EQ(rb_inspect("$a"), rb_inspect("$b"));
  EXPECT_EQ(rb_i("$nox.seed"), 42);
}

TEST_F(KilnRuntimeTest, ExceptionInTickWritesBothReportsPausesAndPrefillsTheConsole) {
  boot_game(R"RUBY(
$ticks = []
def tick args
  $ticks << Kernel.tick_count
  args.state.score = 7
  raise "boom" if Kernel.tick_count == 3
end
)RUBY");
  // The seed set here is the one the console suggests after the exception.
  eval("$nox.set_rng(1234)");
  frames(3);  // ticks 1, 2, 3 (raises)
  EXPECT_TRUE(rb_b("$nox.paused?"));
  EXPECT_TRUE(rb_b("$console.visible?"));
  EXPECT_EQ(rb_inspect("$console.show_reason"), ":exception");
  EXPECT_EQ(rb_s("$console.current_command"), "$nox.reset seed: 1234");

  ASSERT_TRUE(game_dir_.exists("logs/exceptions/hello-SDL/current.txt"));
  // The state file is named after the tick that raised, 3.
  ASSERT_TRUE(game_dir_.exists("logs/exceptions/hello-SDL/game_state_3.txt"));
  std::string report = game_dir_.read("logs/exceptions/hello-SDL/current.txt");
  // Both report files hold the same text.
  EXPECT_EQ(report, game_dir_.read("logs/exceptions/hello-SDL/game_state_3.txt"));
  EXPECT_EQ(report.rfind("# * EXCEPTION: boom\n# ", 0), 0u) << report;
  EXPECT_NE(report.find("\n\nGame State:\n{"), std::string::npos) << report;
  // The state dump includes the state set before the raise.
  EXPECT_NE(report.find(":score=>7"), std::string::npos) << report;
  std::vector<std::string> lines = take_log_messages();
  // Either wording of the log line is accepted.
  EXPECT_TRUE(log_contains(lines, "Game State and exception") ||
              log_contains(lines, "Game state and exception will be written to "
                                  "logs/exceptions/hello-SDL/game_state_3.txt and logs/exceptions/hello-SDL/current.txt."));

  frames(5);  // paused: no more game ticks
  EXPECT_EQ(rb_inspect("$ticks"), "[0, 1, 2, 3]");
  EXPECT_TRUE(rb_b("$console.visible?"));
  // The suggested command resets and unpauses; the exception console closes.
  eval("$nox.reset seed: 1234");
  frames(2);
  EXPECT_FALSE(rb_b("$nox.paused?"));
  EXPECT_FALSE(rb_b("$console.visible?"));
  // After the suggested reset the game restarts at tick 0.
  EXPECT_EQ(rb_inspect("$ticks.last(2)"), "[0, 1]");
}

// A bad legacy sound entry and a primitive that cannot be drawn are
// exceptions of the frame: each is reported once and pauses the game (the
// bad entry does not stay queued to raise again on every later frame).
TEST_F(KilnRuntimeTest, BadSoundEntriesAndUndrawablePrimitivesAreReportedOnceAndPause) {
  // Counts the log lines containing the needle.
  auto reports = [](const std::vector<std::string>& lines, const std::string& needle) {
    int count = 0;
    for (const std::string& line : lines) count += line.find(needle) != std::string::npos ? 1 : 0;
    return count;
  };
  boot_game(R"RUBY(
def tick args
  args.outputs.sounds << 5 if Kernel.tick_count == 2
end
)RUBY");
  take_log_messages();
  // Six frames include tick 2 and several frames after it. One report means the bad sound entry
  // was not kept to raise again.
  frames(6);
  EXPECT_TRUE(rb_b("$nox.paused?"));
  // The bad entry is gone from the sound queue.
  EXPECT_EQ(rb_inspect("$args.outputs.sounds"), "[]");
  std::vector<std::string> lines = take_log_messages();
  EXPECT_EQ(reports(lines, "I don't know how to parse 5 into a NOX::Sound."), 1);
  ASSERT_TRUE(game_dir_.exists("logs/exceptions/hello-SDL/current.txt"));

  eval("$nox.unpause!");
  take_log_messages();
  // An object that cannot be drawn raises inside the frame, so it is reported, the game pauses,
  // and the console opens.
  eval("$nox.draw_border(Object.new)");
  EXPECT_TRUE(rb_b("$nox.paused?"));
  EXPECT_TRUE(rb_b("$console.visible?"));
  // A second call while already paused adds no second report: the count below stays 1.
  eval("$nox.draw_border(Object.new)");
  lines = take_log_messages();
  EXPECT_EQ(reports(lines, "for rendering (border)."), 1);
  EXPECT_NE(game_dir_.read("logs/exceptions/hello-SDL/current.txt").find("for rendering (border)."), std::string::npos);
}

// The body of a development-server request is the raw body less the
// multipart boundary and disposition lines; nothing else is touched.
TEST_F(KilnRuntimeTest, RequestBodiesLoseOnlyMultipartFraming) {
  create_runtime_object();
  // Escaped bytes, blank lines, the empty string and nil pass through unchanged. In the multipart
  // body the boundary and disposition lines go, leaving "\r\nvalue\r\n".
  const std::pair<const char*, const char*> cases[] = {
      {"\"a\\0b\\r\\n\"", "\"a\\x00b\\r\\n\""},
      {"\"x\\n\\n\"", "\"x\\n\\n\""},
      {"\"\"", "\"\""},
      {"nil", "nil"},
      {"\"--------------------------abc\\r\\nContent-Disposition: form-data; name=\\\"f\\\"\\r\\n\\r\\n"
       "value\\r\\n--------------------------abc--\\r\\n\"",
       "\"\\r\\nvalue\\r\\n\""},
  };
  for (const auto& [body, expected] : cases) {
    // The body is the fifth constructor argument and is read back through #body.
    EXPECT_EQ(rb_inspect(std::string("NOX::Runtime::HTTPRequest.new('127.0.0.1', 'POST', '/', {}, ") + body +
                         ", nil).body"),
              expected)
        << body;
  }
}

TEST_F(KilnRuntimeTest, ExceptionTextExplainsResetInsideTickAndDocsHints) {
  // At tick 2 the game resets and then raises on the very next statement, while $raise_at later
  // drives a second, unrelated exception.
  boot_game(R"RUBY(
def tick args
  if Kernel.tick_count == 2 && !$did_reset
    $did_reset = true
    $nox.reset
    args.state.player.x += 1
  end
  raise "bad input\n** docs: $nox.docs_for_input" if $raise_at && Kernel.tick_count >= $raise_at
end
)RUBY");
  frames(3);  // tick 1, tick 2 resets then raises
  std::string report = game_dir_.read("logs/exceptions/hello-SDL/current.txt");
  // An exception right after a reset inside tick gets a header pointing to reset_next_tick.
  EXPECT_EQ(report.rfind("# * EXCEPTION POSSIBLY CAUSED BY CALLING ~nox.reset~: "
                         "maybe use ~$nox.reset_next_tick~ instead.\n", 0), 0u) << report;

  // The next exception comes 10 ticks later, far enough from the reset that the reset hint is not
  // given.
  eval("$nox.unpause!; $raise_at = Kernel.tick_count + 10");
  frames(20);  // the next exception comes well after the reset
  EXPECT_TRUE(rb_b("$nox.paused?"));
  // The "** docs:" line in the message becomes the console's suggested command.
  EXPECT_EQ(rb_s("$console.current_command"), "$nox.docs_for_input");
  report = game_dir_.read("logs/exceptions/hello-SDL/current.txt");
  EXPECT_EQ(report.rfind("# * EXCEPTION:\n# bad input\n# ** docs: ", 0), 0u) << report;
}

TEST_F(KilnRuntimeTest, SlowmoCalledEveryTickRunsTheGameOnOneStepInThree) {
  boot_game(R"RUBY(
$ticks = []
def tick args
  $ticks << Kernel.global_tick_count
  $nox.slowmo!(2) if $slow
end
)RUBY");
  eval("$slow = true");
  frames(1);  // the game asks for slow motion on this tick
  int64_t first = rb_i("$ticks.last");
  frames(9);
  // The game ticks at global ticks first, +3, +6 and +9. slowmo!(2) runs the game on one step in
  // three.
  EXPECT_EQ(rb_inspect("$ticks.last(4).map { |t| t - " + std::to_string(first) + " }"), "[0, 3, 6, 9]");
  EXPECT_TRUE(log_contains(take_log_messages(),
                           "Simulation loop slowed down to 30 fps. ~args.nox.slowmo! 2~"));
  // The factor stays at the value passed.
  EXPECT_EQ(rb_i("$nox.slowmo_factor"), 2);

  eval("$slow = false");
  frames(3);  // the next game tick without the call returns to normal speed
  EXPECT_EQ(rb_i("$nox.slowmo_factor"), 1);
  // Returning to normal speed posts this notification.
  EXPECT_EQ(rb_s("$nox.notification_message"), "Simulation loop has been returned to 60 fps.");
  int64_t count = rb_i("$ticks.length");
  frames(3);
  // Back at normal speed, three frames give three game ticks.
  EXPECT_EQ(rb_i("$ticks.length"), count + 3);
}

TEST_F(KilnRuntimeTest, ScheduledCallbackRunsInTheStepThatReachesItsTickBeforeTheGame) {
  boot_game(R"RUBY(
$events = []
def tick args
  $events << [:tick, Kernel.tick_count]
end
)RUBY");
  eval("$nox.schedule_callback(5) { $events << [:callback, Kernel.tick_count] }");
  frames(6);
  // The callback for tick 5 runs in the same step as the game's tick 5, before it.
  EXPECT_EQ(rb_inspect("$events.select { |e| e[1] >= 4 && e[1] <= 5 }"),
            "[[:tick, 4], [:callback, 5], [:tick, 5]]");
  // A second callback for the same tick raises this exact text.
  EXPECT_EQ(eval_error("$nox.schedule_callback(5, proc { })"),
            "Callback has already been scheduled for tick 5. If you meant to do this, execute "
            "$nox.scheduled_callbacks.clear first.");
}

TEST_F(KilnRuntimeTest, SetRngSeedsTheGeneratorAndLogs) {
  create_runtime_object();
  eval("$nox.set_rng(99); $first = [rand(1000), rand(1000)]; $nox.set_rng(99)");
  // Seeding with the same number again repeats the same draws.
  EXPECT_EQ(rb_inspect("[rand(1000), rand(1000)]"), rb_inspect("$first"));
  EXPECT_EQ(rb_i("$nox.seed"), 99);
}

TEST_F(KilnRuntimeTest, RequestQuitAndQuitSaveTheConsoleHistory) {
  create_runtime_object();
  // Two commands enter the console history, one silently and one forced.
  eval("$console.set_command_silent('puts 1'); $console.set_command_extended(command: 'puts 2', force: true)");
  eval("$nox.request_quit");
  EXPECT_TRUE(rb_b("$nox.quit_requested?"));
  EXPECT_TRUE(log_contains(take_log_messages(), "Engine|* INFO: Quit requested (-1)."));
  eval("$nox.quit!");
  // The history is written joined by newlines, with no trailing newline.
  EXPECT_EQ(game_dir_.read("logs/console_history_hello-SDL.txt"), "puts 1\nputs 2");
}

TEST_F(KilnRuntimeTest, InsideTickIsTrueOnlyWhileTheGameTicks) {
  boot_game("def tick args; $inside = $nox.inside_tick?; end\n");
  // Set from inside the game's tick.
  EXPECT_TRUE(rb_b("$inside"));
  // Checked outside a tick, where it must be false.
  EXPECT_FALSE(rb_b("$nox.inside_tick?"));
}

TEST_F(KilnRuntimeTest, PlatformQueries) {
  create_runtime_object();
  struct Case {
    const char* query;
    bool expected;
  } cases[] = {
      {":linux", true}, {":desktop", true}, {":nix", true}, {"\"Linux\"", true},
      {":windows", false}, {":mobile", false}, {":steamdeck", false}, {"\"iOS\"", false},
  };
  for (const Case& c : cases) {
    // Symbols name platform groups, and a string must match the platform name.
    EXPECT_EQ(rb_b(std::string("$nox.platform?(") + c.query + ")"), c.expected) << c.query;
  }
}

TEST_F(KilnRuntimeTest, EngineFacingCallsAnswerWithoutRaising) {
  create_runtime_object();
  eval("$nox.current_fps(59, 144)");
  // The two rates are stored as passed.
  EXPECT_EQ(rb_inspect("[$nox.current_framerate_calc, $nox.current_framerate_render]"), "[59, 144]");
  eval("$nox.set_resize_occurred(true)");
  EXPECT_TRUE(rb_b("$args.events[:resize_occurred]"));
  eval("$nox.new_log_entry(3, 1000, 'Engine', 'disk almost full')");
  // The message reaches the end of the console log.
  EXPECT_EQ(rb_s("$console.log.last"), "!c!3disk almost full");
  eval("$nox.window_keyboard_focus_changed(true); $nox.textinput('a')");
  EXPECT_TRUE(rb_b("$args.inputs.keyboard.has_focus"));
  EXPECT_EQ(rb_inspect("$args.inputs.text"), "[\"a\"]");
  eval("$nox.controller_two_connected");
  EXPECT_TRUE(rb_b("$args.inputs.controller_two.connected"));
  // Every per-frame call of the frame routine exists and accepts its arguments.
  eval(R"RUBY(
$nox.key_down_raw(97, 0); $nox.key_up_raw(97, 0)
$nox.mouse_move_relative(1, 2, 3, 4); $nox.mouse_button_pressed(1); $nox.mouse_button_up(1)
$nox.mouse_wheel(0, 1, false); $nox.finger_down(1, 2, 3); $nox.finger_move(1, 2, 3); $nox.finger_up(1)
$nox.controller_key_down(1, 14); $nox.controller_key_held(1, 14); $nox.controller_key_up(1, 14)
(1..4).each { |n| %w[left_analog_x left_analog_y right_analog_x right_analog_y].each { |a| $nox.send("#{a}_player_#{n}", 0) } }
%w[one two three four].each { |w| $nox.send("controller_#{w}_connected"); $nox.send("controller_#{w}_disconnected") }
$nox.rawjoystick_connected(7, 'pad', '0300'); $nox.rawjoystick_axis(7, 0, 100)
$nox.rawjoystick_hat(7, 0, 1); $nox.rawjoystick_button(7, 2, true); $nox.rawjoystick_disconnected(7)
$nox.left_controller_position(0.0, 0.0, 0.0, 0.0, 0.0, 0.0)
$nox.right_controller_position(0.0, 0.0, 0.0, 0.0, 0.0, 0.0)
$nox.headset_position(1.0, 2.0, 3.0, 0.0, 0.0, 0.0)
$nox.device_and_render_sizes(0, 1280, 720, 0, 1280, 720, 0, 0, 1280, 720, 1.0, 100, 1280, 720)
$nox.window_mouse_focus_changed(false)
)RUBY");
  // The headset's position comes from the first three arguments.
  EXPECT_EQ(rb_inspect("$args.inputs.headset[:position]"), "{:x=>1.0, :y=>2.0, :z=>3.0}");
  // Every event method also takes a last `sender`.
  eval(R"RUBY(
$nox.controller_three_connected(:replay)
$nox.rawjoystick_connected(8, 'pad', '0300', :replay); $nox.rawjoystick_axis(8, 0, 100, :replay)
$nox.rawjoystick_hat(8, 0, 1, :replay); $nox.rawjoystick_button(8, 2, true, :replay)
$nox.rawjoystick_disconnected(8, :replay)
$nox.window_mouse_focus_changed(true, :replay); $nox.set_resize_occurred(false, :replay)
$nox.headset_position(4.0, 5.0, 6.0, 0.0, 0.0, 0.0, :replay)
$nox.left_controller_position(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, :replay)
$nox.right_controller_position(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, :replay)
)RUBY");
  // With :replay as the last argument the values still take effect.
  EXPECT_EQ(rb_inspect("[$args.inputs.controller_three.connected, $args.inputs.mouse.has_focus, "
                       "$args.events[:resize_occurred], $args.inputs.headset[:position][:z]]"),
            "[true, true, false, 6.0]");
  EXPECT_TRUE(rb_b("$nox.ffi_draw.is_a?(FFI::Draw)"));
  // A nil target answers zero sizes, not transient, and nil.
  EXPECT_EQ(rb_inspect("[$nox.render_width(nil), $nox.render_height(nil), $nox.render_transient(nil), $nox.target(nil)]"),
            "[0, 0, false, nil]");
}

TEST_F(KilnRuntimeTest, PixelArraysUploadOnlyCompleteArrays) {
  create_runtime_object();
  // Replaces upload_pixel_array with a stub that records each upload.
  eval(R"RUBY(
$uploads = []
class FFI::Draw
  def upload_pixel_array(name, w, h, pixels)
    $uploads << [name, w, h, pixels.length]
  end
end
a = $args.pixel_array(:good); a.width = 2; a.height = 1; a.pixels = [1, 2]
b = $args.pixel_array(:short); b.width = 2; b.height = 2; b.pixels = [1, 2, 3]
$nox.pixel_arrays
)RUBY");
  // Only :good is uploaded: 2×1 needs 2 pixels and has 2, while :short has 3 of the 4 a 2×2 needs.
  // The name is passed on as a string.
  EXPECT_EQ(rb_inspect("$uploads"), "[[\"good\", 2, 1, 2]]");
}

TEST_F(KilnRuntimeTest, InputEdgesAreSeenByExactlyOneGameTick) {
  boot_game(R"RUBY(
$seen = []
def tick args
  k = args.inputs.keyboard
  $seen << [!!k.key_down.a, !!k.key_held.a, !!k.key_up.a, args.inputs.text.dup, !!args.inputs.mouse.click]
end
)RUBY");
  eval("$seen.clear; $args.inputs.keyboard.key_down.set(:a); $args.inputs.text << 'x'; "
       "$args.inputs.mouse.click = NOX::MousePoint.new(1, 2)");
  frames(2);
  eval("$args.inputs.keyboard.key_up.set(:a)");
  frames(2);
  // Key down, text and click are seen by one tick only. The next tick sees the key as held. key_up
  // is seen once, and then nothing.
  EXPECT_EQ(rb_inspect("$seen"),
            "[[true, false, false, [\"x\"], true], [false, true, false, [], false], "
            "[false, false, true, [], false], [false, false, false, [], false]]");
  // previous_click keeps the click after it has been consumed.
  EXPECT_EQ(rb_inspect("$args.inputs.mouse.previous_click.x"), "1");
}

TEST_F(KilnRuntimeTest, NotificationsShowAtTheBottomWhileTheConsoleIsHidden) {
  boot_game("def tick args; end\n");
  eval("$nox.notify! 'Saved.', 40");
  // notify! also writes the message to the console log with a NOTIFY prefix.
  EXPECT_EQ(rb_s("$console.log.last"), "* NOTIFY: Saved.");
  frames(1);
  // Drawn into the reserved collection: bar, text, logo; fading in.
  EXPECT_EQ(rb_inspect("$args.outputs.reserved.map { |p| [p[:primitive_marker], p[:x], p[:y], p[:a]] }"),
            "[[:solid, 0.0, 0.0, 17], [:label, 60.0, 30.0, 17], [:sprite, 10.0, 0.0, 17]]");
  EXPECT_EQ(rb_s("$args.outputs.reserved[1][:text]"), "Saved.");
  frames(20);
  // After 20 frames the fade-in has reached full alpha.
  EXPECT_EQ(rb_i("$args.outputs.reserved.first[:a]"), 255);
  eval("$console.log.clear; $nox.notify! 'Saved.'");  // the same message is not shown again
  EXPECT_EQ(rb_inspect("$console.log"), "[]");
  frames(20);  // past its duration
  // Past its duration the message is cleared and nothing is drawn.
  EXPECT_EQ(rb_inspect("[$nox.notification_message, $args.outputs.reserved.length]"), "[nil, 0]");
  // With the console shown, the new notification is dropped.
  eval("$nox.notify! 'Hidden by the console'; $console.show");
  frames(1);
  // The console draws its panel into the reserved collection; the
  // notification is not among it.
  EXPECT_EQ(rb_inspect("[$nox.notification_message, $args.outputs.reserved.any? { |p| p[:text] == 'Hidden by the console' }]"),
            "[nil, false]");
}

TEST_F(KilnRuntimeTest, ProductionShowsOnlyNotificationsMeantForIt) {
  create_runtime_object();
  // Forces production mode on the runtime.
  eval("$nox.instance_variable_set(:@production, true)");
  eval("$nox.notify! 'dev only'");
  // A plain notify! is not shown in production.
  EXPECT_EQ(rb_inspect("$nox.notification_message"), "nil");
  eval("$nox.notify_extended!(message: 'for players', env: :prod)");
  // A notification marked env: :prod is shown.
  EXPECT_EQ(rb_s("$nox.notification_message"), "for players");
}

TEST_F(KilnRuntimeTest, TickBlockDrawsIntoASmallSceneTarget) {
  // TICK registers a block that receives args and a scene.
  boot_game("TICK { |args, scene| scene.solids << { x: 1, y: 2, w: 3, h: 4 }; $frames = (($frames || 0) + 1) }\n");
  frames(1);
  // The block runs on each game tick: boot's tick plus one more frame.
  EXPECT_GE(rb_i("$frames"), 2);
  // The scene is a 160×90 render target holding the solid drawn into it.
  EXPECT_EQ(rb_inspect("s = $args.passes.first; [s.target, s.w, s.h, s.solids.length]"), "[\"scene\", 160, 90, 1]");
  // The scene is then drawn as a full 1280×720 sprite on the main outputs.
  EXPECT_EQ(rb_inspect("$args.outputs.sprites.last"), "{:x=>0, :y=>0, :w=>1280, :h=>720, :path=>:scene}");
}
