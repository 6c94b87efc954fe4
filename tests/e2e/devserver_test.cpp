#include <filesystem>
// End-to-end: the development server of the real executable, reached with
// curl (and raw sockets where curl would hide what is on the wire): every
// route, the editor's path checks, the Host check, requests the game
// answers or hides itself, bad clients while the game keeps its 60 Hz, and
// recording and replay through the command-line switches.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_runner.h"
#include "support/loopback_http_server.h"

namespace {

using Clock = std::chrono::steady_clock;

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

size_t count_of(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) count++;
  return count;
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Response {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// Runs curl with the arguments and splits what it printed (-i: head, blank
// line, body).
Response curl(const std::vector<std::string>& arguments, int max_seconds = 10) {
  std::string command = "curl -s -i --max-time " + std::to_string(max_seconds);
  for (const std::string& argument : arguments) command += " " + shell_quote(argument);
  Response response;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return response;
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  size_t end = output.find("\r\n\r\n");
  if (end == std::string::npos) {
    response.head = output;
  } else {
    response.head = output.substr(0, end + 2);
    response.body = output.substr(end + 4);
  }
  if (response.head.rfind("HTTP/", 0) == 0) response.status = std::atoi(response.head.c_str() + 9);
  return response;
}

// A raw client: connects to 127.0.0.1:port (non-blocking).
int raw_connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  return fd;
}

void raw_send(int fd, const std::string& bytes) {
  size_t sent = 0;
  auto give_up = Clock::now() + std::chrono::seconds(20);
  while (sent < bytes.size() && Clock::now() < give_up) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return;  // the server dropped us
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

// Everything until the server closes (or the time-out).
std::string raw_read_all(int fd, double seconds = 10) {
  std::string received;
  auto give_up = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  char buffer[4096];
  while (Clock::now() < give_up) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 20) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

// The game's tick count, as its /game/hello answer reports it.
int game_tick(const std::string& base) {
  Response hello = curl({base + "/game/hello"});
  const std::string prefix = "hello from tick ";
  if (hello.body.rfind(prefix, 0) != 0) return -1;
  return std::atoi(hello.body.c_str() + prefix.size());
}

// One running engine for every route test: starting it is the slow part.
class DevServerEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sandbox_ = std::make_unique<EngineSandbox>("devserver_game");
    // Modification times are compared in whole seconds: date the copied
    // scripts in the past so a save made in the first second is still seen.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(sandbox_->path("devserver_game"))) {
      if (entry.is_regular_file()) {
        std::filesystem::last_write_time(entry.path(),
                                         std::filesystem::file_time_type::clock::now() -
                                             std::chrono::seconds(10));
      }
    }
    port_ = unused_loopback_port();
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    sandbox_->start({"devserver_game", "--set", "devserver.port", std::to_string(port_)});
    auto give_up = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < give_up && curl({base_ + "/kiln/"}, 2).status != 200) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  static void TearDownTestSuite() {
    sandbox_->signal(SIGTERM);
    sandbox_->finish();
    sandbox_.reset();
  }

  static Response get(const std::string& path) { return curl({base_ + path}); }

  static Response post_json(const std::string& path, const std::string& json) {
    return curl({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", json,
                 base_ + path});
  }

  static std::unique_ptr<EngineSandbox> sandbox_;
  static int port_;
  static std::string base_;
};

std::unique_ptr<EngineSandbox> DevServerEndToEnd::sandbox_;
int DevServerEndToEnd::port_ = 0;
std::string DevServerEndToEnd::base_;

TEST_F(DevServerEndToEnd, EvalAnswersResultsAndErrorMessages) {
  struct Case {
    const char* json;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"code": "1 + 1"})", "2"},
      {R"({"code": "raise \"kaputt\""})", "kaputt"},
      {R"({"code": "x = 40; x + 2"})", "42"},
      {R"({"code": "$args.state.ticks > 0"})", "true"},
      {R"({"code": "nil"})", ""},
      {R"({"code": "1 +"})", ""},  // a syntax error answers its message (checked below)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Response response = post_json("/kiln/eval/", c.json);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(contains(response.head, "Content-Type: text/plain\r\n")) << response.head;
    if (std::string(c.json).find("1 +\"") != std::string::npos) {
      EXPECT_TRUE(contains(response.body, "syntax error")) << response.body;
    } else {
      EXPECT_EQ(response.body, c.answer);
    }
  }
  // Without the JSON content type nothing is evaluated.
  Response plain = curl({"-X", "POST", "--data-binary", R"({"code": "$evaluated = 1"})",
                         base_ + "/kiln/eval/"});
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, "");
  EXPECT_EQ(post_json("/kiln/eval/", R"({"code": "$evaluated.inspect"})").body, "nil");
}

TEST_F(DevServerEndToEnd, PagesAndPlainRoutes) {
  struct Case {
    const char* path;
    int status;
    const char* content_type;
    std::vector<std::string> contains;
  };
  const std::vector<Case> cases = {
      {"/", 200, "text/html",
       {"<title>Marrowlark Game Toolkit Documentation</title>", "href=\"/\"", "href=\"/docs.html\"",
        "href=\"/src_backup_changes.html\"", "href=\"/kiln/control_panel/\"", "href=\"/kiln/eval/\"",
        "href=\"/kiln/log/\"", "href=\"/kiln/code/\""}},
      {"/kiln/", 200, "text/html", {"Marrowlark Game Toolkit Documentation"}},
      {"/kiln/eval/", 200, "text/html", {"<title>Eval</title>", "<textarea", "/kiln/eval/"}},
      {"/kiln/control_panel/", 200, "text/html",
       {"Show Console", "Reset Game", "Record Gameplay", "Stop Recording", "Replay Recording",
        "data-url=\"/kiln/record_stop/\""}},
      {"/kiln/code/", 200, "text/html", {"/kiln/code/edit/?file=app/main.rb"}},
      {"/kiln/code/edit/?file=app/main.rb", 200, "text/html",
       {"<textarea", "def tick(args)", "request.respond 200, &quot;hello from tick",
        "/kiln/code/update/?file="}},
      {"/kiln/autocomplete/", 200, "text/html", {"/kiln/autocomplete/", "<textarea"}},
      {"/kiln/log", 200, "text/plain", {"[Engine] Log started at", "[HTTPServer] Development server listening"}},
      {"/kiln/log/", 200, "text/plain", {"[Engine] Log started at"}},
      {"/docs.html", 200, "text/html", {"Docs of the development server test game"}},
      {"/kiln/code/edit/", 404, "text/html", {"not found: /kiln/code/edit/"}},
      {"/no/such/page", 404, "text/html", {"not found: /no/such/page"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Response response = get(c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_TRUE(contains(response.head, std::string("Content-Type: ") + c.content_type)) << response.head;
    for (const std::string& needle : c.contains) {
      EXPECT_TRUE(contains(response.body, needle)) << needle << "\n" << response.body.substr(0, 2000);
    }
  }
  EXPECT_EQ(get("/no/such/page").body, "not found: /no/such/page");

  // HEAD: the head of the GET answer, with its length, and no body.
  Response full = get("/kiln/control_panel/");
  Response head = curl({"-I", base_ + "/kiln/control_panel/"});
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(contains(head.head, "Content-Length: " + std::to_string(full.body.size()) + "\r\n")) << head.head;
  EXPECT_EQ(head.body, "");

  // Logging through the server and autocompletion.
  Response logged = curl({"-X", "POST", "--data-binary", "a line from the browser", base_ + "/kiln/log/"});
  EXPECT_EQ(logged.body, "ok");
  EXPECT_TRUE(sandbox_->wait_for_file_text("logs/log.txt", "a line from the browser", 5));
  Response suggestions = post_json("/kiln/autocomplete/", R"({"index": 11, "text": "$args.state"})");
  EXPECT_TRUE(contains(suggestions.body, "state")) << suggestions.body;
}

TEST_F(DevServerEndToEnd, EditorPathsStayInsideTheGameDirectory) {
  const char* refused[] = {"../marrowlark", "/etc/passwd", "app/../../marrowlark", "..", "C:/x.rb",
                           "app/..\\..\\x.rb"};
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    Response edit = get(std::string("/kiln/code/edit/?file=") + path);
    EXPECT_EQ(edit.status, 400);
    EXPECT_TRUE(contains(edit.body, "Refused file path")) << edit.body;
    Response update = post_json(std::string("/kiln/code/update/?file=") + path, R"({"code": "oops"})");
    EXPECT_EQ(update.status, 400);
  }
  EXPECT_FALSE(sandbox_->exists("x.rb"));

  // A file inside is written (and its editor page shows the new text).
  Response saved = post_json("/kiln/code/update/?file=app/notes.rb", R"({"code": "# saved <here>\n"})");
  EXPECT_EQ(saved.status, 200);
  EXPECT_TRUE(contains(saved.body, "# saved &lt;here&gt;")) << saved.body;
  EXPECT_EQ(sandbox_->read("devserver_game/app/notes.rb"), "# saved <here>\n");
}

TEST_F(DevServerEndToEnd, SavingThroughTheEditorReloadsAndBacksUpTheSource) {
  std::string main_rb = sandbox_->read("devserver_game/app/main.rb");
  std::string changed = main_rb + "# edited through the development server\n";
  std::string json = "{\"code\": \"";
  for (char c : changed) {
    if (c == '"' || c == '\\') json += '\\';
    if (c == '\n') {
      json += "\\n";
      continue;
    }
    json += c;
  }
  json += "\"}";
  ASSERT_EQ(post_json("/kiln/code/update/?file=app/main.rb", json).status, 200);
  // The copy is taken as the saved file is reloaded.
  ASSERT_TRUE(sandbox_->wait_for_file_text("tmp/src_backup/devserver-game/src_backup_app_main.rb",
                                           "edited through the development server", 10));
  EXPECT_TRUE(sandbox_->wait_for_file_text("tmp/src_backup/devserver-game/src_backup_changes.txt",
                                           "tmp/src_backup/devserver-game/src_backup_app_main.rb, ", 5));

  Response changes = get("/src_backup_changes.html");
  EXPECT_EQ(changes.status, 200);
  EXPECT_TRUE(contains(changes.body, "Backup Archive")) << changes.body;
  EXPECT_TRUE(contains(changes.body, "href=\"/src_backup_app_main.rb\"")) << changes.body;
  // The copy was taken before the reload: it holds the file as saved.
  Response copy = get("/src_backup_app_main.rb");
  EXPECT_EQ(copy.status, 200);
  EXPECT_TRUE(contains(copy.body, "edited through the development server")) << copy.body;
  EXPECT_TRUE(contains(get("/kiln/changes/").body, "app/main.rb"));
  EXPECT_TRUE(contains(get("/src_backup_index.html").body, "Source Code Backup"));
  EXPECT_TRUE(contains(get("/src_backup.css").head, "Content-Type: text/css"));
  EXPECT_EQ(curl({"--path-as-is", base_ + "/src_backup_../../marrowlark.rb"}).status, 400);
  // The game still answers after its reload.
  EXPECT_GE(game_tick(base_), 0);
}

TEST_F(DevServerEndToEnd, ControlPanelActionsRecordAndReplay) {
  // Let the game run past tick 300 first, so the reset below is visible
  // even when a loaded machine runs many ticks between the two requests.
  int ticks_before_reset = 0;
  for (int attempt = 0; attempt < 1200 && ticks_before_reset <= 300; attempt++) {
    ticks_before_reset =
        std::atoi(post_json("/kiln/eval/", R"({"code": "$args.state.ticks"})").body.c_str());
    if (ticks_before_reset <= 300) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GT(ticks_before_reset, 300);
  EXPECT_TRUE(contains(post_json("/kiln/reset/", "{}").body, "Reset Game"));
  EXPECT_LT(std::atoi(post_json("/kiln/eval/", R"({"code": "$args.state.ticks.to_i"})").body.c_str()),
            ticks_before_reset)
      << "the state starts again from nothing";
  EXPECT_TRUE(contains(post_json("/kiln/record/", "{}").body, "Record Gameplay"));
  EXPECT_EQ(post_json("/kiln/eval/", R"({"code": "$recording.is_recording?"})").body, "true");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  post_json("/kiln/record_stop/", "{}");
  EXPECT_EQ(post_json("/kiln/eval/", R"({"code": "$recording.is_recording?"})").body, "false");
  EXPECT_TRUE(contains(sandbox_->read("devserver_game/replay.txt"), "replay_version 2.0\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  post_json("/kiln/replay/", "{}");
  EXPECT_EQ(post_json("/kiln/eval/", R"({"code": "$recording.is_replaying? || $recording.replay_completed_successfully?"})").body,
            "true");
  // A starting replay hides the console; on a loaded machine that can
  // happen a few ticks after the request, so the console is shown once the
  // short replay has run to its end.
  std::string completed;
  for (int attempt = 0; attempt < 600 && completed != "true"; attempt++) {
    completed = post_json("/kiln/eval/", R"({"code": "$recording.replay_completed_successfully?"})").body;
    if (completed != "true") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(completed, "true") << "the recorded half second replays to its end";
  post_json("/kiln/show_console/", "{}");
  EXPECT_EQ(post_json("/kiln/eval/", R"({"code": "$console.visible?"})").body, "true");
  // Without the JSON content type a control does nothing but answer.
  Response plain = curl({"-X", "POST", "--data-binary", "{}", base_ + "/kiln/record/"});
  EXPECT_TRUE(contains(plain.body, "Record Gameplay"));
  EXPECT_EQ(post_json("/kiln/eval/", R"({"code": "$recording.is_recording?"})").body, "false");
  post_json("/kiln/eval/", R"({"code": "$console.hide; $replay.stop if $recording.is_replaying?; nil"})");
}

TEST_F(DevServerEndToEnd, TheGameAnswersItsOwnRequestsExactlyOnce) {
  int fd = raw_connect(port_);
  ASSERT_GE(fd, 0);
  raw_send(fd, "GET /game/hello HTTP/1.0\r\nHost: localhost\r\n\r\n");
  std::string wire = raw_read_all(fd);
  close(fd);
  EXPECT_EQ(count_of(wire, "HTTP/1.0 "), 1u) << wire;
  EXPECT_TRUE(contains(wire, "HTTP/1.0 200 happy face\r\n")) << wire;
  EXPECT_TRUE(contains(wire, "\r\n\r\nhello from tick ")) << wire;
}

TEST_F(DevServerEndToEnd, RequestsForAnotherHostAreRefused) {
  Response evil = curl({"-H", "Host: rebound.example:80", "-X", "POST", "-H",
                        "Content-Type: application/json", "--data-binary",
                        R"({"code": "$rebound = true"})", base_ + "/kiln/eval/"});
  EXPECT_EQ(evil.status, 403);
  EXPECT_EQ(evil.body, "This development server only answers requests addressed to this machine.\n");
  EXPECT_EQ(post_json("/kiln/eval/", R"({"code": "$rebound.inspect"})").body, "nil");
  EXPECT_EQ(curl({"-H", "Host: localhost:" + std::to_string(port_), base_ + "/kiln/"}).status, 200);
  EXPECT_EQ(curl({"http://[::1]:" + std::to_string(port_) + "/kiln/"}).status, 200);
}

// A page of another site cannot change the game: its forged eval, log line
// and control panel action are refused before any route sees them, while
// the same requests from this machine's own pages (and from tools, which
// send no Origin) go through.
TEST_F(DevServerEndToEnd, StateChangingRequestsFromOtherSitesAreRefused) {
  struct Case {
    std::string path;
    std::string body;
    std::string origin;
    int status;
  };
  const std::string own = "http://localhost:" + std::to_string(port_);
  const std::vector<Case> cases = {
      {"/kiln/log/", "FORGED LOG LINE from evil", "https://evil.example", 403},
      {"/kiln/eval/", R"({"code": "$forged = true"})", "https://evil.example", 403},
      {"/kiln/eval/", R"({"code": "$forged = true"})", "null", 403},
      {"/kiln/show_console/", "{}", "http://attacker.test:9001", 403},
      {"/kiln/eval/", R"({"code": "$own_page = true"})", own, 200},
      {"/kiln/log/", "line from this machine's page", own, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " from " + c.origin);
    Response response = curl({"-X", "POST", "-H", "Content-Type: application/json", "-H",
                              "Origin: " + c.origin, "--data-binary", c.body, base_ + c.path});
    EXPECT_EQ(response.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(response.body, "Pages of other sites may not change this game.\n");
    }
  }
  EXPECT_EQ(post_json("/kiln/eval/", R"({"code": "[$forged, $own_page].inspect"})").body, "[nil, true]");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // log lines reach the file
  std::string log = sandbox_->read("logs/devserver-game.log");
  EXPECT_FALSE(contains(log, "FORGED LOG LINE"));
  EXPECT_TRUE(contains(log, "line from this machine's page"));
  EXPECT_TRUE(contains(log, "sent POST /kiln/log/ from the page of another site (Origin \"https://evil.example\"); refused."));
}

TEST_F(DevServerEndToEnd, AnUnansweredRequestIsRejectedAfterEighteenHundredTicks) {
  // Counted in game ticks, which a loaded machine may run slower than 60
  // per second: the game notes the tick the request arrived on and the tick
  // it first saw it answered.
  Response ignored = curl({base_ + "/game/ignore"}, 240);
  EXPECT_EQ(ignored.status, 400);
  EXPECT_EQ(ignored.body, "This request was rejected, sorry.\n");
  EXPECT_TRUE(contains(ignored.head, "Content-Type: text/plain; charset=utf-8\r\n")) << ignored.head;
  std::string ticks;
  for (int attempt = 0; attempt < 300; attempt++) {
    ticks = post_json("/kiln/eval/",
                      R"({"code": "$ignored_answered_at ? $ignored_answered_at - $ignored_arrived_at : -1"})")
                .body;
    if (ticks != "-1") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int waited = std::atoi(ticks.c_str());
  EXPECT_GE(waited, 1800) << ticks;
  EXPECT_LE(waited, 1800 + 1) << ticks;
}

// Bad clients are dropped with their log lines while good requests are
// answered and the game keeps ticking at 60 Hz.
TEST_F(DevServerEndToEnd, BadClientsDoNotStopTheServerOrTheGame) {
  // The game's pace without bad clients first: the machine running the
  // tests may be too busy for a full 60 Hz, and the bad clients must not
  // slow the game down beyond that.
  int baseline_start = game_tick(base_);
  auto baseline_started = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  double baseline_rate = (game_tick(base_) - baseline_start) /
                         std::chrono::duration<double>(Clock::now() - baseline_started).count();

  auto started = Clock::now();
  int first_tick = game_tick(base_);
  ASSERT_GE(first_tick, 0);

  std::vector<int> idle;  // 200 connections that say nothing
  for (int i = 0; i < 200; i++) {
    int fd = raw_connect(port_);
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_EQ(idle.size(), 200u);

  struct Bad {
    std::string bytes;
    std::string log_line;
  };
  const std::vector<Bad> bad = {
      {"POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx",
       "sent more than one Content-Length header! Dropping."},
      {"GARBAGE\r\n\r\n", "sent a bogus request line, dropping."},
      {"POST / HTTP/1.0\r\nContent-Length: 614400\r\n\r\n" + std::string(614400, 'z'),
       "wants to send too much data! Dropping."},
  };
  std::vector<std::string> answers;
  for (const Bad& b : bad) {
    int fd = raw_connect(port_);
    ASSERT_GE(fd, 0);
    std::thread sender([&] { raw_send(fd, b.bytes); });
    answers.push_back(raw_read_all(fd, 15));
    sender.join();
    close(fd);
    // A good request right after each bad one.
    EXPECT_GE(game_tick(base_), 0);
  }
  for (const std::string& answer : answers) EXPECT_EQ(answer, "");

  // A head sent one byte per second (the first six bytes; then the rest):
  // answered once complete, while other requests go through meanwhile.
  int slow = raw_connect(port_);
  ASSERT_GE(slow, 0);
  const std::string slow_head = "GET /game/hello HTTP/1.0\r\n\r\n";
  std::thread trickle([&] {
    for (size_t i = 0; i < 6; i++) {
      raw_send(slow, slow_head.substr(i, 1));
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    raw_send(slow, slow_head.substr(6));
  });
  int good_meanwhile = 0;
  for (int i = 0; i < 5; i++) {
    if (game_tick(base_) >= 0) good_meanwhile++;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  trickle.join();
  std::string slow_answer = raw_read_all(slow, 10);
  close(slow);
  EXPECT_EQ(good_meanwhile, 5);
  EXPECT_TRUE(contains(slow_answer, "hello from tick")) << slow_answer;

  for (int fd : idle) close(fd);
  int last_tick = game_tick(base_);
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  double rate = (last_tick - first_tick) / seconds;
  EXPECT_GT(rate, 0.85 * baseline_rate)
      << (last_tick - first_tick) << " ticks in " << seconds << " s; without bad clients "
      << baseline_rate << " per second";

  std::this_thread::sleep_for(std::chrono::seconds(1));  // log lines reach the file
  std::string log = sandbox_->read("logs/devserver-game.log");
  for (const Bad& b : bad) {
    EXPECT_TRUE(contains(log, "[HTTPServer] 127.0.0.1 " + b.log_line)) << b.log_line;
  }
  EXPECT_TRUE(contains(log, "[HTTPServer] 127.0.0.1 appears to have dropped us."));
}

// Resident memory of a process in kilobytes (VmRSS), or -1.
long resident_kb(int pid) {
  FILE* file = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (file == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
  }
  fclose(file);
  return kb;
}

// Hundreds of clients that send large heads slowly and never finish them
// (reconnecting whenever the server drops them) while the game runs: the
// game keeps its pace and the server's memory stays bounded. (Before, a
// thousand such clients stretched 60 ticks to 5.9 seconds and took 250 MB;
// these 400 took 50 to 70 MB more within seven seconds.)
TEST_F(DevServerEndToEnd, ManySlowClientsWithLargeHeadsDoNotSlowTheGame) {
  int baseline_start = game_tick(base_);
  auto baseline_started = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  double baseline_rate = (game_tick(base_) - baseline_start) /
                         std::chrono::duration<double>(Clock::now() - baseline_started).count();
  long rss_before = resident_kb(sandbox_->pid());

  constexpr int kClients = 400;
  const std::string opening = "GET /game/hello HTTP/1.0\r\nX-Filler: ";
  // Faster than a kilobyte per frame: heads grow as fast as a server
  // reads them.
  const std::string piece(4096, 'f');
  struct SlowClient {
    int fd = -1;
    bool opened = false;  // the request line went out
  };
  std::vector<SlowClient> clients(kClients);
  std::atomic<bool> attacking{true};
  std::atomic<long> most_rss{0};
  std::thread attacker([&] {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (attacking.load()) {
      for (SlowClient& client : clients) {
        if (client.fd < 0) {
          // Connections open without waiting: the listen queue may be full.
          client.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
          connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
          client.opened = false;
          continue;
        }
        const std::string& bytes = client.opened ? piece : opening;
        ssize_t sent = send(client.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
          client.opened = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN && errno != EINPROGRESS) {
          close(client.fd);  // dropped by the server: come back
          client.fd = -1;
        }
      }
      most_rss = std::max(most_rss.load(), resident_kb(sandbox_->pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the attack is under way
  auto started = Clock::now();
  int first_tick = game_tick(base_);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  int last_tick = game_tick(base_);
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  attacking = false;
  attacker.join();
  for (SlowClient& client : clients) {
    if (client.fd >= 0) close(client.fd);
  }
  ASSERT_GE(first_tick, 0);
  ASSERT_GE(last_tick, 0);
  double rate = (last_tick - first_tick) / seconds;
  std::cout << "[          ] " << kClients << " slow clients: " << rate << " ticks per second (without: "
            << baseline_rate << "); resident memory " << rss_before / 1024 << " MB before, at most "
            << most_rss.load() / 1024 << " MB during\n";
  EXPECT_GT(rate, 0.7 * baseline_rate);
  // The server holds at most 16 MB of request data.
  EXPECT_LT(most_rss.load() - rss_before, 32 * 1024) << "kilobytes more during the attack";
}

// Recording with --record, then replaying the file with --replay at two
// speeds: both replays end in the same state, made of the recorded keys
// with the recorded seed's random numbers.
TEST(ReplayEndToEnd, RecordedRunReplaysToTheSameStateAtSpeedsOneAndThree) {
  EngineSandbox sandbox("replay_game");
  EngineRun recording = sandbox.run({"replay_game", "--record", "--seed", "5"}, 30);
  ASSERT_FALSE(recording.timed_out);
  std::string recorded = sandbox.read("replay_game/recorded_state.txt");
  ASSERT_FALSE(recorded.empty());
  std::string replay_file = sandbox.read("replay_game/last_replay.txt");
  ASSERT_TRUE(contains(replay_file, "replay_version 2.0\nstopped_at 150\nseed 5\n")) << replay_file;
  EXPECT_EQ(count_of(replay_file, "[:key_down_raw, "), 6u) << replay_file;

  for (int speed : {1, 3}) {
    SCOPED_TRACE(speed);
    const std::string text = std::to_string(speed);
    EngineRun replay = sandbox.run({"replay_game", "--replay", "last_replay.txt", "--speed", text}, 120);
    ASSERT_FALSE(replay.timed_out);
    EXPECT_TRUE(contains(sandbox.read("logs/replay-game.log"),
                         "Replay started =last_replay.txt= speed: " + text));
    std::string final_state = sandbox.read("replay_game/final_" + text + ".txt");
    EXPECT_EQ(final_state, recorded);
    // The game counts its ticks and the engine frames they ran in: a replay
    // at speed 3 runs three ticks in every frame, however slow the machine.
    int ticks = 0, frames = 0;
    std::string pace = sandbox.read("replay_game/pace_" + text + ".txt");
    ASSERT_EQ(std::sscanf(pace.c_str(), "%d %d", &ticks, &frames), 2) << pace;
    EXPECT_GE(ticks, 100) << pace;
    EXPECT_LE(ticks, speed * frames) << pace;
    EXPECT_GE(ticks, speed * (frames - 1)) << pace;
  }
}

TEST(ReplayEndToEnd, ReplayFilesOfAnotherVersionOrWithCorruptLinesAreRefused) {
  struct Case {
    const char* contents;
    const char* message;
  };
  const Case cases[] = {
      {"replay_version 1.0\nstopped_at 10\nseed 1\n",
       "The replay file bad.txt is not compatible with this version of Marrowlark Game Toolkit. "
       "Please recreate the replay (sorry)."},
      {"replay_version 2.0\nstopped_at 10\nseed 1\nthis is not an entry\n",
       "Replay data seems corrupt. I don't know how to parse this is not an entry."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EngineSandbox sandbox("replay_game");
    sandbox.write("replay_game/bad.txt", c.contents);
    sandbox.start({"replay_game", "--replay", "bad.txt"});
    ASSERT_TRUE(sandbox.wait_for_file_text("logs/exceptions/replay-game/current.txt", c.message, 15));
    sandbox.signal(SIGTERM);
    EngineRun run = sandbox.finish();
    EXPECT_EQ(run.exit_status, 0);
  }
}

}  // namespace

namespace {

// Opening the server to the network is a deliberate setting: it is logged
// as a warning. The Host check still applies: names that are not this
// machine's are refused unless devserver.allowed_hosts lists them.
TEST(DevServerNetworkEndToEnd, OpenToNetworkWarnsAndStillChecksTheHost) {
  EngineSandbox sandbox("devserver_game");
  int port = unused_loopback_port();
  sandbox.start({"devserver_game", "--set", "devserver.port", std::to_string(port), "--set",
                 "devserver.open_to_network", "true", "--set", "devserver.allowed_hosts",
                 "my-laptop.lan"});
  const std::string warning = "[HTTPServer] The development server listens on every network interface";
  ASSERT_TRUE(sandbox.wait_for_file_text("logs/devserver-game.log", warning, 20))
      << sandbox.read("logs/devserver-game.log");
  std::string log = sandbox.read("logs/devserver-game.log");
  size_t line_start = log.rfind('\n', log.find(warning)) + 1;
  EXPECT_EQ(log[line_start], '#') << "logged at warning level";
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(curl({"-H", "Host: my-laptop.lan", base + "/kiln/"}).status, 200);
  EXPECT_EQ(curl({base + "/kiln/"}).status, 200);
  Response evil = curl({"-H", "Host: evil.com", "-X", "POST", "-H", "Content-Type: application/json",
                        "--data-binary", R"({"code": "$evil = true"})", base + "/kiln/eval/"});
  EXPECT_EQ(evil.status, 403);
  Response check = curl({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                         R"({"code": "$evil.inspect"})", base + "/kiln/eval/"});
  EXPECT_EQ(check.body, "nil");
  sandbox.signal(SIGTERM);
  EXPECT_EQ(sandbox.finish().exit_status, 0);
}

}  // namespace
