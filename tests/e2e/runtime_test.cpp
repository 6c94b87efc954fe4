// End-to-end: exceptions in tick pause the game and export a report; saving
// a script switches behaviour while the game runs; syntax errors keep the
// old code.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

#include "support/engine_runner.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Writes a script and gives it a modification time of `second` plus
// `milliseconds`: every save in the reload test lands within one and the
// same second, which a whole-second comparison would not notice.
void save_script(const EngineSandbox& sandbox, const std::string& relative,
                 const std::string& text, time_t second, long milliseconds) {
  sandbox.write(relative, text);
  struct timespec times[2] = {{second, milliseconds * 1000000L}, {second, milliseconds * 1000000L}};
  ASSERT_EQ(utimensat(AT_FDCWD, sandbox.path(relative).c_str(), times, 0), 0);
}

TEST(RuntimeEndToEnd, ExceptionInTickExportsReportPausesAndKeepsRunning) {
  EngineSandbox sandbox("exception_game");
  sandbox.start({"exception_game"});
  ASSERT_TRUE(sandbox.wait_for_file_text("logs/exceptions/current.txt", "Game State:"));
  // Paused: no tick after the failing one, but the process keeps running.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(sandbox.read("exception_game/ticks.txt"), "0\n1\n2\n3\n");

  std::string report = sandbox.read("logs/exceptions/current.txt");
  EXPECT_EQ(report.rfind("# ", 0), 0u) << report;
  EXPECT_TRUE(contains(report, "kaboom at tick three")) << report;
  EXPECT_TRUE(contains(report, "\n\nGame State:\n")) << report;
  EXPECT_TRUE(contains(report, "score")) << report;
  EXPECT_EQ(sandbox.read("logs/exceptions/game_state_3.txt"), report);

  sandbox.signal(SIGTERM);
  EngineRun run = sandbox.finish();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(contains(sandbox.read("logs/exception-game.log"), "kaboom at tick three"));
}

TEST(RuntimeEndToEnd, SavingMainRbSwitchesBehaviourAndSyntaxErrorsKeepOldCode) {
  EngineSandbox sandbox("reload_game");
  const time_t second = time(nullptr);
  save_script(sandbox, "reload_game/app/main.rb", sandbox.read("reload_game/app/main.rb"), second, 100);
  sandbox.start({"reload_game"});
  ASSERT_TRUE(sandbox.wait_for_file_text("reload_game/version.txt", "first"));

  save_script(sandbox, "reload_game/app/main.rb",
              "def tick(args)\n  $nox.ffi_file.write('version.txt', \"second\\n\")\nend\n", second, 300);
  ASSERT_TRUE(sandbox.wait_for_file_text("reload_game/version.txt", "second", 10));

  save_script(sandbox, "reload_game/app/main.rb",
              "def tick(args)\n  $nox.ffi_file.write('version.txt', \"broken\\n\")\n", second, 500);
  ASSERT_TRUE(sandbox.wait_for_file_text("logs/reload-game.log", "Failed to reload app/main.rb", 10));
  std::string log = sandbox.read("logs/reload-game.log");
  size_t at = log.find("Failed to reload app/main.rb");
  EXPECT_TRUE(contains(log.substr(at), "line ")) << log.substr(at, 400);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sandbox.read("reload_game/version.txt"), "second\n");

  // Fixing the file loads it and the game runs again.
  save_script(sandbox, "reload_game/app/main.rb",
              "def tick(args)\n  $nox.ffi_file.write('version.txt', \"third\\n\")\nend\n", second, 700);
  EXPECT_TRUE(sandbox.wait_for_file_text("reload_game/version.txt", "third", 10));

  sandbox.signal(SIGTERM);
  EngineRun run = sandbox.finish();
  EXPECT_EQ(run.exit_status, 0);
}

}  // namespace

namespace {

TEST(RuntimeEndToEnd, TestSwitchRunsTheGamesTestsAndExitsWithTheirResult) {
  struct Case {
    std::string file;
    int exit_status;
  };
  const Case cases[] = {{"tests/passing.rb", 0}, {"tests/failing.rb", 1}, {"tests/missing.rb", 1}};
  for (const Case& c : cases) {
    EngineSandbox sandbox("test_runner");
    EngineRun run = sandbox.run({"test_runner", "--test", c.file}, 30);
    EXPECT_FALSE(run.timed_out) << c.file;
    EXPECT_EQ(run.exit_status, c.exit_status) << c.file << "\n" << run.out;
  }
}

}  // namespace

namespace {

TEST(RuntimeEndToEnd, EvalWithNoTickRunsTheFileBeforeAnyTickAndExits) {
  EngineSandbox sandbox("tick_counter");
  sandbox.write("tick_counter/app/evalme.rb",
                "$nox.ffi_file.write('evaluated.txt', \"tick_count=#{Kernel.tick_count}\\n\")\n");
  EngineRun run = sandbox.run({"tick_counter", "--eval", "app/evalme.rb", "--no-tick"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(sandbox.read("tick_counter/evaluated.txt"), "tick_count=-1\n");
  EXPECT_FALSE(sandbox.exists("tick_counter/ticks.txt")) << "no game tick may run";
  std::string log = sandbox.read("logs/tick-counter.log");
  EXPECT_TRUE(contains(log, "[Engine] --eval switch found. Executing code inside of app/evalme.rb "
                            "before first tick executes."));
  EXPECT_TRUE(contains(log, "[Engine] --no-tick switch found. Exiting."));
}

}  // namespace
