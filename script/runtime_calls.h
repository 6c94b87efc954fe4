// The calls the application layer makes into the script runtime: what one
// simulation frame tells it (frame rates, tracked devices, geometry, resizes,
// the game step, the reload notice) and asks it (whether the game wants to
// stop), and the runtime's shutdown. The application layer owns the order;
// these functions own the interpreter.
//
// Threads: the frame calls run on the simulation thread; runtime_shutdown on
// the main thread once the simulation thread has ended.
#pragma once

#include <cstdint>

#include "render/canvas_transform.h"

// Opens the frame's scope: everything the engine creates for the runtime
// from here on becomes collectable at frame_calls_end. False when there is
// no interpreter; every other call below then does nothing.
bool frame_calls_begin();
// Closes the scope opened by frame_calls_begin.
void frame_calls_end();

// current_fps(simulation_rate, render_rate).
void runtime_report_frame_rates(uint32_t simulation_rate, uint32_t render_rate);
// left_controller_position, right_controller_position and headset_position,
// each with six zeros (no tracked devices).
void runtime_report_tracked_devices();
// device_and_render_sizes with the fourteen figures of `sizes`.
void runtime_report_device_and_render_sizes(const DeviceAndRenderSizes& sizes);
// set_resize_occurred(resized).
void runtime_report_resize(bool resized);
// The game step: __sdl_tick__(ticks_ms).
void runtime_tick(uint32_t ticks_ms);
// reload_complete, after files were reloaded this frame.
void runtime_reload_complete();
// quit_requested?; false without an interpreter.
bool runtime_quit_requested();

// Shutdown: the runtime's quit!, then the status the process ends with: the
// runtime's exit_status when it is an Integer (a --test run with failures),
// else 0. 0 without an interpreter.
int runtime_shutdown();
