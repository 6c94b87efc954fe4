// FFI::Misc#log: script-side entry into the log queue.
#pragma once

#include <mruby.h>

void define_log_bindings(mrb_state* mrb, RClass* misc_class);
