// The development HTTP server's engine side: listening sockets, the
// connection list and its per-frame state machine, request parsing,
// response building and shutdown. See io/http_server.h for the contract.
//
// Threads: the simulation thread (start, poll, respond); the main thread
// for shutdown once the simulation thread has ended. State below is owned
// by whichever of the two is running the server at the time.
#include "io/http_server.h"

#include <cstdio>
#include <cstring>

#include <SDL.h>

#include "core/build_id.h"
#include "core/cvars.h"
#include "core/log.h"
#include "platform/socket.h"


struct HttpConnection {
  PlatformSocket socket;
  uint32_t state;
  char* buffer;
  uint32_t capacity;
  uint32_t position;  // bytes received while reading, bytes sent while sending
  uint32_t deadline;
  uint32_t head_lines;  // non-empty lines of the head, request line included
  uint32_t expected_total;
  // The head is parsed as it arrives: `scanned` bytes have been looked at,
  // the line being read starts at `line_start`, and the Content-Length
  // lines seen so far gave `content_length`.
  uint32_t scanned;
  uint32_t line_start;
  uint64_t content_length;
  bool have_content_length;
  bool head_only;
  char peer_text[65];
  char local_text[65];  // the address the client reached, "::ffff:" removed
  PlatformSocketAddress peer;
  // The request handed to the script while waiting for its answer (state
  // 2); freed by the answer, a drop or shutdown.
  HttpServerRequest* request;
  HttpConnection* next;
};

namespace {

constexpr const char* kSubsystem = "HTTPServer";
constexpr int kMaxListeners = 2;
constexpr uint32_t kShutdownBudgetMs = 300;

uint32_t default_clock() { return SDL_GetTicks(); }

// Everything the server keeps: set up by httpserver_start, closed by
// httpserver_shutdown.
struct ServerState {
  PlatformSocket listeners[kMaxListeners] = {PLATFORM_NO_SOCKET, PLATFORM_NO_SOCKET};
  int listener_count = 0;
  int next_listener = 0;  // accept rotates over the listeners
  bool active = false;
  bool loopback_only = true;
  uint16_t port = 0;
  HttpConnection* connections = nullptr;  // newest first
  uint32_t buffered_bytes = 0;            // capacity of every connection's buffer
  char host_name[256] = "";               // this machine's name, for the Host check
  // Accepting pauses until `accept_resume_at` after running out of
  // descriptors; the pause doubles while the shortage lasts.
  bool accept_paused = false;
  uint32_t accept_resume_at = 0;
  uint32_t accept_backoff_ms = 0;
  bool loopback_incomplete = false;  // only one of 127.0.0.1 and ::1 listens
  // Ids of requests; never reset, so an id is never given out twice.
  uint64_t next_request_id = 1;
  uint32_t (*clock)() = default_clock;  // tests replace it
  int dropped_for_room_log_counter = 0;  // throttles the too-many-connections warnings
};
ServerState g_server;

uint32_t now_ms() { return g_server.clock(); }

bool deadline_passed(const HttpConnection* connection) {
  return static_cast<int32_t>(now_ms() - connection->deadline) > 0;
}

void renew_deadline(HttpConnection* connection) {
  connection->deadline = now_ms() + HTTP_IDLE_TIMEOUT_MS;
}

// The error number of the last socket call as text, for the "(%s)" of the
// log messages.
struct ErrorText {
  char text[16];
};
ErrorText last_error_text() {
  ErrorText result;
  snprintf(result.text, sizeof result.text, "%d", platform_socket_error());
  return result;
}

bool starts_with_ignoring_case(const char* text, size_t length, const char* prefix) {
  size_t prefix_length = strlen(prefix);
  return length >= prefix_length && SDL_strncasecmp(text, prefix, prefix_length) == 0;
}

// Changes a connection's buffer to `capacity` bytes, keeping the total of
// all buffers up to date. False (buffer unchanged) without memory.
bool resize_buffer(HttpConnection* connection, uint32_t capacity) {
  char* resized = static_cast<char*>(SDL_realloc(connection->buffer, capacity));
  if (resized == nullptr) return false;
  g_server.buffered_bytes -= connection->capacity;
  g_server.buffered_bytes += capacity;
  connection->buffer = resized;
  connection->capacity = capacity;
  return true;
}

// -- Listening --------------------------------------------------------------

// Runs the socket steps for one address; returns the listening socket or
// PLATFORM_NO_SOCKET after logging the failing step. `*address_refused` is
// set when the socket could be made but not bound or not listen (the port is
// taken, for one), as opposed to a family this system does not have.
PlatformSocket open_listener(const PlatformSocketAddress* address, bool dual_stack,
                             bool* address_refused) {
  PlatformSocket socket = platform_socket_create(address->family);
  if (socket == PLATFORM_NO_SOCKET) {
    log_error(kSubsystem, "socket() didn't create a listen socket! Will try other options! (%s)",
              last_error_text().text);
    return PLATFORM_NO_SOCKET;
  }
  const char* failure = nullptr;
  if (!platform_socket_set_nonblocking(socket)) {
    failure = "Failed to make the listen socket non-blocking! Will try other options! (%s)";
  } else if (!platform_socket_set_reuse_address(socket)) {
    failure = "Failed to setsockopt(SO_REUSEADDR) the listen socket! Will try other options! (%s)";
  } else if (dual_stack && address->family == PLATFORM_FAMILY_IPV6 &&
             !platform_socket_set_ipv6_only(socket, false)) {
    failure = "Failed to setsockopt(IPV6_V6ONLY, 0) the listen socket! Will try other options! (%s)";
  } else if (!platform_socket_bind(socket, address)) {
    failure = "Failed to bind() the listen socket! Will try other options! (%s)";
    *address_refused = true;
  } else if (!platform_socket_listen(socket, HTTP_LISTEN_BACKLOG)) {
    failure = "Failed to listen() on the listen socket! Will try other options! (%s)";
    *address_refused = true;
  }
  if (failure != nullptr) {
    ErrorText error = last_error_text();
    log_error(kSubsystem, failure, error.text);
    platform_socket_close(socket);
    return PLATFORM_NO_SOCKET;
  }
  return socket;
}

// Tries the addresses in order; the first that listens is kept.
// `*address_refused` tells whether some address could not be bound.
bool listen_on_first(const PlatformSocketAddress* addresses, int count, bool dual_stack,
                     bool* address_refused) {
  for (int i = 0; i < count; i++) {
    PlatformSocket socket = open_listener(&addresses[i], dual_stack, address_refused);
    if (socket == PLATFORM_NO_SOCKET) continue;
    g_server.listeners[g_server.listener_count++] = socket;
    return true;
  }
  return false;
}

// Every interface: one dual-stack IPv6 socket (IPv4 clients arrive as
// mapped addresses), or IPv4 when IPv6 cannot be resolved.
void listen_on_every_interface(uint16_t port) {
  PlatformSocketAddress addresses[8];
  char error[256] = "";
  int count = platform_resolve_listen_addresses(port, PLATFORM_FAMILY_IPV6, true, addresses, 8,
                                                error, sizeof error);
  if (count == 0) {
    count = platform_resolve_listen_addresses(port, PLATFORM_FAMILY_IPV4, true, addresses, 8,
                                              error, sizeof error);
  }
  if (count == 0) {
    log_error(kSubsystem, "getaddrinfo() failed to find where we should bind! (%s)", error);
    return;
  }
  bool address_refused = false;
  listen_on_first(addresses, count, true, &address_refused);
}

void close_listeners() {
  for (int i = 0; i < g_server.listener_count; i++) {
    if (g_server.listeners[i] != PLATFORM_NO_SOCKET) platform_socket_close(g_server.listeners[i]);
    g_server.listeners[i] = PLATFORM_NO_SOCKET;
  }
  g_server.listener_count = 0;
}

// Loopback only: ::1 and 127.0.0.1, each on a socket of its own (a mapped
// IPv4 address never reaches a socket bound to ::1). Both must listen on the
// same port: a browser may send "localhost" to either, and with only one of
// them bound the other reaches whatever holds the port (or nothing). A port
// picked by the system for the first family that is taken in the second is
// given up and picked again; a port the caller chose is kept, and the half
// that failed is logged as an error.
void listen_on_loopback(uint16_t port) {
  const int families[2] = {PLATFORM_FAMILY_IPV6, PLATFORM_FAMILY_IPV4};
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; attempt++) {
    bool resolved_any = false;
    int refused_family = 0;
    uint16_t chosen = port;
    char error[256] = "";
    for (int family : families) {
      PlatformSocketAddress addresses[8];
      int count = platform_resolve_listen_addresses(chosen, family, false, addresses, 8, error,
                                                    sizeof error);
      if (count == 0) continue;
      resolved_any = true;
      bool address_refused = false;
      if (!listen_on_first(addresses, count, false, &address_refused) && address_refused) {
        refused_family = family;
      }
      // A port picked by the system for the first socket is asked for by
      // the second, so both families answer on the same number.
      if (chosen == 0 && g_server.listener_count > 0) {
        chosen = platform_socket_local_port(g_server.listeners[0]);
      }
    }
    if (!resolved_any) {
      log_error(kSubsystem, "getaddrinfo() failed to find where we should bind! (%s)", error);
      return;
    }
    if (refused_family == 0 || g_server.listener_count == 0) return;
    if (port == 0 && attempt + 1 < kAttempts) {
      close_listeners();
      continue;
    }
    bool v4_failed = refused_family == PLATFORM_FAMILY_IPV4;
    log_error(kSubsystem,
              "Only %s listens on port %u: %s could not be bound (see above), so "
              "http://%s:%u/ is refused, and http://localhost:%u/ too wherever localhost "
              "means %s.",
              v4_failed ? "[::1]" : "127.0.0.1", static_cast<unsigned>(chosen),
              v4_failed ? "127.0.0.1" : "[::1]", v4_failed ? "127.0.0.1" : "[::1]",
              static_cast<unsigned>(chosen), static_cast<unsigned>(chosen),
              v4_failed ? "127.0.0.1" : "::1");
    g_server.loopback_incomplete = true;
    return;
  }
}

// -- Connections ------------------------------------------------------------

void free_request(HttpConnection* connection) {
  if (connection->request == nullptr) return;
  SDL_free(connection->request);
  connection->request = nullptr;
}

void drop(HttpConnection* connection) {
  free_request(connection);
  connection->state = HTTP_STATE_CLOSING;
}

bool is_reading(const HttpConnection* connection) {
  return connection->state == HTTP_STATE_READING_HEAD ||
         connection->state == HTTP_STATE_READING_BODY;
}

// Connections that count against the cap (closing ones are gone within
// this poll).
int open_connection_count() {
  int count = 0;
  for (HttpConnection* c = g_server.connections; c != nullptr; c = c->next) {
    if (c->state < HTTP_STATE_CLOSING) count++;
  }
  return count;
}

// Keeps the number of connections within the cap after `newcomer` was
// accepted: the reading connection that made progress least recently is
// dropped. When every other connection is busy with a request (waiting for
// the script or sending), the newcomer itself is turned away.
void enforce_connection_cap(HttpConnection* newcomer) {
  if (open_connection_count() <= HTTP_MAX_CONNECTIONS) return;
  HttpConnection* oldest = nullptr;
  for (HttpConnection* c = g_server.connections; c != nullptr; c = c->next) {
    if (c == newcomer || !is_reading(c)) continue;
    if (oldest == nullptr || static_cast<int32_t>(c->deadline - oldest->deadline) <= 0) oldest = c;
  }
  if (oldest == nullptr) {
    log_throttled(&g_server.dropped_for_room_log_counter, kSubsystem, LOG_LEVEL_WARN,
                  "Too many connections (%d), all busy with requests: turning %s away.",
                  HTTP_MAX_CONNECTIONS, newcomer->peer_text);
    drop(newcomer);
    return;
  }
  log_throttled(&g_server.dropped_for_room_log_counter, kSubsystem, LOG_LEVEL_WARN,
                "Too many connections (%d): dropping %s, the least recently active one.",
                HTTP_MAX_CONNECTIONS, oldest->peer_text);
  drop(oldest);
}

// Out of descriptors: pause accepting (the connection stays queued in the
// kernel) and try again later, waiting longer while the shortage lasts.
void pause_accepting() {
  uint32_t backoff = g_server.accept_paused ? g_server.accept_backoff_ms * 2 : HTTP_ACCEPT_BACKOFF_MS;
  if (backoff > HTTP_ACCEPT_BACKOFF_MAX_MS) backoff = HTTP_ACCEPT_BACKOFF_MAX_MS;
  if (!g_server.accept_paused) {
    log_error(kSubsystem,
              "accept() failed: out of file descriptors or memory (%s); new connections wait, "
              "retrying in %u ms.",
              last_error_text().text, static_cast<unsigned>(backoff));
  }
  g_server.accept_paused = true;
  g_server.accept_backoff_ms = backoff;
  g_server.accept_resume_at = now_ms() + backoff;
}

// Accepts one waiting connection; false when there is none (or accepting
// is paused).
bool accept_one() {
  for (int attempt = 0; attempt < g_server.listener_count; attempt++) {
    int index = (g_server.next_listener + attempt) % g_server.listener_count;
    PlatformSocket listener = g_server.listeners[index];
    if (listener == PLATFORM_NO_SOCKET) continue;
    PlatformSocketAddress peer;
    int result = 0;
    PlatformSocket socket = platform_socket_accept(listener, &peer, &result);
    if (socket == PLATFORM_NO_SOCKET) {
      if (result == PLATFORM_SOCKET_WOULD_BLOCK) continue;
      if (result == PLATFORM_SOCKET_NO_RESOURCES) {
        pause_accepting();
        return false;
      }
      log_error(kSubsystem, "Error in accept()!! Closing listen socket. No more HTTP requests! (%s)",
                last_error_text().text);
      platform_socket_close(listener);
      g_server.listeners[index] = PLATFORM_NO_SOCKET;
      continue;
    }
    g_server.next_listener = (index + 1) % g_server.listener_count;
    if (g_server.accept_paused) {
      log_info(kSubsystem, "Accepting connections again.");
      g_server.accept_paused = false;
    }

    char host[65];
    if (!platform_socket_address_text(&peer, host, sizeof host)) SDL_strlcpy(host, "???", sizeof host);
    const char* printable = host;
    if (SDL_strncasecmp(printable, "::ffff:", 7) == 0) printable += 7;
    log_debug(kSubsystem, "New HTTP connection from %s!", printable);
    if (!platform_socket_set_nonblocking(socket)) {
      log_error(kSubsystem, "failed to make socket for %s non-blocking: %s", printable,
                last_error_text().text);
      platform_socket_close(socket);
      return true;
    }
    HttpConnection* connection = static_cast<HttpConnection*>(SDL_calloc(1, sizeof(HttpConnection)));
    if (connection == nullptr) {
      log_error(kSubsystem, "out of memory setting up new connection for %s", printable);
      platform_socket_close(socket);
      return true;
    }
    connection->socket = socket;
    connection->state = HTTP_STATE_READING_HEAD;
    renew_deadline(connection);
    SDL_strlcpy(connection->peer_text, printable, sizeof connection->peer_text);
    connection->peer = peer;
    PlatformSocketAddress local;
    char local_text[65];
    if (platform_socket_local_address(socket, &local) &&
        platform_socket_address_text(&local, local_text, sizeof local_text)) {
      const char* shown = local_text;
      if (SDL_strncasecmp(shown, "::ffff:", 7) == 0) shown += 7;
      SDL_strlcpy(connection->local_text, shown, sizeof connection->local_text);
    }
    connection->next = g_server.connections;
    g_server.connections = connection;
    enforce_connection_cap(connection);
    return true;
  }
  return false;
}

// A few new connections per poll (each waiting one is taken as it comes:
// the platform asks before it accepts).
void accept_some() {
  if (g_server.accept_paused && static_cast<int32_t>(now_ms() - g_server.accept_resume_at) < 0) return;
  for (int i = 0; i < HTTP_ACCEPTS_PER_POLL; i++) {
    if (!accept_one()) return;
  }
}

// Parses an unsigned decimal Content-Length value (blanks around it).
bool parse_content_length(const char* text, size_t length, uint64_t* out) {
  size_t i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t')) i++;
  size_t digits_start = i;
  uint64_t value = 0;
  while (i < length && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > 0xFFFFFFFFull) return false;
    i++;
  }
  if (i == digits_start) return false;
  while (i < length && (text[i] == ' ' || text[i] == '\t')) i++;
  if (i != length) return false;
  *out = value;
  return true;
}

// Parses the head bytes that arrived since the last call, line by line.
// Returns false while the blank line that ends the head has not arrived, or
// when the head is unacceptable (`*dropped` set; the connection is then
// dropped); on success the expected total is set and the state is 1. Each
// byte is looked at once, however many pieces the head arrives in.
bool find_end_of_head(HttpConnection* connection, bool* dropped) {
  *dropped = false;
  const char* buffer = connection->buffer;
  uint32_t end = connection->position;
  for (uint32_t i = connection->scanned; i < end; i++) {
    if (buffer[i] != '\n') continue;
    uint32_t start = connection->line_start;
    uint32_t line_end = i;
    if (line_end > start && buffer[line_end - 1] == '\r') line_end--;
    connection->line_start = i + 1;
    connection->scanned = i + 1;
    if (line_end == start) {
      // The blank line: the head is complete.
      if (i + 1 > HTTP_MAX_HEAD_BYTES) {
        log_error(kSubsystem, "%s is sending too much data, dropping.", connection->peer_text);
        *dropped = true;
        return false;
      }
      uint64_t total = static_cast<uint64_t>(i + 1) + connection->content_length;
      if (total > HTTP_MAX_REQUEST_BYTES) {
        log_error(kSubsystem, "%s wants to send too much data! Dropping.", connection->peer_text);
        *dropped = true;
        return false;
      }
      connection->expected_total = static_cast<uint32_t>(total);
      connection->state = HTTP_STATE_READING_BODY;
      return true;
    }
    connection->head_lines++;
    size_t length = line_end - start;
    if (length > 15 && starts_with_ignoring_case(buffer + start, length, "Content-Length:")) {
      if (connection->have_content_length) {
        log_error(kSubsystem, "%s sent more than one Content-Length header! Dropping.",
                  connection->peer_text);
        *dropped = true;
        return false;
      }
      if (!parse_content_length(buffer + start + 15, length - 15, &connection->content_length)) {
        log_error(kSubsystem, "%s sent a bogus Content-Length! Dropping.", connection->peer_text);
        *dropped = true;
        return false;
      }
      connection->have_content_length = true;
    }
  }
  connection->scanned = end;
  if (end >= HTTP_MAX_HEAD_BYTES) {
    log_error(kSubsystem, "%s is sending too much data, dropping.", connection->peer_text);
    *dropped = true;
  }
  return false;
}

// Splits the received bytes into a request. Returns nullptr (the connection
// then being dropped) on a bogus request line or without memory.
HttpServerRequest* build_request(HttpConnection* connection) {
  char* buffer = connection->buffer;
  buffer[connection->expected_total] = '\0';
  connection->state = HTTP_STATE_WAITING_FOR_RESPONSE;

  uint32_t slots = connection->head_lines > 0 ? connection->head_lines : 1;
  size_t size = sizeof(HttpServerRequest) + slots * sizeof(const char*);
  HttpServerRequest* request = static_cast<HttpServerRequest*>(SDL_calloc(1, size));
  if (request == nullptr) {
    log_error(kSubsystem, "Out of memory allocating a HttpServerRequest!");
    drop(connection);
    return nullptr;
  }
  request->headers = reinterpret_cast<const char**>(request + 1);
  request->remote_host = connection->peer_text;
  request->connection = connection;

  // Lines of the head, CR LF removed in place; the first is the request line.
  char* request_line = nullptr;
  uint32_t line_start = 0;
  for (uint32_t i = 0; i < connection->expected_total; i++) {
    if (buffer[i] != '\n') continue;
    uint32_t line_end = i;
    if (line_end > line_start && buffer[line_end - 1] == '\r') line_end--;
    buffer[line_end] = '\0';
    buffer[i] = '\0';
    char* line = buffer + line_start;
    bool empty = line_end == line_start;
    line_start = i + 1;
    if (request_line == nullptr) {
      request_line = line;
      if (empty) break;
      continue;
    }
    if (empty) break;
    if (request->header_count < slots) request->headers[request->header_count++] = line;
  }
  uint32_t body_start = line_start;

  char* space = request_line != nullptr ? strchr(request_line, ' ') : nullptr;
  if (space == nullptr) {
    log_error(kSubsystem, "%s sent a bogus request line, dropping.", connection->peer_text);
    SDL_free(request);
    drop(connection);
    return nullptr;
  }
  *space = '\0';
  char* uri = space + 1;
  char* version = strchr(uri, ' ');
  if (version != nullptr) *version = '\0';
  request->id = g_server.next_request_id++;
  request->method = request_line;
  request->uri = uri;
  request->body = buffer + body_start;
  request->body_length = connection->expected_total - body_start;
  connection->head_only = SDL_strcasecmp(request_line, "HEAD") == 0;
  connection->request = request;
  return request;
}

// The value of the request's first header of that name (blanks after the
// colon skipped), or nullptr.
const char* header_value(const HttpServerRequest* request, const char* name) {
  size_t name_length = strlen(name);
  for (uint32_t i = 0; i < request->header_count; i++) {
    const char* line = request->headers[i];
    if (SDL_strncasecmp(line, name, name_length) == 0 && line[name_length] == ':') {
      const char* value = line + name_length + 1;
      while (*value == ' ' || *value == '\t') value++;
      return value;
    }
  }
  return nullptr;
}

bool equals_ignoring_case(const char* text, size_t length, const char* word) {
  return strlen(word) == length && SDL_strncasecmp(text, word, length) == 0;
}

// Whether a host (a Host header value, or an Origin's authority) names this
// machine as far as this connection can tell: a loopback name or address,
// this machine's host name (also with ".local"), the address the client
// reached, or a name the developer allowed in devserver.allowed_hosts.
bool host_is_this_machine(const char* host, size_t length, const HttpConnection* connection) {
  char copy[300];
  if (length >= sizeof copy) return false;
  memcpy(copy, host, length);
  copy[length] = '\0';
  if (http_host_is_loopback(copy)) return true;
  if (http_host_in_list(copy, cvar_get_string("devserver.allowed_hosts", ""))) return true;
  const char* name = nullptr;
  size_t name_length = 0;
  if (!http_host_name_part(copy, length, &name, &name_length)) return false;
  if (name_length > 0 && name[name_length - 1] == '.') name_length--;  // "name." is "name"
  if (name_length == 0) return false;
  if (equals_ignoring_case(name, name_length, connection->local_text)) return true;
  const char* machine = g_server.host_name;
  size_t machine_length = strlen(machine);
  if (machine_length == 0) return false;
  if (equals_ignoring_case(name, name_length, machine)) return true;
  return name_length == machine_length + 6 && SDL_strncasecmp(name, machine, machine_length) == 0 &&
         SDL_strncasecmp(name + machine_length, ".local", 6) == 0;
}

// The authority ("host[:port]") of an Origin value "scheme://host[:port]".
// False for "null" and anything else that is not such a value.
bool origin_authority(const char* origin, const char** authority, size_t* length) {
  const char* separator = strstr(origin, "://");
  if (separator == nullptr || separator == origin) return false;
  const char* start = separator + 3;
  size_t end = strcspn(start, "/?# \t");
  if (end == 0 || start[end] != '\0') return false;
  *authority = start;
  *length = end;
  return true;
}

void answer_forbidden(HttpServerRequest* request, const char* body) {
  const char* headers[1] = {"Content-Type: text/plain; charset=utf-8"};
  httpserver_answer(request->id, 403, headers, 1, body, strlen(body));
}

// Requests the game must never see: those addressed to a host that is not
// this machine (DNS rebinding), and those that may change state (any method
// but GET, HEAD and OPTIONS) sent from a page of another site. Both get a
// 403 here. A request without a Host or an Origin header (tools, plain
// HTTP/1.0) is not a browser's and goes through.
bool refuse_foreign_request(HttpServerRequest* request) {
  HttpConnection* connection = request->connection;
  const char* host = header_value(request, "Host");
  if (host != nullptr && !host_is_this_machine(host, strlen(host), connection)) {
    log_warn(kSubsystem,
             "%s asked for host \"%s\", which is not this machine; refused (names other than "
             "this machine's can be allowed in devserver.allowed_hosts).",
             request->remote_host, host);
    answer_forbidden(request,
                     "This development server only answers requests addressed to this machine.\n");
    return true;
  }
  const char* method = request->method;
  if (SDL_strcasecmp(method, "GET") == 0 || SDL_strcasecmp(method, "HEAD") == 0 ||
      SDL_strcasecmp(method, "OPTIONS") == 0) {
    return false;
  }
  const char* origin = header_value(request, "Origin");
  const char* fetch_site = header_value(request, "Sec-Fetch-Site");
  bool foreign = false;
  if (origin != nullptr) {
    const char* authority = nullptr;
    size_t length = 0;
    foreign = !origin_authority(origin, &authority, &length) ||
              !host_is_this_machine(authority, length, connection);
  } else if (fetch_site != nullptr) {
    foreign = SDL_strcasecmp(fetch_site, "cross-site") == 0;
  }
  if (!foreign) return false;
  log_warn(kSubsystem, "%s sent %s %s from the page of another site (Origin \"%s\"); refused.",
           request->remote_host, method, request->uri, origin != nullptr ? origin : "");
  answer_forbidden(request, "Pages of other sites may not change this game.\n");
  return true;
}

// Reads what the socket has (up to `budget` bytes) from a connection in
// state 0 or 1; returns a request when the read completed one.
HttpServerRequest* advance_reading(HttpConnection* connection, uint32_t budget) {
  while (budget > 0) {
    // Until the head is complete a request may be up to the request limit;
    // afterwards exactly its expected total. One byte always stays free for
    // the terminating NUL.
    uint32_t limit = connection->state == HTTP_STATE_READING_BODY ? connection->expected_total
                                                                  : HTTP_MAX_REQUEST_BYTES;
    if (connection->position >= limit) {
      log_error(kSubsystem, "%s is sending too much data, dropping.", connection->peer_text);
      drop(connection);
      return nullptr;
    }
    if (connection->capacity < connection->position + 2) {
      uint32_t capacity = connection->capacity > 0 ? connection->capacity * 2 : HTTP_BUFFER_STEP;
      if (capacity > limit + 1) capacity = limit + 1;
      uint32_t growth = capacity - connection->capacity;
      if (g_server.buffered_bytes + growth > HTTP_MAX_BUFFERED_BYTES) {
        log_error(kSubsystem, "%s: the server holds too much request data already, dropping.",
                  connection->peer_text);
        drop(connection);
        return nullptr;
      }
      if (!resize_buffer(connection, capacity)) {
        log_error(kSubsystem, "%s out of memory on read, dropping.", connection->peer_text);
        drop(connection);
        return nullptr;
      }
    }
    size_t room = connection->capacity - connection->position - 1;
    if (room > limit - connection->position) room = limit - connection->position;
    if (room > budget) room = budget;
    int received = platform_socket_recv(connection->socket, connection->buffer + connection->position, room);
    if (received > 0) {
      log_spam(kSubsystem, "Read %d more bytes from %s.", received, connection->peer_text);
      renew_deadline(connection);
      connection->position += static_cast<uint32_t>(received);
      budget -= static_cast<uint32_t>(received);
      if (connection->state == HTTP_STATE_READING_HEAD) {
        bool dropped = false;
        if (!find_end_of_head(connection, &dropped)) {
          if (dropped) {
            drop(connection);
            return nullptr;
          }
          continue;
        }
      }
      if (connection->position < connection->expected_total) continue;
      return build_request(connection);
    }
    if (received == 0) {
      log_error(kSubsystem, "%s appears to have dropped us.", connection->peer_text);
      drop(connection);
    } else if (received == PLATFORM_SOCKET_WOULD_BLOCK) {
      if (deadline_passed(connection)) {
        log_error(kSubsystem, "%s appears to have stalled out, dropping.", connection->peer_text);
        drop(connection);
      }
    } else {
      log_error(kSubsystem, "%s socket read error (%s), dropping.", connection->peer_text,
                last_error_text().text);
      drop(connection);
    }
    return nullptr;
  }
  return nullptr;
}

void advance_sending(HttpConnection* connection) {
  int sent = platform_socket_send(connection->socket, connection->buffer + connection->position,
                                  connection->expected_total - connection->position);
  if (sent > 0) {
    log_spam(kSubsystem, "Wrote %d more bytes to %s.", sent, connection->peer_text);
    renew_deadline(connection);
    connection->position += static_cast<uint32_t>(sent);
    if (connection->position >= connection->expected_total) {
      log_spam(kSubsystem, "We've written the whole response to %s! Moving to close.",
               connection->peer_text);
      connection->state = HTTP_STATE_CLOSING;
    }
  } else if (sent == PLATFORM_SOCKET_WOULD_BLOCK || sent == 0) {
    if (deadline_passed(connection)) {
      log_error(kSubsystem, "%s appears to have stalled out, dropping.", connection->peer_text);
      drop(connection);
    }
  } else {
    log_error(kSubsystem, "%s socket write error (%s), dropping.", connection->peer_text,
              last_error_text().text);
    drop(connection);
  }
}

void advance_closing(HttpConnection* connection) {
  int result = platform_socket_close(connection->socket);
  if (result == PLATFORM_SOCKET_WOULD_BLOCK) return;
  if (result != 0) {
    log_error(kSubsystem, "Error closing socket for %s: %s", connection->peer_text,
              last_error_text().text);
  } else {
    log_spam(kSubsystem, "Socket closed for %s.", connection->peer_text);
  }
  connection->socket = PLATFORM_NO_SOCKET;
  connection->state = HTTP_STATE_CLOSED;
}

void free_connection(HttpConnection* connection) {
  free_request(connection);
  g_server.buffered_bytes -= connection->capacity;
  SDL_free(connection->buffer);
  SDL_free(connection);
}

// The connection waiting for the answer to request `id`, or nullptr.
HttpConnection* connection_waiting_for(uint64_t id) {
  if (id == 0) return nullptr;
  for (HttpConnection* c = g_server.connections; c != nullptr; c = c->next) {
    if (c->state == HTTP_STATE_WAITING_FOR_RESPONSE && c->request != nullptr && c->request->id == id) {
      return c;
    }
  }
  return nullptr;
}

// Appends to the response being built; false when the buffer cannot grow.
struct ResponseWriter {
  HttpConnection* connection;
  uint32_t length;
  bool failed;

  void append(const char* data, size_t size) {
    if (failed || size == 0) return;
    uint64_t needed = static_cast<uint64_t>(length) + size + 1;
    if (needed > 0xFFFFFFF0ull) {
      failed = true;
      return;
    }
    if (needed > connection->capacity) {
      uint32_t capacity = connection->capacity > 0 ? connection->capacity : HTTP_BUFFER_STEP;
      while (capacity < needed) capacity = capacity > 0x7FFFFFFFu ? 0xFFFFFFF0u : capacity * 2;
      if (!resize_buffer(connection, capacity)) {
        failed = true;
        return;
      }
    }
    memcpy(connection->buffer + length, data, size);
    length += static_cast<uint32_t>(size);
  }
  void append(const char* text) { append(text, strlen(text)); }
};

}  // namespace

bool httpserver_start(uint16_t port, bool open_to_network) {
  if (g_server.active) return true;
  if (!platform_sockets_startup()) {
    log_error(kSubsystem, "WSAStartup() failed");
    return false;
  }
  g_server.listener_count = 0;
  g_server.next_listener = 0;
  g_server.loopback_only = !open_to_network;
  g_server.loopback_incomplete = false;
  g_server.accept_paused = false;
  if (!platform_host_name(g_server.host_name, sizeof g_server.host_name)) g_server.host_name[0] = '\0';
  if (open_to_network) {
    listen_on_every_interface(port);
  } else {
    listen_on_loopback(port);
  }
  if (g_server.listener_count == 0) {
    log_error(kSubsystem, "Failed to create a listen socket on any reasonable interface.");
    platform_sockets_cleanup();
    return false;
  }
  g_server.port = platform_socket_local_port(g_server.listeners[0]);
  g_server.active = true;
  if (open_to_network) {
    log_warn(kSubsystem,
             "The development server listens on every network interface (port %u, "
             "devserver.open_to_network): anyone who can reach this machine can run code in the "
             "game and change its files.",
             static_cast<unsigned>(g_server.port));
  } else if (!g_server.loopback_incomplete) {
    log_info(kSubsystem, "Development server listening on http://localhost:%u/ (loopback only).",
             static_cast<unsigned>(g_server.port));
  }
  return true;
}

HttpServerRequest* httpserver_poll() {
  if (!g_server.active) return nullptr;
  if (g_server.listener_count > 0) accept_some();

  // The poll's reading budget, shared by the connections that read.
  uint32_t reading = 0;
  for (HttpConnection* c = g_server.connections; c != nullptr; c = c->next) {
    if (is_reading(c)) reading++;
  }
  uint32_t budget = reading > 0 ? HTTP_READ_PER_POLL / reading : HTTP_READ_PER_POLL;
  if (budget < HTTP_READ_PER_CONNECTION_MIN) budget = HTTP_READ_PER_CONNECTION_MIN;

  HttpServerRequest* completed = nullptr;
  HttpConnection** link = &g_server.connections;
  while (HttpConnection* connection = *link) {
    switch (connection->state) {
      case HTTP_STATE_READING_HEAD:
      case HTTP_STATE_READING_BODY: {
        HttpServerRequest* request = advance_reading(connection, budget);
        if (request != nullptr && !refuse_foreign_request(request)) {
          request->next = completed;
          completed = request;
        }
        break;
      }
      case HTTP_STATE_WAITING_FOR_RESPONSE:
        break;  // no time limit: the script answers when it answers
      case HTTP_STATE_SENDING:
        advance_sending(connection);
        break;
      case HTTP_STATE_CLOSING:
        advance_closing(connection);
        break;
      case HTTP_STATE_CLOSED:
      default:
        log_spam(kSubsystem, "%s cleaned up.", connection->peer_text);
        *link = connection->next;
        free_connection(connection);
        continue;
    }
    link = &connection->next;
  }
  return completed;
}

void httpserver_respond(HttpConnection* connection, int status, const char* const* header_lines,
                        uint32_t header_count, const char* body, size_t body_length) {
  if (connection == nullptr || connection->state != HTTP_STATE_WAITING_FOR_RESPONSE) return;
  if (body == nullptr) body_length = 0;
  bool has_content_type = false;
  for (uint32_t i = 0; i < header_count; i++) {
    const char* line = header_lines[i];
    if (line != nullptr && SDL_strncasecmp(line, "Content-Type:", 13) == 0) has_content_type = true;
  }

  ResponseWriter out{connection, 0, false};
  char line[128];
  snprintf(line, sizeof line, "HTTP/1.0 %d %s\r\n", status, status >= 400 ? "sad face" : "happy face");
  out.append(line);
  out.append("Server: marrowlark-httpd/");
  out.append(marrowlark_git_hash);
  out.append("\r\n");
  if (!has_content_type) out.append("Content-Type: text/html; charset=utf-8\r\n");
  out.append("Cross-Origin-Embedder-Policy: require-corp\r\n");
  out.append("Cross-Origin-Opener-Policy: same-origin\r\n");
  snprintf(line, sizeof line, "Content-Length: %llu\r\n", static_cast<unsigned long long>(body_length));
  out.append(line);
  out.append("Connection: close\r\n");
  for (uint32_t i = 0; i < header_count; i++) {
    const char* header = header_lines[i];
    if (header == nullptr) continue;
    if (SDL_strncasecmp(header, "Content-Length:", 15) == 0) continue;
    if (SDL_strncasecmp(header, "Connection:", 11) == 0) continue;
    out.append(header);
    out.append("\r\n");
  }
  out.append("\r\n");
  if (!connection->head_only) out.append(body, body_length);

  // The request's strings pointed into the buffer that now holds the
  // response; the request itself is of no further use.
  free_request(connection);
  if (out.failed) {
    log_error(kSubsystem, "Out of memory allocating response buffer!");
    connection->state = HTTP_STATE_CLOSING;
    return;
  }
  connection->expected_total = out.length;
  connection->position = 0;
  renew_deadline(connection);
  connection->state = HTTP_STATE_SENDING;
}

bool httpserver_answer(uint64_t request_id, int status, const char* const* header_lines,
                       uint32_t header_count, const char* body, size_t body_length) {
  HttpConnection* connection = connection_waiting_for(request_id);
  if (connection == nullptr) return false;
  httpserver_respond(connection, status, header_lines, header_count, body, body_length);
  return true;
}

HttpServerRequest* httpserver_pending_request(uint64_t request_id) {
  HttpConnection* connection = connection_waiting_for(request_id);
  return connection != nullptr ? connection->request : nullptr;
}

void httpserver_shutdown() {
  if (!g_server.active) return;
  close_listeners();

  static const char kBody[] = "This server is shutting down, sorry.\n";
  const char* headers[1] = {"Content-Type: text/plain; charset=utf-8"};
  uint32_t started = SDL_GetTicks();
  while (g_server.connections != nullptr) {
    httpserver_poll();
    for (HttpConnection* c = g_server.connections; c != nullptr; c = c->next) {
      if (c->state == HTTP_STATE_WAITING_FOR_RESPONSE) {
        httpserver_respond(c, 503, headers, 1, kBody, sizeof kBody - 1);
      }
    }
    if (SDL_GetTicks() - started >= kShutdownBudgetMs) {
      while (HttpConnection* c = g_server.connections) {
        g_server.connections = c->next;
        if (c->socket != PLATFORM_NO_SOCKET) platform_socket_close(c->socket);
        free_connection(c);
      }
      break;
    }
    if (g_server.connections != nullptr) SDL_Delay(10);
  }
  platform_sockets_cleanup();
  g_server.active = false;
  g_server.port = 0;
}

bool httpserver_active() { return g_server.active; }

uint16_t httpserver_port() { return g_server.active ? g_server.port : 0; }

int httpserver_connection_count() {
  int count = 0;
  for (HttpConnection* c = g_server.connections; c != nullptr; c = c->next) {
    if (c->state != HTTP_STATE_CLOSED) count++;  // closed ones only wait to be freed
  }
  return count;
}

uint32_t httpserver_buffered_bytes() { return g_server.buffered_bytes; }

namespace {

// Dotted decimal a.b.c.d with a = 127.
bool is_ipv4_loopback(const char* text, size_t length) {
  int parts = 0;
  size_t i = 0;
  int first = -1;
  while (i < length) {
    size_t start = i;
    int value = 0;
    while (i < length && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + (text[i] - '0');
      i++;
    }
    if (i == start || value > 255) return false;
    if (parts == 0) first = value;
    parts++;
    if (i == length) break;
    if (text[i] != '.' || parts == 4) return false;
    i++;
    if (i == length) return false;
  }
  return parts == 4 && first == 127;
}

void trim_blanks(const char** text, size_t* length) {
  while (*length > 0 && (**text == ' ' || **text == '\t')) {
    (*text)++;
    (*length)--;
  }
  while (*length > 0 && ((*text)[*length - 1] == ' ' || (*text)[*length - 1] == '\t')) (*length)--;
}

}  // namespace

bool http_host_name_part(const char* host, size_t length, const char** name, size_t* name_length) {
  if (host == nullptr) return false;
  trim_blanks(&host, &length);
  if (length == 0) return false;
  *name = host;
  *name_length = length;
  size_t after = length;  // where an optional ":port" starts
  if (host[0] == '[') {
    const char* close = static_cast<const char*>(memchr(host, ']', length));
    if (close == nullptr) return false;
    *name = host + 1;
    *name_length = static_cast<size_t>(close - *name);
    after = static_cast<size_t>(close - host) + 1;
  } else {
    const char* colon = static_cast<const char*>(memchr(host, ':', length));
    if (colon != nullptr) {
      *name_length = static_cast<size_t>(colon - host);
      after = *name_length;
    }
  }
  if (after < length) {
    if (host[after] != ':' || after + 1 == length) return false;
    for (size_t i = after + 1; i < length; i++) {
      if (host[i] < '0' || host[i] > '9') return false;
    }
  }
  return true;
}

bool http_host_is_loopback(const char* host) {
  if (host == nullptr) return false;
  const char* name = nullptr;
  size_t name_length = 0;
  if (!http_host_name_part(host, strlen(host), &name, &name_length)) return false;
  const bool bracketed = name > host && name[-1] == '[';
  if (bracketed) {
    if (equals_ignoring_case(name, name_length, "::1") ||
        equals_ignoring_case(name, name_length, "0:0:0:0:0:0:0:1")) {
      return true;
    }
    return name_length > 7 && SDL_strncasecmp(name, "::ffff:", 7) == 0 &&
           is_ipv4_loopback(name + 7, name_length - 7);
  }
  if (equals_ignoring_case(name, name_length, "localhost") ||
      equals_ignoring_case(name, name_length, "localhost.")) {
    return true;
  }
  return is_ipv4_loopback(name, name_length);
}

bool http_host_in_list(const char* host, const char* list) {
  if (host == nullptr || list == nullptr) return false;
  const char* name = nullptr;
  size_t name_length = 0;
  if (!http_host_name_part(host, strlen(host), &name, &name_length) || name_length == 0) return false;
  const char* entry = list;
  while (*entry != '\0') {
    while (*entry == ',' || *entry == ' ' || *entry == '\t') entry++;
    size_t length = strcspn(entry, ", \t");
    if (length > 0 && length == name_length && SDL_strncasecmp(entry, name, length) == 0) {
      return true;
    }
    entry += length;
  }
  return false;
}

void httpserver_set_clock(uint32_t (*clock)()) {
  g_server.clock = clock != nullptr ? clock : default_clock;
}
