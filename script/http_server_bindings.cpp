// FFI::Misc methods of the development HTTP server and the hand-off of its
// requests to the runtime object. Simulation thread (see the header).
#include "script/http_server_bindings.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "core/cvars.h"
#include "script/engine_context.h"
#include "core/log.h"
#include "script/script_host.h"
#include "script/symbol_cache.h"
#include "script/method_table.h"
#include "io/http_server.h"

namespace {

// httpserver_init(port): starts listening on the low 16 bits of port, on
// loopback unless the cvar devserver.open_to_network is set. nil.
mrb_value misc_httpserver_init(mrb_state* mrb, mrb_value) {
  mrb_int port = 0;
  mrb_get_args(mrb, "i", &port);
  bool open_to_network = cvar_get_integer("devserver.open_to_network", 0) != 0;
  httpserver_start(static_cast<uint16_t>(port & 0xFFFF), open_to_network);
  return mrb_nil_value();
}

// http_respond(request, status, body, headers): queues the response of a
// request handed over by new_http_request. nil. The handle holds the
// request's id, not its address: the first answer consumes the request, and
// a later answer with the same handle (or the handle of a request whose
// client has gone) finds nothing, is logged and sends nothing, even when a
// newer request lives where the old one did.
mrb_value misc_http_respond(mrb_state* mrb, mrb_value) {
  mrb_value handle;
  mrb_int status = 0;
  mrb_value body = mrb_nil_value();
  mrb_value headers = mrb_nil_value();
  mrb_get_args(mrb, "oi|oo", &handle, &status, &body, &headers);
  uint64_t request_id = reinterpret_cast<uintptr_t>(cptr_get(mrb, handle));
  if (request_id == 0) return mrb_nil_value();

  // Everything that can raise happens before anything is allocated: the
  // body and every header line must be Strings.
  const char* body_bytes = nullptr;
  size_t body_length = 0;
  if (!mrb_nil_p(body)) {
    mrb_value text = mrb_ensure_string_type(mrb, body);
    body_bytes = RSTRING_PTR(text);
    body_length = static_cast<size_t>(RSTRING_LEN(text));
  }
  mrb_int count = 0;
  size_t text_size = 0;
  if (!mrb_nil_p(headers)) {
    headers = mrb_ensure_array_type(mrb, headers);
    count = RARRAY_LEN(headers);
    for (mrb_int i = 0; i < count; i++) {
      mrb_value line = mrb_ensure_string_type(mrb, mrb_ary_ref(mrb, headers, i));
      text_size += static_cast<size_t>(RSTRING_LEN(line)) + 1;
    }
  }
  // One block: the pointer table, then each line copied with a NUL (a
  // line with an embedded NUL ends there).
  const char** lines = nullptr;
  if (count > 0) {
    size_t table_size = static_cast<size_t>(count) * sizeof(const char*);
    lines = static_cast<const char**>(SDL_malloc(table_size + text_size));
    if (lines == nullptr) {
      SDL_OutOfMemory();
      return mrb_nil_value();
    }
    char* text = reinterpret_cast<char*>(lines) + table_size;
    for (mrb_int i = 0; i < count; i++) {
      mrb_value line = mrb_ary_ref(mrb, headers, i);
      size_t length = static_cast<size_t>(RSTRING_LEN(line));
      SDL_memcpy(text, RSTRING_PTR(line), length);
      text[length] = '\0';
      lines[i] = text;
      text += length + 1;
    }
  }
  if (!httpserver_answer(request_id, static_cast<int>(status), lines, static_cast<uint32_t>(count),
                         body_bytes, body_length)) {
    log_warn("HTTPServer",
             "http_respond: request %llu is not waiting for an answer (answered already, or its "
             "client has gone); nothing sent.",
             static_cast<unsigned long long>(request_id));
  }
  SDL_free(lines);
  return mrb_nil_value();
}

// The headers Hash: key = the text before the first ":", value = the text
// after it without the blanks that usually follow the colon
// ("Content-Type:application/json" and "Content-Type: application/json"
// give the same value); a line without ":" is all key.
mrb_value headers_hash(mrb_state* mrb, const HttpServerRequest* request) {
  mrb_value hash = mrb_hash_new_capa(mrb, static_cast<mrb_int>(request->header_count));
  for (uint32_t i = 0; i < request->header_count; i++) {
    const char* line = request->headers[i];
    const char* colon = SDL_strchr(line, ':');
    mrb_value key;
    mrb_value value;
    if (colon == nullptr) {
      key = mrb_str_new_cstr(mrb, line);
      value = mrb_str_new_lit(mrb, "");
    } else {
      key = mrb_str_new(mrb, line, colon - line);
      const char* rest = colon + 1;
      while (*rest == ' ' || *rest == '\t') rest++;
      value = mrb_str_new_cstr(mrb, rest);
    }
    mrb_hash_set(mrb, hash, key, value);
  }
  return hash;
}

}  // namespace

void define_http_server_bindings(mrb_state* mrb, RClass* misc_class) {
  static const MethodEntry kMethods[] = {
      {"httpserver_init", misc_httpserver_init, MRB_ARGS_REQ(1)},
      {"http_respond", misc_http_respond, MRB_ARGS_ARG(2, 2)},
  };
  define_methods(mrb, misc_class, kMethods);
}

void deliver_http_server_requests() {
  HttpServerRequest* request = httpserver_poll();
  mrb_state* mrb = g_engine.mrb;
  if (mrb == nullptr) return;  // requests wait for an answer until shutdown
  if (request == nullptr) return;
  // The script may answer (and so free) any pending request during a call,
  // not only the one it is handed: the list is walked by id.
  // A poll completes at most one request per open connection.
  constexpr int kMaxRequests = 2 * HTTP_MAX_CONNECTIONS;
  uint64_t ids[kMaxRequests];
  int count = 0;
  for (; request != nullptr && count < kMaxRequests; request = request->next) {
    ids[count++] = request->id;
  }
  mrb_sym method = script_symbols(mrb).new_http_request;
  for (int i = 0; i < count; i++) {
    request = httpserver_pending_request(ids[i]);
    if (request == nullptr) continue;
    int arena = mrb_gc_arena_save(mrb);
    mrb_value arguments[6] = {
        mrb_str_new_cstr(mrb, request->remote_host),
        mrb_str_new_cstr(mrb, request->method),
        mrb_str_new_cstr(mrb, request->uri),
        headers_hash(mrb, request),
        mrb_str_new(mrb, request->body, static_cast<mrb_int>(request->body_length)),
        // The handle is the request's id: it stays harmless after the
        // request is answered and its memory reused.
        cptr_wrap(mrb, reinterpret_cast<void*>(static_cast<uintptr_t>(request->id))),
    };
    call_runtime_symbol(method, 6, arguments);
    mrb_gc_arena_restore(mrb, arena);
  }
}

void close_http_server() { httpserver_shutdown(); }
