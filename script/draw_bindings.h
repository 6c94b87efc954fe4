// FFI::Draw: the native class through which the script layer draws. Every
// method turns positional arguments (or one Hash) into a record of the frame
// being built (g_frame_handoff.current_frame) and returns nil; with no
// frame open nothing is recorded.
//
// Threads: defined at boot on the main thread; called on the simulation
// thread (and on the main thread while boot records its frame).
#pragma once

#include <mruby.h>

struct RClass;

// Registers every method of FFI::Draw on `draw_class` and interns the
// symbols the primitive readers use.
void define_draw_bindings(mrb_state* mrb, RClass* draw_class);
