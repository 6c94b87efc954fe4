// FFI::File: the native side of the script layer's file functions, and the
// file-writing FFI::Misc methods. Simulation thread.
#pragma once

#include <mruby.h>

void define_file_bindings(mrb_state* mrb, RClass* file_class, RClass* misc_class);
