// Which SDL render driver the window gets. Without a GPU, SDL's OpenGL
// renderer runs on a software rasteriser (llvmpipe, softpipe, swrast) that
// costs several times the CPU of SDL's own software renderer and takes the
// second core from the simulation; the software renderer presenting through
// shared memory (framebuffer acceleration off) is then the fastest choice.
// Real GPUs keep the accelerated renderer. The `renderer.driver` cvar
// overrides the choice. Main thread, at window creation.
#pragma once

// What the machine offers, read before the renderer is created.
struct RendererProbe {
  const char* requested;      // renderer.driver: "auto" (or empty) lets the engine choose
  const char* environment;    // SDL_RENDER_DRIVER from the environment, or nullptr
  const char* video_driver;   // SDL's current video driver ("x11", "wayland", "dummy", ...)
  bool has_render_node;       // a DRI render node (/dev/dri/renderD*) exists
};

struct RendererChoice {
  // SDL render driver name to ask for ("software", "opengl", ...), or
  // nullptr for SDL's own default.
  const char* driver;
  // True when the accelerated renderer should be created first and its
  // GL_RENDERER string checked for a software rasteriser.
  bool check_gl_renderer;
  // Framebuffer acceleration hint for the software renderer: false makes SDL
  // present through the window system's shared memory, not through GL.
  bool framebuffer_acceleration;
  const char* reason;  // for the log line
};

// The choice before any renderer exists.
RendererChoice choose_renderer(const RendererProbe& probe);

// True when a GL_RENDERER string names a software rasteriser.
bool gl_renderer_is_software(const char* gl_renderer);

// The software choice made after an accelerated renderer turned out to run
// on a software rasteriser.
RendererChoice software_renderer_choice(const char* reason);
