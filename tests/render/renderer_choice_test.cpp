// The render driver choice: what the engine asks SDL for, given the cvar,
// SDL's own environment override, the video driver and the GPU probe.
#include "render/renderer_choice.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Maps a null driver to a readable token, so EXPECT_EQ compares text rather than pointers and a
// failure prints "(default)" instead of a null.
std::string text(const char* value) { return value != nullptr ? value : "(default)"; }

TEST(RendererChoiceTest, PicksTheSoftwareRendererOnlyWhereNoGpuExists) {
  // Each probe is read in order as the renderer cvar, SDL_RENDER_DRIVER, the video driver and
  // whether a GPU render node was found. The cases fix the precedence: a named cvar wins. Next
  // comes the environment override. Then dummy and offscreen video keep SDL's default. Only after
  // that does the render node decide between GL and software.
  struct Case {
    const char* label;
    RendererProbe probe;
    const char* driver;  // nullptr: SDL's default
    bool check_gl;
    // False only in the cases whose outcome is the software renderer, whether the probe chose it
    // or the cvar named it.
    bool framebuffer_acceleration;
  };
  const Case cases[] = {
      {"X11 without a render node", {"auto", nullptr, "x11", false}, "software", false, false},
      {"Wayland without a render node", {"auto", nullptr, "wayland", false}, "software", false, false},
      {"empty cvar counts as auto", {"", nullptr, "x11", false}, "software", false, false},
      {"no cvar at all counts as auto", {nullptr, nullptr, "x11", false}, "software", false, false},
      {"X11 with a render node: GL, then checked", {"auto", nullptr, "x11", true}, nullptr, true, true},
      {"dummy video keeps SDL's default", {"auto", nullptr, "dummy", false}, nullptr, false, true},
      {"offscreen video keeps SDL's default", {"auto", nullptr, "offscreen", true}, nullptr, false, true},
      {"SDL_RENDER_DRIVER wins over the probe", {"auto", "opengl", "x11", false}, nullptr, false, true},
      {"cvar names software", {"software", nullptr, "x11", true}, "software", false, false},
      {"cvar names opengl", {"opengl", nullptr, "x11", false}, "opengl", false, true},
      {"cvar wins over SDL_RENDER_DRIVER", {"opengles2", "software", "x11", false}, "opengles2", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RendererChoice choice = choose_renderer(c.probe);
    EXPECT_EQ(text(choice.driver), text(c.driver));
    EXPECT_EQ(choice.check_gl_renderer, c.check_gl);
    EXPECT_EQ(choice.framebuffer_acceleration, c.framebuffer_acceleration);
    // Every branch must give a non-empty reason, including the ones that keep SDL's default.
    ASSERT_NE(choice.reason, nullptr);
    EXPECT_NE(std::string(choice.reason), "");
  }
}

TEST(RendererChoiceTest, RecognisesSoftwareRasterisersByTheirGlRendererString) {
  struct Case {
    const char* gl_renderer;
    bool software;
  };
  // Matching ignores case, as "LLVMPIPE" shows. "LLVM" alone inside a hardware string is not
  // enough, as the Radeon case shows. Empty and null strings count as hardware.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"Gallium 0.4 on softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"LLVMPIPE", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.gl_renderer));
    EXPECT_EQ(gl_renderer_is_software(c.gl_renderer), c.software);
  }
}

}  // namespace
