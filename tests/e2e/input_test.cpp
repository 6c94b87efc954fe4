// End-to-end input: the real executable on a virtual X server (Xvfb)
// receives real key presses and mouse clicks from xdotool; the game under
// tests/games/input_game writes what args.inputs showed on every tick, and
// the tests read that back: edges of a shifted key seen by exactly one tick,
// and clicks landing on the logical point (y upward) whether the window is
// at the canvas size or scaled and letter-boxed, in standard and HD modes.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/engine_runner.h"

namespace {

void sleep_ms(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// An Xvfb server on a display number it picks itself (-displayfd), stopped
// when the object goes away.
class VirtualXServer {
 public:
  ~VirtualXServer() { stop(); }

  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return fail("pipe failed");
    pid_ = fork();
    if (pid_ < 0) return fail("fork failed");
    if (pid_ == 0) {
      close(fds[0]);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      std::string fd_text = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1600x1000x24",
             "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd poll_fd{fds[0], POLLIN, 0};
      if (poll(&poll_fd, 1, 100) > 0) {
        char c;
        ssize_t got = read(fds[0], &c, 1);
        if (got <= 0) break;
        if (c == '\n') break;
        number.push_back(c);
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        close(fds[0]);
        return fail("Xvfb exited at start (status " + std::to_string(status) + ")");
      }
    }
    close(fds[0]);
    if (number.empty()) {
      stop();
      return fail("Xvfb did not report a display within 10 seconds");
    }
    display_ = ":" + number;
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) != pid_; i++) sleep_ms(20);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& message) {
    error_ = message;
    return false;
  }
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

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
  std::string character, click, mouse, text;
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
      if (key == "mouse") tick.mouse = value;
      if (key == "text") tick.text = value;
    }
    ticks.push_back(tick);
  }
  return ticks;
}

std::map<std::string, std::string> x11_environment(const VirtualXServer& server) {
  return {{"DISPLAY", server.display()}, {"SDL_VIDEODRIVER", "x11"}};
}

// Starts the game on the server and returns its window id ("" on failure).
std::string start_game(EngineSandbox& sandbox, const VirtualXServer& server) {
  sandbox.start({"input_game"}, x11_environment(server));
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
  xdotool(server, "keydown --delay 0 shift+a");
  sleep_ms(500);
  xdotool(server, "keyup --delay 0 a");
  sleep_ms(300);
  xdotool(server, "keyup --delay 0 shift");
  sleep_ms(300);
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
  // Held on every tick in between (about half a second), then gone.
  size_t held_ticks = up_ticks[0] - down_ticks[0] - 1;
  EXPECT_GE(held_ticks, 15u);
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
      sleep_ms(250);
      expected.push_back(click.expected);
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
