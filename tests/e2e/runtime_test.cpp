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

// Substring test used by every check below; an empty needle always matches, because find returns 0
// for it.
bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Writes a script and gives it a modification time of `second` plus
// `milliseconds`: every save in the reload test lands within one and the
// same second, which a whole-second comparison would not notice.
void save_script(const EngineSandbox& sandbox, const std::string& relative,
                 const std::string& text, time_t second, long milliseconds) {
  sandbox.write(relative, text);
  // The first entry is the access time and the second the modification time, both set to the same
  // instant; for example, 300 milliseconds becomes 300000000 nanoseconds.
  struct timespec times[2] = {{second, milliseconds * 1000000L}, {second, milliseconds * 1000000L}};
  // A failed ASSERT here only returns from this helper, so the calling test carries on after a bad
  // timestamp.
  ASSERT_EQ(utimensat(AT_FDCWD, sandbox.path(relative).c_str(), times, 0), 0);
}

TEST(RuntimeEndToEnd, ExceptionInTickExportsReportPausesAndKeepsRunning) {
  EngineSandbox sandbox("exception_game");
  sandbox.start({"exception_game"});
  // Waiting for "Game State:" rather than for the file alone means the report has reached its
  // state section before it is read.
  ASSERT_TRUE(sandbox.wait_for_file_text("logs/exceptions/exception-game/current.txt", "Game State:"));
  // Paused: no tick after the failing one, but the process keeps running.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The list stops at 3, the tick the report names. The half-second sleep before it gives any
  // later tick time to append a line if the pause did not hold.
  EXPECT_EQ(sandbox.read("exception_game/ticks.txt"), "0\n1\n2\n3\n");

  std::string report = sandbox.read("logs/exceptions/exception-game/current.txt");
  // rfind with position 0 only matches at the very start, so this is a starts-with test on the
  // report's first line.
  EXPECT_EQ(report.rfind("# ", 0), 0u) << report;
  EXPECT_TRUE(contains(report, "kaboom at tick three")) << report;
  EXPECT_TRUE(contains(report, "\n\nGame State:\n")) << report;
  EXPECT_TRUE(contains(report, "score")) << report;
  // The per-tick copy is named after the failing tick and must match the current report byte for
  // byte.
  EXPECT_EQ(sandbox.read("logs/exceptions/exception-game/game_state_3.txt"), report);

  // The engine must still exit with status 0 on SIGTERM after an exception, and the log must keep
  // the message.
  sandbox.signal(SIGTERM);
  EngineRun run = sandbox.finish();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(contains(sandbox.read("logs/exception-game.log"), "kaboom at tick three"));
}

TEST(RuntimeEndToEnd, SavingMainRbSwitchesBehaviourAndSyntaxErrorsKeepOldCode) {
  EngineSandbox sandbox("reload_game");
  const time_t second = time(nullptr);
  // The unchanged script is re-saved at 100 ms past `second` before start. Later saves at 300, 500
  // and 700 ms then differ from it only below one second.
  save_script(sandbox, "reload_game/app/main.rb", sandbox.read("reload_game/app/main.rb"), second, 100);
  sandbox.start({"reload_game"});
  ASSERT_TRUE(sandbox.wait_for_file_text("reload_game/version.txt", "first"));

  save_script(sandbox, "reload_game/app/main.rb",
              "def tick(args)\n  $nox.ffi_file.write('version.txt', \"second\\n\")\nend\n", second, 300);
  // Ten seconds allows for the reload to be noticed and the next tick to rewrite the file.
  ASSERT_TRUE(sandbox.wait_for_file_text("reload_game/version.txt", "second", 10));

  // The missing `end` makes this a syntax error, so the reload must fail.
  save_script(sandbox, "reload_game/app/main.rb",
              "def tick(args)\n  $nox.ffi_file.write('version.txt', \"broken\\n\")\n", second, 500);
  ASSERT_TRUE(sandbox.wait_for_file_text("logs/reload-game.log", "Failed to reload app/main.rb", 10));
  std::string log = sandbox.read("logs/reload-game.log");
  size_t at = log.find("Failed to reload app/main.rb");
  // The text after the failure message must give a line number for the syntax error.
  EXPECT_TRUE(contains(log.substr(at), "line ")) << log.substr(at, 400);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // 300 ms after the failed reload the old code is still ticking, so the file still says "second".
  EXPECT_EQ(sandbox.read("reload_game/version.txt"), "second\n");

  // Fixing the file loads it and the game runs again.
  save_script(sandbox, "reload_game/app/main.rb",
              "def tick(args)\n  $nox.ffi_file.write('version.txt', \"third\\n\")\nend\n", second, 700);
  EXPECT_TRUE(sandbox.wait_for_file_text("reload_game/version.txt", "third", 10));

  sandbox.signal(SIGTERM);
  EngineRun run = sandbox.finish();
  EXPECT_EQ(run.exit_status, 0);
}

// A game whose main.rb raises on line 2 while loading: the report names the
// file and the line in the log file, on standard output and in the
// exception report; the game pauses (no tick) until the file is fixed.
TEST(RuntimeEndToEnd, AnErrorWhileLoadingMainRbIsReportedAndTheGameWaitsForAFix) {
  EngineSandbox sandbox("load_error_game");
  const time_t second = time(nullptr);
  // Zero milliseconds gives the broken script a known timestamp that the fixed save, two whole
  // seconds later, clearly moves past.
  save_script(sandbox, "load_error_game/app/main.rb", sandbox.read("load_error_game/app/main.rb"), second, 0);
  sandbox.start({"load_error_game"});
  const std::string report_path = "logs/exceptions/load-error-game/current.txt";
  ASSERT_TRUE(sandbox.wait_for_file_text(report_path, "Game State:", 30));
  const std::string header =
      "* EXCEPTION WHILE LOADING =app/main.rb=: the code after the failing line did not run.";
  std::string report = sandbox.read(report_path);
  EXPECT_EQ(report.rfind("# " + header + "\n", 0), 0u) << report;
  // The exception line and its file:line location appear as consecutive "# " lines inside the
  // report.
  EXPECT_TRUE(contains(report, "\n# * EXCEPTION: uninitialized constant Enemyy\n# app/main.rb:2\n")) << report;
  ASSERT_TRUE(sandbox.wait_for_file_text("logs/load-error-game.log", "uninitialized constant Enemyy", 10));
  std::string log = sandbox.read("logs/load-error-game.log");
  size_t at = log.find(header);
  ASSERT_NE(at, std::string::npos) << log;
  // rfind finds the newline before the header, so +1 is the start of its log line. If the header
  // is on the first line, npos + 1 wraps to 0, which is still that start. "! " is the error-level
  // prefix.
  EXPECT_EQ(log.substr(log.rfind("\n", at) + 1, 2), "! ") << "logged at error level";
  EXPECT_TRUE(contains(log.substr(at, 400), "app/main.rb:2")) << log.substr(at, 400);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Half a second with no ticks.txt shows that no tick ran while the load error stands.
  EXPECT_FALSE(sandbox.exists("load_error_game/ticks.txt")) << "paused: no tick ran";

  // Saving the fixed file loads it and the game runs.
  save_script(sandbox, "load_error_game/app/main.rb",
              "def tick(args)\n  $nox.ffi_file.append('ticks.txt', \"#{args.state.tick_count}\\n\")\nend\n",
              second + 2, 0);
  // The fixed script appends the tick count, so "0\n" appears only once the first tick after the
  // fix has run.
  EXPECT_TRUE(sandbox.wait_for_file_text("load_error_game/ticks.txt", "0\n", 20));

  sandbox.signal(SIGTERM);
  EngineRun run = sandbox.finish();
  EXPECT_EQ(run.exit_status, 0);
  // Standard output is only complete after finish, so it is checked last.
  EXPECT_TRUE(contains(run.out, header)) << "standard output shows it too";
}

// Two games started one after the other from the same engine folder keep
// their own exception reports, source backups and console histories.
TEST(RuntimeEndToEnd, GamesStartedFromOneEngineFolderKeepTheirOwnFiles) {
  EngineSandbox sandbox("exception_game");
  // The second game shares the sandbox, and so the same logs and tmp folders, with exception_game.
  sandbox.write("other_game/metadata/game_metadata.txt",
                "devid=acme\ndevtitle=Acme Games\ngameid=other-game\ngametitle=Other Game\nversion=1.0\n");
  sandbox.write("other_game/app/main.rb",
                "def tick(args)\n  $console.set_command('other_game_command') if args.state.tick_count == 1\n"
                "  raise 'other game broke' if args.state.tick_count == 2\nend\n");
  // The original script is captured before any run so the source backup can be compared with it at
  // the end.
  const std::string exception_main = sandbox.read("exception_game/app/main.rb");
  struct Game {
    std::string folder;
    std::string id;
    std::string message;
  };
  const Game games[] = {{"exception_game", "exception-game", "kaboom at tick three"},
                        {"other_game", "other-game", "other game broke"}};
  // Each game is started, waited on until its report is complete, and stopped before the next one
  // starts, so the runs never overlap.
  for (const Game& game : games) {
    sandbox.start({game.folder});
    ASSERT_TRUE(sandbox.wait_for_file_text("logs/exceptions/" + game.id + "/current.txt", "Game State:", 30))
        << game.id;
    sandbox.signal(SIGTERM);
    EXPECT_EQ(sandbox.finish().exit_status, 0) << game.id;
  }
  for (const Game& game : games) {
    SCOPED_TRACE(game.id);
    EXPECT_TRUE(contains(sandbox.read("logs/exceptions/" + game.id + "/current.txt"), game.message));
    EXPECT_EQ(sandbox.read("tmp/src_backup/" + game.id + "/src_backup_app_main.rb"),
              sandbox.read(game.folder + "/app/main.rb"));
    EXPECT_TRUE(contains(sandbox.read("logs/console_history_" + game.id + ".txt"), "$nox.reset seed: "));
  }
  // The command is set only by other_game at tick 1, so it must appear in that history alone.
  EXPECT_TRUE(contains(sandbox.read("logs/console_history_other-game.txt"), "other_game_command"));
  EXPECT_FALSE(contains(sandbox.read("logs/console_history_exception-game.txt"), "other_game_command"));
  // Reports go into a folder per game id, never into a shared current.txt.
  EXPECT_FALSE(sandbox.exists("logs/exceptions/current.txt"));
  EXPECT_EQ(sandbox.read("tmp/src_backup/exception-game/src_backup_app_main.rb"), exception_main);
}

}  // namespace

namespace {

TEST(RuntimeEndToEnd, TestSwitchRunsTheGamesTestsAndExitsWithTheirResult) {
  struct Case {
    std::string file;
    int exit_status;
  };
  // A missing test file must fail with exit status 1, just like a failing one.
  const Case cases[] = {{"tests/passing.rb", 0}, {"tests/failing.rb", 1}, {"tests/missing.rb", 1}};
  for (const Case& c : cases) {
    EngineSandbox sandbox("test_runner");
    // Each case gets a fresh sandbox, so no results carry over between runs.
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
  // -1 shows the file ran before the first tick, when the counter has not yet reached 0.
  EXPECT_EQ(sandbox.read("tick_counter/evaluated.txt"), "tick_count=-1\n");
  // With --no-tick the game's tick never runs, so ticks.txt must not exist.
  EXPECT_FALSE(sandbox.exists("tick_counter/ticks.txt")) << "no game tick may run";
  std::string log = sandbox.read("logs/tick-counter.log");
  EXPECT_TRUE(contains(log, "[Engine] --eval switch found. Executing code inside of app/evalme.rb "
                            "before first tick executes."));
  EXPECT_TRUE(contains(log, "[Engine] --no-tick switch found. Exiting."));
}

}  // namespace
