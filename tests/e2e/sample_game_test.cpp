// End-to-end: the sample game in mygame/ runs headless from a replay of
// scripted input: each input device starts a run from the title screen,
// the log stays free of errors and warnings, the process stays small, and
// the save file written at the end of a run is read back on the next start.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_runner.h"
#include "support/loopback_http_server.h"
#include "support/sample_game_support.h"

namespace {

constexpr long kEnter = 13;
constexpr long kControllerA = 15;
constexpr const char* kLog = "logs/mygame.log";
constexpr const char* kSaveFile = "saves/night_lark.txt";

// The engine's arguments: the game, its replay, and a free port for the
// development server (tests run side by side).
std::vector<std::string> game_args(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"mygame", "--replay", "replay.txt", "--set", "devserver.port",
                                   std::to_string(unused_loopback_port())};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Stops the engine and checks it shut down cleanly with a clean log.
void stop_and_check(EngineSandbox& sandbox, const std::string& context) {
  sandbox.signal(SIGTERM);
  EngineRun run = sandbox.finish();
  EXPECT_FALSE(run.timed_out) << context;
  EXPECT_EQ(run.exit_status, 0) << context << "\n" << run.err;
  std::string log = sandbox.read(kLog);
  EXPECT_EQ(joined(log_error_lines(log)), "") << context;
  EXPECT_EQ(joined(log_warning_lines(log)), "") << context;
  EXPECT_FALSE(sandbox.exists("logs/exceptions/mygame/current.txt")) << context;
}

TEST(SampleGame, EachInputDeviceStartsARunFromTheTitleScreen) {
  struct Case {
    const char* device;
    std::vector<ReplayInput> inputs;
  };
  const Case cases[] = {
      {"keyboard", {{"key_down_raw", {kEnter, 0}, 40}, {"key_up_raw", {kEnter, 0}, 43}}},
      {"mouse",
       {{"mouse_move", {640, 360}, 38},
        {"mouse_button_pressed", {1}, 40},
        {"mouse_button_up", {1}, 43}}},
      {"controller",
       {{"key_down_player_one", {kControllerA}, 40}, {"key_up_player_one", {kControllerA}, 43}}},
  };
  for (const Case& c : cases) {
    EngineSandbox sandbox;
    copy_sample_game(sandbox);
    sandbox.write("mygame/replay.txt", replay_text(c.inputs, 100000, 7));
    sandbox.start(game_args());
    std::string started = std::string("Run started (") + c.device + ").";
    ASSERT_TRUE(sandbox.wait_for_file_text(kLog, started, 30)) << c.device << "\n" << sandbox.read(kLog);
    // Only one start: the press is seen by exactly one tick.
    std::string log = sandbox.read(kLog);
    EXPECT_EQ(log.find("Run started", log.find("Run started") + 1), std::string::npos) << c.device;

    // Playing for a moment: sprites, labels, the render target and sounds,
    // in a process that stays small.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long resident_kb = resident_kb_of(sandbox.binary());
    EXPECT_GT(resident_kb, 0) << c.device;
    EXPECT_LT(resident_kb, 200 * 1024) << c.device;
    stop_and_check(sandbox, c.device);
  }
}

// A run ends when the lark, left where it is, has been hit three times (the
// game aims every third burr at it). The save file then holds the best
// score and the number of runs; the next start reads it back and adds to it.
TEST(SampleGame, SaveFileIsWrittenAfterARunAndReadBackOnTheNextStart) {
  EngineSandbox sandbox;
  copy_sample_game(sandbox);
  sandbox.write("mygame/replay.txt",
                replay_text({{"key_down_raw", {kEnter, 0}, 40}, {"key_up_raw", {kEnter, 0}, 43}},
                            100000, 11));
  sandbox.start(game_args({"--speed", "4"}));
  ASSERT_TRUE(sandbox.wait_for_file_text(kSaveFile, "runs=1\n", 60)) << sandbox.read(kLog);
  // Log lines are written in the background: read the log once the engine
  // has shut down.
  stop_and_check(sandbox, "first run");
  std::string first_log = sandbox.read(kLog);
  EXPECT_EQ(first_log.find("Save data loaded"), std::string::npos) << "no save file yet";

  // The log line of the finished run and the file agree on the best score.
  size_t over = first_log.find("Run over: score ");
  ASSERT_NE(over, std::string::npos) << first_log;
  std::string score = first_log.substr(over + 16, first_log.find(',', over) - over - 16);
  EXPECT_EQ(sandbox.read(kSaveFile), "best=" + score + "\nruns=1\n");

  sandbox.start(game_args({"--speed", "4"}));
  ASSERT_TRUE(sandbox.wait_for_file_text(kSaveFile, "runs=2\n", 60)) << sandbox.read(kLog);
  stop_and_check(sandbox, "second run");
  std::string second_log = sandbox.read(kLog);
  EXPECT_NE(second_log.find("Save data loaded from saves/night_lark.txt: best " + score + ", runs 1."),
            std::string::npos)
      << second_log;
  // Same seed and input: the same score, so the best stays.
  EXPECT_EQ(sandbox.read(kSaveFile), "best=" + score + "\nruns=2\n");
}

// The game's own Ruby tests run through the engine's --test switch, pass,
// and leave the player's save file alone.
TEST(SampleGame, GameTestsPassUnderTheTestSwitch) {
  EngineSandbox sandbox;
  copy_sample_game(sandbox);
  EngineRun run = sandbox.run({"mygame", "--test", "tests/game_tests.rb", "--set", "devserver.port",
                               std::to_string(unused_loopback_port())},
                              30);
  std::string log = sandbox.read(kLog);
  EXPECT_EQ(run.exit_status, 0) << log;
  EXPECT_NE(log.find(" passed, 0 failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
  EXPECT_FALSE(sandbox.exists(kSaveFile));
}

}  // namespace
