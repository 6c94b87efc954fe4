// The asynchronous HTTP transport under the engine's HTTP client. It runs
// every transfer on a thread of its own and reports, for each transfer, in
// this order and never concurrently:
//   upload progress (PUT only) -> the final response's status and header
//   block -> body pieces of at most kHttpTransportChunkSize bytes -> finished.
// A transfer that fails or is cancelled skips straight to `finished`.
// Redirects and interim (1xx) responses are followed silently: only the last
// response is reported. HTTPS verifies the server's certificate against the
// system's CA store (OpenSSL's SSL_CERT_FILE / SSL_CERT_DIR override it, as
// for every OpenSSL program). Proxies come from the usual proxy environment
// variables.
//
// Threads: init, start, cancel, release and shutdown are called by the engine
// (start, cancel and release on the simulation thread, shutdown on the main
// thread after the simulation thread ended). The sink's functions run on the
// transport's own thread; they must not block for long.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kHttpTransportChunkSize = 8192;

struct HttpTransfer;

enum class HttpTransferOutcome {
  kCompleted,  // the whole response arrived
  kFailed,     // the connection, TLS, protocol or a time-out failed
  kCancelled,  // http_transport_cancel, or a sink function refused to go on
  kTooLarge,   // the response body exceeds the transfer's max_response_bytes
};

// What the transport calls for a transfer; `context` is the one given to
// http_transport_start. The bool functions return false to abort the
// transfer, which then finishes with kCancelled.
struct HttpTransportSink {
  // The final response's status code and its header block exactly as
  // received: the status line first, each line ended by "\r\n".
  bool (*response)(void* context, int32_t status, const char* header_block, size_t length);
  // One piece of the body (1 to kHttpTransportChunkSize bytes).
  bool (*body)(void* context, const char* bytes, size_t length);
  // True while the engine can take more body pieces of this transfer; while
  // false the transport stops reading from the connection.
  bool (*accepts_body)(void* context);
  // Upload data (transfers started with `upload_length` >= 0): fills up to
  // `size` bytes and returns the count, or -1 on a read failure (abort).
  int64_t (*read_upload)(void* context, char* buffer, size_t size);
  // `bytes` more of the upload were handed to the connection.
  bool (*upload_progress)(void* context, int32_t bytes);
  // The last call for the transfer. For kFailed, `error` is the transport's
  // own error number and `system_error` the operating system's (0 if none).
  // `transfer` is the handle http_transport_start returned (the caller may
  // not have stored it yet when a transfer ends very early).
  void (*finished)(void* context, HttpTransfer* transfer, HttpTransferOutcome outcome,
                   int32_t error, int32_t system_error);
};

struct HttpTransferOptions {
  const char* method;  // "GET", "HEAD", "POST" or "PUT"
  const char* url;     // http or https; user name and password become Basic credentials
  // Request header lines "Name: value", sent as given; a line replaces the
  // transport's own header of the same name.
  const char* const* header_lines;
  size_t header_count;
  // Request body (POST), copied by the transport; nullptr for none.
  const char* body;
  size_t body_length;
  // Length of an upload pulled through read_upload (PUT); -1 for none.
  int64_t upload_length;
  const char* user_agent;
  // Largest response body accepted (the announced length or the bytes that
  // arrive); 0 for no limit.
  uint64_t max_response_bytes;
  void* context;
};

enum class HttpTransportStartError {
  kNone,
  kBadUrl,             // the url cannot be split into its parts
  kUnsupportedScheme,  // anything but http and https
  kUnavailable,        // the transport could not be set up, or out of memory
};

// Sets up the transport and starts its thread (first use). The sink is kept.
bool http_transport_init(const HttpTransportSink* sink);

// Starts a transfer; nullptr (and `error` set, when given) when it cannot
// start. No sink function is called for a transfer that did not start.
HttpTransfer* http_transport_start(const HttpTransferOptions* options,
                                   HttpTransportStartError* error);

// Asks the transport to stop the transfer: it finishes with kCancelled unless
// it has already finished, within a few milliseconds in every state of the
// transfer (a name lookup in progress is abandoned, not waited for). Safe
// until the transfer is released.
void http_transport_cancel(HttpTransfer* transfer);

// Gives the transfer back after `finished` was delivered (or to drop a
// transfer whose completion cannot be reported). The transfer must not be
// used afterwards.
void http_transport_release(HttpTransfer* transfer);

// Stops the thread, drops every transfer without reporting, and releases all
// transport state. Safe to call when the transport was never set up.
void http_transport_shutdown();
