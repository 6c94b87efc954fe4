// End-to-end: the real executable boots games from tests/games/, runs their
// ticks, writes its log, fails start-up with the right report, applies
// settings in order, and shuts down cleanly on a signal.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/engine_runner.h"

namespace {

std::vector<std::string> split_lines(const std::string& text, const std::string& separator) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  return lines;
}

// The log with every line's timestamp (whole seconds since start, six
// digits) written as 000000: a loaded machine may take more than a second
// to boot, and the tests look at the lines' form and text, not the time.
std::string without_seconds(const std::string& log) {
  std::vector<std::string> lines = split_lines(log, "\r\n");
  std::string result;
  for (std::string& line : lines) {
    bool stamped = line.size() > 9 && line[1] == ' ' && line[8] == ' ' &&
                   std::all_of(line.begin() + 2, line.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
    if (stamped) line.replace(2, 6, "000000");
    result += line + "\r\n";
  }
  if (!log.empty() && log.substr(log.size() - 2) != "\r\n") result.resize(result.size() - 2);
  return result;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

TEST(BootEndToEnd, GameTicksRunInOrderAndTheLogHoldsTheBootLines) {
  EngineSandbox sandbox("tick_counter");
  EngineRun run = sandbox.run({"tick_counter"});
  ASSERT_FALSE(run.timed_out) << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.err;

  std::string expected;
  for (int tick = 0; tick <= 30; tick++) expected += std::to_string(tick) + "\n";
  EXPECT_EQ(sandbox.read("tick_counter/ticks.txt"), expected);

  // The development write directory is the executable's directory.
  std::string log = without_seconds(sandbox.read("logs/tick-counter.log"));
  ASSERT_FALSE(log.empty());
  std::vector<std::string> lines = split_lines(log, "\r\n");
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0].rfind("* 000000 [Engine] Log started at ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("* 000000 [Engine] This copy of the engine is git hash ", 0), 0u);
  EXPECT_EQ(lines[2], "* 000000 [Engine] Platform: Linux");
  EXPECT_TRUE(contains(log, "- 000000 [Engine] Game Dir: tick_counter\r\n"));
  EXPECT_TRUE(contains(log, "- 000000 [Engine] Game ID: tick-counter\r\n"));
  EXPECT_TRUE(contains(log, "- 000000 [Engine] Game Package ID: org.acme.tick-counter\r\n"));
  EXPECT_TRUE(contains(log, "- 000000 [Engine] Production Build: no\r\n"));
  EXPECT_TRUE(contains(log, "- 000000 [Render] Logical render size: 1280x720\r\n"));
  EXPECT_TRUE(contains(log, "[Engine] Janitor is using "));
  EXPECT_TRUE(contains(log, "[Engine] * INFO: Quit requested ("));
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "the file ends with a line end";
  EXPECT_EQ(lines.back().substr(9), "[Engine] Logging shutting down");
}

// The clock SDL's performance counter reads on Linux, in seconds.
double monotonic_raw_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The log says once when the game's first frame was presented: how long
// after the start of boot, and the performance counter then, which a tool
// that launched the engine compares with its own reading of that clock.
TEST(BootEndToEnd, TheFirstPresentedFrameIsLoggedOnceWithTheClock) {
  EngineSandbox sandbox("tick_counter");
  const double launched = monotonic_raw_seconds();
  EngineRun run = sandbox.run({"tick_counter"});
  const double ended = monotonic_raw_seconds();
  ASSERT_FALSE(run.timed_out) << run.err;
  ASSERT_EQ(run.exit_status, 0) << run.err;

  const std::string log = sandbox.read("logs/tick-counter.log");
  const std::string marker = "[Render] First frame presented ";
  const size_t at = log.find(marker);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(marker, at + marker.size()), std::string::npos) << "logged more than once\n" << log;
  double after_start_ms = -1;
  double counter_s = -1;
  ASSERT_EQ(std::sscanf(log.c_str() + at + marker.size(), "%lf ms after start (performance counter %lf s)",
                        &after_start_ms, &counter_s),
            2)
      << log.substr(at, 120);
  EXPECT_GT(after_start_ms, 0.0);
  // Boot began after the launch and the frame was shown before the exit.
  EXPECT_GE(counter_s - after_start_ms / 1000.0, launched);
  EXPECT_LE(counter_s, ended);
  // It follows the end of boot.
  EXPECT_LT(log.find("[Engine] Janitor is using "), at);
}

TEST(BootEndToEnd, FatalStartupPathsReportAndExitWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--eval", "x.rb"},
       "The game directory must be provided as the first argument to ./marrowlark if you want "
       "to use --eval."},
      {{"---test"},
       "The game directory must be provided as the first argument to ./marrowlark if you want "
       "to use --test."},
      {{"no_such_game"}, "Couldn't mount 'no_such_game' directory: "},
  };
  for (const Case& c : cases) {
    EngineSandbox sandbox;
    EngineRun run = sandbox.run(c.args);
    EXPECT_EQ(run.exit_status, 1) << c.message;
    EXPECT_TRUE(contains(run.err, "\n\nStartup failure!:\n" + c.message)) << run.err;
  }
}

TEST(BootEndToEnd, StorePublishingKeyInMetadataStopsTheGame) {
  EngineSandbox sandbox("publishing_key");
  EngineRun run = sandbox.run({"publishing_key"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_FALSE(sandbox.exists("publishing_key/ran.txt"));
  // The write directory is not chosen yet when metadata is read, so the
  // reason reaches standard output (on by default during development).
  EXPECT_TRUE(contains(run.out, "[Engine] Steam publishing details in game_metadata.txt line 6!"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "[Engine] This info must be in steam_metadata.txt or they will be "
                                "published with your game!"));
  EXPECT_TRUE(contains(run.out, "[Engine] Quitting now so you know to FIX THIS RIGHT NOW."));
}

TEST(BootEndToEnd, SettingsApplyInOrderWithPendingValuesAndLocks) {
  EngineSandbox sandbox("cvar_order");
  // user_cvars.txt is read from the search path: the game directory.
  EngineRun run = sandbox.run({"cvar_order", "--set", "renderer.background_sleep", "5", "--set",
                               "renderer.borderless", "TRUE"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::string seen = sandbox.read("cvar_order/cvars_seen.txt");
  EXPECT_TRUE(contains(seen, "renderer.background_sleep=20\n")) << seen;  // user_cvars.txt last
  EXPECT_TRUE(contains(seen, "renderer.vsync=false\n")) << seen;          // "yes" is not true
  EXPECT_TRUE(contains(seen, "renderer.borderless=true\n")) << seen;      // command line
  EXPECT_TRUE(contains(seen, "game_metadata.gameid=\"cvar-order\"\n")) << seen;
  EXPECT_TRUE(contains(seen, "log.level=\"spam\"\n")) << seen;

  std::string log = without_seconds(sandbox.read("logs/cvar-order.log"));
  EXPECT_TRUE(contains(log, "[Engine] Refusing to set locked cvar 'game_metadata.gameid' to 'hijacked'"));
  EXPECT_TRUE(contains(log, "[Engine] metadata/cvars.txt: invalid data on line 5, ignored"));
  EXPECT_TRUE(contains(log, ". 000000 [Engine] Registered cvar \"log.level\""));
  EXPECT_TRUE(contains(log, "[pending value: \"spam\"]"));
}

TEST(BootEndToEnd, TerminationSignalRunsQuitOnceAndFlushesTheLog) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    EngineSandbox sandbox("idle_game");
    sandbox.write("idle_game/app/quit_probe.rb", "");
    // Count quit! calls from the game side.
    sandbox.write("idle_game/app/main.rb",
                  sandbox.read("idle_game/app/main.rb") +
                      "class NOX::Runtime\n"
                      "  alias_method :__probe_quit!, :quit!\n"
                      "  def quit!\n"
                      "    @ffi_file.append('quit_calls.txt', \"quit\\n\")\n"
                      "    __probe_quit!\n"
                      "  end\n"
                      "end\n");
    sandbox.start({"idle_game"});
    ASSERT_TRUE(sandbox.wait_for_file_text("idle_game/running.txt", "yes"));
    sandbox.signal(signal_number);
    EngineRun run = sandbox.finish();
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(sandbox.read("idle_game/quit_calls.txt"), "quit\n");
    std::vector<std::string> lines = split_lines(sandbox.read("logs/idle-game.log"), "\r\n");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().substr(9), "[Engine] Logging shutting down");
  }
}

// The simulation thread runs above the render thread's priority: real-time
// where the system allows it, else the highest nice value the process may
// take; when neither is allowed the log says so.
TEST(BootEndToEnd, SimulationThreadAsksForTheHighestPriorityItMayHave) {
  EngineSandbox sandbox("idle_game");
  sandbox.start({"idle_game"});
  ASSERT_TRUE(sandbox.wait_for_file_text("idle_game/running.txt", "yes"));
  std::string found;
  const std::string tasks = "/proc/" + std::to_string(sandbox.pid()) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "simulation") continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the parenthesised name: state is field 3, nice field 19,
    // policy field 41.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    ASSERT_GE(values.size(), 39u);
    found = "nice " + values[16] + " policy " + values[38];
  }
  sandbox.signal(SIGTERM);
  EngineRun run = sandbox.finish();
  ASSERT_FALSE(found.empty()) << "no simulation thread";
  const bool raised = found.rfind("nice -", 0) == 0 || found.find("policy 0") == std::string::npos;
  const bool logged =
      contains(sandbox.read("logs/idle-game.log"), "The simulation thread runs at normal priority");
  EXPECT_TRUE(raised || logged) << found;
  if (getuid() == 0) {
    EXPECT_TRUE(raised) << found << " (root may raise any thread)";
  }
}

}  // namespace

namespace {

TEST(BootEndToEnd, RunsSilentlyWhenNoAudioDeviceOpens) {
  // An audio backend list naming nothing that exists makes every device
  // open fail, as on a machine without a sound card.
  EngineSandbox sandbox("tick_counter");
  EngineRun run = sandbox.run({"tick_counter"}, 20, {{"ALSOFT_DRIVERS", "no_such_backend"}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::string ticks = sandbox.read("tick_counter/ticks.txt");
  EXPECT_EQ(std::count(ticks.begin(), ticks.end(), '\n'), 31);
}

}  // namespace

namespace {

// Copies a test game's files into `target` inside the sandbox.
void place_game(const EngineSandbox& sandbox, const std::string& game, const std::string& target) {
  std::filesystem::copy(source_dir() + "/tests/games/" + game, sandbox.path(target),
                        std::filesystem::copy_options::recursive);
}

TEST(BootEndToEnd, GameDirectoryComesFromTheWordOrBesideTheExecutable) {
  {
    // No word, "mygame" beside the executable.
    EngineSandbox sandbox;
    place_game(sandbox, "tick_counter", "mygame");
    EngineRun run = sandbox.run({});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(sandbox.read("logs/tick-counter.log"),
                         "[Engine] Game Dir: " + sandbox.dir() + "//mygame\r\n"));
    EXPECT_EQ(sandbox.read("mygame/ticks.txt").substr(0, 6), "0\n1\n2\n");
  }
  {
    // No word, "app" beside the executable: the base directory is the game.
    EngineSandbox sandbox;
    place_game(sandbox, "tick_counter", ".");
    EngineRun run = sandbox.run({});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(sandbox.read("logs/tick-counter.log"), "[Engine] Game Dir: (null)\r\n"));
  }
}

TEST(BootEndToEnd, ProductionMarkerMovesWritesToThePerUserDirectory) {
  struct Case {
    std::string marker;
    bool production;
  };
  for (const Case& c : {Case{"", false}, Case{"1", true}}) {
    EngineSandbox sandbox("tick_counter");
    sandbox.write("tick_counter/metadata/MARROWLARK_PRODUCTION_BUILD", c.marker);
    std::string data_home = sandbox.path("home/data");
    EngineRun run = sandbox.run({"tick_counter"}, 20, {{"XDG_DATA_HOME", data_home}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::string per_user_log = "home/data/Tick Counter/logs/tick-counter.log";
    std::string log = sandbox.read(c.production ? per_user_log : "logs/tick-counter.log");
    EXPECT_TRUE(contains(log, c.production ? "Production Build: yes" : "Production Build: no"))
        << "marker '" << c.marker << "'";
    EXPECT_EQ(sandbox.exists(per_user_log), c.production);
  }
}

}  // namespace
