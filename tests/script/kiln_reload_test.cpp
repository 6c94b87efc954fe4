// Loading and hot reload on the script side: require, the reload queue and
// its history, the engine's drain contract, modification-time polling,
// syntax errors at and after start-up, the mailbox, and the command-line
// switches that drive automated runs (--test, --eval, --speed).
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/kiln_runtime_support.h"

namespace {

// Moves a file's modification time `seconds` into the future, so a poll
// that compares whole seconds sees a change.
void touch_ahead(const std::string& path, int seconds) {
  namespace fs = std::filesystem;
  // The stamp comes from the file-time clock itself. Each test that touches the same file twice
  // uses a larger offset the second time (5 then 10, or 5 then 20), so the new stamp is always
  // later than the one the poll saw before.
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

// A neutral game: $ticks counts how many times the game's tick ran, which lets a test tell whether
// the game ticked at all, as in the --test and --eval cases where it must stay 0.
const char* kTickCounterGame = R"RUBY(
$ticks = 0
def tick args
  $ticks += 1
end
)RUBY";

}  // namespace

// The file is written after boot, so only the require can bring it in. Its effect, the
// $enemy_loaded counter, shows how many times it actually ran.
TEST_F(KilnRuntimeTest, RequireChecksQueuesAndRunsTheFileOnTheNextDrain) {
  boot_game(kTickCounterGame);
  game_dir_.write("app/enemy.rb", "$enemy_loaded = (($enemy_loaded || 0) + 1)\n");
  EXPECT_TRUE(rb_b("require 'app/enemy.rb'"));
  EXPECT_EQ(rb_inspect("$enemy_loaded"), "nil");  // asynchronous: nothing ran yet
  // The required path is recorded once, as written, since no compiled twin exists here.
  EXPECT_EQ(rb_inspect("$nox.required_files"), "[\"app/enemy.rb\"]");
  // The history holds a :current entry plus a :history list. Right after the require the current
  // event is still the queued one.
  EXPECT_EQ(rb_inspect("$nox.reload_history['app/enemy.rb'][:current][:event]"), ":reload_queued");
  // One frame runs the engine's drain, which loads the single queued file. Its count is expected
  // to be 1.
  frames(1);
  EXPECT_EQ(last_drain_count_, 1);
  EXPECT_EQ(rb_i("$enemy_loaded"), 1);
  EXPECT_EQ(rb_inspect("$nox.reload_history['app/enemy.rb'][:history].map { |e| e[:event] }"),
            "[:reload_queued, :processing, :reload_completed]");
  // A required file joins the list the modification-time poll watches, so later saves to it reload
  // it.
  EXPECT_TRUE(rb_b("$nox.files_to_reload.include?('app/enemy.rb')"));
  // Required again at once: the debounce keeps it from loading twice.
  eval("require 'app/enemy.rb'");
  frames(1);
  // Still 1: the second require fell inside the debounce window, so it never reached the reload
  // list.
  EXPECT_EQ(rb_i("$enemy_loaded"), 1);
  // required_files does not gain a duplicate entry for a path required twice.
  EXPECT_EQ(rb_inspect("$nox.required_files"), "[\"app/enemy.rb\"]");
}

TEST_F(KilnRuntimeTest, RequireErrorsUseTheExactTexts) {
  create_runtime_object();
  game_dir_.write("app/broken.rb", "def oops\n  if true\nend\n");
  // A missing file is rejected at require time with this exact text, before anything is queued.
  EXPECT_EQ(eval_error("require 'app/missing.rb'"), "app/missing.rb does not exist.");
  // The broken file has an unclosed `if`, so the syntax check done by require fails and raises.
  std::string error = eval_error("require 'app/broken.rb'");
  // rfind(prefix, 0) == 0 is the starts-with check: the text must begin with the load failure
  // header and then a "line" diagnostic.
  EXPECT_EQ(error.rfind("** Failed to load app/broken.rb.\nline ", 0), 0u) << error;
  EXPECT_EQ(error.substr(error.size() - 3), "\n\n\n") << error;  // diagnostic lines end with "\n"
  // Neither failed require left anything queued.
  EXPECT_EQ(rb_inspect("$nox.reload_list"), "[]");
}

TEST_F(KilnRuntimeTest, RequirePrefersTheCompiledTwinAndSkipsTheSyntaxCheck) {
  create_runtime_object();
  // The source is unparsable on purpose. If require checked it, the call would raise instead of
  // returning true.
  game_dir_.write("app/fast.rb", "this is not ruby (\n");
  // Only the twin's existence matters here: require just queues, and no frame runs to load it.
  game_dir_.write("app/fast.rbc", "RITE0300 (a compiled image)");
  EXPECT_TRUE(rb_b("require 'app/fast.rb'"));
  // The queued path is the .rbc twin, not the .rb that was named.
  EXPECT_EQ(rb_inspect("$nox.reload_list"), "[\"app/fast.rbc\"]");
  EXPECT_EQ(rb_inspect("$nox.required_files"), "[\"app/fast.rbc\"]");
}

TEST_F(KilnRuntimeTest, QueueingIsDebouncedForSixtyGlobalTicksAndWrapsErrors) {
  create_runtime_object();
  // The debounce is measured in Kernel.global_tick_count, so setting it by hand places each call
  // precisely.
  eval("Kernel.global_tick_count = 100");
  eval("$nox.mark_ruby_file_for_reload 'app/a.rb'");
  // 159 − 100 = 59 ticks, inside the 60-tick window, so this call is dropped and the history keeps
  // one entry.
  eval("Kernel.global_tick_count = 159; $nox.mark_ruby_file_for_reload 'app/a.rb'");
  EXPECT_EQ(rb_i("$nox.reload_history['app/a.rb'][:history].length"), 1);
  // 160 − 100 = 60 ticks, the first tick outside the window, so this call is accepted and a second
  // history entry appears.
  eval("Kernel.global_tick_count = 160; $nox.mark_ruby_file_for_reload 'app/a.rb'");
  EXPECT_EQ(rb_i("$nox.reload_history['app/a.rb'][:history].length"), 2);
  // Two accepted marks still leave one entry in the list.
  EXPECT_EQ(rb_inspect("$nox.reload_list"), "[\"app/a.rb\"]");  // unique
  std::vector<std::string> lines = take_log_messages();
  // Each accepted mark logs the global tick it happened at, here 100 and then 160.
  EXPECT_TRUE(log_contains(lines, "Engine|** INFO: =app/a.rb= queued to load via ~require~. (100, -1)"));
  EXPECT_TRUE(log_contains(lines, "Engine|** INFO: =app/a.rb= queued to load via ~require~. (160, -1)"));
  // Plants a history whose list holds a bare symbol instead of an event hash, so the next mark for
  // app/b.rb fails while updating it.
  eval("$nox.reload_list_history['app/b.rb'] = { current: {}, history: [:not_an_event] }");
  // The failure is not swallowed: it surfaces wrapped, with a header naming the method and the
  // file.
  EXPECT_EQ(eval_error("$nox.mark_ruby_file_for_reload 'app/b.rb'").rfind(
                "* EXCEPTION: ~Runtime#mark_ruby_file_for_reload~ failed for =app/b.rb=.\n", 0),
            0u);
}

TEST_F(KilnRuntimeTest, TheDrainEmptiesTheSameArrayAndLateQueuedPathsStayQueued) {
  create_runtime_object();
  eval("$nox.mark_ruby_file_for_reload 'app/first.rb'");
  // get_ruby_reload_list returns the very array the runtime holds (equal? checks identity).
  // Whatever the engine shifts off it is removed from the runtime's queue too.
  eval("$list = $nox.get_ruby_reload_list");
  EXPECT_TRUE(rb_b("$list.equal?($nox.reload_list)"));
  // Handing the list to the engine moves each queued file to :processing.
  EXPECT_EQ(rb_inspect("$nox.reload_history['app/first.rb'][:current][:event]"), ":processing");
  // The engine loads the first path; a require made meanwhile joins the list.
  eval("$list.shift; $nox.mark_ruby_file_for_reload 'app/second.rb'");
  // reload_complete marks only the files already taken as completed. A path queued during the
  // drain keeps :reload_queued and stays pending for the next drain.
  eval("$nox.reload_complete");
  EXPECT_EQ(rb_inspect("$nox.reload_history['app/first.rb'][:current][:event]"), ":reload_completed");
  EXPECT_EQ(rb_inspect("$nox.reload_history['app/second.rb'][:current][:event]"), ":reload_queued");
  EXPECT_TRUE(rb_b("$nox.pending_reload?"));
  EXPECT_EQ(rb_inspect("$nox.get_ruby_reload_list"), "[\"app/second.rb\"]");
  // The list is still the same object after completion. It is emptied in place, not replaced.
  EXPECT_EQ(rb_inspect("$nox.get_ruby_reload_list.equal?($nox.reload_list)"), "true");
  // Clearing the shared array is enough to leave the engine nothing to load.
  eval("$nox.reload_list.clear");
  EXPECT_EQ(rb_inspect("$nox.get_ruby_reload_list"), "[]");
}

TEST_F(KilnRuntimeTest, ARequireWaitingInTheQueueKeepsTheGameFromBecomingReady) {
  create_runtime_object();
  game_dir_.write("app/main.rb", "def tick args; end\n");
  // The shift stands for the engine loading main.rb, the start-up file.
  eval("$nox.mark_ruby_file_for_reload 'app/main.rb'; $nox.get_ruby_reload_list.shift");
  // A global tick of −1 is the start-up phase, so this mark is not debounced against anything.
  // app/late.rb joins the list mid-drain.
  eval("Kernel.global_tick_count = -1; $nox.mark_ruby_file_for_reload 'app/late.rb'");
  eval("$nox.reload_complete");
  // The game stays at :marrowlark_started because a file is still queued. :ready has to wait until
  // nothing is left.
  EXPECT_EQ(rb_inspect("$nox.load_status"), ":marrowlark_started");
  eval("$nox.get_ruby_reload_list.shift; $nox.reload_complete");
  // Once the late file is drained and completed too, the status becomes :ready.
  EXPECT_EQ(rb_inspect("$nox.load_status"), ":ready");
}

TEST_F(KilnRuntimeTest, SavedFilesAreReloadedByThePollAndReplaceTheGameCode) {
  boot_game("def tick args; $version = 1; end\n");
  EXPECT_EQ(rb_i("$version"), 1);
  frames(70);  // leave the debounce window of the first load
  game_dir_.write("app/main.rb", "def tick args; $version = 2; end\n");
  // Five seconds ahead puts the stamp clearly past the one recorded at boot, even for a
  // whole-second comparison.
  touch_ahead(game_dir_.join("app/main.rb"), 5);
  frames(62);  // one poll every 60 steps, then the drain
  EXPECT_EQ(rb_i("$version"), 2);
  std::vector<std::string> lines = take_log_messages();
  // The reload is logged by file name once the new code has run.
  EXPECT_TRUE(log_contains(lines, "* INFO: =app/main.rb= reloaded."));
  // Every completed reload reports the methods it added, none here.
  EXPECT_TRUE(log_contains(lines, "Game|* INFO: New methods discovered.\n")) << "header without methods";
  // The backup of the file taken before the reload.
  EXPECT_TRUE(game_dir_.exists("tmp/src_backup/hello-SDL/src_backup_app_main.rb"));
  // The change list names each backed-up path after ", ".
  EXPECT_NE(game_dir_.read("tmp/src_backup/hello-SDL/src_backup_changes.txt").find(", app/main.rb"),
            std::string::npos);
}

// A save that arrives within the debounce window of the file's previous
// load is not queued at once, but a later poll loads it: the edit is not
// lost (a developer fixing a file right after an error saw this).
TEST_F(KilnRuntimeTest, ASaveInsideTheDebounceWindowIsLoadedByALaterPoll) {
  boot_game("def tick args; $version = 1; end\n");
  frames(70);
  game_dir_.write("app/main.rb", "def tick args; $version = 2; end\n");
  touch_ahead(game_dir_.join("app/main.rb"), 5);
  // reload_if_needed checks this one file at once instead of waiting for the next poll.
  eval("$nox.reload_if_needed('app/main.rb')");
  frames(2);  // loaded, then the game ticks
  EXPECT_EQ(rb_i("$version"), 2);
  game_dir_.write("app/main.rb", "def tick args; $version = 3; end\n");
  // Ten seconds ahead, beyond the previous five, so the stamp reads as a new change.
  touch_ahead(game_dir_.join("app/main.rb"), 10);
  eval("$nox.reload_if_needed('app/main.rb')");  // just loaded: debounced
  frames(2);
  // Still 2: the save was debounced and not queued, yet the file is not marked as loaded either.
  EXPECT_EQ(rb_i("$version"), 2);
  // 125 steps span two polls at 60 steps each. At least one falls after the window and picks up
  // the pending change.
  frames(125);  // the polls after the window
  EXPECT_EQ(rb_i("$version"), 3);
}

// A file required after start-up is watched from the stamp it had when it
// was required: the polls that follow leave it alone until it changes.
TEST_F(KilnRuntimeTest, AFileRequiredLaterIsNotReloadedUntilItChanges) {
  game_dir_.write("app/late.rb", "$late_loads = ($late_loads || 0) + 1\n");
  // The require runs inside tick 5, after start-up, so the stamp is recorded at require time
  // rather than at boot.
  boot_game("def tick args; require 'app/late.rb' if Kernel.tick_count == 5; end\n");
  // Discards start-up messages so that only the polls' messages are counted below.
  take_log_messages();
  frames(200);  // the require, its load, then three polls
  EXPECT_EQ(rb_i("$late_loads"), 1);
  // Counts "Marked … for reload" lines. Any poll that took the file for changed would log one.
  int marked = 0;
  for (const std::string& line : take_log_messages()) {
    marked += line.find("Marked app/late.rb for reload.") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(marked, 0) << "the polls found the file unchanged";
  game_dir_.write("app/late.rb", "$late_loads = ($late_loads || 0) + 10\n");
  // Five seconds ahead of the stamp taken when the file was required.
  touch_ahead(game_dir_.join("app/late.rb"), 5);
  frames(62);
  // 11 = the first load's 1 plus 10 from the edited file, which ran exactly once.
  EXPECT_EQ(rb_i("$late_loads"), 11);
}

TEST_F(KilnRuntimeTest, ASyntaxErrorAfterStartUpPausesUntilAFixedFileLoads) {
  boot_game("def tick args; $version = 1; end\n");
  frames(70);
  // The saved main.rb is missing its closing `end`, so it cannot parse.
  game_dir_.write("app/main.rb", "def tick args\n  $version = 2\n");
  touch_ahead(game_dir_.join("app/main.rb"), 5);
  frames(62);
  EXPECT_TRUE(rb_b("$nox.paused?"));
  // The console shows the plain exception reason, not the load-time one that KilnLoadErrorTest
  // expects.
  EXPECT_EQ(rb_inspect("$console.show_reason"), ":exception");
  std::string report = game_dir_.read("logs/exceptions/hello-SDL/current.txt");
  // The report file prefixes each line with "# " and names the reload failure first.
  EXPECT_EQ(report.rfind("# * EXCEPTION:\n# ** Failed to reload app/main.rb.\n# line ", 0), 0u) << report;
  // The earlier tick stays defined, so $version is untouched by the broken save.
  EXPECT_EQ(rb_i("$version"), 1);

  game_dir_.write("app/main.rb", "def tick args; $version = 3; end\n");
  // Ten seconds ahead, past the broken save's five, so the fixed file reads as newer.
  touch_ahead(game_dir_.join("app/main.rb"), 10);
  frames(64);  // polled while paused, loaded, unpaused, then the game ticks
  EXPECT_FALSE(rb_b("$nox.paused?"));
  EXPECT_FALSE(rb_b("$console.visible?"));
  EXPECT_EQ(rb_i("$version"), 3);
}

TEST_F(KilnRuntimeTest, ASyntaxErrorAtStartUpRaisesOnTheFirstGameTick) {
  boot_game("def tick args\n  $ran = true\n");
  // Even with main.rb unparsable, the load status reaches :ready, and the error is raised from the
  // first game tick instead.
  EXPECT_EQ(rb_inspect("$nox.load_status"), ":ready");
  EXPECT_TRUE(rb_b("$nox.paused?"));
  // The broken tick never ran, so $ran was never set.
  EXPECT_EQ(rb_inspect("$ran"), "nil");
  std::string report = game_dir_.read("logs/exceptions/hello-SDL/current.txt");
  EXPECT_EQ(report.rfind("# * EXCEPTION:\n# ** Failed to reload app/main.rb.\n# line ", 0), 0u) << report;
}

// An exception raised while the engine runs a file (main.rb at start-up, a
// file it requires, a saved file) is reported the way one raised in tick
// is: the log and the exception report name the file and the failing line,
// the console opens, the game pauses; saving a fixed file resumes it.
struct LoadErrorCase {
  // Doubles as the generated test name through the suffix lambda of INSTANTIATE_TEST_SUITE_P.
  const char* name;
  // The app/main.rb written before boot.
  const char* main_rb;
  const char* other_file;       // written before start-up, when not nullptr
  // Only read when other_file is not nullptr.
  const char* other_contents;
  const char* saved_main_rb;    // saved after start-up, when not nullptr
  // The file the exception header must name.
  const char* failing_file;
  const char* location;         // backtrace line of the failing statement
  // Text that must appear in both the report file and the single log line.
  const char* message;
};

// Reuses the runtime fixture and adds one LoadErrorCase per run.
class KilnLoadErrorTest : public KilnRuntimeTest, public ::testing::WithParamInterface<LoadErrorCase> {};

TEST_P(KilnLoadErrorTest, ALoadErrorIsReportedLikeATickExceptionAndPausesUntilFixed) {
  const LoadErrorCase& c = GetParam();
  // Extra files go in before boot_game so that main.rb can require them during start-up.
  if (c.other_file != nullptr) game_dir_.write(c.other_file, c.other_contents);
  boot_game(c.main_rb);
  // The saved case boots cleanly, waits past the debounce window, clears the log, and then breaks
  // main.rb with a save picked up by the next poll.
  if (c.saved_main_rb != nullptr) {
    frames(70);
    take_log_messages();
    game_dir_.write("app/main.rb", c.saved_main_rb);
    touch_ahead(game_dir_.join("app/main.rb"), 5);
    frames(62);
  }
  // The header names the failing file between "=" signs and says the rest of that file did not
  // run.
  const std::string header = std::string("* EXCEPTION WHILE LOADING =") + c.failing_file +
                             "=: the code after the failing line did not run.";
  EXPECT_TRUE(rb_b("$nox.paused?"));
  EXPECT_TRUE(rb_b("$console.visible?"));
  EXPECT_EQ(rb_inspect("$console.show_reason"), ":exception_on_load");
  // The console is prefilled with a reset command carrying the seed, ready to run.
  EXPECT_EQ(rb_s("$console.current_command").rfind("$nox.reset seed: ", 0), 0u);
  std::string report = game_dir_.read("logs/exceptions/hello-SDL/current.txt");
  // The report begins with the header line, prefixed "# ".
  EXPECT_EQ(report.rfind("# " + header + "\n", 0), 0u) << report;
  EXPECT_NE(report.find(c.message), std::string::npos) << report;
  // The location must stand alone on a report line, e.g. "\n# app/main.rb:2\n".
  EXPECT_NE(report.find(std::string("\n# ") + c.location + "\n"), std::string::npos) << report;
  // The game state dump follows the exception text after a blank line.
  EXPECT_NE(report.find("\n\nGame State:\n{"), std::string::npos) << report;
  bool logged = false;
  // A single log line has to carry the header, the message and the location together. Pieces
  // spread over several lines do not count.
  for (const std::string& line : take_log_messages()) {
    logged = logged || (line.find(header) != std::string::npos && line.find(c.message) != std::string::npos &&
                        line.find(c.location) != std::string::npos);
  }
  EXPECT_TRUE(logged) << "one log entry with the file, the message and the failing line";
  // "|| 0" covers the failing cases where $ticks may never have been set.
  const int64_t ticks_when_paused = rb_i("$ticks || 0");
  frames(70);  // past the debounce window of the failed load
  EXPECT_EQ(rb_i("$ticks || 0"), ticks_when_paused) << "paused: the game does not tick";

  // Saving the fixed file loads it, closes the console and resumes the game.
  if (c.other_file != nullptr) {
    // Replaces the failing required file with harmless content.
    game_dir_.write(c.other_file, "FIXED = true\n");
    // Twenty seconds ahead, past every earlier touch in these cases.
    touch_ahead(game_dir_.join(c.other_file), 20);
  }
  // The fixed main.rb resets $ticks to 0 and increments it each tick, so a positive count proves
  // the game resumed.
  game_dir_.write("app/main.rb", "$ticks = 0\ndef tick args\n  $ticks += 1\nend\n");
  touch_ahead(game_dir_.join("app/main.rb"), 20);
  // 70 steps cover a 60-step poll, the drain that loads both files, and some game ticks.
  frames(70);
  EXPECT_FALSE(rb_b("$nox.paused?"));
  EXPECT_FALSE(rb_b("$console.visible?"));
  EXPECT_GT(rb_i("$ticks"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    LoadErrors, KilnLoadErrorTest,
    ::testing::Values(
        LoadErrorCase{"main_rb_at_start_up",
                      "# The game.\nSPEED = Enemyy::SPEED\ndef tick args\n  $ticks = ($ticks || 0) + 1\nend\n",
                      nullptr, nullptr, nullptr, "app/main.rb", "app/main.rb:2",
                      "* EXCEPTION: uninitialized constant Enemyy"},
        LoadErrorCase{"required_file",
                      "require 'app/enemy.rb'\ndef tick args\n  $ticks = ($ticks || 0) + 1\nend\n",
                      "app/enemy.rb", "class Enemy\nend\nEnemy.new.explode!\n", nullptr, "app/enemy.rb",
                      "app/enemy.rb:3", "undefined method 'explode!'"},
        LoadErrorCase{"saved_main_rb",
                      "def tick args\n  $ticks = ($ticks || 0) + 1\nend\n", nullptr, nullptr,
                      "def tick args\n  $ticks += 1\nend\n\nraise ArgumentError, 'saved broken'\n",
                      "app/main.rb", "app/main.rb:5", "* EXCEPTION: saved broken"}),
    [](const ::testing::TestParamInfo<LoadErrorCase>& info) { return std::string(info.param.name); });

// The require-order explanation is kept for a constant that a file still
// waiting in the queue would define, and not given for a plain misspelling.
struct RequireHintCase {
  // Booted as app/main.rb.
  const char* main_rb;
  // Whether the report must contain the require-order line.
  bool hint;
};

class KilnRequireHintTest : public KilnRuntimeTest, public ::testing::WithParamInterface<RequireHintCase> {};

TEST_P(KilnRequireHintTest, TheRequireOrderHintNeedsAnotherFileStillQueued) {
  // Defines Enemy::SPEED, but only once the file is actually loaded.
  game_dir_.write("app/enemy.rb", "module Enemy\n  SPEED = 3\nend\n");
  boot_game(GetParam().main_rb);
  std::string report = game_dir_.read("logs/exceptions/hello-SDL/current.txt");
  // ASSERT stops the case early, so the hint is only judged when a constant error really happened.
  ASSERT_NE(report.find("uninitialized constant"), std::string::npos) << report;
  EXPECT_EQ(report.find("\n# * RELOAD EXCEPTION: ~require~ order might not be valid.\n") != std::string::npos,
            GetParam().hint)
      << report;
}

INSTANTIATE_TEST_SUITE_P(
    Constants, KilnRequireHintTest,
    ::testing::Values(RequireHintCase{"require 'app/enemy.rb'\nSPEED = Enemy::SPEED\ndef tick args; end\n", true},
                      RequireHintCase{"SPEED = Enemyy::SPEED\ndef tick args; end\n", false}));

// An exception in the game's boot(args) is reported like one in tick.
TEST_F(KilnRuntimeTest, AnExceptionInBootIsReportedAndPausesTheGame) {
  boot_game("def boot args\n  raise 'boot broke'\nend\ndef tick args\n  $ticked = true\nend\n");
  EXPECT_TRUE(rb_b("$nox.paused?"));
  // The game never ticked, because the failed boot paused it.
  EXPECT_EQ(rb_inspect("$ticked"), "nil");
  std::string report = game_dir_.read("logs/exceptions/hello-SDL/current.txt");
  // The report names boot's frame as app/main.rb:2:in boot.
  EXPECT_EQ(report.rfind("# * EXCEPTION: boot broke\n# app/main.rb:2:in boot\n", 0), 0u) << report;
}

// A frozen reload list could never be emptied by the engine: the runtime
// hands out a modifiable copy instead, says so once, and the files load.
TEST_F(KilnRuntimeTest, AFrozenReloadListIsReplacedAndItsFilesStillLoad) {
  boot_game(kTickCounterGame);
  game_dir_.write("app/extra.rb", "$extra_loads = ($extra_loads || 0) + 1\n");
  game_dir_.write("app/more.rb", "$more_loads = ($more_loads || 0) + 1\n");
  take_log_messages();
  // Frozen while holding one file, which the engine could not shift off.
  eval("$nox.mark_ruby_file_for_reload 'app/extra.rb'; $nox.reload_list.freeze");
  frames(2);
  EXPECT_EQ(rb_i("$extra_loads"), 1);
  // After the drain the runtime holds a fresh, unfrozen and empty list, and the queued file still
  // loaded.
  EXPECT_EQ(rb_inspect("[$nox.reload_list, $nox.reload_list.frozen?]"), "[[], false]");
  // Frozen while empty: the next queued file still gets in.
  eval("$nox.reload_list.freeze; $nox.mark_ruby_file_for_reload 'app/more.rb'");
  frames(2);
  EXPECT_EQ(rb_i("$more_loads"), 1);
  int warnings = 0;
  for (const std::string& line : take_log_messages()) {
    warnings += line.find("* WARNING: The reload list was frozen.") != std::string::npos ? 1 : 0;
  }
  // Two freezes produced two warnings, one per frozen list.
  EXPECT_EQ(warnings, 2) << "one warning per frozen list";
  // Replacing a frozen list is only a warning: the game is not paused.
  EXPECT_FALSE(rb_b("$nox.paused?"));
}

TEST_F(KilnRuntimeTest, MailboxWrittenByTheGameLoadsOnTheNextPoll) {
  boot_game(kTickCounterGame);
  frames(70);
  game_dir_.write("app/mailbox.rb", "$mail = :delivered\n");
  // Tells the runtime the game just wrote the mailbox file, so the next poll loads it.
  eval("$nox.hotload_on_write_file('app/mailbox.rb')");
  frames(2);
  EXPECT_EQ(rb_inspect("$mail"), ":delivered");
  // After loading, the mailbox is emptied, so its code is not run again.
  EXPECT_EQ(game_dir_.read("app/mailbox.rb"), "");
  bool processed = false;
  // The processed copy's file name is not fixed, so every file in mailbox-processed is scanned for
  // the original contents.
  for (const auto& entry : std::filesystem::directory_iterator(game_dir_.join("app/mailbox-processed"))) {
    processed = processed || game_dir_.read("app/mailbox-processed/" + entry.path().filename().string()) ==
                                 "$mail = :delivered\n";
  }
  EXPECT_TRUE(processed);
}

TEST_F(KilnRuntimeTest, CliArgumentsSplitTheCommandLine) {
  struct Case {
    const char* argv;
    const char* expected;
  } cases[] = {
      {"marrowlark", "{:marrowlark=>\"mygame\"}"},
      {"/opt/game/marrowlark ./", "{:marrowlark=>\"\"}"},
      {"marrowlark samples/pong --test app/tests.rb --no-tick",
       "{:marrowlark=>\"samples/pong\", :test=>\"app/tests.rb\", :\"no-tick\"=>nil}"},
      {"marrowlark --speed 3 --eval a b.rb", "{:marrowlark=>\"mygame\", :speed=>\"3\", :eval=>\"a b.rb\"}"},
  };
  // The first key is the program's base name, mapped to the game directory ("mygame" when none is
  // given). A switch without a value, like --no-tick, maps to nil. The words after --eval are
  // joined with a space.
  for (const Case& c : cases) {
    EXPECT_EQ(rb_inspect(std::string("NOX::Runtime.parse_cli_arguments('") + c.argv + "')"), c.expected)
        << c.argv;
  }
  // Constructing with an argv fills $nox.cli_arguments from it.
  create_runtime_object("marrowlark mygame --window_scale 1.5 --window-position-x 30");
  // Keys keep the spelling given, hyphens included.
  EXPECT_EQ(rb_inspect("$nox.cli_arguments.keys"),
            "[:marrowlark, :window_scale, :\"window-position-x\"]");
  // Looked up with an underscore symbol, the hyphenated switch is still found.
  EXPECT_EQ(rb_inspect("NOX::Runtime.parse_cli_argument($nox.argv, :window_position_x)"), "\"30\"");
  // An absent switch reads as 0 through the _i variant.
  EXPECT_EQ(rb_inspect("NOX::Runtime.parse_cli_argument_i($nox.argv, :missing)"), "0");
  // An absent switch returns the default given as the third argument.
  EXPECT_EQ(rb_inspect("NOX::Runtime.parse_cli_argument($nox.argv, :missing, 'x')"), "\"x\"");
  // The scale is parsed as a Float and the position as an Integer. Position y is nil because it
  // was not passed.
  EXPECT_EQ(rb_inspect("[$nox.argv_window_scale, $nox.argv_window_position_x, $nox.argv_window_position_y]"),
            "[1.5, 30, nil]");
  // The game directory is joined with the path, and the path's leading slash does not produce a
  // double separator.
  EXPECT_EQ(rb_s("$nox.game_directory('/data/x.txt')"), "mygame/data/x.txt");
}

TEST_F(KilnRuntimeTest, TestSwitchRunsTheTestsQuitsAndCarriesTheExitStatus) {
  // Two tests pass and one fails. The state test also checks that state left by one test does not
  // leak into the next.
  game_dir_.write("app/tests.rb", R"RUBY(
def test_adds(args, assert)
  assert.equal! 1 + 1, 2
end
def test_state_starts_empty(args, assert)
  assert.true! args.state.as_hash[:leftover].nil?
  args.state.leftover = 1
end
def test_fails(args, assert)
  assert.equal! [1, 2], [1, 3], "lists differ"
end
)RUBY");
  boot_game(kTickCounterGame, "marrowlark mygame --test app/tests.rb");
  // Four frames are enough for the tests to run and the quit to be requested.
  frames(4);
  EXPECT_TRUE(rb_b("$nox.quit_requested?"));
  // A single failed test makes the exit status 1.
  EXPECT_EQ(rb_i("$nox.exit_status"), 1);
  EXPECT_EQ(rb_i("$ticks"), 0);  // --test never runs the game's tick
  std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(log_contains(lines, "--test switch found. Executing code inside of =app/tests.rb=."));
  EXPECT_TRUE(log_contains(lines, "** PASSED: test_adds"));
  EXPECT_TRUE(log_contains(lines, "** PASSED: test_state_starts_empty"));
  // With equal! [1, 2], [1, 3], the second argument is reported as expected and the first as what
  // was got, followed by the message.
  EXPECT_TRUE(log_contains(lines, "** FAILED: test_fails\nexpected\n  [1, 3]\nbut got\n  [1, 2]\nlists differ"));
  EXPECT_TRUE(log_contains(lines, "Engine|2 passed, 1 failed"));
}

struct TestFileCase {
  const char* name;
  // When nullptr, no app/tests.rb is written.
  const char* file_contents;  // nullptr: the file does not exist
  // The exit status the run must report.
  int64_t exit_status;
};

class KilnTestSwitchTest : public KilnRuntimeTest, public ::testing::WithParamInterface<TestFileCase> {};

// Any case other than "tests ran and all passed" must exit with 1.
TEST_P(KilnTestSwitchTest, ExitStatusIsZeroOnlyWhenTestsRanAndAllPassed) {
  const TestFileCase& c = GetParam();
  if (c.file_contents != nullptr) game_dir_.write("app/tests.rb", c.file_contents);
  boot_game(kTickCounterGame, "marrowlark mygame --test app/tests.rb");
  frames(4);
  EXPECT_TRUE(rb_b("$nox.quit_requested?"));
  EXPECT_EQ(rb_i("$nox.exit_status"), c.exit_status);
}

// "no_tests" defines no test_ method. "raises_while_loading" defines a passing test but fails
// afterwards, and still exits 1.
INSTANTIATE_TEST_SUITE_P(
    TestFiles, KilnTestSwitchTest,
    ::testing::Values(
        TestFileCase{"passing", "def test_ok(args, assert)\n  assert.not_equal! 1, 2\n  assert.false! nil\nend\n", 0},
        TestFileCase{"no_tests", "def helper; end\n", 1},
        TestFileCase{"unparsable", "def test_broken(args, assert)\n  assert.true! 1\n", 1},
        TestFileCase{"raises_while_loading",
                     "def test_ok(args, assert)\n  assert.true! true\nend\nraise 'the rest is missing'\n", 1},
        TestFileCase{"missing", nullptr, 1}),
    [](const ::testing::TestParamInfo<TestFileCase>& info) { return std::string(info.param.name); });

TEST_F(KilnRuntimeTest, EvalWithNoTickRunsTheFileBeforeTheFirstTickAndQuits) {
  // Records the tick count at the moment the eval file runs.
  game_dir_.write("app/setup.rb", "$evaluated = Kernel.tick_count\n");
  boot_game(kTickCounterGame, "marrowlark mygame --eval app/setup.rb --no-tick");
  frames(3);
  // −1 means the file ran before tick 0.
  EXPECT_EQ(rb_i("$evaluated"), -1);
  // With --no-tick the game's tick never runs.
  EXPECT_EQ(rb_i("$ticks"), 0);
  EXPECT_TRUE(rb_b("$nox.quit_requested?"));
  std::vector<std::string> lines = take_log_messages();
  EXPECT_TRUE(log_contains(lines, "Engine|--eval switch found. Executing code inside of app/setup.rb before first tick executes."));
  EXPECT_TRUE(log_contains(lines, "Engine|--no-tick switch found. Exiting."));
}

TEST_F(KilnRuntimeTest, EvalOfAMissingFileOnlyLogs) {
  boot_game(kTickCounterGame, "marrowlark mygame --eval app/nothing.rb");
  frames(2);
  EXPECT_TRUE(log_contains(take_log_messages(), "Engine|File does not exist: app/nothing.rb"));
  // A missing --eval file only logs: the game neither quits nor stops ticking.
  EXPECT_FALSE(rb_b("$nox.quit_requested?"));
  EXPECT_GT(rb_i("$ticks"), 0);
}

TEST_F(KilnRuntimeTest, SpeedOutsideAReplayFallsBackToOneAfterTheFirstStep) {
  boot_game(kTickCounterGame, "marrowlark mygame --speed 3");
  // Outside a replay the requested speed of 3 is not kept.
  EXPECT_EQ(rb_i("$nox.simulation_speed"), 1);
  int64_t ticks = rb_i("$ticks");
  frames(2);
  // Two frames produce exactly two game ticks, so the simulation runs at normal speed.
  EXPECT_EQ(rb_i("$ticks"), ticks + 2);
}

TEST_F(KilnRuntimeTest, TextureAtlasGroupsScaledVariantsOfTheSameSprite) {
  game_dir_.write("sprites/hero.png", "x");
  game_dir_.write("sprites/hero@200.png", "x");
  game_dir_.write("sprites/hero@125.png", "x");
  game_dir_.write("sprites/tree.png", "x");  // no variants: no entry
  game_dir_.write("sprites/ui/button.png", "x");
  game_dir_.write("sprites/ui/button@400.png", "x");
  // Files under a hidden directory are left out even though they have variants.
  game_dir_.write("sprites/.hidden/ghost.png", "x");
  game_dir_.write("sprites/.hidden/ghost@200.png", "x");
  create_runtime_object();
  // Keys are the base sprite paths, listed only for sprites that have at least one @ variant.
  EXPECT_EQ(rb_inspect("$nox.get_texture_atlas('/sprites/').keys.sort"),
            "[\"sprites/hero.png\", \"sprites/ui/button.png\"]");
  // Passing nil returns the same entries. For hero the 125 and 250 slots both hold the @125 file,
  // and the 400 slot holds @200, with the matching scale enum values.
  EXPECT_EQ(rb_inspect("e = $nox.get_texture_atlas(nil)['sprites/hero.png']; "
                       "[e[:texture_125], e[:texture_250], e[:texture_250_scale_enum], e[:texture_400], e[:texture_400_scale_enum]]"),
            "[\"sprites/hero@125.png\", \"sprites/hero@125.png\", 125, \"sprites/hero@200.png\", 200]");
  // A slot with no suitable variant holds the base file, as with texture_300. Each entry has 14
  // keys.
  EXPECT_EQ(rb_inspect("e = $nox.get_texture_atlas('..')['sprites/ui/button.png']; [e[:texture_300], e[:texture_400], e.size]"),
            "[\"sprites/ui/button.png\", \"sprites/ui/button@400.png\", 14]");
}
