// KilnTest: the script layer loaded into a test interpreter.
#include "support/kiln_test_support.h"

#include <mruby/string.h>
#include <mruby/variable.h>

#include "script/engine_context.h"
#include "script/kiln_image.h"
#include "script/script_host.h"
#include "script/shared_natives.h"

// If the base interpreter setup already failed fatally, loading is skipped. A pending exception
// from loading the script image is cleared before it is reported, so later evaluation does not see
// it.
void KilnTest::SetUp() {
  InterpreterTest::SetUp();
  if (HasFatalFailure()) return;
  script_load_irep(mrb_, kiln_image, 0);
  if (mrb_->exc != nullptr) {
    mrb_value exception = mrb_obj_value(mrb_->exc);
    mrb_->exc = nullptr;
    FAIL() << "loading the script layer raised: " << inspect(exception);
  }
}

void SharedNativesTest::SetUp() {
  KilnTest::SetUp();
  if (HasFatalFailure()) return;
  define_shared_natives(mrb_);
  // Both counter globals start at 0 for each test.
  eval("$perf_counter_outputs_push_count = 0; $perf_counter_primitive_is_array = 0");
}

mrb_value KilnTest::create_runtime_object(const std::string& argv_line) {
  mrb_value runtime_class = mrb_obj_value(mrb_class_get(mrb_, "NOXRuntime"));
  // These ten arguments are passed to NOXRuntime.new in this exact order.
  mrb_value args[10] = {
      mrb_str_new_cstr(mrb_, "Linux"),
      mrb_false_value(),
      mrb_fixnum_value(0),
      mrb_fixnum_value(1280),
      mrb_fixnum_value(720),
      mrb_str_new(mrb_, argv_line.data(), argv_line.size()),
      mrb_str_new_cstr(mrb_, "marrowlark"),
      mrb_float_value(mrb_, -43.0),
      mrb_symbol_value(mrb_intern_lit(mrb_, "landscape")),
      mrb_false_value(),
  };
  mrb_value runtime = mrb_funcall_argv(mrb_, runtime_class, mrb_intern_lit(mrb_, "new"), 10, args);
  // A raised constructor is cleared, recorded as a non-fatal failure and answered with nil. In
  // that case g_engine.runtime is left unchanged.
  if (mrb_->exc != nullptr) {
    mrb_value exception = mrb_obj_value(mrb_->exc);
    mrb_->exc = nullptr;
    ADD_FAILURE() << "NOXRuntime.new raised: " << inspect(exception);
    return mrb_nil_value();
  }
  g_engine.runtime = runtime;
  // The Ruby global makes the object reachable from the interpreter's roots, so garbage collection
  // does not free what g_engine.runtime refers to.
  mrb_gv_set(mrb_, mrb_intern_lit(mrb_, "$__test_runtime"), runtime);  // keep it alive
  return runtime;
}
