// FFI::Misc#log(subsystem, level, message): the script layer's way into the
// log queue. The receiver is ignored. Simulation thread.
#include "script/log_bindings.h"
#include "script/method_table.h"

#include "core/log.h"

namespace {

// A nil subsystem is the game's own ("Game"); a nil message is logged as
// "(null)". Only log_message's own filtering applies.
mrb_value misc_log(mrb_state* mrb, mrb_value) {
  const char* subsystem;
  mrb_int level;
  const char* message;
  mrb_get_args(mrb, "z!iz!", &subsystem, &level, &message);
  log_message(subsystem != nullptr ? subsystem : "Game", static_cast<uint32_t>(level),
              message != nullptr ? message : "(null)");
  return mrb_nil_value();
}

}  // namespace

void define_log_bindings(mrb_state* mrb, RClass* misc_class) {
  static const MethodEntry kMethods[] = {
      {"log", misc_log, MRB_ARGS_REQ(3)},
  };
  define_methods(mrb, misc_class, kMethods);
}
