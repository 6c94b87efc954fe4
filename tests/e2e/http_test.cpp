// End-to-end: the real executable runs tests/games/http_client, which makes
// the requests listed in its plan.json through $nox's HTTP services against
// servers this test starts on 127.0.0.1 (Python's http.server for files, the
// echo server tests/support/http_test_server.py for the rest, over TLS with
// a self-signed certificate for the HTTPS cases), and writes what each
// request Hash showed into results/.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/engine_runner.h"
#include "support/loopback_http_server.h"

namespace {

// Names both the game folder inside each sandbox and the engine's first argument; the plan, the
// upload file and results/ all live under this folder.
const char* kGame = "http_client";

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Builds deterministic test bytes where byte i is (i * 31 + i / 256) mod 256, so i = 1 gives 31
// and i = 256 gives 1; the same call recreates expected bodies for comparison with what was
// uploaded or downloaded.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((i * 31 + i / 256) % 256);
  return bytes;
}

// One "key=value" per line of results/<id>.txt.
std::map<std::string, std::string> result_fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first '=', so a value may itself contain '='; lines without one are skipped,
    // and a repeated key keeps its last value.
    size_t equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

// Parses separator-delimited integers, skipping empty parts, so "1,,2," gives {1, 2}; a
// non-numeric part makes std::stol throw.
std::vector<long> numbers(const std::string& text, char separator) {
  std::vector<long> values;
  std::istringstream parts(text);
  std::string part;
  while (std::getline(parts, part, separator)) {
    if (!part.empty()) values.push_back(std::stol(part));
  }
  return values;
}

// The echo server, listening on a port it chose.
class EchoServer {
 public:
  // Starts the Python echo server, which writes its chosen port into <name>.port under scratch;
  // when https is non-empty it must hold the certificate path and then the key path.
  EchoServer(const TempDir& scratch, const std::string& name, const std::vector<std::string>& https = {}) {
    std::string port_file = scratch.join(name + ".port");
    std::vector<std::string> argv = {"/usr/bin/python3", source_dir() + "/tests/support/http_test_server.py",
                                     "--port-file", port_file};
    if (!https.empty()) argv.insert(argv.end(), {"--https", https[0], https[1]});
    process_ = std::make_unique<ChildProcess>(argv, scratch.join(name + ".out"));
    // An empty port file leaves port_ at 0, which callers check with ASSERT_NE before building
    // URLs.
    std::string port = wait_for_file(port_file);
    port_ = port.empty() ? 0 : std::stoi(port);
  }
  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// Pairs the engine's exit information with the text of the game's HTTP log, read after the run
// finished.
struct GameRun {
  EngineRun run;
  std::string log;
};

// Each run rewrites plan.json and a fresh 20000-byte upload file before starting the engine, so
// runs in one sandbox do not depend on earlier ones; env adds variables to the engine's
// environment.
GameRun run_game(EngineSandbox& sandbox, const std::string& plan, double timeout_seconds,
                 const std::map<std::string, std::string>& env = {}) {
  sandbox.write(std::string(kGame) + "/plan.json", plan);
  sandbox.write(std::string(kGame) + "/upload/save.bin", pattern(20000));
  GameRun result;
  result.run = sandbox.run({kGame, "--set", "log.level", "spam"}, timeout_seconds, env);
  result.log = sandbox.read("logs/http-client.log");
  return result;
}

// One run of the game with every request kind, shared by the tests below.
class HttpEndToEnd : public ::testing::Test {
 protected:
  // Everything is built once for the whole suite, and the game makes all its requests in a single
  // run; each TEST_F below only reads the result files that run left behind.
  static void SetUpTestSuite() {
    scratch_ = new TempDir();
    scratch_->write("www/hello.txt", "Hello from a file.\n");
    static_port_ = unused_loopback_port();
    static_server_ = new ChildProcess({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                       "--directory", scratch_->join("www"), std::to_string(static_port_)},
                                      scratch_->join("static.out"));
    echo_ = new EchoServer(*scratch_, "echo");
    // Both servers must be listening before the game starts, or its requests would fail for
    // reasons unrelated to the client.
    ASSERT_TRUE(wait_for_loopback_port(static_port_));
    ASSERT_NE(echo_->port(), 0);

    std::string file_url = "http://127.0.0.1:" + std::to_string(static_port_) + "/hello.txt";
    // A second unused port with nothing bound to it, so a connection there is refused rather than
    // answered.
    std::string refused = "http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/";
    // Each request's id becomes the stem of its files in results/ (id.txt, id.body, id.headers,
    // id.started), which the tests read back by that id.
    std::string plan = R"({"requests": [
      {"id": "get", "method": "get", "url": ")" + file_url + R"("},
      {"id": "head", "method": "head", "url": ")" + file_url + R"("},
      {"id": "form", "method": "post", "url": ")" + echo_->url("/form") + R"(",
       "fields": {"player name": "Ann & Bo", "score": 42}},
      {"id": "body", "method": "post_body", "url": ")" + echo_->url("/body") + R"(",
       "body": "{\"level\": 3}", "headers": ["Content-Type: application/json", "X-Game: yes"]},
      {"id": "put", "method": "put", "url": ")" + echo_->url("/echo/put") + R"(", "file": "upload/save.bin"},
      {"id": "chunked", "method": "get", "url": ")" + echo_->url("/chunked") + R"("},
      {"id": "large", "method": "get", "url": ")" + echo_->url("/large/2000000") + R"("},
      {"id": "bulk", "method": "get", "url": ")" + echo_->url("/large/8000000") + R"("},
      {"id": "early", "method": "get", "url": ")" + echo_->url("/headers-then-wait") + R"("},
      {"id": "moved", "method": "get", "url": ")" + echo_->url("/moved") + R"("},
      {"id": "cancel", "method": "get", "url": ")" + echo_->url("/slow") + R"(", "cancel_after_data": true},
      {"id": "refused", "method": "get", "url": ")" + refused + R"("},
      {"id": "ftp", "method": "get", "url": "ftp://127.0.0.1/file"}
    ]})";
    sandbox_ = new EngineSandbox(kGame);
    // 60 is the timeout in seconds passed to sandbox.run for the whole game run.
    game_ = new GameRun(run_game(*sandbox_, plan, 60));
  }

  // Deletes in reverse order of creation; scratch goes last because both servers write their
  // output files inside it.
  static void TearDownTestSuite() {
    delete game_;
    delete sandbox_;
    delete echo_;
    delete static_server_;
    delete scratch_;
  }

  // Reads one result file by name from the game's results folder in the shared sandbox.
  static std::string read(const std::string& name) {
    return sandbox_->read(std::string(kGame) + "/results/" + name);
  }
  static std::map<std::string, std::string> fields(const std::string& id) {
    return result_fields(read(id + ".txt"));
  }

  static TempDir* scratch_;
  static int static_port_;
  static ChildProcess* static_server_;
  static EchoServer* echo_;
  static EngineSandbox* sandbox_;
  static GameRun* game_;
};

// Null until SetUpTestSuite creates them; TearDownTestSuite deletes them.
TempDir* HttpEndToEnd::scratch_ = nullptr;
int HttpEndToEnd::static_port_ = 0;
ChildProcess* HttpEndToEnd::static_server_ = nullptr;
EchoServer* HttpEndToEnd::echo_ = nullptr;
EngineSandbox* HttpEndToEnd::sandbox_ = nullptr;
GameRun* HttpEndToEnd::game_ = nullptr;

TEST_F(HttpEndToEnd, TheGameFinishesEveryRequestAndQuitsCleanly) {
  EXPECT_FALSE(game_->run.timed_out);
  EXPECT_EQ(game_->run.exit_status, 0) << game_->run.err;
  // done.txt must be non-empty; on failure the game's log is printed to show where it stopped.
  EXPECT_NE(read("done.txt"), "") << game_->log;
}

TEST_F(HttpEndToEnd, GetReadsAFileFromPythonsHttpServer) {
  auto get = fields("get");
  // "hash" records that the call starting the request returned a Hash; the ftp case below expects
  // "nil" instead.
  EXPECT_EQ(read("get.started"), "hash");
  EXPECT_EQ(get["complete"], "true");
  EXPECT_EQ(get["http_response_code"], "200");
  EXPECT_EQ(read("get.body"), "Hello from a file.\n");
  // 19 is the byte length of "Hello from a file.\n", matching the Content-Length header checked
  // below.
  EXPECT_EQ(get["response_read"], "19");
  EXPECT_EQ(get["response_total"], "19");
  EXPECT_TRUE(contains(read("get.headers"), "Content-Length: 19\n")) << read("get.headers");
  EXPECT_TRUE(contains(read("get.headers"), "Server: SimpleHTTP/")) << read("get.headers");
}

TEST_F(HttpEndToEnd, HeadGivesHeadersThenDoneWithoutData) {
  auto head = fields("head");
  EXPECT_EQ(head["complete"], "true");
  EXPECT_EQ(head["http_response_code"], "200");
  EXPECT_EQ(head["chunks"], "");
  EXPECT_EQ(read("head.body"), "");
  EXPECT_EQ(head["response_read"], "0");
  // HEAD reads no body, yet the total still comes from Content-Length, so read stays 0 while total
  // is 19.
  EXPECT_EQ(head["response_total"], "19");
  EXPECT_TRUE(contains(read("head.headers"), "Content-Length: 19\n")) << read("head.headers");
}

TEST_F(HttpEndToEnd, FormPostPercentEncodesFieldsInTheirOrder) {
  auto form = fields("form");
  EXPECT_EQ(form["http_response_code"], "200");
  std::string echoed = read("form.body");
  EXPECT_TRUE(contains(echoed, "POST /form\n")) << echoed;
  EXPECT_TRUE(contains(echoed, "\nContent-Type: application/x-www-form-urlencoded\n")) << echoed;
  EXPECT_TRUE(contains(echoed, "\nUser-Agent: Marrowlark-acme-http-client/3.2 (Linux)\n")) << echoed;
  // Space becomes %20 and & becomes %26, and fields keep the plan's order; this body is 37 bytes,
  // which request_total must equal.
  const std::string body = "player%20name=Ann%20%26%20Bo&score=42";
  // The echo server's reply lists request line and headers, then a blank line, then the body, so
  // everything after the first "\n\n" is the body that arrived.
  EXPECT_EQ(echoed.substr(echoed.find("\n\n") + 2), body);
  EXPECT_EQ(form["request_total"], std::to_string(body.size()));
}

TEST_F(HttpEndToEnd, PostBodyArrivesAsIsWithTheGamesHeaders) {
  std::string echoed = read("body.body");
  EXPECT_TRUE(contains(echoed, "POST /body\n")) << echoed;
  EXPECT_TRUE(contains(echoed, "\nContent-Type: application/json\n")) << echoed;
  EXPECT_TRUE(contains(echoed, "\nX-Game: yes\n")) << echoed;
  EXPECT_FALSE(contains(echoed, "octet-stream")) << echoed;
  EXPECT_EQ(echoed.substr(echoed.find("\n\n") + 2), "{\"level\": 3}");
  // "{\"level\": 3}" is 12 bytes, sent unchanged.
  EXPECT_EQ(fields("body")["request_total"], "12");
}

TEST_F(HttpEndToEnd, PutSendsTheGameFileAndCountsItsBytes) {
  auto put = fields("put");
  std::string echoed = read("put.body");
  EXPECT_TRUE(contains(echoed, "PUT /echo/put\n")) << echoed.substr(0, 300);
  EXPECT_TRUE(contains(echoed, "\nContent-Type: application/octet-stream\n")) << echoed.substr(0, 300);
  // Compares whole byte strings rather than printing them, since the 20000-byte difference would
  // flood the output.
  EXPECT_TRUE(echoed.substr(echoed.find("\n\n") + 2) == pattern(20000)) << "the uploaded bytes differ";
  EXPECT_TRUE(contains(read("put.headers"), "X-Echo-Length: 20000\n"));
  EXPECT_EQ(put["request_total"], "20000");
  EXPECT_EQ(put["request_written"], "20000");
  EXPECT_TRUE(contains(game_->log, "] Upload complete.")) << game_->log;
}

TEST_F(HttpEndToEnd, ChunkedResponseLeavesTotalAtZeroWhileReadGrows) {
  auto chunked = fields("chunked");
  EXPECT_EQ(read("chunked.body"), "piece-0;piece-1;piece-2;piece-3;piece-4;");
  // The chunked reply carries no Content-Length, so the total stays 0; five "piece-N;" strings of
  // 8 bytes make the 40 bytes read.
  EXPECT_EQ(chunked["response_total"], "0");
  EXPECT_EQ(chunked["response_read"], "40");
  // Polled while it ran: the total stayed 0 and the count only grew.
  std::istringstream seen(chunked["progress"]);
  std::string pair;
  long last_read = -1;
  int distinct = 0;
  // progress holds whitespace-separated "read/total" pairs sampled while the transfer ran; each
  // total must be 0 and each read count strictly greater than the one before.
  while (seen >> pair) {
    std::vector<long> values = numbers(pair, '/');
    ASSERT_EQ(values.size(), 2u) << pair;
    EXPECT_EQ(values[1], 0) << chunked["progress"];
    EXPECT_GT(values[0], last_read) << chunked["progress"];
    last_read = values[0];
    distinct++;
  }
  // At least three distinct samples show the progress was seen in several frames, not only once at
  // completion.
  EXPECT_GE(distinct, 3) << chunked["progress"];
  EXPECT_GE(numbers(chunked["chunks"], ',').size(), 2u) << chunked["chunks"];
}

TEST_F(HttpEndToEnd, ALargeResponseArrivesInChunksOfAtMost8192Bytes) {
  auto large = fields("large");
  EXPECT_EQ(large["http_response_code"], "200");
  EXPECT_EQ(large["response_total"], "2000000");
  EXPECT_EQ(large["response_read"], "2000000");
  EXPECT_TRUE(read("large.body") == pattern(2000000)) << "the body differs";
  std::vector<long> chunks = numbers(large["chunks"], ',');
  // With every chunk at most 8192 bytes, 2000000 / 8192 is about 244.1, so at least 245 chunks are
  // needed.
  EXPECT_GE(chunks.size(), 245u);
  long sum = 0;
  for (long size : chunks) {
    EXPECT_LE(size, 8192);
    sum += size;
  }
  EXPECT_EQ(sum, 2000000);
}

// The code and headers reach the game when the server has sent them, not
// when the body starts; and a download is not held back by the client
// (8 MB over loopback in well under the 8 seconds a 1 MB/s trickle takes).
TEST_F(HttpEndToEnd, HeadersArriveBeforeTheBodyAndBigBodiesFlow) {
  auto early = fields("early");
  EXPECT_EQ(early["http_response_code"], "201");
  EXPECT_EQ(read("early.body"), "later");
  // The "0" prefix lets a missing or empty field parse as 0 instead of throwing, and turns "12"
  // into "012", which still reads as 12.
  long code_at = std::stol("0" + early["code_at"]);
  long headers_at = std::stol("0" + early["headers_at"]);
  long complete_at = std::stol("0" + early["complete_at"]);
  EXPECT_GT(code_at, 0);
  EXPECT_GT(headers_at, 0);
  // At 60 ticks per second, a gap of 45 ticks is 0.75 s between the code arriving and the request
  // completing.
  EXPECT_GE(complete_at - code_at, 45) << "code at tick " << code_at << ", complete at " << complete_at;
  EXPECT_GE(complete_at - headers_at, 45);

  // A redirect is followed and only the final response is reported.
  auto moved = fields("moved");
  EXPECT_EQ(moved["http_response_code"], "200");
  // rfind with position 0 equals 0 only when the body starts with this request line, so this is a
  // prefix check on the echoed request.
  EXPECT_EQ(read("moved.body").rfind("GET /echo/moved-here\n", 0), 0u) << read("moved.body");
  // X-Hop may appear only on the redirecting reply; its absence shows the headers of that reply
  // were not passed to the game.
  EXPECT_EQ(read("moved.headers").find("X-Hop"), std::string::npos) << read("moved.headers");
  EXPECT_NE(read("moved.headers").find("X-Echo-Length"), std::string::npos) << read("moved.headers");

  auto bulk = fields("bulk");
  EXPECT_EQ(bulk["response_read"], "8000000");
  EXPECT_TRUE(read("bulk.body") == pattern(8000000)) << "the body differs";
  // A client that held the body back to 1 MB/s would need 480 ticks at
  // 60 Hz; loopback on a loaded machine still finishes far sooner.
  EXPECT_LT(std::stol("0" + bulk["complete_at"]), 470) << "8 MB arrived no faster than a 1 MB/s trickle";
}

TEST_F(HttpEndToEnd, CancelStopsTheTransferInTheNextFrame) {
  auto cancel = fields("cancel");
  // The game cancels in the frame after its first data arrives, and tick 100 is when that cancel
  // was recorded.
  EXPECT_EQ(cancel["cancelled_at"], "100");
  EXPECT_EQ(cancel["complete"], "true");
  EXPECT_EQ(cancel["http_response_code"], "-1");
  // The engine sees the flag in the frame after the game set it, before
  // the server's next piece (a second later) arrives: nothing more lands.
  EXPECT_EQ(read("cancel.body"), std::string(100, 'A'));
  // The transfer ends with code -1 and complete true; this log line tells a cancel apart from a
  // network error.
  EXPECT_TRUE(contains(game_->log, "] Cancelled by the game.")) << game_->log;
}

TEST_F(HttpEndToEnd, ARefusedConnectionEndsWithCodeMinusOne) {
  auto refused = fields("refused");
  EXPECT_EQ(read("refused.started"), "hash");
  EXPECT_EQ(refused["complete"], "true");
  EXPECT_EQ(refused["http_response_code"], "-1");
  EXPECT_EQ(read("refused.headers"), "");
  EXPECT_EQ(read("refused.body"), "");
  // These numbers are the result and error values the engine logs for the failed connection; the
  // test matches them exactly.
  EXPECT_TRUE(contains(game_->log, "] request error: result 7 error 111")) << game_->log;
}

TEST_F(HttpEndToEnd, AnUnsupportedSchemeGivesNilAndNeverCallsBack) {
  // An unsupported scheme starts nothing: no Hash is returned and no results file is written.
  EXPECT_EQ(read("ftp.started"), "nil");
  EXPECT_EQ(read("ftp.txt"), "");
  EXPECT_TRUE(contains(game_->log, "] Starting HTTP GET for 'ftp://127.0.0.1/file'")) << game_->log;
}

TEST_F(HttpEndToEnd, TheLogShowsEachRequestsStartAndCompletion) {
  const std::string& log = game_->log;
  EXPECT_TRUE(contains(log, "[HTTP] User agent: 'Marrowlark-acme-http-client/3.2 (Linux)'")) << log;
  EXPECT_TRUE(contains(log, "] Starting HTTP POST for '" + echo_->url("/form") + "'")) << log;
  EXPECT_TRUE(contains(log, "] Starting HTTP POST (with body) for '" + echo_->url("/body") + "'")) << log;
  EXPECT_TRUE(contains(log, "] Starting HTTP PUT for '")) << log;
  EXPECT_TRUE(contains(log, "] Starting HTTP HEAD for '")) << log;
  EXPECT_TRUE(contains(log, "] Request header: 'X-Game: yes'")) << log;
  EXPECT_TRUE(contains(log, "] Request mimetype: 'application/json'")) << log;
  EXPECT_TRUE(contains(log, "] Request mimetype: 'application/x-www-form-urlencoded'")) << log;
  EXPECT_TRUE(contains(log, "] Transaction is complete (result=200)")) << log;
  EXPECT_TRUE(contains(log, "] RESPONSE CODE: 200")) << log;
  EXPECT_TRUE(contains(log, "] 5 new bytes of data available")) << log;
}

TEST(HttpEndToEndTiming, AServerThatNeverAnswersDoesNotSlowTheGame) {
  TempDir scratch;
  EchoServer echo(scratch, "echo");
  ASSERT_NE(echo.port(), 0);
  EngineSandbox sandbox(kGame);
  std::string ticks;
  // Builds "30,31,...,150", which is 121 tick numbers; the comma is added only after the first.
  for (int tick = 30; tick <= 150; tick++) ticks += (tick > 30 ? "," : "") + std::to_string(tick);
  std::string plan = R"({"requests": [{"id": "never", "method": "get", "url": ")" + echo.url("/never") +
                     R"("}], "timing_ticks": [)" + ticks + R"(], "max_ticks": 150})";
  GameRun game = run_game(sandbox, plan, 30);
  EXPECT_FALSE(game.run.timed_out);
  EXPECT_EQ(game.run.exit_status, 0);
  EXPECT_EQ(sandbox.read(std::string(kGame) + "/results/never.started"), "hash");
  EXPECT_EQ(sandbox.read(std::string(kGame) + "/results/never.txt"), "") << "it never completed";

  // Ticks 30 to 150 ran one after another without a stall: a frame that
  // waited for the server would wait out the transport's 30 s limit. 120
  // ticks take two seconds at 60 Hz; the bounds leave room for a machine
  // busy with other work (the measured figure is printed).
  std::istringstream timing(sandbox.read(std::string(kGame) + "/results/timing.txt"));
  std::vector<long> ticks_seen;
  std::vector<double> times;
  long tick = 0;
  double time = 0;
  // timing.txt holds one "tick seconds" pair per recorded tick, read until the stream runs out.
  while (timing >> tick >> time) {
    ticks_seen.push_back(tick);
    times.push_back(time);
  }
  // 121 entries cover ticks 30 to 150 inclusive; the loop then requires them to be consecutive.
  ASSERT_EQ(ticks_seen.size(), 121u);
  double longest_gap = 0;
  for (size_t i = 1; i < times.size(); i++) {
    EXPECT_EQ(ticks_seen[i], ticks_seen[i - 1] + 1);
    longest_gap = std::max(longest_gap, times[i] - times[i - 1]);
  }
  double elapsed = times.back() - times.front();
  std::printf("120 ticks took %.3f s, longest gap %.3f s\n", elapsed, longest_gap);
  // A single gap of 2 s or more would mean a frame blocked on the silent server; elapsed must stay
  // near the 2 s that 120 ticks take at 60 Hz.
  EXPECT_LT(longest_gap, 2.0);
  EXPECT_GT(elapsed, 1.9);
  EXPECT_LT(elapsed, 6.0);
}

class HttpsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                          "-addext subjectAltName=IP:127.0.0.1 -keyout " + scratch_.join("key.pem") +
                          " -out " + scratch_.join("cert.pem") + " >/dev/null 2>&1";
    // std::system returns 0 only when openssl succeeded; without the certificate files the server
    // could not start.
    ASSERT_EQ(std::system(command.c_str()), 0);
    server_ = std::make_unique<EchoServer>(
        scratch_, "tls", std::vector<std::string>{scratch_.join("cert.pem"), scratch_.join("key.pem")});
    ASSERT_NE(server_->port(), 0);
    // A single HTTPS GET of 5000 bytes, shared by both tests.
    plan_ = R"({"requests": [{"id": "secure", "method": "get", "url": ")" +
            server_->url("/large/5000", "https") + R"("}]})";
  }

  TempDir scratch_;
  std::unique_ptr<EchoServer> server_;
  std::string plan_;
};

TEST_F(HttpsEndToEnd, AnUntrustedCertificateFailsVerification) {
  EngineSandbox sandbox(kGame);
  GameRun game = run_game(sandbox, plan_, 30);
  EXPECT_EQ(game.run.exit_status, 0);
  auto secure = result_fields(sandbox.read(std::string(kGame) + "/results/secure.txt"));
  EXPECT_EQ(secure["complete"], "true");
  EXPECT_EQ(secure["http_response_code"], "-1");
  EXPECT_EQ(sandbox.read(std::string(kGame) + "/results/secure.body"), "");
  // 60: the peer's certificate could not be verified.
  EXPECT_TRUE(contains(game.log, "] request error: result 60 error 0")) << game.log;
}

TEST_F(HttpsEndToEnd, ACertificateTheSystemTrustsWorks) {
  EngineSandbox sandbox(kGame);
  // SSL_CERT_FILE in the engine's environment names the generated certificate as the trusted one,
  // so verification now succeeds and the full 5000-byte pattern arrives.
  GameRun game = run_game(sandbox, plan_, 30, {{"SSL_CERT_FILE", scratch_.join("cert.pem")}});
  EXPECT_EQ(game.run.exit_status, 0);
  auto secure = result_fields(sandbox.read(std::string(kGame) + "/results/secure.txt"));
  EXPECT_EQ(secure["http_response_code"], "200") << game.log;
  EXPECT_TRUE(sandbox.read(std::string(kGame) + "/results/secure.body") == pattern(5000));
}

}  // namespace
