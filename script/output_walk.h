// The drawing step of the frame routine: uploads the tick's pixel arrays,
// then writes the passes record, walking every pass's output collections in
// their fixed order, and finally the screenshot records.
//
// Threads: the simulation thread (it owns the interpreter and the open
// frame, g_frame_handoff.current_frame).
#pragma once

#include <mruby.h>

struct RenderState;

// The runtime's pixel_arrays, then one passes record built from the
// runtime's passes (each pass: its header, the walk, the end of pass), then
// draw_screenshots when take_screenshot answered truthily. Exceptions in
// script calls are reported and the walk carries on. Does nothing without
// an interpreter, a runtime object or an open frame. `state` (may be
// nullptr) gives the texture scale enum for atlas substitution.
void draw_frame_passes(RenderState* state);

// The walk of one pass's collections into the open frame (the pass header
// must already be written; the end-of-pass record is not).
// `draw_receiver` is the FFI::Draw instance handed to draw_override.
void walk_pass_outputs(mrb_state* mrb, mrb_value pass, mrb_value draw_receiver);
