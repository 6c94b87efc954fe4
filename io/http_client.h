// The engine's asynchronous HTTP client. A request is started on the
// simulation thread; the transport (platform/http_transport.h) runs it on
// its own thread and its reports become events in one Threadstream of
// pooled CommandBuffers; once per frame the simulation thread drains that
// queue, updates the request's counters and calls the request's three
// native callbacks (response header, body chunk, done).
//
// Event record, one per buffer: the HttpRequest pointer (8 bytes, low word
// first), the event kind (int32), then the payload: 0 upload progress (int32
// bytes written), 1 response code (int32; -1 after an abort), 2 response
// length (int32), 3 response header (two strings: name, value), 4 body chunk
// (one string, at most 8192 bytes), 5 transaction complete (nothing).
//
// Threads: http_start, http_cancel and http_pump_events run on the
// simulation thread; the transport thread only posts events;
// http_client_shutdown runs on the main thread after the simulation thread
// has ended.
//
// State: one ClientState in http_client.cpp, cleared by
// http_client_shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

#include <SDL.h>

struct HttpTransfer;
struct PHYSFS_File;
struct Threadstream;

enum HttpRequestKind : int32_t {
  HTTP_KIND_GET = 0,
  HTTP_KIND_POST_FORM = 1,
  HTTP_KIND_POST_BODY = 2,
  HTTP_KIND_PUT = 3,
  HTTP_KIND_HEAD = 4,
};

enum HttpEventKind : int32_t {
  HTTP_EVENT_UPLOAD_PROGRESS = 0,
  HTTP_EVENT_RESPONSE_CODE = 1,
  HTTP_EVENT_RESPONSE_LENGTH = 2,
  HTTP_EVENT_RESPONSE_HEADER = 3,
  HTTP_EVENT_BODY_CHUNK = 4,
  HTTP_EVENT_COMPLETE = 5,
};

struct HttpRequest;
// Header and data callbacks return false to abort the transfer.
using HttpRequestCallback = bool (*)(HttpRequest* request);
// Called once when the transfer has ended; it owns the record from then on
// (http_request_free).
using HttpDoneCallback = void (*)(HttpRequest* request);

// Largest response body a request accepts unless the cvar
// http.max_response_bytes says otherwise (0 there means no limit). A larger
// response ends the request with response code -1 and a logged error.
constexpr uint64_t HTTP_DEFAULT_MAX_RESPONSE_BYTES = 256ull * 1024 * 1024;

// One transfer, zero-initialised by http_request_new. Owned by the engine
// from the start until the done callback, which frees it.
struct HttpRequest {
  HttpRequestCallback on_header;
  HttpRequestCallback on_data;
  HttpDoneCallback on_done;
  // Asked once per pump while the transfer runs, whatever state it is in
  // (resolving, connecting, handshaking, waiting for the head, receiving,
  // paused): true cancels it (as http_abort). May be nullptr.
  HttpRequestCallback wants_cancel;
  // The caller's context, unused by the client itself (the script bindings
  // keep their interpreter, progress Hash and callback object there).
  void* user_data;

  // Simulation thread.
  int32_t complete;
  int32_t response_code;  // 0 until a status arrives, -1 after a failure
  uint32_t request_written;
  uint32_t request_total;
  uint32_t response_read;
  uint32_t response_total;
  const char* data;  // the body chunk while on_data runs; the header value while on_header runs
  size_t data_length;
  const char* header_name;  // while on_header runs
  size_t header_name_length;

  uint32_t id;  // process-wide, the first request gets 1
  int32_t kind;

  // Transport thread while the transfer runs (PUT only).
  PHYSFS_File* upload_file;
  uint64_t upload_remaining;

  Threadstream* queue;
  SDL_atomic_t alive;            // 1 while the transport holds the transfer
  SDL_atomic_t queued_chunks;    // body chunks posted and not yet pumped
  SDL_atomic_t abort_unposted;   // the -1 code could not be queued
  bool aborting;                 // simulation thread: an abort was requested
  HttpTransfer* transfer;
  uint64_t max_response_bytes;   // 0: no limit
  // Simulation thread: the list of running transfers the pump asks
  // wants_cancel about.
  HttpRequest* next_running;
  HttpRequest* previous_running;
  bool running;
};

// What to send. `fields` (kind 1: alternating keys and values), `body`
// (kind 2) and `file_path` (kind 3, read through the game file system) are
// used by their kinds only.
struct HttpStartParameters {
  int32_t kind;
  const char* display_name;  // "GET", "HEAD", "POST", "POST (with body)", "PUT"
  const char* url;
  const char* const* headers;  // "Name: value"
  size_t header_count;
  const char* const* fields;
  size_t field_count;
  const char* body;
  size_t body_length;
  const char* file_path;
};

// A zeroed record with response code 0 and the given callbacks; nullptr when
// out of memory.
HttpRequest* http_request_new(HttpRequestCallback on_header, HttpRequestCallback on_data,
                              HttpDoneCallback on_done);
void http_request_free(HttpRequest* request);

// Starts the transfer. False when it could not start: bad or non-http url,
// transport failure, missing form fields, unreadable PUT file; the record
// is then not used by the client and the caller frees it.
bool http_start(HttpRequest* request, const HttpStartParameters& parameters);

// Aborts a running transfer from the simulation thread: no more header or
// data callbacks; the response code becomes -1 and the done callback
// follows in a later pump.
void http_abort(HttpRequest* request);

// Drains the event queue (simulation thread, once per frame).
void http_pump_events();

// Closes the transport, releases the queue and frees the user agent (main
// thread, after the simulation thread has ended).
void http_client_shutdown();

// The user agent, "Marrowlark-<devid>-<gameid>/<version> (<platform>)",
// built on first use; nullptr before.
const char* http_user_agent();
