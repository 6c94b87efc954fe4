// The development HTTP server: HTTP/1.0, one request per connection, on
// non-blocking sockets (platform/socket.h) that are polled once per frame.
// The poll accepts at most one connection, advances every connection's
// state machine by one non-blocking call and returns the requests that
// arrived completely; the script layer answers each one, in that frame or a
// later one, and the answer goes out over the following polls.
//
// By default the server listens on the loopback interfaces only (127.0.0.1
// and ::1) and refuses (403) requests whose Host header names anything but
// this machine, so that a web page cannot reach it through DNS rebinding.
// Opening it to the network is a deliberate choice of the caller.
//
// Threads: start, poll and respond run on the simulation thread; shutdown on
// the main thread after the simulation thread has ended. No locks.
#pragma once

#include <cstddef>
#include <cstdint>

// Limits.
constexpr uint32_t HTTP_MAX_REQUEST_BYTES = 524288;  // head plus body
constexpr uint32_t HTTP_BUFFER_STEP = 1024;
constexpr uint32_t HTTP_IDLE_TIMEOUT_MS = 60000;
// The kernel drops connection attempts beyond the listen queue, and the
// clients retry only after 1, 3, 7... seconds. With one accept per frame a
// queue of a few entries turns a burst of connections (a browser opening
// several, a tool retrying) into seconds of waiting; 128 absorbs a burst
// while the frames drain it.
constexpr int HTTP_LISTEN_BACKLOG = 128;

enum HttpConnectionState : uint32_t {
  HTTP_STATE_READING_HEAD = 0,
  HTTP_STATE_READING_BODY = 1,
  HTTP_STATE_WAITING_FOR_RESPONSE = 2,
  HTTP_STATE_SENDING = 3,
  HTTP_STATE_CLOSING = 4,
  HTTP_STATE_CLOSED = 5,
};

struct HttpConnection;

// One complete request, owned by the engine until it is answered. Every
// pointer points into the connection's buffer, NUL-terminated in place.
struct HttpServerRequest {
  const char* remote_host;
  const char* method;  // the request line, cut after the method
  const char* uri;     // the target exactly as sent, query included
  uint32_t header_count;
  const char** headers;  // complete header lines without CR and LF
  const char* body;
  uint32_t body_length;
  HttpConnection* connection;
  HttpServerRequest* next;
};

// Starts listening on `port` (0 picks a free port, for tests): on 127.0.0.1
// and ::1, or on every interface when `open_to_network` (with a warning in
// the log). Failures are logged; returns whether a socket listens.
bool httpserver_start(uint16_t port, bool open_to_network);

// One poll (see the top of this file). Returns the requests that became
// complete in this poll, newest first. The list stays valid until each
// request is answered or the server shuts down.
HttpServerRequest* httpserver_poll();

// Builds the response on a connection waiting for one and starts sending
// it; connections in any other state are left alone. Header lines are
// complete lines ("Name: value") without line ends.
void httpserver_respond(HttpConnection* connection, int status, const char* const* header_lines,
                        uint32_t header_count, const char* body, size_t body_length);

// Answers a request returned by httpserver_poll and frees it. Returns false
// (doing nothing) when the request is not pending any more: already
// answered, or its connection is gone.
bool httpserver_answer(HttpServerRequest* request, int status, const char* const* header_lines,
                       uint32_t header_count, const char* body, size_t body_length);

// Answers everything pending with 503, closes every socket (waiting at most
// 300 ms for responses to leave), and deactivates the server.
void httpserver_shutdown();

bool httpserver_active();
// The port the server listens on (0 when it is not listening).
uint16_t httpserver_port();
// Number of open connections (for tests and diagnostics).
int httpserver_connection_count();

// True when a Host header value ("name" or "name:port") names this machine
// through its loopback: "localhost", an address in 127.0.0.0/8, or ::1.
bool http_host_is_loopback(const char* host);

// Millisecond clock used for connection deadlines (SDL_GetTicks by
// default); tests install their own to drive time-outs. nullptr restores it.
void httpserver_set_clock(uint32_t (*now_ms)());
