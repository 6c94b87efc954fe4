// FFI::Misc methods of the controller configuration screen: closing a raw
// joystick and turning one into a game controller once a mapping for it was
// added. Simulation thread.
#pragma once

#include <mruby.h>

// Defines close_raw_joystick(instance_id) and
// convert_rawjoystick_to_controller(instance_id) on FFI::Misc.
void define_input_bindings(mrb_state* mrb, RClass* misc_class);
