// Hot reload, engine side. The script layer decides what to load; this file
// reads each queued path through the game file system and runs it: ".rbc"
// files as precompiled images, everything else as source, which is parsed
// first so that a file with syntax errors runs none of its code. An
// exception raised while a file runs is handed to the runtime, which reports
// it like an exception in tick: the game pauses with the console open.
// Simulation thread.
#include "script/hotload.h"

#include <cstring>

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/string.h>

#include "script/engine_context.h"
#include "core/log.h"
#include "script/script_host.h"
#include "script/symbol_cache.h"
#include "core/game_fs.h"

namespace {

bool has_precompiled_extension(const char* path) {
  const char* dot = strrchr(path, '.');
  return dot != nullptr && SDL_strcasecmp(dot, ".rbc") == 0;
}

mrb_value shift_path_string(mrb_state* mrb, void* userdata) {
  mrb_value list = *static_cast<mrb_value*>(userdata);
  mrb_value item = mrb_ary_shift(mrb, list);
  return mrb_obj_as_string(mrb, item);
}

// The pending exception of a load goes to the runtime's __load_failed__
// (path, exception), which logs it with its backtrace, writes the exception
// report and pauses the game. A runtime without that method, or one whose
// report fails, leaves the plain report of the script host.
void report_load_exception(mrb_state* mrb, const char* path) {
  if (mrb->exc == nullptr) return;
  mrb_value exception = mrb_obj_value(mrb->exc);
  mrb->exc = nullptr;
  const mrb_sym load_failed = script_symbols(mrb).load_failed;
  if (!mrb_nil_p(g_engine.runtime) && mrb_respond_to(mrb, g_engine.runtime, load_failed)) {
    mrb_value arguments[2] = {mrb_str_new_cstr(mrb, path), exception};
    if (mrb_test(call_runtime_symbol(load_failed, 2, arguments))) return;
  }
  log_error("Engine", "Failed to load %s:", path);
  mrb->exc = mrb_obj_ptr(exception);
  report_script_exception(mrb);
}

void load_one(mrb_state* mrb, const char* path) {
  size_t length = 0;
  char* data = read_entire_file(path, &length);
  if (data == nullptr) return;  // missing or unreadable: skipped silently
  if (has_precompiled_extension(path)) {
    script_load_irep(mrb, reinterpret_cast<const uint8_t*>(data), length);
    SDL_free(data);
    report_load_exception(mrb, path);
    return;
  }
  char errors[3000];
  RProc* proc = script_compile(mrb, data, length, path, errors, sizeof(errors));
  SDL_free(data);
  if (proc == nullptr) {
    if (!report_script_exception(mrb)) {
      log_platform_stream("* Failed to reload %s\n%s", path, errors);
      log_error("Engine", "* Failed to reload %s\n%s", path, errors);
    }
    return;
  }
  script_run_top_level(mrb, proc);
  report_load_exception(mrb, path);
}

// A list that cannot be modified cannot be emptied: taking paths from it
// would fail forever. It is reported once (for as long as the runtime hands
// out the same list) and nothing of it is loaded.
bool refuse_frozen_list(mrb_value list) {
  static RBasic* reported = nullptr;
  RBasic* object = mrb_basic_ptr(list);
  if (!mrb_frozen_p(object)) return false;
  if (reported != object) {
    reported = object;
    const char* message =
        "* ERROR: The reload list from get_ruby_reload_list is frozen, so it cannot be emptied; "
        "its %d path(s) are not loaded.";
    log_platform_stream(message, static_cast<int>(RARRAY_LEN(list)));
    log_error("Engine", message, static_cast<int>(RARRAY_LEN(list)));
  }
  return true;
}

}  // namespace

size_t hotload_drain() {
  mrb_state* mrb = g_engine.mrb;
  if (mrb == nullptr) return 0;
  int arena = mrb_gc_arena_save(mrb);
  // Interned per call: looking up an existing symbol allocates nothing, and a
  // symbol kept from an earlier interpreter would name another method.
  mrb_value list = call_runtime_symbol(script_symbols(mrb).get_ruby_reload_list, 0, nullptr);
  if (!mrb_array_p(list)) {
    mrb_gc_arena_restore(mrb, arena);
    return 0;
  }
  size_t queued = static_cast<size_t>(RARRAY_LEN(list));
  if (queued > 0 && refuse_frozen_list(list)) {
    mrb_gc_arena_restore(mrb, arena);
    return queued;
  }
  char path[4096];
  while (RARRAY_LEN(list) > 0) {
    int item_arena = mrb_gc_arena_save(mrb);
    const mrb_int length_before = RARRAY_LEN(list);
    mrb_bool failed = FALSE;
    mrb_value text = mrb_protect_error(mrb, shift_path_string, &list, &failed);
    if (failed) {
      mrb->exc = mrb_obj_ptr(text);
      report_script_exception(mrb);
    }
    // Whatever happened, a path that was not taken off the list would be
    // tried again forever: stop instead.
    if (RARRAY_LEN(list) >= length_before) {
      mrb_gc_arena_restore(mrb, item_arena);
      break;
    }
    if (failed || !mrb_string_p(text)) {
      mrb_gc_arena_restore(mrb, item_arena);
      continue;
    }
    size_t length = static_cast<size_t>(RSTRING_LEN(text));
    if (length >= sizeof(path) || memchr(RSTRING_PTR(text), '\0', length) != nullptr) {
      mrb_gc_arena_restore(mrb, item_arena);
      continue;
    }
    memcpy(path, RSTRING_PTR(text), length);
    path[length] = '\0';
    load_one(mrb, path);
    mrb_gc_arena_restore(mrb, item_arena);
  }
  mrb_gc_arena_restore(mrb, arena);
  return queued;
}
