// Input events: the SDL events of a batch as runtime calls. See
// input_events.h.
#include "script/input_events.h"

#include <mruby.h>
#include <mruby/string.h>

#include "script/engine_context.h"
#include "script/game_controllers.h"
#include "script/script_host.h"
#include "script/symbol_cache.h"
#include "render/render_state.h"

namespace {

// An active finger of a touch device. The list is newest first.
struct TouchFinger {
  // find_finger matches on both device and finger, so the same finger id reported by two touch
  // devices gives two separate entries.
  SDL_TouchID device;
  SDL_FingerID finger;
  int32_t id;  // the engine's finger id handed to scripts
  // The list is doubly linked so unlink_finger can remove a node in place, without walking the
  // list to find its predecessor.
  TouchFinger* previous;
  TouchFinger* next;
};

// Simulation thread state.
bool g_platform_quit = false;
// Head of the list. finger_down pushes at the front, unlink_finger frees single nodes, and
// reset_input_state frees them all.
TouchFinger* g_touch_list = nullptr;
// Last engine finger id given out; only grows.
int32_t g_finger_counter = 0;
// The finger that drives the emulated mouse, or none.
TouchFinger* g_primary_finger = nullptr;

// Calls a runtime method with Integer arguments.
void call_with_integers(mrb_sym method, int count, const int64_t* values) {
  // Room for four values: the callers here pass one to four, the largest being the four of
  // mouse_move_relative.
  mrb_value arguments[4];
  for (int i = 0; i < count; i++) arguments[i] = mrb_fixnum_value(values[i]);
  call_runtime_symbol(method, count, arguments);
}

void call_with_integers(mrb_sym method, int64_t a) { call_with_integers(method, 1, &a); }

void call_with_integers(mrb_sym method, int64_t a, int64_t b) {
  int64_t values[2] = {a, b};
  call_with_integers(method, 2, values);
}

void call_with_integers(mrb_sym method, int64_t a, int64_t b, int64_t c) {
  int64_t values[3] = {a, b, c};
  call_with_integers(method, 3, values);
}

// The canvas mapping published by the main thread: pixel scale, letterbox
// offsets and output size.
struct LogicalMapping {
  float scale;
  int offset_x;
  int offset_y;
  int output_width;
  int output_height;
};

LogicalMapping current_mapping() {
  // These defaults (scale 1, no letterbox, 1280x720 output) are used when there is no render state
  // or no lock yet. A published scale or size that is not positive also keeps its default, so
  // map_to_logical never divides by zero.
  LogicalMapping mapping{1.0f, 0, 0, 1280, 720};
  RenderState* state = g_render_state;
  if (state == nullptr || state->geometry_lock == nullptr) return mapping;
  // The main thread publishes the geometry under this lock; copying every field while holding it
  // gives one consistent set instead of a mix of two frames.
  SDL_LockMutex(state->geometry_lock);
  const CanvasTransform& geometry = state->published_geometry;
  if (geometry.pixel_scale > 0.0f) mapping.scale = geometry.pixel_scale;
  mapping.offset_x = geometry.letterbox_x;
  mapping.offset_y = geometry.letterbox_y;
  if (geometry.output_width > 0) mapping.output_width = geometry.output_width;
  if (geometry.output_height > 0) mapping.output_height = geometry.output_height;
  SDL_UnlockMutex(state->geometry_lock);
  return mapping;
}

void map_to_logical(const LogicalMapping& mapping, float x, float y, int* out_x, int* out_y) {
  // Example: scale 2 and offset_x 40 map window x 100 to 100/2 - 40/2 = 30. The cast truncates
  // toward zero, so a point inside the letterbox, such as x 30, gives 15 - 20 = -5.
  float s = mapping.scale;
  *out_x = static_cast<int>(x / s - static_cast<float>(mapping.offset_x) / s);
  *out_y = static_cast<int>(y / s - static_cast<float>(mapping.offset_y) / s);
}

void focus_changed(SDL_atomic_t* flag, mrb_sym method, bool focused) {
  // The atomic flag is set before the script call, so anything that reads it during the call
  // already sees the new focus state.
  SDL_AtomicSet(flag, focused ? 1 : 0);
  mrb_value argument = mrb_bool_value(focused);
  call_runtime_symbol(method, 1, &argument);
}

void dispatch_window_event(const SDL_WindowEvent& event, const ScriptSymbols& names) {
  RenderState* state = g_render_state;
  // Events that belong to any other window are ignored.
  if (state == nullptr || event.windowID != state->window_id) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_ENTER:
      focus_changed(&state->mouse_focus, names.window_mouse_focus_changed, true);
      break;
    case SDL_WINDOWEVENT_LEAVE:
      focus_changed(&state->mouse_focus, names.window_mouse_focus_changed, false);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      focus_changed(&state->keyboard_focus, names.window_keyboard_focus_changed, true);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      focus_changed(&state->keyboard_focus, names.window_keyboard_focus_changed, false);
      break;
    default:
      break;
  }
}

// Linear scan. It returns null for a finger whose down event was never recorded, and finger_motion
// and finger_up then drop that finger's events.
TouchFinger* find_finger(SDL_TouchID device, SDL_FingerID finger) {
  for (TouchFinger* node = g_touch_list; node != nullptr; node = node->next) {
    if (node->device == device && node->finger == finger) return node;
  }
  return nullptr;
}

// Finger coordinates are 0..1 of the output; the result is logical.
void finger_position(const SDL_TouchFingerEvent& event, int* out_x, int* out_y) {
  LogicalMapping mapping = current_mapping();
  // Finger coordinates are fractions of the output. Example: with an output width of 1280 and
  // event.x 0.5 this gives 640. The value is cut to a whole pixel before the logical mapping.
  float px = static_cast<float>(static_cast<int>(static_cast<float>(mapping.output_width) * event.x));
  float py = static_cast<float>(static_cast<int>(static_cast<float>(mapping.output_height) * event.y));
  map_to_logical(mapping, px, py, out_x, out_y);
}

void finger_down(const SDL_TouchFingerEvent& event, const ScriptSymbols& names) {
  // If the allocation fails, the finger is never tracked, and its later motion and up events find
  // nothing.
  TouchFinger* finger = static_cast<TouchFinger*>(SDL_malloc(sizeof(TouchFinger)));
  if (finger == nullptr) return;
  // Counting from 0 after a reset, the first finger gets id 1, the next 2, and so on; ids are not
  // reused when fingers lift.
  g_finger_counter = g_finger_counter < 0 ? 1 : g_finger_counter + 1;
  finger->device = event.touchId;
  finger->finger = event.fingerId;
  finger->id = g_finger_counter;
  finger->previous = nullptr;
  finger->next = g_touch_list;
  if (g_touch_list != nullptr) g_touch_list->previous = finger;
  g_touch_list = finger;

  int x = 0;
  int y = 0;
  finger_position(event, &x, &y);
  call_with_integers(names.finger_down, finger->id, x, y);
  // Only a finger that goes down while no finger drives the mouse becomes the primary. The move is
  // sent before the press so the press lands at the finger's position.
  if (g_primary_finger == nullptr) {
    g_primary_finger = finger;
    call_with_integers(names.mouse_move, x, y);
    call_with_integers(names.mouse_button_pressed, 1);
  }
}

void finger_motion(const SDL_TouchFingerEvent& event, const ScriptSymbols& names) {
  TouchFinger* finger = find_finger(event.touchId, event.fingerId);
  if (finger == nullptr) return;
  int x = 0;
  int y = 0;
  finger_position(event, &x, &y);
  // For the primary finger the emulated mouse moves first, then the finger move is reported.
  if (finger == g_primary_finger) call_with_integers(names.mouse_move, x, y);
  call_with_integers(names.finger_move, finger->id, x, y);
}

// At the head there is no previous node, so g_touch_list itself advances. The node is freed, so
// callers must not touch it afterwards.
void unlink_finger(TouchFinger* finger) {
  if (finger->previous != nullptr) {
    finger->previous->next = finger->next;
  } else {
    g_touch_list = finger->next;
  }
  if (finger->next != nullptr) finger->next->previous = finger->previous;
  SDL_free(finger);
}

void finger_up(const SDL_TouchFingerEvent& event, const ScriptSymbols& names) {
  TouchFinger* finger = find_finger(event.touchId, event.fingerId);
  if (finger == nullptr) return;
  // Lifting the primary finger releases mouse button 1. Fingers still down are not promoted; the
  // next new finger becomes the primary.
  if (finger == g_primary_finger) {
    g_primary_finger = nullptr;
    call_with_integers(names.mouse_button_up, 1);
  }
  // The id is read before unlink_finger frees the node.
  call_with_integers(names.finger_up, finger->id);
  unlink_finger(finger);
}

void dispatch_with_runtime(mrb_state* mrb, const SDL_Event* event) {
  const ScriptSymbols& names = script_symbols(mrb);
  switch (event->type) {
    case SDL_WINDOWEVENT:
      dispatch_window_event(event->window, names);
      break;
    case SDL_KEYDOWN:
      call_with_integers(names.key_down_raw, event->key.keysym.sym, event->key.keysym.mod);
      break;
    case SDL_KEYUP:
      call_with_integers(names.key_up_raw, event->key.keysym.sym, event->key.keysym.mod);
      break;
    case SDL_TEXTINPUT: {
      mrb_value text = mrb_str_new_cstr(mrb, event->text.text);
      call_runtime_symbol(names.textinput, 1, &text);
      break;
    }
    case SDL_MOUSEMOTION: {
      // SDL's mouse events synthesized from touch are skipped here because finger_down,
      // finger_motion and finger_up already emulate the mouse; passing both would report every
      // touch twice.
      if (event->motion.which == SDL_TOUCH_MOUSEID) break;
      int x = 0;
      int y = 0;
      window_to_logical(static_cast<float>(event->motion.x), static_cast<float>(event->motion.y), &x, &y);
      // The position is logical, while xrel and yrel are passed as SDL gives them, in window
      // pixels, without the canvas scale.
      int64_t values[4] = {x, y, event->motion.xrel, event->motion.yrel};
      call_with_integers(names.mouse_move_relative, 4, values);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
      if (event->button.which == SDL_TOUCH_MOUSEID) break;
      call_with_integers(names.mouse_button_pressed, event->button.button);
      break;
    case SDL_MOUSEBUTTONUP:
      if (event->button.which == SDL_TOUCH_MOUSEID) break;
      call_with_integers(names.mouse_button_up, event->button.button);
      break;
    case SDL_MOUSEWHEEL: {
      if (event->wheel.which == SDL_TOUCH_MOUSEID) break;
      mrb_value arguments[3] = {mrb_fixnum_value(event->wheel.x), mrb_fixnum_value(event->wheel.y),
                                mrb_bool_value(event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED)};
      call_runtime_symbol(names.mouse_wheel, 3, arguments);
      break;
    }
    case SDL_JOYAXISMOTION:
      call_with_integers(names.rawjoystick_axis, event->jaxis.which, event->jaxis.axis,
                         event->jaxis.value);
      break;
    case SDL_JOYHATMOTION:
      call_with_integers(names.rawjoystick_hat, event->jhat.which, event->jhat.hat, event->jhat.value);
      break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
      mrb_value arguments[3] = {mrb_fixnum_value(event->jbutton.which),
                                mrb_fixnum_value(event->jbutton.button),
                                mrb_bool_value(event->jbutton.state == SDL_PRESSED)};
      call_runtime_symbol(names.rawjoystick_button, 3, arguments);
      break;
    }
    case SDL_FINGERDOWN:
      // Touch events that SDL synthesizes from the mouse are skipped, so the mouse never shows up
      // as a finger.
      if (event->tfinger.touchId == SDL_MOUSE_TOUCHID) break;
      finger_down(event->tfinger, names);
      break;
    case SDL_FINGERMOTION:
      if (event->tfinger.touchId == SDL_MOUSE_TOUCHID) break;
      finger_motion(event->tfinger, names);
      break;
    case SDL_FINGERUP:
      if (event->tfinger.touchId == SDL_MOUSE_TOUCHID) break;
      finger_up(event->tfinger, names);
      break;
    default:
      break;
  }
}

}  // namespace

// Reads the current mapping on every call, so a resize published by the main thread applies from
// the next event on.
void window_to_logical(float x, float y, int* out_x, int* out_y) {
  map_to_logical(current_mapping(), x, y, out_x, out_y);
}

void dispatch_input_event(const SDL_Event* event) {
  // Device bookkeeping happens with or without a runtime to tell.
  switch (event->type) {
    case SDL_QUIT:
      // The quit is only recorded; the script is not called, and the flag is read through
      // platform_quit_requested.
      g_platform_quit = true;
      return;
    case SDL_JOYDEVICEADDED:
      joystick_device_added(event->jdevice.which);
      return;
    case SDL_JOYDEVICEREMOVED:
      joystick_device_removed(event->jdevice.which);
      return;
    case SDL_CONTROLLERDEVICEADDED:
      controller_device_added(event->cdevice.which);
      return;
    case SDL_CONTROLLERDEVICEREMOVED:
      controller_device_removed(event->cdevice.which);
      return;
    // Player controllers are read by the poll; their events only keep the
    // presses and releases that happen between two polls.
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      controller_button_changed(event->cbutton.which, event->cbutton.button,
                                event->cbutton.state == SDL_PRESSED);
      return;
    case SDL_CONTROLLERAXISMOTION:
      controller_axis_moved(event->caxis.which, event->caxis.axis, event->caxis.value);
      return;
    default:
      break;
  }
  mrb_state* mrb = g_engine.mrb;
  // Without an interpreter (never the case after boot) there is no one to
  // tell.
  if (mrb == nullptr) return;
  // Strings and values made for one event become garbage after it.
  int arena = mrb_gc_arena_save(mrb);
  // Only event types not handled by the device switch above reach the script.
  dispatch_with_runtime(mrb, event);
  mrb_gc_arena_restore(mrb, arena);
}

bool platform_quit_requested() { return g_platform_quit; }

void reset_input_state() {
  g_platform_quit = false;
  while (g_touch_list != nullptr) unlink_finger(g_touch_list);
  g_primary_finger = nullptr;
  // With the counter back at 0, the next finger again gets id 1.
  g_finger_counter = 0;
  reset_game_controllers();
}
