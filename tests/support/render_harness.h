// A real window and renderer for tests, on SDL's dummy video driver: the
// engine-core state the renderer needs (logging's first stage, the renderer
// and metadata cvars, the buffer pool) and create_renderer, undone in reverse
// order.
#pragma once

#include <initializer_list>
#include <utility>

#include <SDL.h>

struct RenderState;

class RenderHarness {
 public:
  // Applies the cvar settings (metadata cvars are unlocked, set and locked
  // again) before creating the renderer. False when anything fails.
  bool start(std::initializer_list<std::pair<const char*, const char*>> settings = {});
  void stop();
  // Forgets the renderer and everything start() set up, for tests that tear
  // it down through the engine's own shutdown sequence.
  void forget() {
    state_ = nullptr;
    started_ = false;
  }
  ~RenderHarness() { stop(); }

  RenderState* state() const { return state_; }
  // Reads one pixel of the window's current back buffer as 0xRRGGBB.
  uint32_t window_pixel(int x, int y) const;
  // Pumps and discards every pending SDL event.
  static void drain_sdl_events();

 private:
  RenderState* state_ = nullptr;
  bool started_ = false;
  bool owns_file_system_ = false;  // PhysicsFS initialised by start()
};
