// The HTTP transport over libcurl's multi interface, driven by one thread
// ("http") that owns the multi handle. The simulation thread prepares each
// easy handle and hands it over through a locked command list; the thread
// adds, cancels and releases transfers in the order the commands arrive, so
// a release always comes after everything queued before it. See
// http_transport.h for the contract.
//
// Threads: the command list and the set of live transfers are guarded by
// `lock`; everything inside a transfer after its start belongs to the
// transport thread (and to shutdown, once that thread has ended).
#include "platform/http_transport.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <SDL.h>
#include <curl/curl.h>

struct HttpTransfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char* body = nullptr;  // the request body, kept for the whole transfer
  void* context = nullptr;
  bool reports_upload = false;

  // Transport thread only.
  std::string header_block;  // the current response's status line and headers
  curl_off_t upload_reported = 0;
  bool response_reported = false;
  bool in_multi = false;
  bool finished = false;
  bool paused = false;
  bool refused = false;  // a sink function asked to stop
  bool too_large = false;
  uint64_t max_response_bytes = 0;  // 0: no limit
  uint64_t body_received = 0;
};

namespace {

enum class CommandKind { kAdd, kCancel, kRelease };

struct Command {
  CommandKind kind;
  HttpTransfer* transfer;
};

struct TransportState {
  bool initialised = false;
  HttpTransportSink sink{};
  CURLM* multi = nullptr;
  SDL_Thread* thread = nullptr;
  std::atomic<bool> quit{false};

  std::mutex lock;                       // guards `commands` and `live`
  std::vector<Command> commands;         // in arrival order
  std::vector<HttpTransfer*> live;       // every transfer not yet destroyed

  std::vector<Command> taken;            // transport thread: commands being run
  std::vector<HttpTransfer*> running;    // transport thread: transfers in the multi handle
};

TransportState g_transport;

void destroy_transfer(HttpTransfer* transfer) {
  if (transfer->in_multi) curl_multi_remove_handle(g_transport.multi, transfer->easy);
  if (transfer->easy != nullptr) curl_easy_cleanup(transfer->easy);
  curl_slist_free_all(transfer->headers);
  free(transfer->body);
  delete transfer;
}

// --- Reporting (transport thread) -----------------------------------------

// Reports upload bytes curl has sent since the last report.
bool report_upload(HttpTransfer* transfer) {
  if (!transfer->reports_upload) return true;
  curl_off_t sent = 0;
  if (curl_easy_getinfo(transfer->easy, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK) return true;
  if (sent <= transfer->upload_reported) return true;
  curl_off_t delta = sent - transfer->upload_reported;
  transfer->upload_reported = sent;
  if (delta > INT32_MAX) delta = INT32_MAX;
  return g_transport.sink.upload_progress(transfer->context, static_cast<int32_t>(delta));
}

// Reports the final response once: when its headers are complete (or, at
// the latest, at its first body byte or the end of the transfer).
bool report_response(HttpTransfer* transfer) {
  if (transfer->response_reported) return true;
  transfer->response_reported = true;
  if (!report_upload(transfer)) return false;
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  return g_transport.sink.response(transfer->context, static_cast<int32_t>(status),
                                   transfer->header_block.data(), transfer->header_block.size());
}

void finish(HttpTransfer* transfer, CURLcode result, bool cancelled) {
  if (transfer->finished) return;
  HttpTransferOutcome outcome = HttpTransferOutcome::kCompleted;
  if (transfer->too_large || result == CURLE_FILESIZE_EXCEEDED) {
    outcome = HttpTransferOutcome::kTooLarge;
  } else if (cancelled || transfer->refused) {
    outcome = HttpTransferOutcome::kCancelled;
  } else if (result != CURLE_OK) {
    outcome = HttpTransferOutcome::kFailed;
  } else if (!report_response(transfer)) {
    outcome = HttpTransferOutcome::kCancelled;
  }
  long system_error = 0;
  if (outcome == HttpTransferOutcome::kFailed) {
    curl_easy_getinfo(transfer->easy, CURLINFO_OS_ERRNO, &system_error);
  }
  if (transfer->in_multi) {
    curl_multi_remove_handle(g_transport.multi, transfer->easy);
    transfer->in_multi = false;
  }
  auto& running = g_transport.running;
  running.erase(std::remove(running.begin(), running.end(), transfer), running.end());
  transfer->finished = true;
  g_transport.sink.finished(transfer->context, transfer, outcome, static_cast<int32_t>(result),
                            static_cast<int32_t>(system_error));
}

// --- curl callbacks (transport thread) ------------------------------------

// Whether a header block has a header of that (lower-case) name.
bool block_has_header(const std::string& block, const char* name) {
  size_t name_length = SDL_strlen(name);
  size_t line = block.find('\n');
  while (line != std::string::npos && line + 1 < block.size()) {
    size_t start = line + 1;
    if (block.size() - start > name_length && block[start + name_length] == ':' &&
        SDL_strncasecmp(block.data() + start, name, name_length) == 0) {
      return true;
    }
    line = block.find('\n', start);
  }
  return false;
}

size_t on_header(char* line, size_t size, size_t count, void* user) {
  HttpTransfer* transfer = static_cast<HttpTransfer*>(user);
  size_t length = size * count;
  if (transfer->response_reported) return length;  // trailers
  // Every response (interim, redirect, final) starts with its status line;
  // only the last one is kept.
  if (length >= 5 && SDL_memcmp(line, "HTTP/", 5) == 0) transfer->header_block.clear();
  transfer->header_block.append(line, length);
  // The blank line ends a block. The final response is reported at once, so
  // the game sees its code and headers while the body is still on its way
  // (or when the transfer fails before any body); an interim response and a
  // redirect that curl follows are not the final one.
  const bool blank = (length == 2 && line[0] == '\r' && line[1] == '\n') || (length == 1 && line[0] == '\n');
  if (!blank) return length;
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;
  if (status >= 300 && status < 400 && block_has_header(transfer->header_block, "location")) return length;
  // A response that announces more than the limit ends before its body.
  curl_off_t announced = -1;
  if (transfer->max_response_bytes > 0 &&
      curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced > 0 && static_cast<uint64_t>(announced) > transfer->max_response_bytes) {
    transfer->too_large = true;
    return 0;
  }
  if (!report_response(transfer)) {
    transfer->refused = true;
    return 0;
  }
  return length;
}

size_t on_body(char* bytes, size_t size, size_t count, void* user) {
  HttpTransfer* transfer = static_cast<HttpTransfer*>(user);
  size_t length = size * count;
  if (!report_response(transfer)) {
    transfer->refused = true;
    return 0;
  }
  // The engine has not caught up with what it was given: keep the data in
  // curl (it hands it over again after the pause) instead of queueing more.
  if (!g_transport.sink.accepts_body(transfer->context)) {
    transfer->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // The limit counts what arrives, for responses without a length (or
  // with a false one).
  transfer->body_received += length;
  if (transfer->max_response_bytes > 0 && transfer->body_received > transfer->max_response_bytes) {
    transfer->too_large = true;
    return 0;
  }
  for (size_t offset = 0; offset < length; offset += kHttpTransportChunkSize) {
    size_t piece = std::min(kHttpTransportChunkSize, length - offset);
    if (!g_transport.sink.body(transfer->context, bytes + offset, piece)) {
      transfer->refused = true;
      return 0;
    }
  }
  return length;
}

size_t on_read_upload(char* buffer, size_t size, size_t count, void* user) {
  HttpTransfer* transfer = static_cast<HttpTransfer*>(user);
  size_t wanted = std::min(size * count, kHttpTransportChunkSize);
  if (!report_upload(transfer)) {
    transfer->refused = true;
    return CURL_READFUNC_ABORT;
  }
  int64_t got = g_transport.sink.read_upload(transfer->context, buffer, wanted);
  if (got < 0) {
    transfer->refused = true;
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(got);
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  HttpTransfer* transfer = static_cast<HttpTransfer*>(user);
  if (!report_upload(transfer)) {
    transfer->refused = true;
    return 1;
  }
  return 0;
}

// --- The thread -------------------------------------------------------------

void run_commands() {
  {
    std::lock_guard<std::mutex> guard(g_transport.lock);
    g_transport.taken.swap(g_transport.commands);
  }
  for (const Command& command : g_transport.taken) {
    HttpTransfer* transfer = command.transfer;
    switch (command.kind) {
      case CommandKind::kAdd:
        if (curl_multi_add_handle(g_transport.multi, transfer->easy) == CURLM_OK) {
          transfer->in_multi = true;
          g_transport.running.push_back(transfer);
        } else {
          finish(transfer, CURLE_FAILED_INIT, false);
        }
        break;
      case CommandKind::kCancel:
        finish(transfer, CURLE_OK, true);
        break;
      case CommandKind::kRelease: {
        if (!transfer->finished) {
          auto& running = g_transport.running;
          running.erase(std::remove(running.begin(), running.end(), transfer), running.end());
        }
        {
          std::lock_guard<std::mutex> guard(g_transport.lock);
          auto& live = g_transport.live;
          live.erase(std::remove(live.begin(), live.end(), transfer), live.end());
        }
        destroy_transfer(transfer);
        break;
      }
    }
  }
  g_transport.taken.clear();
}

// Resumes paused transfers the engine has caught up with. Returns true while
// some transfer stays paused.
bool resume_paused() {
  bool still_paused = false;
  // curl_easy_pause hands the held data to on_body at once, which may pause
  // the transfer again; it never finishes a transfer, so `running` stays put.
  for (size_t i = 0; i < g_transport.running.size(); i++) {
    HttpTransfer* transfer = g_transport.running[i];
    if (!transfer->paused) continue;
    if (!g_transport.sink.accepts_body(transfer->context)) {
      still_paused = true;
      continue;
    }
    transfer->paused = false;
    curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
    if (transfer->paused) still_paused = true;
  }
  return still_paused;
}

int transport_thread(void*) {
  while (!g_transport.quit.load()) {
    run_commands();
    bool paused = resume_paused();
    int running_handles = 0;
    curl_multi_perform(g_transport.multi, &running_handles);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(g_transport.multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      HttpTransfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      if (transfer != nullptr) finish(transfer, message->data.result, false);
    }
    // A transfer may have paused inside curl_multi_perform: asked before it,
    // the thread would sleep a whole second with data waiting.
    for (const HttpTransfer* transfer : g_transport.running) paused = paused || transfer->paused;
    // A paused transfer is checked again soon; otherwise sleep until the
    // network or a new command wakes the thread.
    curl_multi_poll(g_transport.multi, nullptr, 0, paused ? 5 : 1000, nullptr);
  }
  return 0;
}

void push_command(CommandKind kind, HttpTransfer* transfer) {
  {
    std::lock_guard<std::mutex> guard(g_transport.lock);
    g_transport.commands.push_back(Command{kind, transfer});
  }
  curl_multi_wakeup(g_transport.multi);
}

bool header_named(const char* const* lines, size_t count, const char* name) {
  size_t name_length = SDL_strlen(name);
  for (size_t i = 0; i < count; i++) {
    if (SDL_strncasecmp(lines[i], name, name_length) == 0 && lines[i][name_length] == ':') return true;
  }
  return false;
}

bool append_header(HttpTransfer* transfer, const char* line) {
  curl_slist* grown = curl_slist_append(transfer->headers, line);
  if (grown == nullptr) return false;
  transfer->headers = grown;
  return true;
}

// Splits the url and accepts only http and https.
HttpTransportStartError check_url(const char* url) {
  CURLU* parts = curl_url();
  if (parts == nullptr) return HttpTransportStartError::kUnavailable;
  HttpTransportStartError error = HttpTransportStartError::kNone;
  char* scheme = nullptr;
  if (curl_url_set(parts, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    error = HttpTransportStartError::kBadUrl;
  } else if (SDL_strcasecmp(scheme, "http") != 0 && SDL_strcasecmp(scheme, "https") != 0) {
    error = HttpTransportStartError::kUnsupportedScheme;
  }
  curl_free(scheme);
  curl_url_cleanup(parts);
  return error;
}

bool configure(HttpTransfer* transfer, const HttpTransferOptions* options) {
  CURL* easy = transfer->easy;
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_URL, options->url));
  set(curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer));
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  // Removing a transfer (a cancel) while its name is being looked up must
  // not wait for the lookup: the resolver thread is left to finish alone.
  set(curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L));
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L));
  set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)));
  set(curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)));
  set(curl_easy_setopt(easy, CURLOPT_USERAGENT, options->user_agent));
  // Time limits of a typical desktop HTTP service: 60 s to connect, and a
  // transfer that moves no byte for 30 s has failed.
  set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 60000L));
  set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L));
  set(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kHttpTransportChunkSize)));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  const char* ca_file = SDL_getenv("SSL_CERT_FILE");
  if (ca_file != nullptr && ca_file[0] != '\0') set(curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file));
  const char* ca_directory = SDL_getenv("SSL_CERT_DIR");
  if (ca_directory != nullptr && ca_directory[0] != '\0') {
    set(curl_easy_setopt(easy, CURLOPT_CAPATH, ca_directory));
  }
  set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer));
  set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer));

  // curl's own "Accept: */*" and "Expect: 100-continue" are not part of
  // the requests the engine sends; a game may still send either itself.
  const char* const* lines = options->header_lines;
  size_t count = options->header_count;
  if (!header_named(lines, count, "Accept")) ok = ok && append_header(transfer, "Accept:");
  if (!header_named(lines, count, "Expect")) ok = ok && append_header(transfer, "Expect:");
  for (size_t i = 0; i < count; i++) ok = ok && append_header(transfer, lines[i]);
  set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers));

  // The request's shape: no body (HEAD), an upload pulled from the engine
  // (PUT), a body sent from memory (POST) or nothing (GET).
  const char* method = options->method;
  const char* natural_method = "GET";
  if (SDL_strcmp(method, "HEAD") == 0) {
    natural_method = "HEAD";
    set(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
  } else if (options->upload_length >= 0) {
    natural_method = "PUT";
    transfer->reports_upload = true;
    set(curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L));
    set(curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(options->upload_length)));
    set(curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read_upload));
    set(curl_easy_setopt(easy, CURLOPT_READDATA, transfer));
    set(curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 16384L));
    set(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress));
    set(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer));
  } else if (options->body != nullptr) {
    natural_method = "POST";
    transfer->body = static_cast<char*>(malloc(options->body_length + 1));
    if (transfer->body == nullptr) return false;
    memcpy(transfer->body, options->body, options->body_length);
    transfer->body[options->body_length] = '\0';
    set(curl_easy_setopt(easy, CURLOPT_POST, 1L));
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(options->body_length)));
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body));
  } else {
    set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
  }
  if (SDL_strcmp(method, natural_method) != 0) {
    set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method));
  }
  return ok;
}

}  // namespace

bool http_transport_init(const HttpTransportSink* sink) {
  if (g_transport.initialised) return true;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
  g_transport.sink = *sink;
  g_transport.multi = curl_multi_init();
  if (g_transport.multi == nullptr) {
    curl_global_cleanup();
    return false;
  }
  g_transport.quit.store(false);
  g_transport.thread = SDL_CreateThread(transport_thread, "http", nullptr);
  if (g_transport.thread == nullptr) {
    curl_multi_cleanup(g_transport.multi);
    g_transport.multi = nullptr;
    curl_global_cleanup();
    return false;
  }
  g_transport.initialised = true;
  return true;
}

HttpTransfer* http_transport_start(const HttpTransferOptions* options,
                                   HttpTransportStartError* error) {
  HttpTransportStartError ignored;
  if (error == nullptr) error = &ignored;
  *error = HttpTransportStartError::kUnavailable;
  if (!g_transport.initialised) return nullptr;
  *error = check_url(options->url);
  if (*error != HttpTransportStartError::kNone) return nullptr;

  *error = HttpTransportStartError::kUnavailable;
  HttpTransfer* transfer = new (std::nothrow) HttpTransfer();
  if (transfer == nullptr) return nullptr;
  transfer->context = options->context;
  transfer->max_response_bytes = options->max_response_bytes;
  transfer->easy = curl_easy_init();
  if (transfer->easy == nullptr || !configure(transfer, options)) {
    destroy_transfer(transfer);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(g_transport.lock);
    g_transport.live.push_back(transfer);
  }
  push_command(CommandKind::kAdd, transfer);
  *error = HttpTransportStartError::kNone;
  return transfer;
}

void http_transport_cancel(HttpTransfer* transfer) {
  if (transfer == nullptr || !g_transport.initialised) return;
  push_command(CommandKind::kCancel, transfer);
}

void http_transport_release(HttpTransfer* transfer) {
  if (transfer == nullptr || !g_transport.initialised) return;
  push_command(CommandKind::kRelease, transfer);
}

void http_transport_shutdown() {
  if (!g_transport.initialised) return;
  g_transport.quit.store(true);
  curl_multi_wakeup(g_transport.multi);
  SDL_WaitThread(g_transport.thread, nullptr);
  g_transport.thread = nullptr;
  // The thread has ended: whatever is still alive is dropped unreported.
  for (HttpTransfer* transfer : g_transport.live) destroy_transfer(transfer);
  g_transport.live.clear();
  g_transport.commands.clear();
  g_transport.taken.clear();
  g_transport.running.clear();
  curl_multi_cleanup(g_transport.multi);
  g_transport.multi = nullptr;
  curl_global_cleanup();
  g_transport.initialised = false;
}
