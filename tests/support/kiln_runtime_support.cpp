// KilnRuntimeTest: the frame routine's script calls, in the engine's order.
#include "support/kiln_runtime_support.h"

#include <cstring>

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/string.h>

#include "core/log.h"
#include "core/script_host.h"
#include "io/game_fs.h"
#include "support/core_state.h"

namespace {

bool has_rbc_extension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  return SDL_strcasecmp(path.c_str() + dot, ".rbc") == 0;
}

}  // namespace

void KilnRuntimeTest::SetUp() {
  reset_engine_core_state();
  ASSERT_TRUE(log_init());
  KilnTest::SetUp();
  take_log_messages();
}

void KilnRuntimeTest::TearDown() {
  KilnTest::TearDown();
  reset_engine_core_state();
}

void KilnRuntimeTest::frame(int64_t milliseconds) {
  now_ms_ = milliseconds;
  mrb_value list = call_runtime("get_ruby_reload_list", 0, nullptr);
  last_drain_count_ = mrb_array_p(list) ? RARRAY_LEN(list) : 0;
  while (mrb_array_p(list) && RARRAY_LEN(list) > 0) {
    mrb_value path_value = mrb_obj_as_string(mrb_, mrb_ary_shift(mrb_, list));
    std::string path(RSTRING_PTR(path_value), RSTRING_LEN(path_value));
    size_t length = 0;
    char* data = read_entire_file(path.c_str(), &length);
    if (data == nullptr) continue;
    int arena = mrb_gc_arena_save(mrb_);
    if (has_rbc_extension(path)) {
      script_load_irep(mrb_, reinterpret_cast<const uint8_t*>(data), length);
    } else {
      script_load_string(mrb_, data, length, path.c_str());
    }
    report_script_exception(mrb_);
    mrb_gc_arena_restore(mrb_, arena);
    SDL_free(data);
  }
  mrb_value ms = mrb_fixnum_value(milliseconds);
  call_runtime("__sdl_tick__", 1, &ms);
  if (last_drain_count_ > 0) call_runtime("reload_complete", 0, nullptr);
}

void KilnRuntimeTest::frames(int count) {
  for (int i = 0; i < count; i++) frame(now_ms_ + 17);
}

void KilnRuntimeTest::boot_game(const std::string& main_rb, const std::string& argv_line) {
  game_dir_.write("app/main.rb", main_rb);
  create_runtime_object(argv_line);
  frame(0);  // the first call only starts the clock
  frames(4);  // queue main.rb, load it (:ready), prime :pixel, tick 0
}

std::string KilnRuntimeTest::rb_s(const std::string& source) {
  mrb_value value = eval(source);
  mrb_value text = mrb_obj_as_string(mrb_, value);
  return std::string(RSTRING_PTR(text), RSTRING_LEN(text));
}

int64_t KilnRuntimeTest::rb_i(const std::string& source) {
  mrb_value value = eval("(" + source + ").to_i");
  return mrb_fixnum_p(value) ? mrb_fixnum(value) : INT64_MIN;
}

bool KilnRuntimeTest::rb_b(const std::string& source) {
  return mrb_test(eval(source));
}

std::string KilnRuntimeTest::rb_inspect(const std::string& source) {
  return inspect(eval(source));
}
