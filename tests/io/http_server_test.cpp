// The development HTTP server against real sockets on the loopback
// interfaces: the connection state machine, request parsing, the response
// format, limits and bad clients, the Host check, shutdown, and the
// FFI::Misc bindings with the hand-off to the runtime object. The test
// thread plays the simulation thread and polls the server itself; a fake
// clock drives the idle time-outs.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mruby.h>

#include "core/engine_context.h"
#include "core/build_id.h"
#include "core/log.h"
#include "io/http_server.h"
#include "io/http_server_bindings.h"
#include "support/test_support.h"

namespace {

uint32_t g_fake_now = 1000;
uint32_t fake_clock() { return g_fake_now; }

const std::string kServerLine = std::string("Server: marrowlark-httpd/") + marrowlark_git_hash + "\r\n";

// A test client: a non-blocking socket that collects whatever arrives.
struct Client {
  int fd = -1;
  std::string received;
  bool closed = false;  // the server closed the connection

  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&& other) noexcept { *this = std::move(other); }
  Client& operator=(Client&& other) noexcept {
    std::swap(fd, other.fd);
    received.swap(other.received);
    closed = other.closed;
    return *this;
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }

  // Starts a connection to 127.0.0.1 (or ::1) without waiting for it.
  bool connect_to(uint16_t port, bool ipv6 = false) {
    fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    int result;
    if (ipv6) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(port);
      address.sin6_addr = in6addr_loopback;
      result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    return result == 0 || errno == EINPROGRESS;
  }

  bool writable() const {
    pollfd entry{fd, POLLOUT, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0;
  }

  // Sends everything (waiting for room); false when the peer is gone.
  bool send_all(const std::string& bytes) {
    size_t sent = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        return false;
      }
    }
    return true;
  }

  // Reads what is there; sets `closed` at end of stream or reset.
  void read_available() {
    char buffer[65536];
    while (!closed) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        received.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        closed = true;
      } else {
        break;
      }
    }
  }
};

std::vector<HttpServerRequest*> as_vector(HttpServerRequest* list) {
  std::vector<HttpServerRequest*> requests;
  for (; list != nullptr; list = list->next) requests.push_back(list);
  return requests;
}

std::string body_of(const HttpServerRequest* request) {
  return std::string(request->body, request->body_length);
}

std::vector<std::string> headers_of(const HttpServerRequest* request) {
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < request->header_count; i++) lines.push_back(request->headers[i]);
  return lines;
}

// The exact bytes of a response without script headers.
std::string expected_response(const std::string& status_line, const std::string& body,
                              const std::string& content_type = "text/html; charset=utf-8",
                              size_t content_length = std::string::npos,
                              const std::string& extra_headers = "") {
  if (content_length == std::string::npos) content_length = body.size();
  return status_line + "\r\n" + kServerLine + "Content-Type: " + content_type + "\r\n" +
         "Cross-Origin-Embedder-Policy: require-corp\r\n"
         "Cross-Origin-Opener-Policy: same-origin\r\n"
         "Content-Length: " + std::to_string(content_length) + "\r\n" +
         "Connection: close\r\n" + extra_headers + "\r\n" + body;
}

// A response whose script gave "Content-Type: text/plain; charset=utf-8"
// (the 403 and 503 answers): the default type is left out and the given
// one follows the fixed headers.
std::string expected_plain_response(const std::string& status_line, const std::string& body) {
  return status_line + "\r\n" + kServerLine +
         "Cross-Origin-Embedder-Policy: require-corp\r\n"
         "Cross-Origin-Opener-Policy: same-origin\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n" +
         "Connection: close\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_init());
    g_fake_now = 1000;
    httpserver_set_clock(fake_clock);
    take_log_messages();
  }

  void TearDown() override {
    httpserver_shutdown();
    httpserver_set_clock(nullptr);
    take_log_messages();
  }

  void start(bool open_to_network = false) {
    ASSERT_TRUE(httpserver_start(0, open_to_network));
    port_ = httpserver_port();
    ASSERT_NE(port_, 0);
  }

  // Polls the server (collecting completed requests) until `done` or the
  // time limit; false on time-out.
  bool pump_until(const std::function<bool()>& done, int limit_ms = 5000) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
      for (HttpServerRequest* r : as_vector(httpserver_poll())) completed_.push_back(r);
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
  }

  // Polls until `count` requests have arrived in total.
  bool wait_for_requests(size_t count, int limit_ms = 5000) {
    return pump_until([&] { return completed_.size() >= count; }, limit_ms);
  }

  // Polls and reads until the server has closed the client's connection.
  bool wait_for_close(Client& client, int limit_ms = 5000) {
    return pump_until([&] {
      client.read_available();
      return client.closed;
    }, limit_ms);
  }

  // One complete request from a fresh client, answered by `answer`.
  std::string round_trip(const std::string& raw,
                         const std::function<void(HttpServerRequest*)>& answer) {
    Client client;
    EXPECT_TRUE(client.connect_to(port_));
    EXPECT_TRUE(client.send_all(raw));
    size_t before = completed_.size();
    EXPECT_TRUE(wait_for_requests(before + 1));
    if (completed_.size() <= before) return "";
    answer(completed_.back());
    EXPECT_TRUE(wait_for_close(client));
    return client.received;
  }

  static void answer_text(HttpServerRequest* request, int status, const std::string& body,
                          const std::vector<const char*>& headers = {}) {
    EXPECT_TRUE(httpserver_answer(request, status, headers.data(),
                                  static_cast<uint32_t>(headers.size()), body.data(), body.size()));
  }

  uint16_t port_ = 0;
  std::vector<HttpServerRequest*> completed_;
};

TEST_F(HttpServerTest, HandsOverACompleteRequestAndSendsTheResponseBeforeClosing) {
  start();
  Client client;
  ASSERT_TRUE(client.connect_to(port_));
  static const char kRaw[] =
      "POST /kiln/eval/?x=1&y=2 HTTP/1.0\r\nHost: localhost\r\nX-Empty:\r\nNoColon\r\n"
      "Content-Length: 7\r\n\r\n1 +\0 1!"
      "ignored bytes after the body";
  ASSERT_TRUE(client.send_all(std::string(kRaw, sizeof kRaw - 1)));
  ASSERT_TRUE(wait_for_requests(1));
  HttpServerRequest* request = completed_[0];
  EXPECT_STREQ(request->remote_host, "127.0.0.1");
  EXPECT_STREQ(request->method, "POST");
  EXPECT_STREQ(request->uri, "/kiln/eval/?x=1&y=2");
  EXPECT_EQ(headers_of(request),
            (std::vector<std::string>{"Host: localhost", "X-Empty:", "NoColon", "Content-Length: 7"}));
  EXPECT_EQ(body_of(request), std::string("1 +\0 1!", 7));

  // Nothing is sent until the script answers, however many polls pass.
  for (int i = 0; i < 20; i++) httpserver_poll();
  client.read_available();
  EXPECT_EQ(client.received, "");
  EXPECT_FALSE(client.closed);

  answer_text(request, 200, "two", {"X-Answer: yes"});
  ASSERT_TRUE(wait_for_close(client));
  EXPECT_EQ(client.received,
            expected_response("HTTP/1.0 200 happy face", "two", "text/html; charset=utf-8",
                              std::string::npos, "X-Answer: yes\r\n"));
  // The connection is freed on the poll after it closed.
  httpserver_poll();
  EXPECT_EQ(httpserver_connection_count(), 0);
}

TEST_F(HttpServerTest, ResponseFormat) {
  start();
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::vector<const char*> headers;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"error status", "GET /missing HTTP/1.0\r\n\r\n", 404, {}, "not found: /missing",
       expected_response("HTTP/1.0 404 sad face", "not found: /missing")},
      {"script content type replaces the default",
       "GET / HTTP/1.0\r\n\r\n", 200, {"content-type: text/plain"}, "plain",
       "HTTP/1.0 200 happy face\r\n" + kServerLine +
           "Cross-Origin-Embedder-Policy: require-corp\r\n"
           "Cross-Origin-Opener-Policy: same-origin\r\n"
           "Content-Length: 5\r\nConnection: close\r\ncontent-type: text/plain\r\n\r\nplain"},
      {"script length and connection headers never reach the client",
       "GET / HTTP/1.0\r\n\r\n", 200, {"Content-Length: 999", "connection: keep-alive", "X-Kept: 1"},
       "abc", expected_response("HTTP/1.0 200 happy face", "abc", "text/html; charset=utf-8",
                                std::string::npos, "X-Kept: 1\r\n")},
      {"HEAD gets the head with the length of the body it would have had",
       "head /page HTTP/1.0\r\n\r\n", 200, {}, "0123456789",
       expected_response("HTTP/1.0 200 happy face", "", "text/html; charset=utf-8", 10)},
      {"399 is still happy", "GET / HTTP/1.0\r\n\r\n", 399, {}, "",
       expected_response("HTTP/1.0 399 happy face", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string response = round_trip(c.request, [&](HttpServerRequest* request) {
      answer_text(request, c.status, c.body, c.headers);
    });
    EXPECT_EQ(response, c.expected);
  }
}

TEST_F(HttpServerTest, BodyLengthRules) {
  start();
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent one per poll round
    std::string body;
  };
  const std::vector<Case> cases = {
      {"POST with Content-Length 0 is complete at the blank line",
       {"POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n"}, ""},
      {"no Content-Length: the body is empty whatever follows",
       {"POST / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\nstray bytes"}, ""},
      {"the header name in any letter case",
       {"POST / HTTP/1.0\r\ncOnTeNt-LeNgTh:   5  \r\n\r\nhello"}, "hello"},
      {"bare LF line ends",
       {"POST / HTTP/1.0\nContent-Length: 3\n\nabc"}, "abc"},
      {"head and body in pieces over several polls",
       {"PO", "ST / HTTP/1.0\r", "\nContent-Length: 10\r\n", "\r\n01234", "56789"}, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    ASSERT_TRUE(client.connect_to(port_));
    size_t before = completed_.size();
    for (size_t i = 0; i < c.pieces.size(); i++) {
      ASSERT_TRUE(client.send_all(c.pieces[i]));
      // Give each piece several polls; only the last one completes it.
      pump_until([] { return false; }, 20);
      EXPECT_EQ(completed_.size(), before + (i + 1 == c.pieces.size() ? 1 : 0));
    }
    ASSERT_EQ(completed_.size(), before + 1);
    EXPECT_EQ(body_of(completed_.back()), c.body);
    answer_text(completed_.back(), 200, "ok");
    ASSERT_TRUE(wait_for_close(client));
  }
}

// Each bad client is dropped with its log line and no response, while a
// good request sent at the same time is answered.
TEST_F(HttpServerTest, BadClientsAreDroppedWithTheirLogLines) {
  start();
  const std::string big_head = "GET / HTTP/1.0\r\nX-Filler: " + std::string(600 * 1024, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after_sending;
    std::string log_line;
  };
  const std::vector<Case> cases = {
      {"two Content-Length headers",
       "POST / HTTP/1.0\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx", false,
       "127.0.0.1 sent more than one Content-Length header! Dropping."},
      {"an unreadable Content-Length", "POST / HTTP/1.0\r\nContent-Length: 12x\r\n\r\n", false,
       "127.0.0.1 sent a bogus Content-Length! Dropping."},
      {"a request line without a space", "GARBAGE\r\nHost: localhost\r\n\r\n", false,
       "127.0.0.1 sent a bogus request line, dropping."},
      {"a 600 KB request announced by its length",
       "POST / HTTP/1.0\r\nContent-Length: 614400\r\n\r\n" + std::string(1000, 'b'), false,
       "127.0.0.1 wants to send too much data! Dropping."},
      {"a 600 KB head that never ends", big_head, false,
       "127.0.0.1 is sending too much data, dropping."},
      {"a client that leaves halfway through its head", "GET / HTTP/1.0\r\nHost: loc", true,
       "127.0.0.1 appears to have dropped us."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client bad;
    ASSERT_TRUE(bad.connect_to(port_));
    Client good;
    ASSERT_TRUE(good.connect_to(port_));
    // The big head is more than the socket buffers hold: send it while
    // polling so the server can read it.
    std::thread sender([&] {
      bad.send_all(c.bytes);
      if (c.close_after_sending) shutdown(bad.fd, SHUT_WR);
    });
    ASSERT_TRUE(good.send_all("GET /good HTTP/1.0\r\n\r\n"));
    size_t before = completed_.size();
    ASSERT_TRUE(wait_for_requests(before + 1));
    EXPECT_STREQ(completed_.back()->uri, "/good");
    answer_text(completed_.back(), 200, "fine");
    ASSERT_TRUE(wait_for_close(good));
    EXPECT_EQ(good.received, expected_response("HTTP/1.0 200 happy face", "fine"));
    ASSERT_TRUE(wait_for_close(bad, 10000));
    sender.join();
    EXPECT_EQ(bad.received, "");
    EXPECT_EQ(completed_.size(), before + 1);  // the bad one never became a request
    std::vector<std::string> log = take_log_messages();
    EXPECT_TRUE(log_contains(log, "HTTPServer|" + c.log_line)) << c.log_line;
  }
}

TEST_F(HttpServerTest, SilentAndStalledClientsTimeOutAfterSixtySeconds) {
  start();
  Client silent;
  ASSERT_TRUE(silent.connect_to(port_));
  Client trickle;
  ASSERT_TRUE(trickle.connect_to(port_));
  pump_until([] { return httpserver_connection_count() == 2; });

  // The trickling client sends one byte per (fake) 59 seconds: each byte
  // renews its deadline, so only the silent one runs out.
  const std::string head = "GET /slow HTTP/1.0\r\n\r\n";
  for (size_t i = 0; i < head.size(); i++) {
    ASSERT_TRUE(trickle.send_all(head.substr(i, 1)));
    pump_until([] { return false; }, 5);
    g_fake_now += 59000;
    pump_until([] { return false; }, 2);
    if (i == 1) {
      // 118 s without a byte from the silent client: dropped.
      ASSERT_TRUE(wait_for_close(silent));
      EXPECT_TRUE(log_contains(take_log_messages(),
                               "HTTPServer|127.0.0.1 appears to have stalled out, dropping."));
    }
  }
  ASSERT_TRUE(wait_for_requests(1));
  EXPECT_STREQ(completed_[0]->uri, "/slow");

  // Waiting for the script has no time limit.
  g_fake_now += 10 * 60000;
  pump_until([] { return false; }, 10);
  trickle.read_available();
  EXPECT_FALSE(trickle.closed);
  answer_text(completed_[0], 200, "at last");
  ASSERT_TRUE(wait_for_close(trickle));
  EXPECT_EQ(trickle.received, expected_response("HTTP/1.0 200 happy face", "at last"));
}

TEST_F(HttpServerTest, AcceptsOneConnectionPerPollAndServesTwoHundredAtOnce) {
  start();
  std::vector<Client> clients(200);
  for (Client& client : clients) ASSERT_TRUE(client.connect_to(port_));
  std::vector<bool> sent(clients.size(), false);

  // One poll accepts at most one connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  httpserver_poll();
  EXPECT_EQ(httpserver_connection_count(), 1);

  size_t answered = 0;
  double slowest_poll_ms = 0;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t closed = 0;
  while (closed < clients.size() && std::chrono::steady_clock::now() < give_up) {
    for (size_t i = 0; i < clients.size(); i++) {
      if (!sent[i] && clients[i].writable()) {
        sent[i] = clients[i].send_all("GET /n/" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
      }
    }
    auto before = std::chrono::steady_clock::now();
    std::vector<HttpServerRequest*> arrived = as_vector(httpserver_poll());
    double poll_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    slowest_poll_ms = std::max(slowest_poll_ms, poll_ms);
    for (HttpServerRequest* request : arrived) {
      std::string uri = request->uri;
      answer_text(request, 200, "you asked for " + uri);
      answered++;
    }
    closed = 0;
    for (Client& client : clients) {
      client.read_available();
      if (client.closed) closed++;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(answered, clients.size());
  for (size_t i = 0; i < clients.size(); i++) {
    EXPECT_EQ(clients[i].received,
              expected_response("HTTP/1.0 200 happy face", "you asked for /n/" + std::to_string(i)))
        << "client " << i;
  }
  // No poll waits on a socket.
  EXPECT_LT(slowest_poll_ms, 50.0);
}

TEST_F(HttpServerTest, HostCheckWhileListeningOnLoopbackOnly) {
  start();
  struct Case {
    const char* host_line;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"Host: localhost", true},
      {"Host: LOCALHOST:9001", true},
      {"Host: 127.0.0.1:9001", true},
      {"Host: 127.1.2.3", true},
      {"Host: [::1]:9001", true},
      {nullptr, true},  // no Host header at all (plain HTTP/1.0 tools)
      {"Host: evil.example:9001", false},
      {"Host: 127.0.0.1.evil.example", false},
      {"Host: localhost.evil.example", false},
      {"Host: 192.168.1.20:9001", false},
      {"Host: [::2]", false},
      {"host: 10.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_line ? c.host_line : "(none)");
    std::string raw = "GET /kiln/eval/ HTTP/1.0\r\n";
    if (c.host_line != nullptr) raw += std::string(c.host_line) + "\r\n";
    raw += "\r\n";
    Client client;
    ASSERT_TRUE(client.connect_to(port_));
    ASSERT_TRUE(client.send_all(raw));
    size_t before = completed_.size();
    if (c.accepted) {
      ASSERT_TRUE(wait_for_requests(before + 1));
      answer_text(completed_.back(), 200, "ok");
      ASSERT_TRUE(wait_for_close(client));
      EXPECT_EQ(client.received, expected_response("HTTP/1.0 200 happy face", "ok"));
    } else {
      ASSERT_TRUE(wait_for_close(client));
      EXPECT_EQ(completed_.size(), before);  // the script never sees it
      EXPECT_EQ(client.received,
                expected_plain_response("HTTP/1.0 403 sad face",
                                        "This development server only answers requests addressed "
                                        "to localhost.\n"));
    }
  }
}

TEST(HttpHostIsLoopback, NamesOfThisMachine) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},        {" localhost:80 ", true},     {"localhost.", true},
      {"127.0.0.1", true},        {"127.255.255.254:1", true},  {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]:5", true}, {"[::ffff:127.0.0.1]", true},
      {"", false},                {"localhost:", false},        {"localhost:80x", false},
      {"127.0.0", false},         {"127.0.0.256", false},       {"127.0.0.1.", false},
      {"128.0.0.1", false},       {"::1", false},               {"[::1", false},
      {"[::ffff:10.0.0.1]", false}, {"mylocalhost", false},     {"0x7f.0.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http_host_is_loopback(c.host), c.loopback) << "\"" << c.host << "\"";
  }
}

TEST_F(HttpServerTest, LoopbackOnlyServesBothFamiliesAndOpeningItWarns) {
  start();
  // ::1 is a listener of its own; its clients are reported as "::1".
  Client v6;
  if (v6.connect_to(port_, true)) {
    ASSERT_TRUE(v6.send_all("GET /six HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(wait_for_requests(1));
    EXPECT_STREQ(completed_[0]->remote_host, "::1");
    answer_text(completed_[0], 200, "six");
    ASSERT_TRUE(wait_for_close(v6));
    EXPECT_EQ(v6.received, expected_response("HTTP/1.0 200 happy face", "six"));
  }
  httpserver_shutdown();
  completed_.clear();

  // Open to the network: one dual-stack socket; an IPv4 client arrives as
  // a mapped address and is reported as plain dotted IPv4; any Host goes.
  take_log_messages();
  start(true);
  EXPECT_TRUE(log_contains(take_log_messages(),
                           "HTTPServer|The development server listens on every network interface"));
  Client v4;
  ASSERT_TRUE(v4.connect_to(port_));
  ASSERT_TRUE(v4.send_all("GET /four HTTP/1.0\r\nHost: my-laptop.lan:9001\r\n\r\n"));
  ASSERT_TRUE(wait_for_requests(1));
  EXPECT_STREQ(completed_[0]->remote_host, "127.0.0.1");
  answer_text(completed_[0], 200, "four");
  ASSERT_TRUE(wait_for_close(v4));
  EXPECT_EQ(v4.received, expected_response("HTTP/1.0 200 happy face", "four"));
}

TEST_F(HttpServerTest, AnswersAreTakenOnceAndOnlyForWaitingRequests) {
  start();
  Client client;
  ASSERT_TRUE(client.connect_to(port_));
  ASSERT_TRUE(client.send_all("GET / HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(wait_for_requests(1));
  HttpServerRequest* request = completed_[0];
  answer_text(request, 200, "first");
  EXPECT_FALSE(httpserver_answer(request, 500, nullptr, 0, "second", 6));
  ASSERT_TRUE(wait_for_close(client));
  EXPECT_EQ(client.received, expected_response("HTTP/1.0 200 happy face", "first"));
  EXPECT_FALSE(httpserver_answer(nullptr, 200, nullptr, 0, nullptr, 0));
}

TEST_F(HttpServerTest, ShutdownAnswersWaitingRequestsWith503) {
  start();
  Client waiting;
  ASSERT_TRUE(waiting.connect_to(port_));
  ASSERT_TRUE(waiting.send_all("GET /never-answered HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(wait_for_requests(1));
  // A second request completes only during shutdown's own polls.
  Client late;
  ASSERT_TRUE(late.connect_to(port_));
  pump_until([] { return httpserver_connection_count() == 2; });
  ASSERT_TRUE(late.send_all("GET /late HTTP/1.0\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  auto before = std::chrono::steady_clock::now();
  httpserver_shutdown();
  double took_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
  EXPECT_LT(took_ms, 1000.0);
  EXPECT_FALSE(httpserver_active());
  EXPECT_EQ(httpserver_connection_count(), 0);
  const std::string expected =
      expected_plain_response("HTTP/1.0 503 sad face", "This server is shutting down, sorry.\n");
  for (Client* client : {&waiting, &late}) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!client->closed && std::chrono::steady_clock::now() < give_up) client->read_available();
    EXPECT_EQ(client->received, expected);
  }
  // Nothing listens any more.
  Client refused;
  refused.connect_to(port_);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  refused.read_available();
  EXPECT_TRUE(refused.closed);
}

TEST_F(HttpServerTest, StartFailsWhenThePortIsTaken) {
  start();
  uint16_t taken = port_;
  httpserver_shutdown();
  // Hold the port with a plain socket on 127.0.0.1.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(taken);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  take_log_messages();
  // ::1 may still be free; the IPv4 half must fail with the system error.
  httpserver_start(taken, false);
  std::vector<std::string> log = take_log_messages();
  EXPECT_TRUE(log_contains(log, "HTTPServer|Failed to bind() the listen socket! Will try other options! (" +
                                    std::to_string(EADDRINUSE) + ")"));
  httpserver_shutdown();
  close(holder);
}

// The FFI::Misc methods and the hand-off to the runtime object.
class HttpServerBindingsTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    ASSERT_TRUE(log_init());
    eval(
        "class RecordingRuntime\n"
        "  attr_reader :calls\n"
        "  def initialize; @calls = []; end\n"
        "  def new_http_request(*a); @calls << a; nil; end\n"
        "end\n"
        "$runtime_double = RecordingRuntime.new");
    g_engine.runtime = eval("$runtime_double");
    mrb_gc_register(mrb_, g_engine.runtime);
    eval("FFI::Misc.new.httpserver_init(0)");
    port_ = httpserver_port();
    ASSERT_NE(port_, 0);
    take_log_messages();
  }
  void TearDown() override {
    close_http_server();
    mrb_gc_unregister(mrb_, g_engine.runtime);
    InterpreterTest::TearDown();
  }

  // Delivers (as the frame routine does) until `count` calls were made.
  bool deliver_until(int count) {
    for (int i = 0; i < 5000; i++) {
      deliver_http_server_requests();
      if (mrb_integer(eval("$runtime_double.calls.length")) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::string finish(Client& client) {
    for (int i = 0; i < 5000 && !client.closed; i++) {
      deliver_http_server_requests();
      client.read_available();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return client.received;
  }

  uint16_t port_ = 0;
};

TEST_F(HttpServerBindingsTest, NewHttpRequestGetsSixArgumentsAndHttpRespondAnswers) {
  Client client;
  ASSERT_TRUE(client.connect_to(port_));
  static const char kRaw[] =
      "PUT /a?b=c HTTP/1.0\r\nHost: localhost\r\nX-Twice: 1\r\nX-Twice: 2\r\nBare\r\nEmpty:\r\n"
      "Content-Length: 4\r\n\r\n\x00\xff\r\n";
  ASSERT_TRUE(client.send_all(std::string(kRaw, sizeof kRaw - 1)));
  ASSERT_TRUE(deliver_until(1));
  EXPECT_EQ(inspect(eval("$runtime_double.calls[0][0, 5]")),
            "[\"127.0.0.1\", \"PUT\", \"/a?b=c\", {\"Host\"=>\"localhost\", \"X-Twice\"=>\"2\", "
            "\"Bare\"=>\"\", \"Empty\"=>\"\", \"Content-Length\"=>\"4\"}, \"\\x00\\xff\\r\\n\"]");
  EXPECT_EQ(inspect(eval("$runtime_double.calls[0][5].class")), "FFI::CPtr");

  // A header that is not a String raises and sends nothing.
  EXPECT_NE(eval_error("FFI::Misc.new.http_respond($runtime_double.calls[0][5], 200, 'x', [1])"), "");
  for (int i = 0; i < 20; i++) deliver_http_server_requests();
  client.read_available();
  EXPECT_EQ(client.received, "");

  eval("r = $runtime_double.calls[0][5]; m = FFI::Misc.new\n"
       "m.http_respond(r, 201, 'made', ['Content-Type: text/plain'])\n"
       "m.http_respond(r, 500, 'again', nil)\n"  // the handle is used up: ignored
       "m.http_respond('not a handle', 200, 'x', nil)");
  EXPECT_EQ(finish(client),
            "HTTP/1.0 201 happy face\r\n" + kServerLine +
                "Cross-Origin-Embedder-Policy: require-corp\r\n"
                "Cross-Origin-Opener-Policy: same-origin\r\n"
                "Content-Length: 4\r\nConnection: close\r\nContent-Type: text/plain\r\n\r\nmade");
}

TEST_F(HttpServerBindingsTest, ARequestTheScriptNeverAnswersGets503AtShutdown) {
  Client client;
  ASSERT_TRUE(client.connect_to(port_));
  ASSERT_TRUE(client.send_all("GET /ignored HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(deliver_until(1));
  close_http_server();
  for (int i = 0; i < 1000 && !client.closed; i++) {
    client.read_available();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(client.received,
            expected_plain_response("HTTP/1.0 503 sad face", "This server is shutting down, sorry.\n"));
  // The handle outlives its request: answering now does nothing.
  eval("FFI::Misc.new.http_respond($runtime_double.calls[0][5], 200, 'late', nil)");
}

}  // namespace
