// The FFI::Misc HTTP methods with a Ruby callback object: argument checks,
// the progress Hash as each callback sees it, exceptions in callbacks,
// aborts by a falsy answer, and the engine keeping the callback object
// alive on its own. Transfers go to a server on 127.0.0.1; the test pumps
// events as the frame routine does.
#include <iostream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <SDL.h>
#include <gtest/gtest.h>
#include <mruby.h>

#include "core/log.h"
#include "io/http_client.h"
#include "core/command_buffer.h"
#include "support/core_state.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

namespace {

// Records every callback with the progress Hash as it was at that moment.
const char* kRecorder = R"RUBY(
class Recorder
  attr_reader :calls
  def initialize(answers = {})
    @calls = []
    @answers = answers
  end
  def state=(hash); @state = hash; end
  def snapshot
    @state ? [@state[:complete], @state[:http_response_code], @state[:response_read], @state[:response_total]] : nil
  end
  def http_response_header(name, value)
    @calls << [:header, name, value, snapshot]
    @answers.fetch(:header, true)
  end
  def http_response_data(chunk)
    @calls << [:data, chunk.size, snapshot]
    raise "callback trouble" if @answers[:raise_on_data] && @calls.count { |c| c[0] == :data } == 1
    @answers.fetch(:data, true)
  end
  def http_done
    @calls << [:done, snapshot]
    $done = true
  end
end
)RUBY";

class HttpBindingsTest : public InterpreterTest {
 protected:
  void SetUp() override {
    reset_engine_core_state();
    ASSERT_TRUE(log_init());
    ASSERT_TRUE(buffer_pool_init());
    InterpreterTest::SetUp();
    eval(kRecorder);
    take_log_messages();
  }

  void TearDown() override {
    http_client_shutdown();
    InterpreterTest::TearDown();
    buffer_pool_free_all();
    reset_engine_core_state();
  }

  bool pump_until_done() {
    return wait_until([&] {
      http_pump_events();
      return mrb_test(eval("$done"));
    });
  }
};

TEST_F(HttpBindingsTest, ArgumentsMustBeStringsWithoutNulBytes) {
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(200, "x"));
  });
  eval("$m = FFI::Misc.new; $r = Recorder.new; $url = '" + server.url("/") + "'");
  const std::pair<const char*, const char*> cases[] = {
      {"$m.http_get($r, $url, [1])", "TypeError"},
      {"$m.http_get($r, $url, ['A: b', :sym])", "TypeError"},
      {"$m.http_get($r, $url, \"X-A: b\")", "TypeError"},
      {"$m.http_get($r, \"#{$url}\\0x\", nil)", "ArgumentError"},
      {"$m.http_head($r, $url, [\"X-A: \\0\"])", "ArgumentError"},
      {"$m.http_post($r, $url, nil, ['a', 2])", "TypeError"},
      {"$m.http_post_body($r, $url, nil, \"a\\0b\")", "ArgumentError"},
      {"$m.http_put($r, $url, nil, nil)", "TypeError"},
      {"$m.http_get($r, nil, nil)", "TypeError"},
  };
  for (const auto& [call, error_class] : cases) {
    std::string answer = inspect(eval("begin; " + std::string(call) + "; :no_error; rescue => e; e.class.to_s; end"));
    EXPECT_EQ(answer, std::string("\"") + error_class + "\"") << call;
  }
  for (int i = 0; i < 30; i++) {
    http_pump_events();
    SDL_Delay(2);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(inspect(eval("$r.calls")), "[]");
}

TEST_F(HttpBindingsTest, UnstartableRequestsAnswerNilAndNeverCallBack) {
  eval("$m = FFI::Misc.new; $r = Recorder.new");
  game_dir_.write("levels/one.txt", "x");  // a directory is not a file to send
  EXPECT_EQ(inspect(eval("[$m.http_get($r, 'ftp://127.0.0.1/x', nil), "
                         "$m.http_post($r, 'http://127.0.0.1:1/', nil, nil), "
                         "$m.http_put($r, 'http://127.0.0.1:1/', nil, 'no/such/file'), "
                         "$m.http_put($r, 'http://127.0.0.1:1/', nil, 'levels')]")),
            "[nil, nil, nil, nil]");
  for (int i = 0; i < 30; i++) {
    http_pump_events();
    SDL_Delay(2);
  }
  EXPECT_EQ(inspect(eval("$r.calls")), "[]");
}

TEST_F(HttpBindingsTest, TheProgressHashIsRewrittenBeforeEachCallback) {
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(200, std::string(20000, 'z'), {"X-Name: v"}));
  });
  eval("$r = Recorder.new; $h = FFI::Misc.new.http_get($r, '" + server.url("/") + "', ['X-Q: 1']); $r.state = $h");
  EXPECT_EQ(inspect(eval("$h")),
            "{:complete=>false, :http_response_code=>0, :request_written=>0, :request_total=>0, "
            ":response_read=>0, :response_total=>0}");
  ASSERT_TRUE(pump_until_done());

  EXPECT_EQ(inspect(eval("$r.calls.find { |c| c[0] == :header && c[1] == 'X-Name' }")),
            "[:header, \"X-Name\", \"v\", [false, 200, 0, 20000]]");
  EXPECT_EQ(inspect(eval("$r.calls.select { |c| c[0] == :data }.map { |c| c[2][2] } == "
                         "$r.calls.select { |c| c[0] == :data }.map { |c| c[1] }.inject([]) { |a, n| a << (a.last || 0) + n }")),
            "true");
  EXPECT_EQ(inspect(eval("$r.calls.last")), "[:done, [true, 200, 20000, 20000]]");
  EXPECT_EQ(inspect(eval("$h")),
            "{:complete=>true, :http_response_code=>200, :request_written=>0, :request_total=>0, "
            ":response_read=>20000, :response_total=>20000}");
}

TEST_F(HttpBindingsTest, AnExceptionInACallbackIsReportedAndTheTransferGoesOn) {
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(200, std::string(30000, 'y')));
  });
  eval("$r = Recorder.new(raise_on_data: true); $r.state = FFI::Misc.new.http_get($r, '" +
       server.url("/") + "', nil)");
  ASSERT_TRUE(pump_until_done());
  EXPECT_EQ(inspect(eval("$r.calls.last")), "[:done, [true, 200, 30000, 30000]]");
  EXPECT_EQ(inspect(eval("$r.calls.select { |c| c[0] == :data }.map { |c| c[1] }.inject(:+)")), "30000");
}

TEST_F(HttpBindingsTest, AFalsyHeaderAnswerAbortsAndDoneSeesMinusOne) {
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(200, std::string(30000, 'y')));
  });
  eval("$r = Recorder.new(header: nil); $r.state = FFI::Misc.new.http_get($r, '" + server.url("/") +
       "', nil)");
  ASSERT_TRUE(pump_until_done());
  EXPECT_EQ(inspect(eval("$r.calls.map(&:first)")), "[:header, :done]");
  EXPECT_EQ(inspect(eval("$r.calls.last")), "[:done, [true, -1, 0, 30000]]");
  EXPECT_TRUE(log_contains(take_log_messages(), "] Callback requested abort!"));
}

TEST_F(HttpBindingsTest, TheEngineKeepsTheCallbackObjectAliveUntilDone) {
  LoopbackHttpServer server([](const ReceivedRequest&, LoopbackConnection& connection) {
    if (!connection.wait_ms(150)) return;
    connection.send(LoopbackHttpServer::response(200, "late"));
  });
  // Nothing on the script side refers to the recorder or the Hash any more.
  eval("FFI::Misc.new.http_get(Recorder.new, '" + server.url("/") + "', nil); nil");
  for (int i = 0; i < 5; i++) eval("GC.start; Array.new(1000) { |i| 'garbage' * i }");
  ASSERT_TRUE(pump_until_done());
  eval("GC.start");
}

// A port on 127.0.0.1 whose listen queue is full: a connection to it stays
// in the middle of opening (the kernel drops its SYN) until it times out.
class FullListener {
 public:
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 0);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 3; i++) {
      int filler = socket(AF_INET, SOCK_STREAM, 0);
      fcntl(filler, F_SETFL, fcntl(filler, F_GETFL, 0) | O_NONBLOCK);
      connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(filler);
    }
  }
  ~FullListener() {
    for (int filler : fillers_) close(filler);
    close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// Setting :cancel in the request's Hash stops the transfer within a few
// frames whatever it is doing, also when no callback would run for a long
// time: the connection is still opening, the TLS handshake or the head
// never comes, the body stalls, or the transfer is paused because the game
// has not taken what arrived. (Before, a cancel was only seen by the next
// header or data callback: a silent server kept the request until curl's
// 30-second low-speed limit.)
TEST_F(HttpBindingsTest, ACancelTakesEffectWithinAFewFramesInEveryStateOfATransfer) {
  LoopbackHttpServer silent([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.hold();
  });
  LoopbackHttpServer half_body([](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'h'));
    connection.hold();
  });
  const std::string big(6 * 1024 * 1024, 'f');
  LoopbackHttpServer fast([&](const ReceivedRequest&, LoopbackConnection& connection) {
    connection.send(LoopbackHttpServer::response(200, big));
  });
  FullListener full;
  struct Case {
    const char* state;
    std::string url;
    bool frames_before_cancel;  // false: no frame runs, the transfer pauses
  };
  const std::vector<Case> cases = {
      {"connecting", "http://127.0.0.1:" + std::to_string(full.port()) + "/", true},
      {"TLS handshake", "https://127.0.0.1:" + std::to_string(silent.port()) + "/", true},
      {"waiting for the head", silent.url("/head"), true},
      {"in the middle of the body", half_body.url("/body"), true},
      {"paused by the download throttle", fast.url("/fast"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    eval("$done = nil; $r = Recorder.new; $h = FFI::Misc.new.http_get($r, '" + c.url +
         "', nil); $r.state = $h");
    if (c.frames_before_cancel) {
      // The transfer is stuck in its state: frames pass and nothing ends it.
      for (int i = 0; i < 25; i++) {
        http_pump_events();
        SDL_Delay(16);
      }
      ASSERT_FALSE(mrb_test(eval("$done")));
    } else {
      SDL_Delay(500);
    }
    eval("$h[:cancel] = true");
    int frames = 0;
    Uint32 cancelled_at = SDL_GetTicks();
    while (!mrb_test(eval("$done")) && SDL_GetTicks() - cancelled_at < 5000) {
      http_pump_events();
      frames++;
      SDL_Delay(16);
    }
    EXPECT_TRUE(mrb_test(eval("$done"))) << "still running " << frames << " frames after the cancel";
    EXPECT_EQ(inspect(eval("[$h[:complete], $h[:http_response_code]]")), "[true, -1]");
    std::cout << "[          ] " << c.state << ": done " << frames << " frames after the cancel\n";
  }
  EXPECT_TRUE(log_contains(take_log_messages(), "] Cancelled by the game."));
}

}  // namespace
