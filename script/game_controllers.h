// Game controllers and raw joysticks: the four player slots, the connection
// and removal of controllers and joysticks with their logs, the button and
// axis events of player controllers kept between two polls, the raw
// joysticks opened for the controller configuration screen, and the mapping
// files read at boot. The per-frame key edges and poll are declared in
// core/input_events.h.
//
// Threads: the simulation thread (event dispatch, poll, script bindings);
// load_controller_mappings runs on the main thread during boot and
// close_player_controllers at shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

#include <SDL.h>

// Storage of the controller.config_ui cvar (0 unknown joysticks, 1 all,
// -1 none), registered at boot and read by the device handlers below.
extern int32_t g_controller_config_ui;

// SDL_CONTROLLERDEVICEADDED: logs the device and, unless controller.config_ui
// hands every joystick to the configuration screen, opens it and gives it
// the first free player slot.
void controller_device_added(int device_index);
// SDL_CONTROLLERDEVICEREMOVED: empties the player slot of that controller
// and closes it.
void controller_device_removed(SDL_JoystickID instance_id);

// SDL_JOYDEVICEADDED: opens the joystick as a raw joystick for the
// configuration screen when controller.config_ui says so.
void joystick_device_added(int device_index);
// SDL_JOYDEVICEREMOVED: reports the removal; the joystick stays open until
// the script side closes it.
void joystick_device_removed(SDL_JoystickID instance_id);

// SDL_CONTROLLERBUTTONDOWN / _UP and SDL_CONTROLLERAXISMOTION of a player's
// controller: remembered until the next poll, so a press and release that
// both fall between two polls (a quick tap) still reach the game as a key
// down on one frame and a key up on the next, and a release and new press
// between two polls of a held button as an up and then a down.
void controller_button_changed(SDL_JoystickID instance_id, int button, bool pressed);
void controller_axis_moved(SDL_JoystickID instance_id, int axis, int value);

// FFI::Misc#close_raw_joystick: closes a raw joystick opened above.
void close_raw_joystick(SDL_JoystickID instance_id);
// FFI::Misc#convert_rawjoystick_to_controller: closes the raw joystick and,
// when SDL now knows the device as a game controller (a mapping was just
// added for it), opens it and assigns it to a player like a connection.
void convert_rawjoystick_to_controller(SDL_JoystickID instance_id);

// The controller of a player (1..4), nullptr when the slot is empty.
SDL_GameController* player_controller(int player);
// Closes every raw joystick still open (tests; SDL_Quit does it otherwise).
void close_raw_joysticks();

// Checks one line of SDL's mapping format before it is used or saved: a GUID
// of 32 hexadecimal digits (or "xinput"), a name, and fields whose names are
// SDL's buttons and axes (or its platform, hint, crc and sdk fields) bound to
// bN, hN.M or aN elements, on one line. Returns true for a good line;
// otherwise writes the reason (one sentence part) to `reason`.
bool check_controller_mapping(const char* mapping, char* reason, size_t reason_size);
// FFI::Misc#add_controller_config: checks the line and adds it to SDL's
// mapping table. A bad line, or one SDL refuses, is logged at error level
// with the reason and leaves the table as it was. Returns true when the line
// was good and SDL took it (so it may be saved).
bool add_controller_mapping(const char* mapping);

// Boot: adds the three mapping files, in order, from the game file system
// when present. Returns the number of new mappings SDL took (SDL keeps only
// the lines of its own platform and counts a GUID it already knew as 0).
int load_controller_mappings();

// Forgets the slots, stick values, remembered controller events, raw
// joysticks (without closing them) and the method names interned for the
// interpreter (boot, tests).
void reset_game_controllers();
