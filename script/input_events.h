// Input events: turns the SDL events of a batch into calls on the script
// runtime (keys, text, mouse, wheel, touch with its mouse emulation, window
// focus, raw joysticks, game-controller connections), and makes the
// per-frame controller calls (key edges, poll, sticks). Controller slots and
// raw joysticks live in core/game_controllers.h.
//
// Threads: simulation thread (frame routine), except
// close_player_controllers, which the main thread calls at shutdown.
#pragma once

#include <SDL.h>

// Dispatches one event copied from an event batch.
void dispatch_input_event(const SDL_Event* event);

// Set when SDL_QUIT was dispatched; read at the end of the frame.
bool platform_quit_requested();
// Clears the quit flag, the touch list, the controller state and the
// method names interned for the interpreter (boot, tests). Open devices are
// forgotten, not closed.
void reset_input_state();

// At the start of the frame's input: controller_key_down / _held / _up for
// every player and key whose state changed in the previous poll.
void report_controller_key_edges();
// After the queued input events: reads the four player controllers into the
// key states and stick values, then makes the sixteen left/right analog
// calls.
void poll_controllers_and_report_sticks();

// Shutdown: closes the controllers of players 1 to 4.
void close_player_controllers();

// A window position in pixels mapped to the logical canvas (y downward):
// (trunc(x/s - ox/s), trunc(y/s - oy/s)) with the published pixel scale s
// and letterbox offsets.
void window_to_logical(float x, float y, int* out_x, int* out_y);
