// KilnRuntimeTest: the frame routine's script calls, in the engine's order.
#include "support/kiln_runtime_support.h"

#include <mruby/string.h>

#include "script/hotload.h"
#include "core/log.h"
#include "script/script_host.h"
#include "support/core_state.h"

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
  // The engine's own drain: load errors take the engine's reporting path.
  last_drain_count_ = static_cast<int64_t>(hotload_drain());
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
