// FFI::Misc methods over the cvar table: cvar_register, cvar_get, cvar_set,
// cvar_islocked. Simulation thread.
#pragma once

#include <mruby.h>

void define_cvars_bindings(mrb_state* mrb, RClass* misc_class);
