// Input events: turns the SDL events of a batch into calls on the script
// runtime, and the per-frame controller calls (key edges, poll, sticks).
//
// What exists so far: the platform quit flag (SDL_QUIT), the window focus
// events with their focus flags and runtime calls, the controller key edges,
// the poll of the four player slots and the stick calls. Keyboard, mouse,
// touch, joystick and controller connection events are not dispatched yet,
// so the player slots stay empty.
//
// Threads: simulation thread (frame routine), except
// close_player_controllers, which the main thread calls at shutdown.
#pragma once

#include <SDL.h>

// Dispatches one event copied from an event batch.
void dispatch_input_event(const SDL_Event* event);

// Set when SDL_QUIT was dispatched; read at the end of the frame.
bool platform_quit_requested();
// Clears the quit flag, the player slots and the stick values (boot, tests).
void reset_input_state();

// Frame step 7: controller_key_down / _held / _up for every player and key
// whose state changed in the previous poll.
void report_controller_key_edges();
// Frame step 9: reads the four player controllers into the key states and
// stick values, then makes the sixteen left/right analog calls.
void poll_controllers_and_report_sticks();

// Shutdown: closes the controllers of players 1 to 4.
void close_player_controllers();
