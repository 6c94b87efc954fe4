// The HTTP client without the interpreter: real transfers against a server
// on 127.0.0.1, recorded through the three native callbacks while the test
// pumps the event queue as the frame routine does. Checks what goes over
// the wire (method, target, headers, body, credentials), the event order
// and counters the callbacks see, aborts, failures and the log lines.
#include <algorithm>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/cvars.h"
#include "core/log.h"
#include "core/metadata.h"
#include "io/http_client.h"
#include "core/command_buffer.h"
#include "support/core_state.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

namespace {

// What one request showed its callbacks.
struct Recording {
  std::vector<std::string> calls;  // "header Name: value", "data <n>", "done"
  std::string body;
  std::vector<size_t> chunk_sizes;
  // Counters as the callbacks saw them.
  std::vector<uint32_t> read_at_data;
  uint32_t total_at_data = 0;
  int32_t code_at_first_header = 0;
  // Final values, copied by the done callback.
  bool done = false;
  int32_t code = 0;
  int32_t complete = 0;
  uint32_t written = 0, request_total = 0, read = 0, response_total = 0;
  // Test controls.
  bool refuse_headers = false;
  int refuse_after_chunks = -1;
};

bool record_header(HttpRequest* request) {
  auto* recording = static_cast<Recording*>(request->user_data);
  if (recording->calls.empty()) recording->code_at_first_header = request->response_code;
  recording->calls.push_back("header " + std::string(request->header_name, request->header_name_length) +
                             ": " + std::string(request->data, request->data_length));
  return !recording->refuse_headers;
}

bool record_data(HttpRequest* request) {
  auto* recording = static_cast<Recording*>(request->user_data);
  recording->calls.push_back("data " + std::to_string(request->data_length));
  recording->body.append(request->data, request->data_length);
  recording->chunk_sizes.push_back(request->data_length);
  recording->read_at_data.push_back(request->response_read);
  recording->total_at_data = request->response_total;
  return recording->refuse_after_chunks < 0 ||
         static_cast<int>(recording->chunk_sizes.size()) < recording->refuse_after_chunks;
}

void record_done(HttpRequest* request) {
  auto* recording = static_cast<Recording*>(request->user_data);
  recording->calls.push_back("done");
  recording->done = true;
  recording->code = request->response_code;
  recording->complete = request->complete;
  recording->written = request->request_written;
  recording->request_total = request->request_total;
  recording->read = request->response_read;
  recording->response_total = request->response_total;
  http_request_free(request);
}

size_t count_calls(const Recording& recording, const std::string& prefix) {
  return std::count_if(recording.calls.begin(), recording.calls.end(),
                       [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
}

class HttpClientTest : public GameFsTest {
 protected:
  void SetUp() override {
    GameFsTest::SetUp();
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    ASSERT_TRUE(buffer_pool_init());
    ASSERT_TRUE(register_game_metadata_cvars());
    take_log_messages();
  }

  void TearDown() override {
    http_client_shutdown();
    buffer_pool_free_all();
    reset_engine_core_state();
    GameFsTest::TearDown();
  }

  // Starts a request recorded into `recording`; false when it did not start
  // (the record is freed then).
  bool start(Recording* recording, int32_t kind, const std::string& url,
             const std::vector<const char*>& headers = {},
             const std::vector<const char*>& fields = {}, bool with_fields = false,
             const std::string& body = "", const char* file_path = nullptr,
             HttpRequest** started = nullptr) {
    HttpRequest* request = http_request_new(record_header, record_data, record_done);
    request->user_data = recording;
    if (started != nullptr) *started = request;
    HttpStartParameters parameters{};
    parameters.kind = kind;
    parameters.display_name = "TEST";
    parameters.url = url.c_str();
    parameters.headers = headers.data();
    parameters.header_count = headers.size();
    parameters.fields = with_fields ? fields.data() : nullptr;
    parameters.field_count = fields.size();
    parameters.body = body.c_str();
    parameters.body_length = body.size();
    parameters.file_path = file_path;
    if (http_start(request, parameters)) return true;
    http_request_free(request);
    return false;
  }

  // Pumps once per millisecond, as often as frames would, until done.
  bool pump_until_done(const Recording& recording, int timeout_ms = 10000) {
    return wait_until(
        [&] {
          http_pump_events();
          return recording.done;
        },
        timeout_ms);
  }
};

std::string pattern_body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; i++) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return body;
}

TEST_F(HttpClientTest, GetDeliversCodeLengthHeadersThenChunksOfAtMost8192BytesThenDone) {
  const std::string body = pattern_body(100000);
  LoopbackHttpServer server([&](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(200, body, {"X-Thing:  spaced value  "}));
  });
  Recording recording;
  ASSERT_TRUE(start(&recording, HTTP_KIND_GET, server.url("/file?x=1")));
  ASSERT_TRUE(pump_until_done(recording));

  EXPECT_EQ(recording.body, body);
  EXPECT_EQ(recording.code, 200);
  EXPECT_EQ(recording.complete, 1);
  EXPECT_EQ(recording.read, body.size());
  EXPECT_EQ(recording.response_total, body.size());
  EXPECT_EQ(recording.code_at_first_header, 200);
  EXPECT_EQ(recording.total_at_data, body.size());
  EXPECT_GE(recording.chunk_sizes.size(), 13u);
  for (size_t size : recording.chunk_sizes) EXPECT_LE(size, 8192u);
  // response_read counts what arrived up to and including each chunk.
  uint32_t sum = 0;
  for (size_t i = 0; i < recording.chunk_sizes.size(); i++) {
    sum += recording.chunk_sizes[i];
    EXPECT_EQ(recording.read_at_data[i], sum);
  }
  // Headers (trimmed) all come before the first chunk, done comes last, once.
  std::vector<std::string> headers(recording.calls.begin(),
                                   recording.calls.begin() + count_calls(recording, "header "));
  EXPECT_NE(std::find(headers.begin(), headers.end(), "header X-Thing: spaced value"), headers.end());
  EXPECT_NE(std::find(headers.begin(), headers.end(), "header Content-Length: 100000"), headers.end());
  EXPECT_EQ(recording.calls.back(), "done");
  EXPECT_EQ(count_calls(recording, "done"), 1u);
  EXPECT_EQ(count_calls(recording, "header ") + count_calls(recording, "data ") + 1,
            recording.calls.size());

  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/file?x=1");
}

TEST_F(HttpClientTest, RequestCarriesUserAgentDefaultContentTypeAndReplacesRepeatedHeaders) {
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(204, ""));
  });
  Recording recording;
  ASSERT_TRUE(start(&recording, HTTP_KIND_GET, server.url("/"),
                    {"X-One: first", "x-one: second", "X-Two: 2"}));
  ASSERT_TRUE(pump_until_done(recording));
  EXPECT_EQ(recording.code, 204);
  std::vector<ReceivedRequest> received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  const ReceivedRequest& request = received[0];
  EXPECT_EQ(request.headers.at("user-agent"),
            std::string("Marrowlark-marrowlark-hello-SDL/1.0 (") + SDL_GetPlatform() + ")");
  EXPECT_STREQ(http_user_agent(), request.headers.at("user-agent").c_str());
  EXPECT_EQ(request.headers.at("content-type"), "application/octet-stream");
  EXPECT_EQ(request.headers.at("x-one"), "second");
  EXPECT_EQ(request.head.find("first"), std::string::npos) << request.head;
  EXPECT_EQ(request.headers.at("x-two"), "2");
  // Only what the engine asked for: no Accept or Expect of the transport's.
  EXPECT_EQ(request.headers.count("accept"), 0u) << request.head;
  EXPECT_EQ(request.headers.count("expect"), 0u) << request.head;
}

TEST_F(HttpClientTest, FormPostEncodesFieldsAndSendsTheFormContentType) {
  LoopbackHttpServer server([](const ReceivedRequest& request, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(200, request.body));
  });
  Recording recording;
  ASSERT_TRUE(start(&recording, HTTP_KIND_POST_FORM, server.url("/form"), {},
                    {"name", "Ann Lee", "q", "a&b=c", "utf8", "\xC3\xA9~._-", "last"}, true));
  ASSERT_TRUE(pump_until_done(recording));
  const std::string expected = "name=Ann%20Lee&q=a%26b%3Dc&utf8=%C3%A9~._-&last=";
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].body, expected);
  EXPECT_EQ(server.requests()[0].headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(recording.request_total, expected.size());
  // Bodies sent with the request report no upload progress.
  EXPECT_EQ(recording.written, 0u);
  EXPECT_EQ(recording.body, expected);
}

TEST_F(HttpClientTest, PostBodyKeepsTheGamesContentTypeAndSendsTheBodyAsIs) {
  LoopbackHttpServer server([](const ReceivedRequest& request, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(201, request.body));
  });
  const std::string body = pattern_body(20000) + "{\"a\": 1}";
  Recording recording;
  ASSERT_TRUE(start(&recording, HTTP_KIND_POST_BODY, server.url("/body"),
                    {"content-type:   application/json"}, {}, false, body));
  ASSERT_TRUE(pump_until_done(recording));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, body);
  EXPECT_EQ(server.requests()[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(recording.request_total, body.size());
  EXPECT_EQ(recording.code, 201);
}

TEST_F(HttpClientTest, PutUploadsTheGameFileAndCountsWrittenBytes) {
  const std::string contents = pattern_body(50000);
  game_dir_.write("data/upload.bin", contents);
  LoopbackHttpServer server([](const ReceivedRequest& request, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(200, std::to_string(request.body.size())));
  });
  Recording recording;
  ASSERT_TRUE(start(&recording, HTTP_KIND_PUT, server.url("/up"), {}, {}, false, "", "data/upload.bin"));
  ASSERT_TRUE(pump_until_done(recording));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "PUT");
  EXPECT_EQ(server.requests()[0].body, contents);
  EXPECT_EQ(recording.request_total, contents.size());
  EXPECT_EQ(recording.written, contents.size());
  EXPECT_EQ(recording.body, "50000");
  EXPECT_TRUE(log_contains(take_log_messages(), "Upload complete."));

  // An empty file: nothing to read, and the upload is still complete.
  game_dir_.write("data/empty.bin", "");
  Recording empty;
  ASSERT_TRUE(start(&empty, HTTP_KIND_PUT, server.url("/up"), {}, {}, false, "", "data/empty.bin"));
  ASSERT_TRUE(pump_until_done(empty));
  EXPECT_EQ(empty.body, "0");
  EXPECT_TRUE(log_contains(take_log_messages(), "Upload complete."));
}

TEST_F(HttpClientTest, HeadGivesHeadersAndDoneWithoutData) {
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1234\r\nX-Kind: head\r\nConnection: close\r\n\r\n");
  });
  Recording recording;
  ASSERT_TRUE(start(&recording, HTTP_KIND_HEAD, server.url("/h")));
  ASSERT_TRUE(pump_until_done(recording));
  EXPECT_EQ(server.requests()[0].method, "HEAD");
  EXPECT_EQ(count_calls(recording, "data "), 0u);
  EXPECT_EQ(count_calls(recording, "header "), 3u);
  EXPECT_EQ(recording.code, 200);
  EXPECT_EQ(recording.response_total, 1234u);
  EXPECT_EQ(recording.read, 0u);
}

TEST_F(HttpClientTest, ChunkedResponseLeavesTotalAtZeroWhileReadGrows) {
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 4; i++) {
      connection.send("5\r\npart" + std::to_string(i) + "\r\n");
      if (!connection.wait_ms(30)) return;
    }
    connection.send("0\r\n\r\n");
  });
  Recording recording;
  ASSERT_TRUE(start(&recording, HTTP_KIND_GET, server.url("/chunked")));
  ASSERT_TRUE(pump_until_done(recording));
  EXPECT_EQ(recording.body, "part0part1part2part3");
  EXPECT_EQ(recording.response_total, 0u);
  EXPECT_EQ(recording.total_at_data, 0u);
  EXPECT_EQ(recording.read, 20u);
  EXPECT_GE(recording.chunk_sizes.size(), 2u);
}

TEST_F(HttpClientTest, FalsyHeaderCallbackAbortsWithCodeMinusOneAndNoData) {
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(200, pattern_body(30000), {"X-A: 1", "X-B: 2"}));
  });
  Recording recording;
  recording.refuse_headers = true;
  ASSERT_TRUE(start(&recording, HTTP_KIND_GET, server.url("/")));
  ASSERT_TRUE(pump_until_done(recording));
  EXPECT_EQ(recording.calls.size(), 2u) << "one header, then done";
  EXPECT_EQ(count_calls(recording, "header "), 1u);
  EXPECT_EQ(recording.code, -1);
  EXPECT_EQ(recording.complete, 1);
  EXPECT_TRUE(log_contains(take_log_messages(), "Callback requested abort!"));
}

TEST_F(HttpClientTest, FalsyDataCallbackStopsFurtherChunks) {
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 300\r\nConnection: close\r\n\r\n" +
                    std::string(100, 'A'));
    for (char piece : {'B', 'C'}) {
      if (!connection.wait_ms(200)) return;
      if (!connection.send(std::string(100, piece))) return;
    }
  });
  Recording recording;
  recording.refuse_after_chunks = 1;
  ASSERT_TRUE(start(&recording, HTTP_KIND_GET, server.url("/")));
  ASSERT_TRUE(pump_until_done(recording));
  EXPECT_EQ(recording.body, std::string(100, 'A'));
  EXPECT_EQ(recording.code, -1);
  EXPECT_EQ(count_calls(recording, "done"), 1u);
}

// A response larger than http.max_response_bytes ends the request with -1
// and a logged error: at its head when it announces its length, as the
// bytes arrive when it does not (or lies about it). One within the limit
// arrives whole.
TEST_F(HttpClientTest, ResponsesLargerThanTheLimitEndWithAnError) {
  ASSERT_TRUE(cvar_define("http.max_response_bytes", CVAR_TYPE_UINT, "", nullptr, "100000"));
  const std::string big = pattern_body(300000);
  struct Case {
    const char* name;
    std::string response;
    bool within;
  };
  const std::vector<Case> cases = {
      {"announced", LoopbackHttpServer::response(200, big), false},
      {"without a length",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n493e0\r\n" + big + "\r\n0\r\n\r\n",
       false},
      {"exactly the limit", LoopbackHttpServer::response(200, big.substr(0, 100000)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&](const ReceivedRequest&, LoopbackConnection& connection) {
      connection.send(c.response);
    });
    Recording recording;
    ASSERT_TRUE(start(&recording, HTTP_KIND_GET, server.url("/big")));
    ASSERT_TRUE(pump_until_done(recording));
    std::vector<std::string> log = take_log_messages();
    if (c.within) {
      EXPECT_EQ(recording.code, 200);
      EXPECT_EQ(recording.body.size(), 100000u);
      EXPECT_FALSE(log_contains(log, "http.max_response_bytes"));
    } else {
      EXPECT_EQ(recording.code, -1);
      EXPECT_EQ(recording.complete, 1);
      EXPECT_LE(recording.body.size(), 100000u);
      EXPECT_TRUE(log_contains(log, "] The response is larger than 100000 bytes (http.max_response_bytes); aborted."))
          << ::testing::PrintToString(log);
    }
  }
}

TEST_F(HttpClientTest, RefusedConnectionEndsThroughDoneWithCodeMinusOne) {
  Recording recording;
  ASSERT_TRUE(start(&recording, HTTP_KIND_GET,
                    "http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/"));
  ASSERT_TRUE(pump_until_done(recording));
  EXPECT_EQ(recording.calls, std::vector<std::string>{"done"});
  EXPECT_EQ(recording.code, -1);
  EXPECT_EQ(recording.complete, 1);
  std::vector<std::string> log = take_log_messages();
  EXPECT_TRUE(log_contains(log, "] request error: result 7 error 111")) << ::testing::PrintToString(log);
  EXPECT_TRUE(log_contains(log, "] Transaction is complete (result=-1)"));
}

TEST_F(HttpClientTest, StartFailsForBadUrlsMissingFormFieldsAndMissingPutFiles) {
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(200, "x"));
  });
  struct Case {
    const char* what;
    int32_t kind;
    std::string url;
    const char* file;
  };
  const Case cases[] = {
      {"ftp scheme", HTTP_KIND_GET, "ftp://127.0.0.1/file", nullptr},
      {"file scheme", HTTP_KIND_GET, "file:///etc/hostname", nullptr},
      {"no scheme", HTTP_KIND_GET, "127.0.0.1/x", nullptr},
      {"not a url", HTTP_KIND_HEAD, "http://", nullptr},
      {"form without fields", HTTP_KIND_POST_FORM, server.url("/"), nullptr},
      {"missing PUT file", HTTP_KIND_PUT, server.url("/"), "no/such/file.bin"},
  };
  for (const Case& c : cases) {
    Recording recording;
    EXPECT_FALSE(start(&recording, c.kind, c.url, {}, {}, false, "", c.file)) << c.what;
  }
  // Nothing was sent and nothing calls back later.
  for (int i = 0; i < 50; i++) {
    http_pump_events();
    SDL_Delay(2);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, BasicCredentialsComeFromTheUrlAndNeverReachTheLogInTheClear) {
  ASSERT_TRUE(start_logging_with({{"log.level", "spam"}}));
  take_log_messages();
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(
        200, "ok", {"Set-Cookie: session=s3cr3t-cookie", "X-Public: visible"}));
  });
  std::string url = "http://bob:hunter2@127.0.0.1:" + std::to_string(server.port()) + "/private";
  Recording recording;
  ASSERT_TRUE(start(&recording, HTTP_KIND_GET, url,
                    {"Authorization: Bearer tok-123", "Cookie: id=cookie-456",
                     "proxy-authorization: Basic cHJveHk=", "X-Other: fine"}));
  ASSERT_TRUE(pump_until_done(recording));

  ASSERT_EQ(server.requests().size(), 1u);
  // The game's own Authorization header wins over the url's credentials.
  EXPECT_EQ(server.requests()[0].headers.at("authorization"), "Bearer tok-123");
  EXPECT_NE(recording.body, "");

  std::vector<std::string> log = take_log_messages();
  for (const std::string& line : log) {
    for (const char* secret : {"hunter2", "tok-123", "cookie-456", "cHJveHk=", "s3cr3t-cookie"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(log_contains(log, "] Starting HTTP TEST for 'http://bob:***@127.0.0.1:"));
  EXPECT_TRUE(log_contains(log, "] Request header: 'Authorization: ***'"));
  EXPECT_TRUE(log_contains(log, "] Request header: 'Cookie: ***'"));
  EXPECT_TRUE(log_contains(log, "] Request header: 'proxy-authorization: ***'"));
  EXPECT_TRUE(log_contains(log, "] Request header: 'X-Other: fine'"));
  EXPECT_TRUE(log_contains(log, "] Request mimetype: 'application/octet-stream'"));
  EXPECT_TRUE(log_contains(log, "] RESPONSE HEADER: Set-Cookie: ***"));
  EXPECT_TRUE(log_contains(log, "] RESPONSE HEADER: X-Public: visible"));
  EXPECT_TRUE(log_contains(log, "] RESPONSE CODE: 200"));
}

TEST_F(HttpClientTest, UrlCredentialsAloneBecomeABasicAuthorizationHeader) {
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(200, "ok"));
  });
  Recording recording;
  ASSERT_TRUE(start(&recording, HTTP_KIND_GET,
                    "http://bob:hunter2@127.0.0.1:" + std::to_string(server.port()) + "/"));
  ASSERT_TRUE(pump_until_done(recording));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.at("authorization"), "Basic Ym9iOmh1bnRlcjI=");
}

TEST_F(HttpClientTest, AFastDownloadWaitsForTheFrameInsteadOfFillingTheBufferPool) {
  const std::string body = pattern_body(6 * 1024 * 1024);
  LoopbackHttpServer server([&](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(200, body));
  });
  Recording recording;
  ASSERT_TRUE(start(&recording, HTTP_KIND_GET, server.url("/big")));
  // No frame runs for a while: the transport may only queue a bounded
  // number of chunks meanwhile.
  SDL_Delay(500);
  ASSERT_TRUE(pump_until_done(recording, 30000));
  EXPECT_EQ(recording.body.size(), body.size());
  EXPECT_TRUE(recording.body == body);
  // Every buffer is back in the pool; far fewer exist than chunks arrived.
  EXPECT_LT(buffer_pool_available(), 200);
  EXPECT_GT(recording.chunk_sizes.size(), 700u);
}

TEST_F(HttpClientTest, ShutdownWithATransferInFlightReturnsPromptly) {
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.hold();
  });
  Recording recording;
  HttpRequest* request = nullptr;
  ASSERT_TRUE(start(&recording, HTTP_KIND_GET, server.url("/never"), {}, {}, false, "", nullptr,
                    &request));
  wait_until([&] { return !server.requests().empty(); }, 5000);
  for (int i = 0; i < 20; i++) {
    http_pump_events();
    SDL_Delay(5);
  }
  EXPECT_FALSE(recording.done);
  Uint32 before = SDL_GetTicks();
  http_client_shutdown();
  EXPECT_LT(SDL_GetTicks() - before, 1000u);
  EXPECT_FALSE(recording.done);
  // The script side never heard of the end; its record is the caller's.
  http_request_free(request);
}

}  // namespace
