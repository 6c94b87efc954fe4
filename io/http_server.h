// The development HTTP server: HTTP/1.0, one request per connection, on
// non-blocking sockets (platform/socket.h) that are polled once per frame.
// The poll accepts at most one connection, advances every connection's
// state machine by one non-blocking call and returns the requests that
// arrived completely; the script layer answers each one, in that frame or a
// later one, and the answer goes out over the following polls.
//
// By default the server listens on the loopback interfaces only (127.0.0.1
// and ::1); opening it to the network is a deliberate choice of the caller.
// In both modes it refuses (403) requests whose Host header names anything
// but this machine (its loopback names and addresses, its host name, the
// address the client reached) or a name listed in the cvar
// devserver.allowed_hosts, so that a web page cannot reach it through DNS
// rebinding; and it refuses requests that may change state (any method but
// GET, HEAD and OPTIONS) sent by a page of another site (an Origin header
// naming another host), so that no web page can forge them.
//
// Hostile clients cannot starve the game: the number of connections is
// capped (the least recently active reading connection makes room for a new
// one), heads and bodies have size limits, the bytes held for all
// connections together are capped, each poll reads a bounded amount per
// connection and parses only the bytes that arrived, and running out of
// file descriptors pauses accepting for a while instead of closing the
// listener.
//
// Threads: start, poll and respond run on the simulation thread; shutdown on
// the main thread after the simulation thread has ended. No locks.
//
// State: one ServerState in http_server.cpp, set up by httpserver_start and
// closed by httpserver_shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

// Limits.
constexpr uint32_t HTTP_MAX_REQUEST_BYTES = 524288;  // head plus body
constexpr uint32_t HTTP_MAX_HEAD_BYTES = 65536;      // request line and headers
constexpr uint32_t HTTP_BUFFER_STEP = 1024;          // first receive buffer; doubles from there
constexpr uint32_t HTTP_IDLE_TIMEOUT_MS = 60000;
// Open connections at most; a new one beyond that replaces the least
// recently active connection that is still sending its request.
constexpr int HTTP_MAX_CONNECTIONS = 64;
// Receive buffers of all connections together; a connection that would
// need more is dropped.
constexpr uint32_t HTTP_MAX_BUFFERED_BYTES = 16u * 1024u * 1024u;
// Work per poll: bytes read from all connections together (shared among
// the connections that are reading, each getting at least the minimum), and
// new connections.
constexpr uint32_t HTTP_READ_PER_POLL = 1048576;
constexpr uint32_t HTTP_READ_PER_CONNECTION_MIN = 16384;
constexpr int HTTP_ACCEPTS_PER_POLL = 8;
// Out of file descriptors: accepting pauses this long, doubling up to the
// maximum while the shortage lasts.
constexpr uint32_t HTTP_ACCEPT_BACKOFF_MS = 100;
constexpr uint32_t HTTP_ACCEPT_BACKOFF_MAX_MS = 2000;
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
// `id` names the request for its answer: ids are never reused, so an answer
// given with the id of a request that was answered already (or whose
// connection has gone) finds nothing and does nothing, even when a later
// request occupies the same memory.
struct HttpServerRequest {
  uint64_t id;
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
// complete in this poll, newest first. Each request stays valid until it is
// answered, its connection is dropped or the server shuts down; hold on to
// its id, not to the pointer.
HttpServerRequest* httpserver_poll();

// Builds the response on a connection waiting for one and starts sending
// it; connections in any other state are left alone. Header lines are
// complete lines ("Name: value") without line ends.
void httpserver_respond(HttpConnection* connection, int status, const char* const* header_lines,
                        uint32_t header_count, const char* body, size_t body_length);

// Answers the request with this id (returned by httpserver_poll) and frees
// it. Returns false (doing nothing) when no such request is pending:
// already answered, its connection is gone, or the id was never given out.
bool httpserver_answer(uint64_t request_id, int status, const char* const* header_lines,
                       uint32_t header_count, const char* body, size_t body_length);

// The request with this id while it waits for its answer, else nullptr.
HttpServerRequest* httpserver_pending_request(uint64_t request_id);

// Answers everything pending with 503, closes every socket (waiting at most
// 300 ms for responses to leave), and deactivates the server.
void httpserver_shutdown();

bool httpserver_active();
// The port the server listens on (0 when it is not listening).
uint16_t httpserver_port();
// Number of open connections (for tests and diagnostics).
int httpserver_connection_count();
// Bytes held in the connections' buffers (for tests and diagnostics).
uint32_t httpserver_buffered_bytes();

// True when a Host header value ("name" or "name:port") names this machine
// through its loopback: "localhost", an address in 127.0.0.0/8, or ::1.
bool http_host_is_loopback(const char* host);

// The name part of a Host header value or of an Origin's authority: the
// text before an optional ":port", without the brackets of an IPv6 address.
// False when the value is malformed (empty, unclosed bracket, bad port).
bool http_host_name_part(const char* host, size_t length, const char** name, size_t* name_length);

// True when a comma- or blank-separated list of names (the cvar
// devserver.allowed_hosts) holds the name of this Host value, compared
// without regard to case ("*" is not special).
bool http_host_in_list(const char* host, const char* list);

// Millisecond clock used for connection deadlines (SDL_GetTicks by
// default); tests install their own to drive time-outs. nullptr restores it.
void httpserver_set_clock(uint32_t (*now_ms)());
