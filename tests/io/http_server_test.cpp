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
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mruby.h>

#include "script/engine_context.h"
#include "core/build_id.h"
#include "core/cvars.h"
#include "core/log.h"
#include "io/http_server.h"
#include "script/http_server_bindings.h"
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
    EXPECT_TRUE(httpserver_answer(request->id, status, headers.data(),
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

TEST_F(HttpServerTest, AcceptsAFewConnectionsPerPollAndServesTwoHundredAtOnce) {
  start();
  std::vector<Client> clients(200);
  for (Client& client : clients) ASSERT_TRUE(client.connect_to(port_));
  std::vector<bool> sent(clients.size(), false);

  // One poll accepts a bounded number of connections.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  httpserver_poll();
  EXPECT_EQ(httpserver_connection_count(), HTTP_ACCEPTS_PER_POLL);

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
                                        "to this machine.\n"));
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
  // a mapped address and is reported as plain dotted IPv4.
  take_log_messages();
  start(true);
  EXPECT_TRUE(log_contains(take_log_messages(),
                           "HTTPServer|The development server listens on every network interface"));
  Client v4;
  ASSERT_TRUE(v4.connect_to(port_));
  ASSERT_TRUE(v4.send_all("GET /four HTTP/1.0\r\nHost: 127.0.0.1:9001\r\n\r\n"));
  ASSERT_TRUE(wait_for_requests(1));
  EXPECT_STREQ(completed_[0]->remote_host, "127.0.0.1");
  answer_text(completed_[0], 200, "four");
  ASSERT_TRUE(wait_for_close(v4));
  EXPECT_EQ(v4.received, expected_response("HTTP/1.0 200 happy face", "four"));
}

// The Host check holds whether the server listens on loopback only or on
// every interface: a name that is not this machine's (a page that rebound
// its own name to this machine's address) is refused unless the developer
// allowed it. Requests that may change state are refused when a page of
// another site sent them (Origin), whatever the Host.
TEST_F(HttpServerTest, HostAndOriginChecksInBothModes) {
  ASSERT_TRUE(cvar_define("devserver.allowed_hosts", CVAR_TYPE_STRING, "", nullptr,
                          "my-laptop.lan, Build-Box"));
  char machine[256] = "";
  ASSERT_EQ(gethostname(machine, sizeof machine), 0);
  const std::string host_forbidden =
      "This development server only answers requests addressed to this machine.\n";
  const std::string origin_forbidden = "Pages of other sites may not change this game.\n";
  struct Case {
    std::string method;
    std::string headers;        // extra header lines, each ending in CR LF
    const std::string* refused;  // the 403 body, or nullptr when the game gets it
  };
  const std::vector<Case> cases = {
      {"GET", "Host: localhost:9001\r\n", nullptr},
      {"GET", "Host: 127.0.0.1\r\n", nullptr},
      {"GET", "", nullptr},  // no Host at all: not a browser
      {"GET", "Host: " + std::string(machine) + ":9001\r\n", nullptr},
      {"GET", "Host: " + std::string(machine) + ".local\r\n", nullptr},
      {"GET", "Host: my-laptop.lan:9001\r\n", nullptr},  // allowed by the cvar
      {"GET", "Host: build-box\r\n", nullptr},
      {"GET", "Host: evil.example\r\n", &host_forbidden},
      {"POST", "Host: evil.example:9001\r\n", &host_forbidden},
      {"GET", "Host: my-laptop.lan.evil.example\r\n", &host_forbidden},
      {"GET", "Host: 192.168.1.20:9001\r\n", &host_forbidden},
      {"GET", "Host: localhost:80x\r\n", &host_forbidden},
      // Origins of state-changing requests.
      {"POST", "Host: localhost\r\nOrigin: http://localhost:9001\r\n", nullptr},
      {"POST", "Host: localhost\r\nOrigin: http://127.0.0.1:8080\r\n", nullptr},
      {"POST", "Host: localhost\r\nOrigin: http://[::1]:9001\r\n", nullptr},
      {"POST", "Host: localhost\r\nOrigin: https://my-laptop.lan\r\n", nullptr},
      {"POST", "Host: localhost\r\n", nullptr},  // tools send no Origin
      {"POST", "Host: localhost\r\nOrigin: https://evil.example\r\n", &origin_forbidden},
      {"POST", "Host: localhost\r\nOrigin: http://localhost.evil.example:9001\r\n", &origin_forbidden},
      {"POST", "Host: localhost\r\nOrigin: null\r\n", &origin_forbidden},
      {"PUT", "Host: localhost\r\norigin: http://evil.example\r\n", &origin_forbidden},
      {"DELETE", "Origin: http://evil.example\r\n", &origin_forbidden},
      {"POST", "Host: localhost\r\nSec-Fetch-Site: cross-site\r\n", &origin_forbidden},
      {"POST", "Host: localhost\r\nSec-Fetch-Site: same-origin\r\n", nullptr},
      // Reading is not changing: a cross-site GET goes to the game (the
      // browser keeps the answer from the other page).
      {"GET", "Host: localhost\r\nOrigin: https://evil.example\r\n", nullptr},
  };
  for (bool open_to_network : {false, true}) {
    start(open_to_network);
    for (const Case& c : cases) {
      SCOPED_TRACE((open_to_network ? "network: " : "loopback: ") + c.method + " " + c.headers);
      std::string raw = c.method + " /kiln/eval/ HTTP/1.0\r\n" + c.headers +
                        "Content-Length: 18\r\n\r\n{\"code\": \"$x = 1\"}";
      Client client;
      ASSERT_TRUE(client.connect_to(port_));
      ASSERT_TRUE(client.send_all(raw));
      size_t before = completed_.size();
      if (c.refused == nullptr) {
        ASSERT_TRUE(wait_for_requests(before + 1));
        answer_text(completed_.back(), 200, "ok");
        ASSERT_TRUE(wait_for_close(client));
        EXPECT_EQ(client.received, expected_response("HTTP/1.0 200 happy face", "ok"));
      } else {
        ASSERT_TRUE(wait_for_close(client));
        EXPECT_EQ(completed_.size(), before);  // the game never sees it
        EXPECT_EQ(client.received, expected_plain_response("HTTP/1.0 403 sad face", *c.refused));
      }
    }
    httpserver_shutdown();
    completed_.clear();
  }
  std::vector<std::string> log = take_log_messages();
  EXPECT_TRUE(log_contains(log, "HTTPServer|127.0.0.1 asked for host \"evil.example\", which is not this machine; refused"));
  EXPECT_TRUE(log_contains(log, "HTTPServer|127.0.0.1 sent POST /kiln/eval/ from the page of another site (Origin \"https://evil.example\"); refused."));
  cvar_free_all();
}

TEST(HttpHostNames, NamePartAndAllowList) {
  struct Case {
    const char* host;
    const char* list;
    bool listed;
  };
  const Case cases[] = {
      {"game.lan", "game.lan", true},          {"GAME.lan:9001", "x, game.LAN", true},
      {"[fe80::1]:9001", "fe80::1", true},     {"game.lan", "", false},
      {"game.lan", "ga", false},               {"game.lan", "game.lan.evil", false},
      {"game.lan:x", "game.lan", false},       {"", "game.lan", false},
      {"evil", " , ,", false},                 {"b", "a b\tc", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http_host_in_list(c.host, c.list), c.listed) << c.host << " in " << c.list;
  }
}

TEST_F(HttpServerTest, AnswersAreTakenOnceAndOnlyForWaitingRequests) {
  start();
  Client client;
  ASSERT_TRUE(client.connect_to(port_));
  ASSERT_TRUE(client.send_all("GET / HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(wait_for_requests(1));
  HttpServerRequest* request = completed_[0];
  uint64_t id = request->id;
  answer_text(request, 200, "first");
  EXPECT_FALSE(httpserver_answer(id, 500, nullptr, 0, "second", 6));
  ASSERT_TRUE(wait_for_close(client));
  EXPECT_EQ(client.received, expected_response("HTTP/1.0 200 happy face", "first"));
  EXPECT_FALSE(httpserver_answer(0, 200, nullptr, 0, nullptr, 0));
  EXPECT_FALSE(httpserver_answer(id + 1000, 200, nullptr, 0, nullptr, 0));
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
  // ::1 may still be free; the IPv4 half must fail with the system error,
  // and a server that listens on ::1 alone says so as an error instead of
  // announcing http://localhost as if all were well.
  bool listening = httpserver_start(taken, false);
  std::vector<std::string> log = take_log_messages();
  EXPECT_TRUE(log_contains(log, "HTTPServer|Failed to bind() the listen socket! Will try other options! (" +
                                    std::to_string(EADDRINUSE) + ")"));
  if (listening) {
    const std::string port = std::to_string(taken);
    EXPECT_TRUE(log_contains(log, "HTTPServer|Only [::1] listens on port " + port +
                                      ": 127.0.0.1 could not be bound (see above), so http://127.0.0.1:" +
                                      port + "/ is refused"));
    EXPECT_FALSE(log_contains(log, "Development server listening on"));
  }
  httpserver_shutdown();
  close(holder);
}

// Running out of file descriptors while a client waits makes accept fail
// (EMFILE): the server pauses accepting instead of closing its listener, and
// serves the client once descriptors are free again.
TEST_F(HttpServerTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfClosingTheListener) {
  start();
  Client client;
  ASSERT_TRUE(client.connect_to(port_));
  ASSERT_TRUE(client.send_all("GET /patient HTTP/1.0\r\n\r\n"));
  // The lowest free descriptor number becomes the limit: no new descriptor
  // can be made until the limit is put back.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int i = 0; i < 20; i++) {
    httpserver_poll();
    g_fake_now += 50;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int connections_while_short = httpserver_connection_count();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(connections_while_short, 0);
  std::vector<std::string> log = take_log_messages();
  EXPECT_TRUE(log_contains(log, "HTTPServer|accept() failed: out of file descriptors or memory (" +
                                    std::to_string(EMFILE) + "); new connections wait, retrying in 100 ms."));
  EXPECT_FALSE(log_contains(log, "Closing listen socket"));

  // Descriptors are back: once the pause is over, the waiting client and a
  // new one are served.
  g_fake_now += HTTP_ACCEPT_BACKOFF_MAX_MS + 1;
  ASSERT_TRUE(wait_for_requests(1));
  EXPECT_STREQ(completed_[0]->uri, "/patient");
  answer_text(completed_[0], 200, "served");
  ASSERT_TRUE(wait_for_close(client));
  EXPECT_EQ(client.received, expected_response("HTTP/1.0 200 happy face", "served"));
  EXPECT_EQ(round_trip("GET /next HTTP/1.0\r\n\r\n",
                       [](HttpServerRequest* request) { answer_text(request, 200, "next"); }),
            expected_response("HTTP/1.0 200 happy face", "next"));
  EXPECT_TRUE(log_contains(take_log_messages(), "HTTPServer|Accepting connections again."));
}

// More clients than the connection cap, each sending a head it never
// finishes: the server never holds more than the cap (the least recently
// active one makes room for a newcomer), its buffers stay bounded, and a
// good client that comes last is still answered.
TEST_F(HttpServerTest, ConnectionsAreCappedAndTheLeastRecentlyActiveMakesRoom) {
  start();
  const int kSlow = HTTP_MAX_CONNECTIONS + 40;
  const std::string partial = "GET /slow HTTP/1.0\r\nX-Filler: " + std::string(30000, 'f');
  std::vector<Client> slow(kSlow);
  int most_connections = 0;
  for (Client& client : slow) {
    ASSERT_TRUE(client.connect_to(port_));
    for (int i = 0; i < 3; i++) {
      httpserver_poll();
      most_connections = std::max(most_connections, httpserver_connection_count());
    }
    client.send_all(partial);
  }
  for (int i = 0; i < 50; i++) {
    httpserver_poll();
    most_connections = std::max(most_connections, httpserver_connection_count());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LE(most_connections, HTTP_MAX_CONNECTIONS);
  EXPECT_LE(httpserver_buffered_bytes(), HTTP_MAX_BUFFERED_BYTES);
  EXPECT_TRUE(log_contains(take_log_messages(), "Too many connections (" +
                                                    std::to_string(HTTP_MAX_CONNECTIONS) + "): dropping 127.0.0.1"));
  EXPECT_EQ(round_trip("GET /good HTTP/1.0\r\n\r\n",
                       [](HttpServerRequest* request) { answer_text(request, 200, "good"); }),
            expected_response("HTTP/1.0 200 happy face", "good"));
}

// A body is read as fast as it arrives, not a kilobyte per poll: a 500 KB
// POST is complete after a few dozen polls at most (it used to take one
// poll per kilobyte: over 500 frames, 8 seconds at 60 Hz).
TEST_F(HttpServerTest, ALargeBodyArrivesInAFewPolls) {
  start();
  const std::string body(500 * 1024, 'p');
  Client client;
  ASSERT_TRUE(client.connect_to(port_));
  std::thread sender([&] {
    client.send_all("POST /big HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  int polls = 0;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (completed_.empty() && std::chrono::steady_clock::now() < give_up) {
    // A frame's worth of time between polls lets the sender refill the
    // socket buffers even on a busy machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (HttpServerRequest* r : as_vector(httpserver_poll())) completed_.push_back(r);
    polls++;
  }
  sender.join();
  ASSERT_EQ(completed_.size(), 1u);
  EXPECT_EQ(body_of(completed_[0]), body);
  EXPECT_LT(polls, 150);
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

// A handle that was answered already must not answer anyone else, also
// when a later request lives at the same address: the second
// http_respond does nothing and says so in the log.
TEST_F(HttpServerBindingsTest, AStaleHandleAnswersNobody) {
  for (int round = 0; round < 5; round++) {
    SCOPED_TRACE(round);
    eval("$runtime_double.calls.clear");
    Client first;
    ASSERT_TRUE(first.connect_to(port_));
    ASSERT_TRUE(first.send_all("GET /first HTTP/1.0\r\nHost: localhost\r\n\r\n"));
    ASSERT_TRUE(deliver_until(1));
    eval("$stale = $runtime_double.calls[0][5]\n"
         "FFI::Misc.new.http_respond($stale, 200, 'for the first', nil)");
    EXPECT_EQ(finish(first), expected_response("HTTP/1.0 200 happy face", "for the first"));

    // The same shape of request, so its record is likely to reuse the
    // first one's memory.
    Client second;
    ASSERT_TRUE(second.connect_to(port_));
    ASSERT_TRUE(second.send_all("GET /secnd HTTP/1.0\r\nHost: localhost\r\n\r\n"));
    ASSERT_TRUE(deliver_until(2));
    take_log_messages();
    eval("FFI::Misc.new.http_respond($stale, 500, 'stolen', nil)");
    EXPECT_TRUE(log_contains(take_log_messages(), "is not waiting for an answer (answered already, or "
                                                  "its client has gone); nothing sent."));
    for (int i = 0; i < 20; i++) deliver_http_server_requests();
    second.read_available();
    EXPECT_EQ(second.received, "");
    eval("FFI::Misc.new.http_respond($runtime_double.calls[1][5], 200, 'for the second', nil)");
    EXPECT_EQ(finish(second), expected_response("HTTP/1.0 200 happy face", "for the second"));
  }
}

// Header values do not depend on the blank after the colon.
TEST_F(HttpServerBindingsTest, HeaderValuesWithAndWithoutABlankAfterTheColon) {
  Client client;
  ASSERT_TRUE(client.connect_to(port_));
  ASSERT_TRUE(client.send_all("POST /h HTTP/1.0\r\nContent-Type:application/json\r\nX-Tab:\tt\r\n"
                              "X-Two:  two\r\nX-One: one\r\nX-Empty:\r\nX-Blank: \r\n"
                              "Content-Length:2\r\n\r\n{}"));
  ASSERT_TRUE(deliver_until(1));
  EXPECT_EQ(inspect(eval("$runtime_double.calls[0][3]")),
            "{\"Content-Type\"=>\"application/json\", \"X-Tab\"=>\"t\", \"X-Two\"=>\"two\", "
            "\"X-One\"=>\"one\", \"X-Empty\"=>\"\", \"X-Blank\"=>\"\", \"Content-Length\"=>\"2\"}");
  EXPECT_EQ(inspect(eval("$runtime_double.calls[0][4]")), "\"{}\"");
  eval("FFI::Misc.new.http_respond($runtime_double.calls[0][5], 200, 'ok', nil)");
  finish(client);
}

// devserver.port takes 0 to 65535; anything else is refused with the cvar
// error and leaves the value it had (the default when it came before the
// registration), instead of being clamped to 65535 or cut to 16 bits.
TEST_F(HttpServerBindingsTest, DevServerPortOutOfRangeIsRefused) {
  eval("$m = FFI::Misc.new; $m.cvar_set('devserver.port', '99999999999999999999')");
  take_log_messages();
  EXPECT_EQ(inspect(eval("[$m.cvar_register('devserver.port', 'Port', 'uint', '9001'), $m.cvar_get('devserver.port')]")),
            "[true, 9001]");
  EXPECT_TRUE(log_contains(take_log_messages(),
                           "Engine|Refusing to set cvar 'devserver.port' to '99999999999999999999': "
                           "expected a whole number from 0 to 65535"));
  struct Case {
    const char* text;
    long long value;  // -1: refused, the value stays 9100
  };
  const Case cases[] = {
      {"65535", 65535}, {"0", 0}, {" 8080 ", 8080}, {"65536", -1}, {"99999999999999999999", -1},
      {"-1", -1},       {"x", -1}, {"80x", -1},     {"", -1},       {"4294967297", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    eval("$m.cvar_set('devserver.port', '9100')");
    take_log_messages();
    bool accepted = mrb_test(eval(std::string("$m.cvar_set('devserver.port', '") + c.text + "')"));
    EXPECT_EQ(accepted, c.value >= 0);
    EXPECT_EQ(mrb_integer(eval("$m.cvar_get('devserver.port')")), c.value >= 0 ? c.value : 9100);
    EXPECT_EQ(log_contains(take_log_messages(), "Refusing to set cvar 'devserver.port'"), c.value < 0);
  }
  cvar_free_all();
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
