// FFI::Misc HTTP methods and the script side of a request's callbacks. Each
// method returns the request's progress Hash (Symbol keys complete,
// http_response_code, request_written, request_total, response_read,
// response_total), or nil when the transfer did not start. The Hash and the
// callback object stay registered with the garbage collector until the done
// callback has run.
//
// Threads: the simulation thread (methods, and the callbacks during the
// client's per-frame pump). Interpreter errors longjmp, so every method
// reads and checks its arguments before it allocates anything, and keeps
// only SDL_malloc'd buffers.
#include "script/http_bindings.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "script/script_host.h"
#include "script/symbol_cache.h"
#include "script/method_table.h"
#include "io/http_client.h"

namespace {

// What the script side keeps with each request, in its user_data: the
// interpreter, the progress Hash and the callback object (both registered
// with the garbage collector while the request lives).
struct ScriptRequest {
  mrb_state* mrb;
  mrb_value progress;
  mrb_value callbacks;
};

ScriptRequest* script_request(const HttpRequest* request) {
  return static_cast<ScriptRequest*>(request->user_data);
}

// --- The progress Hash and the script callbacks ------------------------------

void write_progress(mrb_state* mrb, const HttpRequest* request) {
  mrb_value hash = script_request(request)->progress;
  mrb_hash_set(mrb, hash, mrb_symbol_value(script_symbols(mrb).complete),
               mrb_bool_value(request->complete != 0));
  mrb_hash_set(mrb, hash, mrb_symbol_value(script_symbols(mrb).http_response_code),
               mrb_int_value(mrb, request->response_code));
  mrb_hash_set(mrb, hash, mrb_symbol_value(script_symbols(mrb).request_written),
               mrb_int_value(mrb, request->request_written));
  mrb_hash_set(mrb, hash, mrb_symbol_value(script_symbols(mrb).request_total),
               mrb_int_value(mrb, request->request_total));
  mrb_hash_set(mrb, hash, mrb_symbol_value(script_symbols(mrb).response_read),
               mrb_int_value(mrb, request->response_read));
  mrb_hash_set(mrb, hash, mrb_symbol_value(script_symbols(mrb).response_total),
               mrb_int_value(mrb, request->response_total));
}

enum class ScriptCallback { kHeader, kData, kDone };

struct ScriptCall {
  HttpRequest* request;
  ScriptCallback which;
};

mrb_value run_script_callback(mrb_state* mrb, void* userdata) {
  const ScriptCall* call = static_cast<const ScriptCall*>(userdata);
  HttpRequest* request = call->request;
  write_progress(mrb, request);
  switch (call->which) {
    case ScriptCallback::kHeader: {
      mrb_value arguments[2] = {
          mrb_str_new(mrb, request->header_name, static_cast<mrb_int>(request->header_name_length)),
          mrb_str_new(mrb, request->data, static_cast<mrb_int>(request->data_length))};
      return mrb_funcall_argv(mrb, script_request(request)->callbacks,
                              script_symbols(mrb).http_response_header,
                              2, arguments);
    }
    case ScriptCallback::kData: {
      mrb_value chunk = mrb_str_new(mrb, request->data, static_cast<mrb_int>(request->data_length));
      return mrb_funcall_argv(mrb, script_request(request)->callbacks,
                              script_symbols(mrb).http_response_data, 1, &chunk);
    }
    case ScriptCallback::kDone:
      return mrb_funcall_argv(mrb, script_request(request)->callbacks,
                              script_symbols(mrb).http_done, 0, nullptr);
  }
  return mrb_nil_value();
}

// Runs one callback; an exception is reported and counts as "go on".
bool call_script(HttpRequest* request, ScriptCallback which) {
  mrb_state* mrb = script_request(request)->mrb;
  int arena = mrb_gc_arena_save(mrb);
  ScriptCall call{request, which};
  mrb_bool failed = FALSE;
  mrb_value result = mrb_protect_error(mrb, run_script_callback, &call, &failed);
  bool keep_going = true;
  if (failed) {
    mrb->exc = mrb_obj_ptr(result);
    report_script_exception(mrb);
  } else {
    keep_going = mrb_test(result);
  }
  mrb_gc_arena_restore(mrb, arena);
  return keep_going;
}

bool script_on_header(HttpRequest* request) { return call_script(request, ScriptCallback::kHeader); }

bool script_on_data(HttpRequest* request) { return call_script(request, ScriptCallback::kData); }

// The game cancels a request by setting :cancel in its Hash to a truthy
// value; the pump asks every frame. A plain fetch: no default value or
// block of the Hash runs, so nothing here can raise.
bool script_wants_cancel(HttpRequest* request) {
  const ScriptRequest* script = script_request(request);
  mrb_state* mrb = script->mrb;
  if (!mrb_hash_p(script->progress)) return false;
  mrb_value cancel = mrb_symbol_value(script_symbols(mrb).cancel);
  return mrb_test(mrb_hash_fetch(mrb, script->progress, cancel, mrb_nil_value()));
}

// Lets the garbage collector have the Hash and the callback object again and
// frees both records.
void release_request(HttpRequest* request) {
  ScriptRequest* script = script_request(request);
  mrb_gc_unregister(script->mrb, script->progress);
  mrb_gc_unregister(script->mrb, script->callbacks);
  SDL_free(script);
  http_request_free(request);
}

void script_on_done(HttpRequest* request) {
  call_script(request, ScriptCallback::kDone);
  release_request(request);
}

// --- Starting a request ------------------------------------------------------

// Checks that every element is a String without NUL bytes; raises the
// interpreter's TypeError or ArgumentError otherwise. Nothing is allocated
// here, so a raise leaks nothing.
void check_string_list(mrb_state* mrb, const mrb_value* items, mrb_int count) {
  for (mrb_int i = 0; i < count; i++) {
    mrb_value item = mrb_ensure_string_type(mrb, items[i]);
    mrb_string_value_cstr(mrb, &item);
  }
}

// One SDL_malloc'd block: `count` pointers followed by the NUL-terminated
// copies they point to. nullptr when out of memory. Elements must have
// passed check_string_list.
char** copy_string_list(const mrb_value* items, mrb_int count) {
  size_t bytes = sizeof(char*) * static_cast<size_t>(count > 0 ? count : 1);
  for (mrb_int i = 0; i < count; i++) bytes += RSTRING_LEN(items[i]) + 1;
  char** list = static_cast<char**>(SDL_malloc(bytes));
  if (list == nullptr) return nullptr;
  char* text = reinterpret_cast<char*>(list + (count > 0 ? count : 1));
  for (mrb_int i = 0; i < count; i++) {
    size_t length = RSTRING_LEN(items[i]);
    SDL_memcpy(text, RSTRING_PTR(items[i]), length);
    text[length] = '\0';
    list[i] = text;
    text += length + 1;
  }
  return list;
}

mrb_value start_request(mrb_state* mrb, HttpRequestKind kind, const char* display_name) {
  mrb_value callbacks;
  const char* url = nullptr;
  mrb_value* headers = nullptr;
  mrb_int header_count = 0;
  mrb_value* fields = nullptr;
  mrb_int field_count = 0;
  const char* text = nullptr;  // the body (POST with body) or the file path (PUT)
  switch (kind) {
    case HTTP_KIND_POST_FORM:
      mrb_get_args(mrb, "oza!a!", &callbacks, &url, &headers, &header_count, &fields, &field_count);
      break;
    case HTTP_KIND_POST_BODY:
    case HTTP_KIND_PUT:
      mrb_get_args(mrb, "oza!z", &callbacks, &url, &headers, &header_count, &text);
      break;
    default:
      mrb_get_args(mrb, "oza!", &callbacks, &url, &headers, &header_count);
      break;
  }
  check_string_list(mrb, headers, header_count);
  check_string_list(mrb, fields, field_count);

  // From here on only allocations can raise (when the interpreter is out
  // of memory; the lists would leak then).
  char** header_list = copy_string_list(headers, header_count);
  char** field_list = fields != nullptr ? copy_string_list(fields, field_count) : nullptr;
  HttpRequest* request = http_request_new(script_on_header, script_on_data, script_on_done);
  auto* script = static_cast<ScriptRequest*>(SDL_malloc(sizeof(ScriptRequest)));
  if (header_list == nullptr || (fields != nullptr && field_list == nullptr) || request == nullptr ||
      script == nullptr) {
    SDL_free(header_list);
    SDL_free(field_list);
    SDL_free(script);
    http_request_free(request);
    return mrb_nil_value();
  }
  script->mrb = mrb;
  script->progress = mrb_nil_value();
  script->callbacks = callbacks;
  request->user_data = script;
  request->wants_cancel = script_wants_cancel;
  script->progress = mrb_hash_new(mrb);
  mrb_gc_register(mrb, script->progress);
  mrb_gc_register(mrb, script->callbacks);
  write_progress(mrb, request);

  HttpStartParameters parameters{};
  parameters.kind = kind;
  parameters.display_name = display_name;
  parameters.url = url;
  parameters.headers = header_list;
  parameters.header_count = static_cast<size_t>(header_count);
  parameters.fields = field_list;
  parameters.field_count = static_cast<size_t>(field_count);
  if (kind == HTTP_KIND_POST_BODY) {
    parameters.body = text;
    parameters.body_length = SDL_strlen(text);
  } else if (kind == HTTP_KIND_PUT) {
    parameters.file_path = text;
  }
  bool started = http_start(request, parameters);
  SDL_free(header_list);
  SDL_free(field_list);
  if (started) return script->progress;

  release_request(request);
  return mrb_nil_value();
}

mrb_value misc_http_get(mrb_state* mrb, mrb_value) {
  return start_request(mrb, HTTP_KIND_GET, "GET");
}

mrb_value misc_http_head(mrb_state* mrb, mrb_value) {
  return start_request(mrb, HTTP_KIND_HEAD, "HEAD");
}

mrb_value misc_http_post(mrb_state* mrb, mrb_value) {
  return start_request(mrb, HTTP_KIND_POST_FORM, "POST");
}

mrb_value misc_http_post_body(mrb_state* mrb, mrb_value) {
  return start_request(mrb, HTTP_KIND_POST_BODY, "POST (with body)");
}

mrb_value misc_http_put(mrb_state* mrb, mrb_value) {
  return start_request(mrb, HTTP_KIND_PUT, "PUT");
}

}  // namespace

void define_http_bindings(mrb_state* mrb, RClass* misc_class) {
  static const MethodEntry kMethods[] = {
      {"http_get", misc_http_get, MRB_ARGS_REQ(3)},
      {"http_head", misc_http_head, MRB_ARGS_REQ(3)},
      {"http_post", misc_http_post, MRB_ARGS_REQ(4)},
      {"http_post_body", misc_http_post_body, MRB_ARGS_REQ(4)},
      {"http_put", misc_http_put, MRB_ARGS_REQ(4)},
  };
  define_methods(mrb, misc_class, kMethods);
}
