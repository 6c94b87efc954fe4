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
  bool head_only;
  char peer_text[65];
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

struct ServerState {
  PlatformSocket listeners[kMaxListeners] = {PLATFORM_NO_SOCKET, PLATFORM_NO_SOCKET};
  int listener_count = 0;
  int next_listener = 0;  // accept rotates over the listeners
  bool active = false;
  bool loopback_only = true;
  uint16_t port = 0;
  HttpConnection* connections = nullptr;  // newest first
};
ServerState g_server;

uint32_t default_clock() { return SDL_GetTicks(); }
uint32_t (*g_clock)() = default_clock;

uint32_t now_ms() { return g_clock(); }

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

// -- Listening --------------------------------------------------------------

// Runs the socket steps for one address; returns the listening socket or
// PLATFORM_NO_SOCKET after logging the failing step.
PlatformSocket open_listener(const PlatformSocketAddress* address, bool dual_stack) {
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
  } else if (!platform_socket_listen(socket, HTTP_LISTEN_BACKLOG)) {
    failure = "Failed to listen() on the listen socket! Will try other options! (%s)";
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
bool listen_on_first(const PlatformSocketAddress* addresses, int count, bool dual_stack) {
  for (int i = 0; i < count; i++) {
    PlatformSocket socket = open_listener(&addresses[i], dual_stack);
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
  listen_on_first(addresses, count, true);
}

// Loopback only: ::1 and 127.0.0.1, each on a socket of its own (a mapped
// IPv4 address never reaches a socket bound to ::1).
void listen_on_loopback(uint16_t port) {
  const int families[2] = {PLATFORM_FAMILY_IPV6, PLATFORM_FAMILY_IPV4};
  bool resolved_any = false;
  char error[256] = "";
  for (int family : families) {
    PlatformSocketAddress addresses[8];
    int count = platform_resolve_listen_addresses(port, family, false, addresses, 8, error,
                                                  sizeof error);
    if (count == 0) continue;
    resolved_any = true;
    listen_on_first(addresses, count, false);
    // A port picked by the system for the first socket is reused for the
    // second, so both families answer on the same number.
    if (port == 0 && g_server.listener_count > 0) {
      port = platform_socket_local_port(g_server.listeners[0]);
    }
  }
  if (!resolved_any) {
    log_error(kSubsystem, "getaddrinfo() failed to find where we should bind! (%s)", error);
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

void accept_one() {
  for (int attempt = 0; attempt < g_server.listener_count; attempt++) {
    int index = (g_server.next_listener + attempt) % g_server.listener_count;
    PlatformSocket listener = g_server.listeners[index];
    if (listener == PLATFORM_NO_SOCKET) continue;
    PlatformSocketAddress peer;
    int result = 0;
    PlatformSocket socket = platform_socket_accept(listener, &peer, &result);
    if (socket == PLATFORM_NO_SOCKET) {
      if (result == PLATFORM_SOCKET_WOULD_BLOCK) continue;
      log_error(kSubsystem, "Error in accept()!! Closing listen socket. No more HTTP requests! (%s)",
                last_error_text().text);
      platform_socket_close(listener);
      g_server.listeners[index] = PLATFORM_NO_SOCKET;
      continue;
    }
    g_server.next_listener = (index + 1) % g_server.listener_count;

    char host[65];
    if (!platform_socket_address_text(&peer, host, sizeof host)) SDL_strlcpy(host, "???", sizeof host);
    const char* printable = host;
    if (SDL_strncasecmp(printable, "::ffff:", 7) == 0) printable += 7;
    log_debug(kSubsystem, "New HTTP connection from %s!", printable);
    if (!platform_socket_set_nonblocking(socket)) {
      log_error(kSubsystem, "failed to make socket for %s non-blocking: %s", printable,
                last_error_text().text);
      platform_socket_close(socket);
      return;
    }
    HttpConnection* connection = static_cast<HttpConnection*>(SDL_calloc(1, sizeof(HttpConnection)));
    if (connection == nullptr) {
      log_error(kSubsystem, "out of memory setting up new connection for %s", printable);
      platform_socket_close(socket);
      return;
    }
    connection->socket = socket;
    connection->state = HTTP_STATE_READING_HEAD;
    renew_deadline(connection);
    SDL_strlcpy(connection->peer_text, printable, sizeof connection->peer_text);
    connection->peer = peer;
    connection->next = g_server.connections;
    g_server.connections = connection;
    return;  // at most one new connection per poll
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

// Looks for the blank line that ends the head. Returns false while it has
// not arrived, or when the head is unacceptable (the connection is then
// dropped); on success the expected total is set and the state is 1.
bool find_end_of_head(HttpConnection* connection, bool* dropped) {
  *dropped = false;
  const char* buffer = connection->buffer;
  uint32_t line_start = 0;
  uint32_t lines = 0;
  for (uint32_t i = 0; i < connection->position; i++) {
    if (buffer[i] != '\n') continue;
    uint32_t line_end = i;
    if (line_end > line_start && buffer[line_end - 1] == '\r') line_end--;
    if (line_end == line_start) {
      // The blank line: the head is complete. Its lines decide the body.
      uint32_t head_end = i + 1;
      uint64_t body_length = 0;
      bool have_length = false;
      uint32_t start = 0;
      for (uint32_t j = 0; j < line_start; j++) {
        if (buffer[j] != '\n') continue;
        uint32_t end = j;
        if (end > start && buffer[end - 1] == '\r') end--;
        size_t length = end - start;
        if (length > 15 && starts_with_ignoring_case(buffer + start, length, "Content-Length:")) {
          if (have_length) {
            log_error(kSubsystem, "%s sent more than one Content-Length header! Dropping.",
                      connection->peer_text);
            *dropped = true;
            return false;
          }
          if (!parse_content_length(buffer + start + 15, length - 15, &body_length)) {
            log_error(kSubsystem, "%s sent a bogus Content-Length! Dropping.", connection->peer_text);
            *dropped = true;
            return false;
          }
          have_length = true;
        }
        start = j + 1;
      }
      uint64_t total = static_cast<uint64_t>(head_end) + body_length;
      if (total > HTTP_MAX_REQUEST_BYTES) {
        log_error(kSubsystem, "%s wants to send too much data! Dropping.", connection->peer_text);
        *dropped = true;
        return false;
      }
      connection->head_lines = lines;
      connection->expected_total = static_cast<uint32_t>(total);
      connection->state = HTTP_STATE_READING_BODY;
      return true;
    }
    lines++;
    line_start = i + 1;
  }
  return false;
}

// Splits the received bytes into a request. Returns nullptr (the connection
// then being dropped) on a bogus request line or without memory.
HttpServerRequest* build_request(HttpConnection* connection) {
  char* buffer = connection->buffer;
  buffer[connection->position] = '\0';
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
  uint32_t body_start = connection->expected_total;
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
      if (empty) {
        body_start = line_start;
        break;
      }
      continue;
    }
    if (empty) {
      body_start = line_start;
      break;
    }
    if (request->header_count < slots) request->headers[request->header_count++] = line;
  }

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
  request->method = request_line;
  request->uri = uri;
  request->body = buffer + body_start;
  request->body_length = connection->expected_total - body_start;
  connection->head_only = SDL_strcasecmp(request_line, "HEAD") == 0;
  connection->request = request;
  return request;
}

// The value of the request's Host header, or nullptr.
const char* host_header(const HttpServerRequest* request) {
  for (uint32_t i = 0; i < request->header_count; i++) {
    const char* line = request->headers[i];
    if (SDL_strncasecmp(line, "Host:", 5) == 0) {
      const char* value = line + 5;
      while (*value == ' ' || *value == '\t') value++;
      return value;
    }
  }
  return nullptr;
}

// While the server listens on loopback only, a request must name this
// machine: a browser page that resolved its own host name to 127.0.0.1
// (DNS rebinding) still sends that name, and is refused here.
bool refuse_foreign_host(HttpServerRequest* request) {
  if (!g_server.loopback_only) return false;
  const char* host = host_header(request);
  if (host == nullptr || http_host_is_loopback(host)) return false;
  log_warn(kSubsystem, "%s asked for host \"%s\", which is not this machine's loopback; refused.",
           request->remote_host, host);
  static const char kBody[] =
      "This development server only answers requests addressed to localhost.\n";
  const char* headers[1] = {"Content-Type: text/plain; charset=utf-8"};
  httpserver_answer(request, 403, headers, 1, kBody, sizeof kBody - 1);
  return true;
}

// Reads once from a connection in state 0 or 1; returns a request when the
// read completed one.
HttpServerRequest* advance_reading(HttpConnection* connection) {
  if (connection->capacity > HTTP_MAX_REQUEST_BYTES) {
    log_error(kSubsystem, "%s is sending too much data, dropping.", connection->peer_text);
    drop(connection);
    return nullptr;
  }
  if (connection->capacity - connection->position < HTTP_BUFFER_STEP) {
    char* grown = static_cast<char*>(SDL_realloc(connection->buffer, connection->capacity + HTTP_BUFFER_STEP));
    if (grown == nullptr) {
      log_error(kSubsystem, "%s out of memory on read, dropping.", connection->peer_text);
      drop(connection);
      return nullptr;
    }
    connection->buffer = grown;
    connection->capacity += HTTP_BUFFER_STEP;
  }
  // One byte always stays free for the terminating NUL.
  size_t room = connection->capacity - connection->position - 1;
  int received = platform_socket_recv(connection->socket, connection->buffer + connection->position, room);
  if (received > 0) {
    log_spam(kSubsystem, "Read %d more bytes from %s.", received, connection->peer_text);
    renew_deadline(connection);
    connection->position += static_cast<uint32_t>(received);
    if (connection->state == HTTP_STATE_READING_HEAD) {
      bool dropped = false;
      if (!find_end_of_head(connection, &dropped)) {
        if (dropped) drop(connection);
        return nullptr;
      }
    }
    if (connection->position < connection->expected_total) return nullptr;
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
  SDL_free(connection->buffer);
  SDL_free(connection);
}

bool request_is_pending(const HttpServerRequest* request) {
  for (HttpConnection* c = g_server.connections; c != nullptr; c = c->next) {
    if (c->request == request && c->state == HTTP_STATE_WAITING_FOR_RESPONSE) return true;
  }
  return false;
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
      char* grown = static_cast<char*>(SDL_realloc(connection->buffer, capacity));
      if (grown == nullptr) {
        failed = true;
        return;
      }
      connection->buffer = grown;
      connection->capacity = capacity;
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
  } else {
    log_info(kSubsystem, "Development server listening on http://localhost:%u/ (loopback only).",
             static_cast<unsigned>(g_server.port));
  }
  return true;
}

HttpServerRequest* httpserver_poll() {
  if (!g_server.active) return nullptr;
  if (g_server.listener_count > 0) accept_one();

  HttpServerRequest* completed = nullptr;
  HttpConnection** link = &g_server.connections;
  while (HttpConnection* connection = *link) {
    switch (connection->state) {
      case HTTP_STATE_READING_HEAD:
      case HTTP_STATE_READING_BODY: {
        HttpServerRequest* request = advance_reading(connection);
        if (request != nullptr && !refuse_foreign_host(request)) {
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

bool httpserver_answer(HttpServerRequest* request, int status, const char* const* header_lines,
                       uint32_t header_count, const char* body, size_t body_length) {
  if (request == nullptr || !request_is_pending(request)) return false;
  httpserver_respond(request->connection, status, header_lines, header_count, body, body_length);
  return true;
}

void httpserver_shutdown() {
  if (!g_server.active) return;
  for (int i = 0; i < g_server.listener_count; i++) {
    if (g_server.listeners[i] != PLATFORM_NO_SOCKET) platform_socket_close(g_server.listeners[i]);
    g_server.listeners[i] = PLATFORM_NO_SOCKET;
  }
  g_server.listener_count = 0;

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
  for (HttpConnection* c = g_server.connections; c != nullptr; c = c->next) count++;
  return count;
}

namespace {

bool equals_ignoring_case(const char* text, size_t length, const char* word) {
  return strlen(word) == length && SDL_strncasecmp(text, word, length) == 0;
}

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

}  // namespace

bool http_host_is_loopback(const char* host) {
  if (host == nullptr) return false;
  while (*host == ' ' || *host == '\t') host++;
  size_t length = strlen(host);
  while (length > 0 && (host[length - 1] == ' ' || host[length - 1] == '\t')) length--;
  if (length == 0) return false;

  const char* name = host;
  size_t name_length = length;
  size_t after = length;  // where an optional ":port" starts
  if (host[0] == '[') {
    const char* close = static_cast<const char*>(memchr(host, ']', length));
    if (close == nullptr) return false;
    name = host + 1;
    name_length = static_cast<size_t>(close - name);
    after = static_cast<size_t>(close - host) + 1;
  } else {
    const char* colon = static_cast<const char*>(memchr(host, ':', length));
    if (colon != nullptr) {
      name_length = static_cast<size_t>(colon - host);
      after = name_length;
    }
  }
  if (after < length) {
    if (host[after] != ':' || after + 1 == length) return false;
    for (size_t i = after + 1; i < length; i++) {
      if (host[i] < '0' || host[i] > '9') return false;
    }
  }
  if (host[0] == '[') {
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

void httpserver_set_clock(uint32_t (*clock)()) { g_clock = clock != nullptr ? clock : default_clock; }
