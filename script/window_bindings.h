// FFI::Misc methods over the window: set_window_title, getclipboard,
// device_size, get_local_ip_address. Simulation thread.
#pragma once

#include <mruby.h>

void define_window_bindings(mrb_state* mrb, RClass* misc_class);
