// VirtualJoysticks: SDL's virtual devices for controller tests.
#include "support/virtual_joysticks.h"

#include <string>

#include "script/game_controllers.h"
#include "script/input_events.h"

bool VirtualJoysticks::start() {
  // Calling stop first lets start be called again for a fresh state.
  stop();
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
  started_ = true;
  SDL_PumpEvents();
  // The range from SDL_JOYAXISMOTION to SDL_CONTROLLERDEVICEREMAPPED covers the joystick and
  // controller events, so events from initialising the subsystem are discarded before a test
  // begins.
  SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERDEVICEREMAPPED);
  return true;
}

void VirtualJoysticks::stop() {
  if (!started_) return;
  // The engine's player controllers and raw joysticks are closed before the virtual devices are
  // detached.
  close_player_controllers();
  close_raw_joysticks();
  for (SDL_Joystick* joystick : handles_) {
    // The instance id is read before closing, since the handle cannot be used afterwards.
    SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
    SDL_JoystickClose(joystick);
    int count = SDL_NumJoysticks();
    // Detaching needs a device index, which is found by matching the instance id among the devices
    // present now.
    for (int device = 0; device < count; device++) {
      if (SDL_JoystickGetDeviceInstanceID(device) == id) {
        SDL_JoystickDetachVirtual(device);
        break;
      }
    }
  }
  handles_.clear();
  // Input state is reset and the events caused by detaching are flushed, so the next start sees
  // none of them.
  reset_input_state();
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERDEVICEREMAPPED);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  started_ = false;
}

// Returns -1 when attaching or opening fails; otherwise the opened handle is kept so detach and
// stop can close it.
SDL_JoystickID VirtualJoysticks::attach(const SDL_VirtualJoystickDesc& desc) {
  int device = SDL_JoystickAttachVirtualEx(&desc);
  if (device < 0) return -1;
  SDL_Joystick* joystick = SDL_JoystickOpen(device);
  if (joystick == nullptr) return -1;
  handles_.push_back(joystick);
  return SDL_JoystickInstanceID(joystick);
}

SDL_JoystickID VirtualJoysticks::attach_pad(const char* name, uint16_t vendor, uint16_t product) {
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  // A pad is typed as a game controller with every controller axis and 15 buttons, while
  // attach_stick describes a joystick of unknown type with 4 axes, 8 buttons and 1 hat.
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = 15;
  desc.name = name;
  desc.vendor_id = vendor;
  desc.product_id = product;
  return attach(desc);
}

SDL_JoystickID VirtualJoysticks::attach_stick(const char* name, uint16_t vendor, uint16_t product) {
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.naxes = 4;
  desc.nbuttons = 8;
  desc.nhats = 1;
  desc.name = name;
  desc.vendor_id = vendor;
  desc.product_id = product;
  return attach(desc);
}

// Returns nullptr for an id not attached through this object; the set_ methods pass that on to SDL
// unchanged.
SDL_Joystick* VirtualJoysticks::handle(SDL_JoystickID instance_id) const {
  for (SDL_Joystick* joystick : handles_) {
    if (SDL_JoystickInstanceID(joystick) == instance_id) return joystick;
  }
  return nullptr;
}

void VirtualJoysticks::detach(SDL_JoystickID instance_id) {
  // An id not attached through this object is ignored.
  for (size_t i = 0; i < handles_.size(); i++) {
    if (SDL_JoystickInstanceID(handles_[i]) != instance_id) continue;
    int count = SDL_NumJoysticks();
    for (int device = 0; device < count; device++) {
      if (SDL_JoystickGetDeviceInstanceID(device) == instance_id) {
        SDL_JoystickDetachVirtual(device);
        break;
      }
    }
    SDL_JoystickClose(handles_[i]);
    handles_.erase(handles_.begin() + static_cast<long>(i));
    return;
  }
}

void VirtualJoysticks::set_button(SDL_JoystickID instance_id, int button, bool down) {
  SDL_JoystickSetVirtualButton(handle(instance_id), button, down ? SDL_PRESSED : SDL_RELEASED);
}

void VirtualJoysticks::set_axis(SDL_JoystickID instance_id, int axis, int16_t value) {
  SDL_JoystickSetVirtualAxis(handle(instance_id), axis, value);
}

void VirtualJoysticks::set_hat(SDL_JoystickID instance_id, int hat, uint8_t value) {
  SDL_JoystickSetVirtualHat(handle(instance_id), hat, value);
}

std::string VirtualJoysticks::guid(SDL_JoystickID instance_id) {
  // 33 bytes hold the 32 hex digits of the GUID and the terminating NUL.
  char text[33];
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(SDL_JoystickFromInstanceID(instance_id)), text,
                            sizeof(text));
  return text;
}

void VirtualJoysticks::pump_and_dispatch() {
  SDL_PumpEvents();
  SDL_Event event;
  // Takes pending events one at a time, of every type, and dispatches each in queue order.
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
    dispatch_input_event(&event);
  }
}

void VirtualJoysticks::frame() {
  // Key edges are reported before new events are pumped, and sticks are polled only after the
  // events were dispatched.
  report_controller_key_edges();
  pump_and_dispatch();
  poll_controllers_and_report_sticks();
}
