// End-to-end input: the real executable on a virtual X server (Xvfb)
// receives real key presses and mouse clicks from xdotool; the game under
// tests/games/input_game writes what args.inputs showed on every tick, and
// the tests read that back: edges of a shifted key seen by exactly one tick,
// quick taps (down and up between two frames) seen as a press on one tick
// and a release on the next, also when a recording of them is replayed,
// and clicks landing on the logical point (y upward) whether the window is
// at the canvas size or scaled and letter-boxed, in standard and HD modes.
#include <chrono>
#include <functional>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/engine_runner.h"
#include "support/virtual_x_server.h"

namespace {

void sleep_ms(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Runs xdotool on the display; returns its standard output.
std::string xdotool(const VirtualXServer& server, const std::string& arguments) {
  std::string command = "DISPLAY=" + server.display() + " timeout 20 xdotool " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string output;
  char buffer[256];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
  pclose(pipe);
  return output;
}

std::string find_game_window(const VirtualXServer& server) {
  std::string output = xdotool(server, "search --sync --onlyvisible --name '^Marrowlark Input Test$'");
  std::string first = output.substr(0, output.find('\n'));
  for (char c : first) {
    if (c < '0' || c > '9') return "";
  }
  return first;
}

// One line of inputs.txt.
struct Tick {
  int tick = 0;
  std::set<std::string> down, held, up;
  std::string character, click, mouse_up, buttons, mouse, text;
};

std::set<std::string> split_names(const std::string& text) {
  std::set<std::string> names;
  std::stringstream stream(text);
  std::string name;
  while (std::getline(stream, name, ',')) {
    if (!name.empty()) names.insert(name);
  }
  return names;
}

std::vector<Tick> read_ticks(const std::string& contents) {
  std::vector<Tick> ticks;
  std::stringstream lines(contents);
  std::string line;
  while (std::getline(lines, line)) {
    Tick tick;
    std::stringstream fields(line);
    std::string field;
    fields >> tick.tick;
    while (fields >> field) {
      size_t equals = field.find('=');
      if (equals == std::string::npos) continue;
      std::string key = field.substr(0, equals);
      std::string value = field.substr(equals + 1);
      if (key == "down") tick.down = split_names(value);
      if (key == "held") tick.held = split_names(value);
      if (key == "up") tick.up = split_names(value);
      if (key == "char") tick.character = value;
      if (key == "click") tick.click = value;
      if (key == "mouse_up") tick.mouse_up = value;
      if (key == "buttons") tick.buttons = value;
      if (key == "mouse") tick.mouse = value;
      if (key == "text") tick.text = value;
    }
    ticks.push_back(tick);
  }
  return ticks;
}

// Waits (up to a minute, for a loaded machine) until the ticks the game has
// written so far satisfy `done`.
bool wait_for_ticks(EngineSandbox& sandbox, const std::function<bool(const std::vector<Tick>&)>& done) {
  for (int i = 0; i < 1200; i++) {
    if (done(read_ticks(sandbox.read("input_game/inputs.txt")))) return true;
    sleep_ms(50);
  }
  return false;
}

// Ticks on which `key` shows in the given set of key names.
size_t ticks_with(const std::vector<Tick>& ticks, std::set<std::string> Tick::*field, const std::string& key) {
  size_t count = 0;
  for (const Tick& tick : ticks) count += (tick.*field).count(key);
  return count;
}

size_t clicks_seen(const std::vector<Tick>& ticks) {
  size_t count = 0;
  for (const Tick& tick : ticks) count += tick.click != "-" && !tick.click.empty();
  return count;
}

std::map<std::string, std::string> x11_environment(const VirtualXServer& server) {
  return {{"DISPLAY", server.display()}, {"SDL_VIDEODRIVER", "x11"}};
}

// Starts the game on the server and returns its window id ("" on failure).
std::string start_game(EngineSandbox& sandbox, const VirtualXServer& server,
                       const std::vector<std::string>& extra_args = {}) {
  std::vector<std::string> args = {"input_game"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  sandbox.start(args, x11_environment(server));
  if (!sandbox.wait_for_file_text("input_game/inputs.txt", "\n")) return "";
  std::string window = find_game_window(server);
  if (window.empty()) return "";
  xdotool(server, "windowfocus " + window);
  xdotool(server, "mousemove --window " + window + " 20 20");
  sleep_ms(300);
  return window;
}

// Quits through the game's "q" key and collects the run.
EngineRun quit_game(EngineSandbox& sandbox, const VirtualXServer& server) {
  xdotool(server, "key --delay 0 q");
  EngineRun run = sandbox.finish(15);
  return run;
}

std::string read_database() {
  std::string here = __FILE__;
  std::string repository = here.substr(0, here.rfind("/tests/e2e/"));
  return read_os_file(repository + "/../shared/testdata/controllers/gamecontrollerdb.txt");
}

TEST(InputEndToEnd, ShiftedKeyIsDownForOneTickHeldUntilReleaseAndUpForOneTick) {
  VirtualXServer server;
  if (!server.start()) GTEST_SKIP() << "Xvfb could not start, no X server to test on: " << server.error();
  EngineSandbox sandbox("input_game");
  // Boot also reads the public controller mapping database.
  std::string database = read_database();
  // Without the shared test data the game runs with its own mappings only.
  if (!database.empty())
  sandbox.write("input_game/metadata/game_controller_mappings.txt", database);

  std::string window = start_game(sandbox, server);
  ASSERT_FALSE(window.empty()) << "the game window did not appear";
  // Both keys go down together, without xdotool's delay between them.
  // Each step waits until the game has seen the previous one, however many
  // frames a loaded machine takes for that.
  xdotool(server, "keydown --delay 0 shift+a");
  ASSERT_TRUE(wait_for_ticks(sandbox, [](const std::vector<Tick>& ticks) {
    return ticks_with(ticks, &Tick::held, "a") >= 20;
  })) << "the game never showed the key held";
  xdotool(server, "keyup --delay 0 a");
  ASSERT_TRUE(wait_for_ticks(sandbox, [](const std::vector<Tick>& ticks) {
    return ticks_with(ticks, &Tick::up, "a") >= 1 && !ticks.back().up.count("a");
  })) << "the game never showed the key released";
  xdotool(server, "keyup --delay 0 shift");
  ASSERT_TRUE(wait_for_ticks(sandbox, [](const std::vector<Tick>& ticks) {
    return ticks_with(ticks, &Tick::up, "shift") >= 1;
  })) << "the game never showed shift released";
  EngineRun run = quit_game(sandbox, server);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;

  std::vector<Tick> ticks = read_ticks(sandbox.read("input_game/inputs.txt"));
  std::vector<size_t> down_ticks;
  std::vector<size_t> up_ticks;
  for (size_t i = 0; i < ticks.size(); i++) {
    if (ticks[i].down.count("a")) down_ticks.push_back(i);
    if (ticks[i].up.count("a")) up_ticks.push_back(i);
  }
  ASSERT_EQ(down_ticks.size(), 1u) << "key_down.a on exactly one tick";
  ASSERT_EQ(up_ticks.size(), 1u) << "key_up.a on exactly one tick";
  const Tick& pressed = ticks[down_ticks[0]];
  EXPECT_TRUE(pressed.down.count("shift")) << "key_down.shift on the same tick";
  EXPECT_EQ(pressed.character, "\"A\"");
  EXPECT_FALSE(pressed.held.count("a"));
  EXPECT_EQ(pressed.text, "A") << "the typed text of that tick";
  // Held on every tick in between (the test held it for twenty), then gone.
  size_t held_ticks = up_ticks[0] - down_ticks[0] - 1;
  EXPECT_GE(held_ticks, 20u);
  for (size_t i = down_ticks[0] + 1; i < up_ticks[0]; i++) {
    EXPECT_TRUE(ticks[i].held.count("a")) << "tick " << ticks[i].tick;
    EXPECT_FALSE(ticks[i].down.count("a")) << "tick " << ticks[i].tick;
  }
  const Tick& released = ticks[up_ticks[0]];
  EXPECT_FALSE(released.held.count("a"));
  EXPECT_FALSE(released.down.count("a"));
  for (size_t i = up_ticks[0] + 1; i < ticks.size(); i++) {
    EXPECT_FALSE(ticks[i].down.count("a") || ticks[i].held.count("a") || ticks[i].up.count("a"))
        << "tick " << ticks[i].tick;
  }
  std::string log = sandbox.read("logs/input-game.log");
  EXPECT_EQ(log.find("controller mappings"), std::string::npos) << "the mapping files loaded cleanly";
}

// Names of the files in a directory that start with `prefix`.
std::vector<std::string> files_starting_with(const std::string& directory, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return names;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  closedir(listing);
  return names;
}

// What the game saw of the tapped keys and the mouse buttons: one entry per
// tick that showed any of them, with the tick number.
std::vector<std::string> tap_edges(const std::vector<Tick>& ticks, const std::vector<std::string>& keys) {
  std::vector<std::string> edges;
  for (const Tick& tick : ticks) {
    std::string seen;
    for (const std::string& key : keys) {
      if (tick.down.count(key)) seen += " down:" + key;
      if (tick.held.count(key)) seen += " held:" + key;
      if (tick.up.count(key)) seen += " up:" + key;
    }
    if (tick.click != "-" && !tick.click.empty()) seen += " click:" + tick.click;
    if (tick.mouse_up != "-" && !tick.mouse_up.empty()) seen += " mouse_up:" + tick.mouse_up;
    if (tick.buttons != "-" && !tick.buttons.empty()) seen += " buttons:" + tick.buttons;
    if (!seen.empty()) edges.push_back(std::to_string(tick.tick) + seen);
  }
  return edges;
}

// Keys and mouse buttons pressed and released back to back (xdotool sends
// both X requests without a pause, so both events nearly always reach the
// engine between the same two frames): each press is in key_down (click,
// with its button flag) on one tick and its release in key_up (mouse up) on
// a later tick, the next one unless the machine delayed the release by
// frames, with the key held (the button down) on every tick between. No
// press is lost, and the typed text comes once. The run is recorded
// (--record), and the replay of that recording shows every edge on the
// same tick.
TEST(InputEndToEnd, QuickTapsAreDownOnOneTickUpOnTheNextAlsoInTheirReplay) {
  VirtualXServer server;
  if (!server.start()) GTEST_SKIP() << "Xvfb could not start, no X server to test on: " << server.error();
  EngineSandbox sandbox("input_game");
  std::string window = start_game(sandbox, server, {"--record", "--seed", "7"});
  ASSERT_FALSE(window.empty()) << "the game window did not appear";
  const std::vector<std::string> keys = {"a", "b", "c", "d"};
  for (const std::string& key : keys) {
    xdotool(server, "key --delay 0 " + key);
    sleep_ms(250);
  }
  xdotool(server, "mousemove --window " + window + " 300 150 mousedown 1 mouseup 1");
  sleep_ms(250);
  xdotool(server, "mousemove --window " + window + " 500 100 mousedown 3 mouseup 3");
  sleep_ms(250);
  EngineRun run = quit_game(sandbox, server);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;

  std::vector<Tick> ticks = read_ticks(sandbox.read("input_game/inputs.txt"));
  std::vector<std::string> live = tap_edges(ticks, keys);
  std::string typed;
  for (const Tick& tick : ticks) typed += tick.text;
  EXPECT_EQ(typed.substr(0, 4), "abcd") << "each tap typed its character once";
  for (const std::string& key : keys) {
    SCOPED_TRACE("key " + key + ": " + ::testing::PrintToString(live));
    std::vector<size_t> down;
    std::vector<size_t> up;
    for (size_t i = 0; i < ticks.size(); i++) {
      if (ticks[i].down.count(key)) down.push_back(i);
      if (ticks[i].up.count(key)) up.push_back(i);
    }
    ASSERT_EQ(down.size(), 1u) << "key_down on exactly one tick";
    ASSERT_EQ(up.size(), 1u) << "key_up on exactly one tick";
    ASSERT_GT(up[0], down[0]) << "the release on a later tick than the press";
    EXPECT_FALSE(ticks[down[0]].held.count(key) || ticks[down[0]].up.count(key));
    EXPECT_FALSE(ticks[up[0]].held.count(key) || ticks[up[0]].down.count(key));
    for (size_t i = down[0] + 1; i < up[0]; i++) EXPECT_TRUE(ticks[i].held.count(key)) << i;
  }
  // The left click at (300, 150) of the window is (300, 570) on the grid,
  // the right click at (500, 100) is (500, 620).
  std::vector<size_t> clicks;
  std::vector<size_t> releases;
  for (size_t i = 0; i < ticks.size(); i++) {
    if (ticks[i].click != "-") clicks.push_back(i);
    if (ticks[i].mouse_up != "-") releases.push_back(i);
  }
  SCOPED_TRACE(::testing::PrintToString(live));
  ASSERT_EQ(clicks.size(), 2u);
  ASSERT_EQ(releases.size(), 2u);
  const char* const points[2] = {"300,570", "500,620"};
  const char* const buttons[2] = {"l", "r"};
  for (size_t j = 0; j < 2; j++) {
    const Tick& click = ticks[clicks[j]];
    EXPECT_EQ(click.click, points[j]);
    EXPECT_EQ(click.buttons, buttons[j]);
    EXPECT_EQ(click.mouse_up, "-");
    ASSERT_GT(releases[j], clicks[j]);
    const Tick& release = ticks[releases[j]];
    EXPECT_EQ(release.mouse_up, points[j]);
    EXPECT_EQ(release.click, "-");
    EXPECT_EQ(release.buttons, "-");
    for (size_t i = clicks[j] + 1; i < releases[j]; i++) EXPECT_EQ(ticks[i].buttons, buttons[j]) << i;
  }

  // The recording was saved when the game quit; its replay runs headless.
  std::vector<std::string> replays = files_starting_with(sandbox.path("input_game"), "replay_");
  std::vector<std::string> beside = files_starting_with(sandbox.dir(), "replay_");
  replays.insert(replays.end(), beside.begin(), beside.end());
  ASSERT_EQ(replays.size(), 1u) << "one replay file";
  sandbox.write("input_game/inputs.txt", "");
  EngineRun replay = sandbox.run({"input_game", "--replay", replays[0]}, 120);
  EXPECT_FALSE(replay.timed_out);
  EXPECT_EQ(replay.exit_status, 0) << replay.err;
  std::vector<std::string> replayed = tap_edges(read_ticks(sandbox.read("input_game/inputs.txt")), keys);
  EXPECT_EQ(replayed, live);
}

// A click's point on the game's grid (y upward) for a click at a window
// position, after the window was resized to the given size.
struct ClickCase {
  int window_width, window_height;
  int x, y;
  const char* expected;
};

TEST(InputEndToEnd, ClicksLandOnTheLogicalPointAlsoWhenScaledAndLetterboxed) {
  VirtualXServer server;
  if (!server.start()) GTEST_SKIP() << "Xvfb could not start, no X server to test on: " << server.error();
  const ClickCase clicks[] = {
      {1280, 720, 300, 150, "300,570"},
      {1280, 720, 1279, 0, "1279,720"},
      // Scale 0.75: a 960 x 540 canvas with 90-pixel bands above and below.
      {960, 720, 240, 180, "320,600"},
      {960, 720, 480, 360, "640,360"},
      // Scale 1 in a taller window: 120-pixel bands.
      {1280, 960, 300, 300, "300,540"},
  };
  for (bool hd : {false, true}) {
    SCOPED_TRACE(hd ? "HD mode" : "standard mode");
    EngineSandbox sandbox("input_game");
    if (hd) {
      sandbox.write("input_game/metadata/game_metadata.txt",
                    sandbox.read("input_game/metadata/game_metadata.txt") + "hd=true\n");
    }
    std::string window = start_game(sandbox, server);
    ASSERT_FALSE(window.empty()) << "the game window did not appear";
    std::vector<std::string> expected;
    int width = 0;
    int height = 0;
    for (const ClickCase& click : clicks) {
      if (click.window_width != width || click.window_height != height) {
        width = click.window_width;
        height = click.window_height;
        xdotool(server, "windowsize " + window + " " + std::to_string(width) + " " + std::to_string(height));
        sleep_ms(600);
      }
      xdotool(server, "mousemove --window " + window + " " + std::to_string(click.x) + " " +
                          std::to_string(click.y) + " click 1");
      expected.push_back(click.expected);
      ASSERT_TRUE(wait_for_ticks(sandbox, [&](const std::vector<Tick>& ticks) {
        return clicks_seen(ticks) >= expected.size();
      })) << "the game never saw click " << expected.size();
    }
    EngineRun run = quit_game(sandbox, server);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.err;

    std::vector<std::string> seen;
    for (const Tick& tick : read_ticks(sandbox.read("input_game/inputs.txt"))) {
      if (tick.click != "-" && !tick.click.empty()) seen.push_back(tick.click);
    }
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
