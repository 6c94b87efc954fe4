// Input events and per-frame controller calls. See input_events.h.
#include "core/input_events.h"

#include <cstdio>

#include <mruby.h>

#include "core/engine_context.h"
#include "core/script_host.h"
#include "render/render_state.h"

namespace {

// Simulation thread state.
bool g_platform_quit = false;
// One slot per player, indexed by player number minus one; an empty slot reads as nothing pressed
// and all sticks at zero.
SDL_GameController* g_player_controllers[kControllerPlayers] = {};
// Raw axis readings of the last poll: left x, left y, right x, right y.
int32_t g_stick_values[kControllerPlayers][4] = {};

// An axis counts as a direction press only strictly past ±20000. For example, a left-stick y of
// -25000 presses key 1, while -20000 does not.
constexpr int kStickThreshold = 20000;

// Symbols of the per-frame calls, interned once per interpreter.
struct ControllerSymbols {
  // The interpreter the symbols were interned in; when a different mrb_state arrives, every symbol
  // is interned again, because mrb_sym values belong to one interpreter.
  mrb_state* mrb = nullptr;
  mrb_sym key_down, key_held, key_up;
  mrb_sym sticks[kControllerPlayers][4];
};
ControllerSymbols g_symbols;

const ControllerSymbols& symbols(mrb_state* mrb) {
  if (g_symbols.mrb != mrb) {
    g_symbols.mrb = mrb;
    g_symbols.key_down = mrb_intern_lit(mrb, "controller_key_down");
    g_symbols.key_held = mrb_intern_lit(mrb, "controller_key_held");
    g_symbols.key_up = mrb_intern_lit(mrb, "controller_key_up");
    static const char* const kSticks[4] = {"left_analog_x_player_%d", "left_analog_y_player_%d",
                                           "right_analog_x_player_%d", "right_analog_y_player_%d"};
    for (int player = 0; player < kControllerPlayers; player++) {
      for (int axis = 0; axis < 4; axis++) {
        char name[40];
        // For example, axis 2 with player 0 gives "right_analog_x_player_1", which fits the
        // 40-byte buffer.
        std::snprintf(name, sizeof(name), kSticks[axis], player + 1);
        g_symbols.sticks[player][axis] = mrb_intern_cstr(mrb, name);
      }
    }
  }
  return g_symbols;
}

// The atomic flag is set before the runtime call, so other threads see the new focus even if the
// script call fails.
void focus_changed(SDL_atomic_t* flag, const char* method, bool focused) {
  SDL_AtomicSet(flag, focused ? 1 : 0);
  mrb_value argument = mrb_bool_value(focused);
  call_runtime(method, 1, &argument);
}

void dispatch_window_event(const SDL_WindowEvent& event) {
  RenderState* state = g_render_state;
  // Ignores events for other windows and every event before a render state exists.
  if (state == nullptr || event.windowID != state->window_id) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_ENTER:
      focus_changed(&state->mouse_focus, "window_mouse_focus_changed", true);
      break;
    case SDL_WINDOWEVENT_LEAVE:
      focus_changed(&state->mouse_focus, "window_mouse_focus_changed", false);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      focus_changed(&state->keyboard_focus, "window_keyboard_focus_changed", true);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      focus_changed(&state->keyboard_focus, "window_keyboard_focus_changed", false);
      break;
    default:
      break;
  }
}

// `sign` picks the direction: negative tests below -kStickThreshold, anything else above
// +kStickThreshold.
bool beyond(int value, int sign) {
  return sign < 0 ? value < -kStickThreshold : value > kStickThreshold;
}

// Fills the 30 pressed flags and the stick values of one player.
void read_controller(SDL_GameController* controller, int32_t sticks[4], bool pressed[kControllerKeys]) {
  // Clearing first lets an empty slot return early with all keys released and zero sticks. Keys 0
  // and 5 to 12 are never set below, so they always stay false.
  for (int key = 0; key < kControllerKeys; key++) pressed[key] = false;
  for (int axis = 0; axis < 4; axis++) sticks[axis] = 0;
  if (controller == nullptr) return;
  sticks[0] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
  sticks[1] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY);
  sticks[2] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
  sticks[3] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY);
  auto button = [controller](SDL_GameControllerButton b) {
    return SDL_GameControllerGetButton(controller, b) != 0;
  };
  bool up = button(SDL_CONTROLLER_BUTTON_DPAD_UP);
  bool down = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  bool left = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
  bool right = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  // Keys 1 to 4 merge the d-pad with both sticks, while keys 24 to 27 are d-pad only. For example,
  // left y of -25000 with no d-pad sets key 1 but not key 24.
  pressed[1] = up || beyond(sticks[1], -1) || beyond(sticks[3], -1);
  pressed[2] = down || beyond(sticks[1], 1) || beyond(sticks[3], 1);
  pressed[3] = left || beyond(sticks[0], -1) || beyond(sticks[2], -1);
  pressed[4] = right || beyond(sticks[0], 1) || beyond(sticks[2], 1);
  pressed[13] = button(SDL_CONTROLLER_BUTTON_START);
  pressed[14] = button(SDL_CONTROLLER_BUTTON_B);
  pressed[15] = button(SDL_CONTROLLER_BUTTON_A);
  pressed[16] = button(SDL_CONTROLLER_BUTTON_X);
  pressed[17] = button(SDL_CONTROLLER_BUTTON_Y);
  pressed[18] = button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
  pressed[19] = button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  pressed[20] = button(SDL_CONTROLLER_BUTTON_LEFTSTICK);
  pressed[21] = button(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
  int left_trigger = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  int right_trigger = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  // A trigger counts as pressed past the threshold in either sign.
  pressed[22] = beyond(left_trigger, 1) || beyond(left_trigger, -1);
  pressed[23] = beyond(right_trigger, 1) || beyond(right_trigger, -1);
  pressed[24] = up;
  pressed[25] = down;
  pressed[26] = left;
  pressed[27] = right;
  pressed[28] = button(SDL_CONTROLLER_BUTTON_BACK);
  pressed[29] = button(SDL_CONTROLLER_BUTTON_GUIDE);
}

}  // namespace

void dispatch_input_event(const SDL_Event* event) {
  switch (event->type) {
    case SDL_QUIT:
      g_platform_quit = true;
      break;
    case SDL_WINDOWEVENT:
      dispatch_window_event(event->window);
      break;
    default:
      break;
  }
}

bool platform_quit_requested() { return g_platform_quit; }

// Only clears these slots and the quit flag; the key states in g_engine are left as they are.
void reset_input_state() {
  g_platform_quit = false;
  for (SDL_GameController*& controller : g_player_controllers) controller = nullptr;
  for (auto& sticks : g_stick_values) {
    for (int32_t& value : sticks) value = 0;
  }
}

// Key states follow 0 idle, 1 went down, 2 held, 3 went up. A press reports controller_key_down
// once, then controller_key_held every frame while the state is 2, then controller_key_up once
// before returning to 0.
void report_controller_key_edges() {
  mrb_state* mrb = g_engine.mrb;
  for (int player = 0; player < kControllerPlayers; player++) {
    for (int key = 0; key < kControllerKeys; key++) {
      int32_t& state = g_engine.key_states[player][key];
      if (state == 0) continue;
      int32_t reported = state;
      // 1 went down -> held; 2 stays held; 3 went up -> up.
      if (state == 1) state = 2;
      if (state == 3) state = 0;
      // States advance even without an interpreter, so edges are not replayed once one exists.
      if (mrb == nullptr) continue;
      const ControllerSymbols& names = symbols(mrb);
      mrb_sym method = reported == 1 ? names.key_down
                       : reported == 2 ? names.key_held
                                       : names.key_up;
      // The player is passed 1-based, while the key index is passed as stored, starting at 0.
      mrb_value arguments[2] = {mrb_fixnum_value(player + 1), mrb_fixnum_value(key)};
      call_runtime_symbol(method, 2, arguments);
    }
  }
}

void poll_controllers_and_report_sticks() {
  for (int player = 0; player < kControllerPlayers; player++) {
    bool pressed[kControllerKeys];
    read_controller(g_player_controllers[player], g_stick_values[player], pressed);
    for (int key = 0; key < kControllerKeys; key++) {
      int32_t& state = g_engine.key_states[player][key];
      if (pressed[key]) {
        // A pressed key already at 2 stays held; from 0, 1 or 3 it becomes 1, so a quick re-press
        // after a release restarts at key_down.
        state = state == 2 ? 2 : 1;
      } else if (state == 2) {
        state = 3;
      }
    }
  }
  // The poll above runs even with no interpreter; only the sixteen stick calls need one.
  mrb_state* mrb = g_engine.mrb;
  if (mrb == nullptr) return;
  const ControllerSymbols& names = symbols(mrb);
  for (int player = 0; player < kControllerPlayers; player++) {
    for (int axis = 0; axis < 4; axis++) {
      // The stick calls get the raw axis readings, not thresholded values.
      mrb_value value = mrb_fixnum_value(g_stick_values[player][axis]);
      call_runtime_symbol(names.sticks[player][axis], 1, &value);
    }
  }
}

void close_player_controllers() {
  for (SDL_GameController*& controller : g_player_controllers) {
    // Closes each open controller and empties every slot, so a second call does nothing.
    if (controller != nullptr) SDL_GameControllerClose(controller);
    controller = nullptr;
  }
}
