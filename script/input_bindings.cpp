// FFI::Misc bindings over the raw joysticks. See input_bindings.h.
#include "script/input_bindings.h"

#include <SDL.h>

#include "script/game_controllers.h"
#include "script/method_table.h"

namespace {

// FFI::Misc#close_raw_joystick(instance_id): closes that raw joystick when
// one is open; nil.
mrb_value misc_close_raw_joystick(mrb_state* mrb, mrb_value) {
  mrb_int instance_id;
  mrb_get_args(mrb, "i", &instance_id);
  close_raw_joystick(static_cast<SDL_JoystickID>(instance_id));
  return mrb_nil_value();
}

// FFI::Misc#convert_rawjoystick_to_controller(instance_id): closes the raw
// joystick and opens the device as a player's game controller when SDL
// now has a mapping for it; nil.
mrb_value misc_convert_rawjoystick_to_controller(mrb_state* mrb, mrb_value) {
  mrb_int instance_id;
  mrb_get_args(mrb, "i", &instance_id);
  convert_rawjoystick_to_controller(static_cast<SDL_JoystickID>(instance_id));
  return mrb_nil_value();
}

}  // namespace

void define_input_bindings(mrb_state* mrb, RClass* misc_class) {
  static const MethodEntry kMethods[] = {
      {"close_raw_joystick", misc_close_raw_joystick, MRB_ARGS_REQ(1)},
      {"convert_rawjoystick_to_controller", misc_convert_rawjoystick_to_controller,
       MRB_ARGS_REQ(1)},
  };
  define_methods(mrb, misc_class, kMethods);
}
