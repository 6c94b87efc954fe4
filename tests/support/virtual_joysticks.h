// Game controllers and joysticks for tests, through SDL's virtual joystick
// API: a pad SDL knows as a game controller (it maps virtual game
// controllers itself) and a plain joystick it does not know. The fixture
// brings SDL's controller subsystem up and down, and pumps SDL's queue
// through the engine's dispatch the way the two threads do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <SDL.h>

class VirtualJoysticks {
 public:
  // Brings up SDL's game-controller subsystem and drops pending events.
  bool start();
  // Detaches every device, closes what the engine opened, forgets its
  // controller state and takes the subsystem down.
  void stop();
  ~VirtualJoysticks() { stop(); }

  // Attaches a virtual game controller (15 buttons, 6 axes in SDL's
  // order); returns its instance id, -1 on failure.
  SDL_JoystickID attach_pad(const char* name, uint16_t vendor = 0x1234, uint16_t product = 0x5678);
  // Attaches a joystick of unknown type with 4 axes, 8 buttons and 1 hat.
  SDL_JoystickID attach_stick(const char* name, uint16_t vendor = 0x4321, uint16_t product = 0x8765);
  void detach(SDL_JoystickID instance_id);

  // Device state, applied at the next pump.
  void set_button(SDL_JoystickID instance_id, int button, bool down);
  void set_axis(SDL_JoystickID instance_id, int axis, int16_t value);
  void set_hat(SDL_JoystickID instance_id, int hat, uint8_t value);

  // GUID text of a device.
  static std::string guid(SDL_JoystickID instance_id);

  // Pumps SDL's queue and dispatches every event through the engine.
  static void pump_and_dispatch();
  // One simulation frame's controller work around the dispatch: key edges,
  // events, poll and sticks.
  static void frame();

 private:
  SDL_JoystickID attach(const SDL_VirtualJoystickDesc& desc);
  SDL_Joystick* handle(SDL_JoystickID instance_id) const;

  bool started_ = false;
  // Our own reference to each attached device, for setting its state.
  std::vector<SDL_Joystick*> handles_;
};
