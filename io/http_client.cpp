// The engine's HTTP client: starting transfers, turning the transport's
// reports into queued events, and the per-frame pump. See http_client.h.
//
// Threads: the sink functions below run on the transport thread and touch
// only the record's queue, id and upload fields plus its atomics; everything
// else runs on the simulation thread (shutdown on the main thread).
#include "io/http_client.h"

#include <string>
#include <vector>

#include <physfs.h>

#include "core/cvars.h"
#include "core/log.h"
#include "core/threadstream.h"
#include "io/http_encoding.h"
#include "platform/http_transport.h"
#include "core/command_buffer.h"

namespace {

// Body chunks of one transfer that may wait in the queue before the
// transport stops reading (1 MiB): a fast download then cannot fill the
// buffer pool faster than the frame drains it.
constexpr int kMaxQueuedChunks = 128;

// Everything the client keeps: set up by the first http_start, cleared by
// http_client_shutdown.
struct ClientState {
  // Built once by ensure_user_agent and freed by http_client_shutdown.
  char* user_agent = nullptr;
  Threadstream queue{};
  // Set only after threadstream_init succeeds, so the pump and shutdown never touch a queue that
  // was never created.
  bool queue_ready = false;
  bool transport_ready = false;
  HttpRequest* running = nullptr;  // simulation thread: transfers not yet complete
  // SDL_AtomicIncRef returns the value before the increment, so http_start adds 1 and the first
  // request gets id 1.
  SDL_atomic_t last_request_id{};  // process-wide; never reset
};

ClientState g_client;

// --- Posting events (transport thread) --------------------------------------

CommandBuffer* begin_event(HttpRequest* request, HttpEventKind kind) {
  // The request pointer is split into two 32-bit words, low word first, which is the order
  // http_pump_events reassembles. On a 32-bit build the high word is 0. Returns nullptr when the
  // pool has no buffer; callers still pass that nullptr to end_event, which then reports false.
  CommandBuffer* buffer = buffer_pool_take();
  if (buffer == nullptr) return nullptr;
  uint64_t address = reinterpret_cast<uintptr_t>(request);
  command_buffer_write_int32(buffer, static_cast<int32_t>(static_cast<uint32_t>(address)));
  command_buffer_write_int32(buffer, static_cast<int32_t>(static_cast<uint32_t>(address >> 32)));
  command_buffer_write_int32(buffer, kind);
  return buffer;
}

// A buffer whose error flag was set by any write is returned to the pool, so a partial event is
// never queued. False tells the transport that the report was lost.
bool end_event(HttpRequest* request, CommandBuffer* buffer) {
  if (buffer == nullptr) return false;
  if (buffer->error) {
    buffer_pool_return(buffer);
    return false;
  }
  threadstream_push(request->queue, buffer);
  return true;
}

bool post_number(HttpRequest* request, HttpEventKind kind, int32_t value) {
  CommandBuffer* buffer = begin_event(request, kind);
  if (buffer != nullptr) command_buffer_write_int32(buffer, value);
  return end_event(request, buffer);
}

// Used as the per-header callback of http_for_each_response_header, with the request as context.
// Each header becomes its own event with the name and the value as two strings.
bool post_header(void* context, const char* name, size_t name_length, const char* value,
                 size_t value_length) {
  HttpRequest* request = static_cast<HttpRequest*>(context);
  CommandBuffer* buffer = begin_event(request, HTTP_EVENT_RESPONSE_HEADER);
  if (buffer != nullptr) {
    command_buffer_write_string(buffer, name, name_length);
    command_buffer_write_string(buffer, value, value_length);
  }
  return end_event(request, buffer);
}

// Used for Content-Length, which can exceed an int32. For example, a 5,000,000,000-byte length is
// posted as INT32_MAX.
int32_t clamp_to_int32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// --- Transport sink (transport thread) --------------------------------------

bool sink_response(void* context, int32_t status, const char* block, size_t length) {
  // Posts events in a fixed order: the status, then the length (only when the head has a
  // Content-Length), then every header. The pump therefore sees the code before any header. A
  // false result from any step is returned to the transport.
  HttpRequest* request = static_cast<HttpRequest*>(context);
  if (!post_number(request, HTTP_EVENT_RESPONSE_CODE, status)) return false;
  int64_t content_length = 0;
  if (http_response_content_length(block, length, &content_length) &&
      !post_number(request, HTTP_EVENT_RESPONSE_LENGTH, clamp_to_int32(content_length))) {
    return false;
  }
  return http_for_each_response_header(block, length, post_header, request);
}

// The counter is raised before the push, so the pump's decrement for this chunk can never come
// before its increment. If the push fails, the increment is undone and false is returned.
bool sink_body(void* context, const char* bytes, size_t length) {
  HttpRequest* request = static_cast<HttpRequest*>(context);
  log_spam("HTTP", "[%u] %d new bytes of data available", request->id, static_cast<int>(length));
  log_spam("HTTP", "[%u] read of %d bytes complete", request->id, static_cast<int>(length));
  CommandBuffer* buffer = begin_event(request, HTTP_EVENT_BODY_CHUNK);
  if (buffer != nullptr) command_buffer_write_string(buffer, bytes, length);
  SDL_AtomicIncRef(&request->queued_chunks);
  if (end_event(request, buffer)) return true;
  SDL_AtomicDecRef(&request->queued_chunks);
  return false;
}

// Limits a transfer to 128 unpumped chunks. With chunks of at most 8192 bytes, that is at most 1
// MiB waiting per transfer.
bool sink_accepts_body(void* context) {
  HttpRequest* request = static_cast<HttpRequest*>(context);
  return SDL_AtomicGet(&request->queued_chunks) < kMaxQueuedChunks;
}

// Returns min(remaining, size) bytes. For example, with 10000 bytes remaining and a 4096-byte
// buffer, the calls return 4096, 4096 and 1808, then 0 once nothing is left. A short or failed
// read returns -1.
int64_t sink_read_upload(void* context, char* destination, size_t size) {
  HttpRequest* request = static_cast<HttpRequest*>(context);
  uint64_t wanted = request->upload_remaining < size ? request->upload_remaining : size;
  if (wanted == 0) return 0;
  PHYSFS_sint64 got = PHYSFS_readBytes(request->upload_file, destination, wanted);
  if (got < 0 || static_cast<uint64_t>(got) != wanted) {
    log_error("HTTP", "[%u] file i/o error reading outgoing PUT data", request->id);
    return -1;
  }
  log_spam("HTTP", "[%u] Started writing %d more bytes of PUT request", request->id,
           static_cast<int>(wanted));
  request->upload_remaining -= wanted;
  if (request->upload_remaining == 0) log_debug("HTTP", "[%u] Upload complete.", request->id);
  return static_cast<int64_t>(wanted);
}

bool sink_upload_progress(void* context, int32_t bytes) {
  HttpRequest* request = static_cast<HttpRequest*>(context);
  return post_number(request, HTTP_EVENT_UPLOAD_PROGRESS, bytes);
}

// Any outcome other than completion first posts code -1. If that post fails, abort_unposted makes
// the pump apply -1 when COMPLETE arrives. If COMPLETE itself cannot be queued, alive is cleared
// so the pump ignores the transfer's remaining events, and the transfer is released here because
// the pump will never release it.
void sink_finished(void* context, HttpTransfer* transfer, HttpTransferOutcome outcome,
                   int32_t error, int32_t system_error) {
  HttpRequest* request = static_cast<HttpRequest*>(context);
  if (outcome == HttpTransferOutcome::kFailed) {
    log_error("HTTP", "[%u] request error: result %u error %u", request->id,
              static_cast<unsigned>(error), static_cast<unsigned>(system_error));
  } else if (outcome == HttpTransferOutcome::kTooLarge) {
    log_error("HTTP", "[%u] The response is larger than %llu bytes (http.max_response_bytes); aborted.",
              request->id, static_cast<unsigned long long>(request->max_response_bytes));
  }
  if (outcome != HttpTransferOutcome::kCompleted &&
      !post_number(request, HTTP_EVENT_RESPONSE_CODE, -1)) {
    SDL_AtomicSet(&request->abort_unposted, 1);
  }
  CommandBuffer* complete = begin_event(request, HTTP_EVENT_COMPLETE);
  if (!end_event(request, complete)) {
    // Nobody will hear of this transfer again: drop it now.
    SDL_AtomicSet(&request->alive, 0);
    http_transport_release(transfer);
  }
}

// Installed once, by the first successful http_transport_init in http_start.
const HttpTransportSink kSink = {
    sink_response,    sink_body,           sink_accepts_body,
    sink_read_upload, sink_upload_progress, sink_finished,
};

// --- Starting (simulation thread) -------------------------------------------

bool ensure_user_agent() {
  // Missing cvars contribute empty strings. For example, devid "a", gameid "b" and version "1.0"
  // on Linux give "Marrowlark-a-b/1.0 (Linux)".
  if (g_client.user_agent != nullptr) return true;
  char* agent = nullptr;
  if (SDL_asprintf(&agent, "Marrowlark-%s-%s/%s (%s)", cvar_get_string("game_metadata.devid", ""),
                   cvar_get_string("game_metadata.gameid", ""),
                   cvar_get_string("game_metadata.version", ""), SDL_GetPlatform()) < 0 ||
      agent == nullptr) {
    log_error("HTTP", "Out of memory!");
    return false;
  }
  g_client.user_agent = agent;
  log_debug("HTTP", "User agent: '%s'", agent);
  return true;
}

bool ensure_queue() {
  if (g_client.queue_ready) return true;
  if (!threadstream_init(&g_client.queue)) {
    log_error("HTTP", "Threadstream queue creation failed.");
    return false;
  }
  g_client.queue_ready = true;
  return true;
}

// GET and any unknown kind both map to "GET".
const char* method_of(int32_t kind) {
  switch (kind) {
    case HTTP_KIND_POST_FORM:
    case HTTP_KIND_POST_BODY:
      return "POST";
    case HTTP_KIND_PUT:
      return "PUT";
    case HTTP_KIND_HEAD:
      return "HEAD";
    default:
      return "GET";
  }
}

// Length of a header line's name (the text before its ":").
size_t header_name_length(const char* line) {
  const char* colon = SDL_strchr(line, ':');
  return colon != nullptr ? static_cast<size_t>(colon - line) : SDL_strlen(line);
}

// The request's header lines: a later line with the same name replaces an
// earlier one, in place.
void collect_headers(const HttpStartParameters& parameters, std::vector<const char*>* lines) {
  for (size_t i = 0; i < parameters.header_count; i++) {
    const char* line = parameters.headers[i];
    size_t length = header_name_length(line);
    bool replaced = false;
    for (const char*& existing : *lines) {
      if (header_name_length(existing) == length && SDL_strncasecmp(existing, line, length) == 0) {
        existing = line;
        replaced = true;
        break;
      }
    }
    if (!replaced) lines->push_back(line);
  }
}

void release_upload_file(HttpRequest* request) {
  if (request->upload_file != nullptr) PHYSFS_close(request->upload_file);
  request->upload_file = nullptr;
  request->upload_remaining = 0;
}

bool start_transfer(HttpRequest* request, const HttpStartParameters& parameters) {
  // Default content type, unless the game sent its own.
  const char* default_type = parameters.kind == HTTP_KIND_POST_FORM
                                 ? "application/x-www-form-urlencoded"
                                 : "application/octet-stream";
  // If several Content-Type lines are given, the last one decides the logged type. Leading spaces
  // after the colon are skipped.
  const char* type_in_effect = default_type;
  bool default_in_effect = true;
  for (size_t i = 0; i < parameters.header_count; i++) {
    const char* line = parameters.headers[i];
    log_debug("HTTP", "[%u] Request header: '%s'", request->id, http_masked_header_line(line).c_str());
    if (http_header_line_is(line, "Content-Type")) {
      default_in_effect = false;
      type_in_effect = line + SDL_strlen("Content-Type:");
      while (*type_in_effect == ' ') type_in_effect++;
    }
  }
  log_debug("HTTP", "[%u] Request mimetype: '%s'", request->id, type_in_effect);

  // The lines, content_type_line and form_body are locals, so the pointers stored in options stay
  // valid only until this function returns.
  std::vector<const char*> lines;
  collect_headers(parameters, &lines);
  std::string content_type_line;
  // The default type is added only when the game sent no Content-Type line: form posts get the
  // urlencoded type, and every other kind gets octet-stream.
  if (default_in_effect) {
    content_type_line = std::string("Content-Type: ") + default_type;
    lines.push_back(content_type_line.c_str());
  }

  HttpTransferOptions options{};
  options.method = method_of(parameters.kind);
  options.url = parameters.url;
  options.header_lines = lines.data();
  options.header_count = lines.size();
  // Only PUT replaces this with the file length.
  options.upload_length = -1;
  options.user_agent = g_client.user_agent;
  options.max_response_bytes = request->max_response_bytes;
  options.context = request;

  std::string form_body;
  switch (parameters.kind) {
    case HTTP_KIND_POST_FORM:
      // A form post with no fields fails before the transport is touched.
      if (parameters.fields == nullptr) return false;
      form_body = http_form_body(parameters.fields, parameters.field_count);
      request->request_total = static_cast<uint32_t>(form_body.size());
      options.body = form_body.data();
      options.body_length = form_body.size();
      break;
    case HTTP_KIND_POST_BODY:
      request->request_total = static_cast<uint32_t>(parameters.body_length);
      options.body = parameters.body != nullptr ? parameters.body : "";
      options.body_length = parameters.body != nullptr ? parameters.body_length : 0;
      break;
    case HTTP_KIND_PUT: {
      if (parameters.file_path == nullptr) return false;
      // PhysicsFS opens a directory on some platforms; it has no bytes to send.
      PHYSFS_Stat stat;
      // PHYSFS_stat returns nonzero on success, so a path that cannot be stat'ed still goes on to
      // PHYSFS_openRead.
      if (PHYSFS_stat(parameters.file_path, &stat) != 0 && stat.filetype == PHYSFS_FILETYPE_DIRECTORY) {
        return false;
      }
      PHYSFS_File* file = PHYSFS_openRead(parameters.file_path);
      if (file == nullptr) return false;
      PHYSFS_sint64 length = PHYSFS_fileLength(file);
      if (length < 0) {
        PHYSFS_close(file);
        return false;
      }
      // The open file belongs to the request from here on. It is closed by release_upload_file,
      // either on completion or when http_start fails.
      request->upload_file = file;
      request->upload_remaining = static_cast<uint64_t>(length);
      request->request_total = static_cast<uint32_t>(length);
      options.upload_length = length;
      // An empty file is sent with the request itself.
      if (length == 0) log_debug("HTTP", "[%u] Upload complete.", request->id);
      break;
    }
    default:
      break;
  }

  request->transfer = http_transport_start(&options, nullptr);
  return request->transfer != nullptr;
}

// --- Pumping (simulation thread) --------------------------------------------

void add_running(HttpRequest* request) {
  // Adds the request at the front of the doubly linked list; running marks it as a member.
  request->previous_running = nullptr;
  request->next_running = g_client.running;
  if (g_client.running != nullptr) g_client.running->previous_running = request;
  g_client.running = request;
  request->running = true;
}

void remove_running(HttpRequest* request) {
  // A request that is not in the list is left alone, so a second call does nothing.
  if (!request->running) return;
  if (request->previous_running != nullptr) {
    request->previous_running->next_running = request->next_running;
  } else {
    g_client.running = request->next_running;
  }
  if (request->next_running != nullptr) request->next_running->previous_running = request->previous_running;
  request->next_running = nullptr;
  request->previous_running = nullptr;
  request->running = false;
}

// Asks every running transfer's owner whether it wants it cancelled, so a
// cancel takes effect in the next frame whatever the transfer is doing,
// also when no header or data callback would run for a long time (a server
// that never answers, a connection that does not open, a paused transfer).
void poll_cancels() {
  // next is read before the callback and http_abort run. Requests that are already aborting, have
  // no wants_cancel, or whose transport has been dropped are not asked.
  HttpRequest* request = g_client.running;
  while (request != nullptr) {
    HttpRequest* next = request->next_running;
    if (!request->aborting && request->wants_cancel != nullptr &&
        SDL_AtomicGet(&request->alive) != 0 && request->wants_cancel(request)) {
      log_info("HTTP", "[%u] Cancelled by the game.", request->id);
      http_abort(request);
    }
    request = next;
  }
}

void log_progress(const HttpRequest* request) {
  log_spam("HTTP", "[%u] PROGRESS: ul=%lld/%lld dl=%lld/%lld", request->id,
           static_cast<long long>(request->request_written),
           static_cast<long long>(request->request_total),
           static_cast<long long>(request->response_read),
           static_cast<long long>(request->response_total));
}

void release_transport(HttpRequest* request) {
  // alive is cleared first, so events for this request that are still queued are discarded by the
  // pump.
  SDL_AtomicSet(&request->alive, 0);
  http_transport_release(request->transfer);
  request->transfer = nullptr;
  release_upload_file(request);
  log_spam("HTTP", "[%u] Handle is closed, cleaning up.", request->id);
}

void callback_result(HttpRequest* request, bool keep_going) {
  if (keep_going) return;
  log_error("HTTP", "[%u] Callback requested abort!", request->id);
  http_abort(request);
}

// Called only for requests whose alive flag is set. Upload progress arrives as deltas and is
// summed into request_written.
void handle_event(HttpRequest* request, int32_t kind, CommandBuffer* buffer) {
  switch (kind) {
    case HTTP_EVENT_UPLOAD_PROGRESS:
      request->request_written += static_cast<uint32_t>(command_buffer_read_int32(buffer));
      log_progress(request);
      break;
    case HTTP_EVENT_RESPONSE_CODE: {
      int32_t code = command_buffer_read_int32(buffer);
      // After http_abort has set -1, only another -1 is accepted, so a late real status cannot
      // replace the abort's code.
      if (request->aborting && code != -1) break;
      request->response_code = code;
      log_spam("HTTP", "[%u] RESPONSE CODE: %d", request->id, code);
      break;
    }
    case HTTP_EVENT_RESPONSE_LENGTH: {
      int32_t length = command_buffer_read_int32(buffer);
      // A missing or negative length counts as 0.
      request->response_total = length > 0 ? static_cast<uint32_t>(length) : 0;
      log_progress(request);
      break;
    }
    case HTTP_EVENT_RESPONSE_HEADER: {
      int32_t name_length = 0;
      int32_t value_length = 0;
      const char* name = command_buffer_read_string(buffer, &name_length);
      const char* value = command_buffer_read_string(buffer, &value_length);
      // Both strings are read before the abort check. Headers that arrive after an abort are
      // dropped.
      if (request->aborting || name == nullptr || value == nullptr) break;
      // The pointers point into the pooled buffer, which is returned right after handle_event.
      // They are valid only while on_header runs and are cleared afterwards.
      request->header_name = name;
      request->header_name_length = static_cast<size_t>(name_length);
      request->data = value;
      request->data_length = static_cast<size_t>(value_length);
      log_spam("HTTP", "[%u] RESPONSE HEADER: %s: %s", request->id, name,
               http_header_name_is_secret(name, name_length) ? kHttpMaskedText : value);
      bool keep_going = request->on_header == nullptr || request->on_header(request);
      request->header_name = nullptr;
      request->header_name_length = 0;
      request->data = nullptr;
      request->data_length = 0;
      callback_result(request, keep_going);
      break;
    }
    case HTTP_EVENT_BODY_CHUNK: {
      // Decremented before any check, so chunks dropped after an abort still free room under the
      // 128-chunk limit.
      SDL_AtomicDecRef(&request->queued_chunks);
      int32_t length = 0;
      const char* chunk = command_buffer_read_string(buffer, &length);
      if (request->aborting || chunk == nullptr) break;
      request->data = chunk;
      request->data_length = static_cast<size_t>(length);
      request->header_name = nullptr;
      request->header_name_length = 0;
      request->response_read += static_cast<uint32_t>(length);
      log_progress(request);
      bool keep_going = request->on_data == nullptr || request->on_data(request);
      request->data = nullptr;
      request->data_length = 0;
      callback_result(request, keep_going);
      break;
    }
    case HTTP_EVENT_COMPLETE:
      // Completion happens in this order: leave the running list, drop the transport, then call
      // on_done. on_done may free the record, so nothing may touch the request after it.
      if (SDL_AtomicGet(&request->abort_unposted) != 0) request->response_code = -1;
      log_info("HTTP", "[%u] Transaction is complete (result=%d)", request->id,
               request->response_code);
      request->complete = 1;
      remove_running(request);
      release_transport(request);
      // The done callback owns the record from here on.
      if (request->on_done != nullptr) request->on_done(request);
      break;
    default:
      break;
  }
}

}  // namespace

HttpRequest* http_request_new(HttpRequestCallback on_header, HttpRequestCallback on_data,
                              HttpDoneCallback on_done) {
  // calloc leaves alive at 0, so any event naming this record before http_start is ignored.
  HttpRequest* request = static_cast<HttpRequest*>(SDL_calloc(1, sizeof(HttpRequest)));
  if (request == nullptr) return nullptr;
  request->on_header = on_header;
  request->on_data = on_data;
  request->on_done = on_done;
  return request;
}

void http_request_free(HttpRequest* request) { SDL_free(request); }

bool http_start(HttpRequest* request, const HttpStartParameters& parameters) {
  // The id is assigned before any setup can fail, so the log lines of a failed start also carry
  // it.
  request->id = static_cast<uint32_t>(SDL_AtomicIncRef(&g_client.last_request_id)) + 1;
  log_info("HTTP", "[%u] Starting HTTP %s for '%s'", request->id, parameters.display_name,
           http_masked_url(parameters.url).c_str());
  // The user agent, queue and transport are created by the first start and then kept for later
  // requests until http_client_shutdown.
  if (!ensure_user_agent() || !ensure_queue()) return false;
  if (!g_client.transport_ready) {
    if (!http_transport_init(&kSink)) return false;
    g_client.transport_ready = true;
  }

  request->complete = 0;
  request->response_code = 0;
  request->request_written = 0;
  request->request_total = 0;
  request->response_read = 0;
  request->response_total = 0;
  request->kind = parameters.kind;
  request->queue = &g_client.queue;
  request->aborting = false;
  // Falls back to 256 MiB when the cvar is unset; a value of 0 means no limit.
  request->max_response_bytes = static_cast<uint64_t>(
      cvar_get_integer("http.max_response_bytes", static_cast<int64_t>(HTTP_DEFAULT_MAX_RESPONSE_BYTES)));
  SDL_AtomicSet(&request->queued_chunks, 0);
  SDL_AtomicSet(&request->abort_unposted, 0);
  // alive is set before start_transfer because the transport thread may post events as soon as the
  // transfer starts.
  SDL_AtomicSet(&request->alive, 1);

  if (start_transfer(request, parameters)) {
    add_running(request);
    return true;
  }
  // On failure, the request is not in the running list and holds no upload file.
  SDL_AtomicSet(&request->alive, 0);
  release_upload_file(request);
  return false;
}

void http_abort(HttpRequest* request) {
  // Does nothing when an abort is already in progress or the transfer is complete. The code
  // becomes -1 at once, and the done callback still arrives later through COMPLETE.
  if (request->aborting || request->complete) return;
  request->aborting = true;
  request->response_code = -1;
  http_transport_cancel(request->transfer);
}

void http_pump_events() {
  if (!g_client.queue_ready) return;
  // Only what is queued now: a transfer that keeps delivering waits for the
  // next frame instead of holding this one.
  int pending = threadstream_length(&g_client.queue);
  while (pending-- > 0) {
    CommandBuffer* buffer = threadstream_pop(&g_client.queue);
    if (buffer == nullptr) break;
    // Reassembles the pointer from its two words. For example, low 0x00001000 and high 0x0000007f
    // give 0x7f00001000.
    uint32_t low = static_cast<uint32_t>(command_buffer_read_int32(buffer));
    uint32_t high = static_cast<uint32_t>(command_buffer_read_int32(buffer));
    int32_t kind = command_buffer_read_int32(buffer);
    auto* request = reinterpret_cast<HttpRequest*>(
        static_cast<uintptr_t>((static_cast<uint64_t>(high) << 32) | low));
    // Events with a read error, or for a request whose transport has already been dropped, are
    // discarded. Every buffer goes back to the pool either way.
    if (!buffer->error && request != nullptr && SDL_AtomicGet(&request->alive) != 0) {
      handle_event(request, kind, buffer);
    }
    buffer_pool_return(buffer);
  }
  // Runs after the drain, so a request completed in this pump has already left the list and is not
  // asked.
  poll_cancels();
}

void http_client_shutdown() {
  // The transport is shut down first, so no sink can post into the queue while it is being
  // destroyed. Running records are not completed or freed, and their done callbacks do not run.
  if (g_client.transport_ready) http_transport_shutdown();
  // Records still running stay with their owners; only the list is let go.
  while (g_client.running != nullptr) remove_running(g_client.running);
  g_client.transport_ready = false;
  // Destroying the queue returns any undelivered event buffers to the pool.
  if (g_client.queue_ready) threadstream_destroy(&g_client.queue);
  g_client.queue_ready = false;
  SDL_free(g_client.user_agent);
  g_client.user_agent = nullptr;
}

// nullptr until the first http_start, and again after http_client_shutdown.
const char* http_user_agent() { return g_client.user_agent; }
