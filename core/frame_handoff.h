// The hand-off between the engine's two threads, in one record. The main
// thread pumps SDL events into batches for the simulation thread, draws the
// newest frame the simulation produced and presents it; the simulation
// thread owns the interpreter and records each frame's command stream. They
// meet only through this record and the two Threadstreams of the renderer's
// state (frames one way, event batches the other).
//
// The application layer owns the record: it resets the flags at boot and runs
// both loops over them. Every other layer only reads or writes the fields
// below as their comments say.
#pragma once

#include <cstdint>

#include <SDL.h>

struct CommandBuffer;

// Bound storage of the renderer cvars (registered at boot, before the
// renderer exists). Written through the cvar table (main thread at boot,
// simulation thread from scripts); read by the main thread, and `stats` by
// both threads' timing statistics.
struct RendererSettings {
  int32_t fullscreen;
  int32_t borderless;
  int32_t start_headless;
  int32_t vsync;
  uint32_t background_sleep;  // ms per main-thread iteration while unfocused
  int32_t stats;              // timing report period in simulation frames (0 = off)
  char* driver;               // renderer.driver: "auto" or an SDL render driver name
};

struct FrameHandoff {
  // Flags, read and written with SDL_AtomicGet/SDL_AtomicSet.
  // simulation_done: set by the simulation thread when its loop ends; the
  //   main loop stops on it.
  // wait_for_main, main_ready: start handshake; the first simulation frame
  //   waits for one main-thread iteration.
  // in_background: set while the application is in the background; the
  //   frame routine then does nothing.
  // timing_reset_requested: the next frame deadline is taken from the clock.
  // window_resized: the window changed size; reported once to the runtime.
  SDL_atomic_t simulation_done;
  SDL_atomic_t wait_for_main;
  SDL_atomic_t main_ready;
  SDL_atomic_t in_background;
  SDL_atomic_t timing_reset_requested;
  SDL_atomic_t window_resized;

  // The frame being recorded (simulation thread; during boot the main
  // thread): the draw bindings and the output walk append to it; nullptr
  // outside the frame-building window.
  CommandBuffer* current_frame;

  RendererSettings renderer_settings;
};

// The one hand-off record of the process.
extern FrameHandoff g_frame_handoff;
