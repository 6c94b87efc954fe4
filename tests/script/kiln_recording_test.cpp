// Recording and replay in the script layer: the replay file the recorder
// writes, how a replay file is read (and refused), when each entry is fed
// back, and the guards around starting and stopping.
#include <string>

#include <gtest/gtest.h>

#include "support/kiln_runtime_support.h"

namespace {

// Keys the game saw, with the game tick and a random number drawn on each
// press, so the same input and seed give the same list.
const char* kKeyGame =
    "def tick args\n"
    "  args.state.pressed ||= []\n"
    "  args.inputs.keyboard.key_down.truthy_keys.each do |key|\n"
    "    args.state.pressed << [args.state.tick_count, key, rand(1000)]\n"
    "  end\n"
    "end\n";

class KilnRecordingTest : public KilnRuntimeTest {
 protected:
  void SetUp() override {
    KilnRuntimeTest::SetUp();
    boot_game(kKeyGame);
  }

  void key(int code, int frames_after = 1) {
    eval("$nox.key_down_raw(" + std::to_string(code) + ", 0)");
    frames(1);
    eval("$nox.key_up_raw(" + std::to_string(code) + ", 0)");
    frames(frames_after);
  }

  std::string replay_error(const std::string& contents) {
    game_dir_.write("bad.txt", contents);
    return eval_error("$recording.start_replay('bad.txt')");
  }
};

TEST_F(KilnRecordingTest, AStoppedRecordingWritesTheReplayFile) {
  eval("$recording.start(7)");
  EXPECT_TRUE(rb_b("$recording.is_recording?"));
  EXPECT_EQ(rb_i("Kernel.tick_count"), -1);  // the game was reset
  frames(3);
  eval("$nox.key_down_raw(97, 0); $nox.mouse_wheel(0, -1, false)");
  frames(2);
  eval("$recording.stop('take.txt')");
  EXPECT_FALSE(rb_b("$recording.is_recording?"));
  std::string text = game_dir_.read("take.txt");
  EXPECT_EQ(text, game_dir_.read("last_replay.txt"));
  size_t recorded_at = text.find("recorded_at ");
  ASSERT_NE(recorded_at, std::string::npos);
  size_t after = text.find('\n', recorded_at) + 1;
  EXPECT_EQ(text.substr(0, recorded_at), "replay_version 2.0\nstopped_at 4\nseed 7\n");
  EXPECT_EQ(text.substr(after),
            "[:key_down_raw, 97, 0, 2, 1, 2]\n"
            "[:mouse_wheel, 0, -1, false, 3, 2, 2]\n");
  EXPECT_EQ(rb_s("$console.current_command"), "$replay.start 'take.txt', speed: 1");
}

// An entry of tick T is handed back while the tick count is T, as a live
// event recorded on tick T was, so the game sees it on tick T + 1 in both;
// the replay counter runs one ahead of the tick count, so that is the step
// whose counter reaches T + 2.
TEST_F(KilnRecordingTest, EntriesAreFedBackWhileTheTickCountIsTheirTick) {
  game_dir_.write("one.txt",
                  "replay_version 2.0\nstopped_at 40\nseed 3\nrecorded_at whenever\n\n"
                  "[:key_down_raw, 97, 0, 2, 5, 12]\n"
                  "[:key_up_raw, 97, 0, 2, 4, 12]\n"
                  "[:finger_up, 7, 0, 1, 6, 13]\n"
                  "[:mouse_wheel, 1, 2, 3, 7, 14]\n");
  eval("$calls = []\n"
       "[:key_down_raw, :key_up_raw, :finger_up, :mouse_wheel].each do |name|\n"
       "  $nox.define_singleton_method(name) { |*a| $calls << [name, a, $replay_data[:stopped_at_current_tick], Kernel.tick_count] }\n"
       "end");
  EXPECT_TRUE(rb_b("$recording.start_replay('one.txt')"));
  frames(20);
  // In id order within a tick; values read as Floats; :replay appended.
  EXPECT_EQ(rb_inspect("$calls"),
            "[[:key_up_raw, [97.0, 0.0, :replay], 14, 12], [:key_down_raw, [97.0, 0.0, :replay], 14, 12], "
            "[:finger_up, [7.0, :replay], 15, 13], [:mouse_wheel, [1.0, 2.0, nil, :replay], 16, 14]]");
}

TEST_F(KilnRecordingTest, MalformedReplayFilesAreRefusedWithTheirMessages) {
  EXPECT_EQ(replay_error("replay_version 1.0\nstopped_at 3\n"),
            "The replay file bad.txt is not compatible with this version of Marrowlark Game Toolkit. "
            "Please recreate the replay (sorry).");
  EXPECT_EQ(replay_error("replay_version 2.0\nstopped_at 3\nkey_down 97\n"),
            "Replay data seems corrupt. I don't know how to parse key_down 97.");
  EXPECT_EQ(replay_error("replay_version 2.0\n[:key_down_raw, 97, 0, 2]\n"),
            "Unable able to parse replay entry [:key_down_raw, 97, 0, 2]. Expected 6 or 7 values.");
  EXPECT_EQ(replay_error("replay_version 2.0\n[:mouse_wheel, 1, 2]\n"),
            "Unable to parse replay entry [:mouse_wheel, 1, 2]. Expected 6 or 7 values for mouse_wheel.");
  EXPECT_FALSE(rb_b("$recording.is_replaying?"));
  EXPECT_EQ(rb_inspect("$recording.start_replay('missing.txt')"), "false");
}

// A replay line names the runtime method the replay calls: only the input
// methods a recording writes are accepted. Anything else (a method that
// would change the runtime itself, a typo, a private helper) refuses the
// whole file with the corrupt-line error before anything is called, and so
// does a value count outside 0..3.
TEST_F(KilnRecordingTest, ReplayLinesMayOnlyNameRecordedInputMethods) {
  eval("$runtime_probe = nil");
  const char* refused[] = {
      "[:instance_variable_set, :@runtime_probe, 1, 2, 1, 5]",
      "[:eval, 1, 2, 1, 1, 5]",
      "[:__reset__, 0, 0, 0, 1, 5]",
      "[:send, :exit, 0, 1, 1, 5]",
      "[:key_down_player_five, 1, 0, 1, 1, 5]",
      "[:left_analog_x_player_9, 1, 0, 1, 1, 5]",
      "[:key_down_raw, 97, 0, 4, 1, 5]",
      "[:key_down_raw, 97, 0, -1, 1, 5]",
      "[97, 0, 0, 1, 1, 5]",
  };
  for (const char* line : refused) {
    SCOPED_TRACE(line);
    EXPECT_EQ(replay_error(std::string("replay_version 2.0\nstopped_at 30\nseed 1\n") + line + "\n"),
              std::string("Replay data seems corrupt. I don't know how to parse ") + line + ".");
    EXPECT_FALSE(rb_b("$recording.is_replaying?"));
  }
  EXPECT_EQ(rb_inspect("$nox.instance_variable_get(:@runtime_probe)"), "nil");

  // Every name a recording writes is accepted.
  std::string file = "replay_version 2.0\nstopped_at 30\nseed 1\n";
  const char* accepted[] = {
      "[:key_down_raw, 97, 0, 2, 1, 5]",       "[:key_up_raw, 97, 0, 2, 2, 5]",
      "[:mouse_move, 10, 20, 2, 3, 5]",         "[:mouse_button_pressed, 1, 0, 1, 4, 5]",
      "[:mouse_button_up, 1, 0, 1, 5, 5]",      "[:mouse_wheel, 0, -1, false, 3, 6, 5]",
      "[:finger_down, 1, 5, 6, 3, 7, 5]",       "[:finger_move, 1, 7, 8, 3, 8, 5]",
      "[:finger_up, 1, 0, 1, 9, 5]",            "[:key_down_player_one, 4, 0, 1, 10, 5]",
      "[:key_held_player_two, 4, 0, 1, 11, 5]", "[:key_up_player_four, 4, 0, 1, 12, 5]",
      "[:left_analog_x_player_1, 0.5, 0, 1, 13, 5]",
      "[:right_analog_y_player_4, -0.5, 0, 1, 14, 5]",
  };
  for (const char* line : accepted) file += std::string(line) + "\n";
  game_dir_.write("good.txt", file);
  EXPECT_TRUE(rb_b("$recording.start_replay('good.txt')"));
  EXPECT_TRUE(rb_b("$recording.is_replaying?"));
  frames(10);
}

TEST_F(KilnRecordingTest, GuardsAroundStartAndStop) {
  // No seed, no file name, nothing running: each is refused with a prefill.
  EXPECT_EQ(rb_inspect("$recording.start"), "nil");
  EXPECT_EQ(rb_s("$console.current_command"), "$recording.start SEED_NUMBER");
  frames(1);
  eval("$recording.start(1)");
  frames(1);
  EXPECT_EQ(rb_inspect("$recording.stop"), "nil");
  EXPECT_TRUE(rb_b("$recording.is_recording?"));  // still recording
  EXPECT_EQ(rb_s("$console.current_command"), "$recording.stop 'replay.txt'");
  // set_rng is ignored while recording.
  eval("$nox.set_rng(99)");
  EXPECT_NE(rb_i("$nox.seed"), 99);
  eval("$recording.cancel");
  EXPECT_FALSE(rb_b("$recording.is_recording?"));
  EXPECT_FALSE(game_dir_.exists("replay.txt"));

  game_dir_.write("r.txt", "replay_version 2.0\nstopped_at 100\nseed 1\n");
  EXPECT_TRUE(rb_b("$replay.start('r.txt', speed: 99)"));
  EXPECT_EQ(rb_i("$nox.simulation_speed"), 60);  // clamped
  eval("$replay.stop");
  EXPECT_FALSE(rb_b("$recording.is_replaying?"));
  EXPECT_EQ(rb_i("$nox.simulation_speed"), 1);
  // Within 5 global ticks of a stop a new start does nothing.
  EXPECT_EQ(rb_inspect("$replay.start('r.txt')"), "nil");
  frames(6);
  EXPECT_TRUE(rb_b("$replay.start('r.txt')"));
}

// Recording key presses and replaying them at speeds 1 and 3 gives the
// game the same keys on the same game ticks with the same random numbers as
// in the recorded session.
TEST_F(KilnRecordingTest, ReplaysAtDifferentSpeedsReachTheSameState) {
  eval("$recording.start(42)");
  frames(5);
  key(97, 3);
  key(98, 7);
  key(99, 10);
  // What the game saw while recording, up to the tick the recording stops on.
  std::string recorded = rb_inspect("$nox.args.state.pressed");
  eval("$recording.stop('keys.txt')");
  eval("$finals = []\n"
       "$recording.on_replay_completed_successfully { |args| $finals << args.state.pressed.inspect }");
  for (int speed : {1, 3}) {
    SCOPED_TRACE(speed);
    frames(10);
    ASSERT_TRUE(rb_b("$recording.start_replay('keys.txt', speed: " + std::to_string(speed) + ")"));
    EXPECT_EQ(rb_i("$nox.simulation_speed"), speed);
    frames(60);
    EXPECT_FALSE(rb_b("$recording.is_replaying?"));
    EXPECT_TRUE(rb_b("$recording.replay_completed_successfully?"));
  }
  EXPECT_EQ(rb_i("$finals.length"), 2);
  // Every key came back on the tick it was seen on while recording, with
  // the seeded random numbers.
  EXPECT_EQ(rb_s("$finals[0]"), recorded);
  EXPECT_EQ(rb_s("$finals[1]"), recorded);
  EXPECT_EQ(rb_inspect("eval($finals[0]).map { |e| e[1] }"), "[:a, :b, :c]");
}

TEST_F(KilnRecordingTest, ResetAndReplayStartsOnTheNextRecordingTick) {
  game_dir_.write("last_replay.txt", "replay_version 2.0\nstopped_at 500\nseed 9\n");
  // Not inside the game's tick.
  eval("def tick args; $nox.reset_and_replay if args.state.tick_count == 3; end");
  eval("$nox.reset");
  frames(5);
  EXPECT_TRUE(rb_b("$nox.paused?"));  // the raise was reported like any exception in tick
  EXPECT_TRUE(game_dir_.read("logs/exceptions/hello-SDL/current.txt").find(
                  "* ERROR: Can't call reset_and_replay inside tick.") != std::string::npos);
  eval("def tick args; end; $nox.unpause!");
  frames(70);  // past the first 60 global ticks
  eval("$nox.reset_and_replay");  // clears the marker of the refused call
  EXPECT_FALSE(rb_b("$recording.is_replaying?"));
  eval("$nox.reset_and_replay(nil, speed: 2)");
  EXPECT_FALSE(rb_b("$recording.is_replaying?"));
  frames(1);
  EXPECT_TRUE(rb_b("$recording.is_replaying?"));
  EXPECT_EQ(rb_s("$recording.replay_file_name"), "last_replay.txt");
  EXPECT_EQ(rb_i("$nox.simulation_speed"), 2);
}

}  // namespace
