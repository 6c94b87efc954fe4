// FFI::Misc#calcspritebox: the size of a sprite's texture, measured through
// the texture cache. Simulation thread.
#pragma once

#include <mruby.h>

// FFI::Misc#calcspritebox(path) ("z"): [width, height] or nil.
void define_texture_bindings(mrb_state* mrb, RClass* misc_class);
