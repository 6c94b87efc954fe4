// The application layer's calls into the script runtime. Every call goes
// through the script host's runtime calls, which report an exception and go
// on.
#include "script/runtime_calls.h"

#include <mruby.h>

#include "script/engine_context.h"
#include "script/script_host.h"
#include "script/symbol_cache.h"

namespace {

// The interpreter of the open frame scope (nullptr: none) and its arena mark.
mrb_state* g_frame_mrb = nullptr;
// The arena index saved when the frame scope opens; frame_calls_end rolls the arena back to it, so
// objects created during the frame are no longer kept alive by the arena.
int g_frame_arena = 0;

}  // namespace

// Reads g_engine.mrb again on every frame, so a missing interpreter makes each report call below
// return at once. The symbols are interned here, before any of them calls script_symbols.
bool frame_calls_begin() {
  g_frame_mrb = g_engine.mrb;
  if (g_frame_mrb == nullptr) return false;
  g_frame_arena = mrb_gc_arena_save(g_frame_mrb);
  intern_script_symbols(g_frame_mrb);
  return true;
}

void frame_calls_end() {
  // Restores the arena only when begin found an interpreter. Clearing the pointer turns every
  // frame call into a no-op until the next frame_calls_begin.
  if (g_frame_mrb != nullptr) mrb_gc_arena_restore(g_frame_mrb, g_frame_arena);
  g_frame_mrb = nullptr;
}

void runtime_report_frame_rates(uint32_t simulation_rate, uint32_t render_rate) {
  if (g_frame_mrb == nullptr) return;
  mrb_value rates[2] = {mrb_fixnum_value(simulation_rate), mrb_fixnum_value(render_rate)};
  call_runtime_symbol(script_symbols(g_frame_mrb).current_fps, 2, rates);
}

void runtime_report_tracked_devices() {
  mrb_state* mrb = g_frame_mrb;
  if (mrb == nullptr) return;
  mrb_value zeros[6];
  // One array of six Float zeros is built once and passed to all three device calls.
  for (mrb_value& zero : zeros) zero = mrb_float_value(mrb, 0.0);
  call_runtime_symbol(script_symbols(g_frame_mrb).left_controller_position, 6, zeros);
  call_runtime_symbol(script_symbols(g_frame_mrb).right_controller_position, 6, zeros);
  call_runtime_symbol(script_symbols(g_frame_mrb).headset_position, 6, zeros);
}

void runtime_report_device_and_render_sizes(const DeviceAndRenderSizes& s) {
  mrb_state* mrb = g_frame_mrb;
  if (mrb == nullptr) return;
  // The fourteen values go in the fixed order the runtime method takes them. pixel_scale is the
  // only Float; all the others are Integers.
  mrb_value arguments[14] = {
      mrb_fixnum_value(s.left),          mrb_fixnum_value(s.right),
      mrb_fixnum_value(s.top),           mrb_fixnum_value(s.bottom),
      mrb_fixnum_value(s.width),         mrb_fixnum_value(s.height),
      mrb_fixnum_value(s.offset_x),      mrb_fixnum_value(s.offset_y),
      mrb_fixnum_value(s.output_width),  mrb_fixnum_value(s.output_height),
      mrb_float_value(mrb, s.pixel_scale), mrb_fixnum_value(s.texture_scale_enum),
      mrb_fixnum_value(s.window_width),  mrb_fixnum_value(s.window_height),
  };
  call_runtime_symbol(script_symbols(g_frame_mrb).device_and_render_sizes, 14, arguments);
}

void runtime_report_resize(bool resized) {
  if (g_frame_mrb == nullptr) return;
  mrb_value flag = mrb_bool_value(resized);
  call_runtime_symbol(script_symbols(g_frame_mrb).set_resize_occurred, 1, &flag);
}

void runtime_tick(uint32_t ticks_ms) {
  if (g_frame_mrb == nullptr) return;
  mrb_value ticks = mrb_fixnum_value(static_cast<mrb_int>(ticks_ms));
  call_runtime_symbol(script_symbols(g_frame_mrb).sdl_tick, 1, &ticks);
}

void runtime_reload_complete() {
  if (g_frame_mrb == nullptr) return;
  call_runtime_symbol(script_symbols(g_frame_mrb).reload_complete, 0, nullptr);
}

bool runtime_quit_requested() {
  if (g_frame_mrb == nullptr) return false;
  // mrb_test treats any result other than nil or false as a request to stop. For example, a
  // runtime that returns 0 counts as true.
  return mrb_test(call_runtime_symbol(script_symbols(g_frame_mrb).quit_requested, 0, nullptr));
}

int runtime_shutdown() {
  // Uses g_engine.mrb rather than g_frame_mrb, because shutdown runs outside any frame scope.
  if (g_engine.mrb == nullptr) return 0;
  const ScriptSymbols& names = script_symbols(g_engine.mrb);
  call_runtime_symbol(names.quit, 0, nullptr);
  // exit_status is read only after quit! has been called.
  mrb_value status = call_runtime_symbol(names.exit_status, 0, nullptr);
  // A non-Integer status, such as nil, gives 0. An Integer is narrowed to int.
  return mrb_integer_p(status) ? static_cast<int>(mrb_integer(status)) : 0;
}
