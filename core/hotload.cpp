// Hot reload, engine side. The script layer decides what to load; this file
// reads each queued path through the game file system and runs it: ".rbc"
// files as precompiled images, everything else as source, which is parsed
// first so that a file with syntax errors runs none of its code.
// Simulation thread.
#include "core/hotload.h"

#include <cstring>

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/string.h>

#include "core/engine_context.h"
#include "core/script_host.h"
#include "io/game_fs.h"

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

void load_one(mrb_state* mrb, const char* path) {
  size_t length = 0;
  char* data = read_entire_file(path, &length);
  if (data == nullptr) return;  // missing or unreadable: skipped silently
  if (has_precompiled_extension(path)) {
    script_load_irep(mrb, reinterpret_cast<const uint8_t*>(data), length);
    SDL_free(data);
    report_script_exception(mrb);
    return;
  }
  char errors[3000];
  RProc* proc = script_compile(mrb, data, length, path, errors, sizeof(errors));
  SDL_free(data);
  if (proc == nullptr) {
    if (!report_script_exception(mrb)) SDL_Log("* Failed to reload %s\n%s", path, errors);
    return;
  }
  script_run_top_level(mrb, proc);
  report_script_exception(mrb);
}

}  // namespace

size_t hotload_drain() {
  mrb_state* mrb = g_engine.mrb;
  if (mrb == nullptr) return 0;
  // Asked every frame: the method's symbol is looked up once per interpreter.
  static mrb_state* interned_for = nullptr;
  static mrb_sym reload_list = 0;
  if (interned_for != mrb) {
    interned_for = mrb;
    reload_list = mrb_intern_lit(mrb, "get_ruby_reload_list");
  }
  int arena = mrb_gc_arena_save(mrb);
  mrb_value list = call_runtime_symbol(reload_list, 0, nullptr);
  if (!mrb_array_p(list)) {
    mrb_gc_arena_restore(mrb, arena);
    return 0;
  }
  size_t queued = static_cast<size_t>(RARRAY_LEN(list));
  char path[4096];
  while (RARRAY_LEN(list) > 0) {
    int item_arena = mrb_gc_arena_save(mrb);
    mrb_bool failed = FALSE;
    mrb_value text = mrb_protect_error(mrb, shift_path_string, &list, &failed);
    if (failed || !mrb_string_p(text)) {
      if (failed) {
        mrb->exc = mrb_obj_ptr(text);
        report_script_exception(mrb);
      }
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
