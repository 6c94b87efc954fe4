// The render driver choice: pure rules over what was probed, so that they
// can be tested without a display. Main thread.
#include "render/renderer_choice.h"

#include <cstring>

#include "platform/platform.h"

namespace {

bool is_auto(const char* requested) {
  return requested == nullptr || requested[0] == '\0' || std::strcmp(requested, "auto") == 0;
}

bool contains_ignoring_case(const char* text, const char* needle) {
  const size_t needle_length = std::strlen(needle);
  for (const char* p = text; *p != '\0'; p++) {
    size_t i = 0;
    while (i < needle_length && p[i] != '\0') {
      char a = p[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (a != needle[i]) break;
      i++;
    }
    if (i == needle_length) return true;
  }
  return false;
}

}  // namespace

RendererChoice software_renderer_choice(const char* reason) {
  return RendererChoice{"software", false, false, reason};
}

RendererChoice choose_renderer(const RendererProbe& probe) {
  if (!is_auto(probe.requested)) {
    const bool software = std::strcmp(probe.requested, "software") == 0;
    // A software renderer asked for by name still presents through shared
    // memory: the GL path only adds a rasteriser's cost.
    return RendererChoice{probe.requested, false, !software, "renderer.driver names it"};
  }
  if (probe.environment != nullptr && probe.environment[0] != '\0') {
    // SDL_RENDER_DRIVER is SDL's own override: SDL applies it itself.
    return RendererChoice{nullptr, false, true, "SDL_RENDER_DRIVER is set"};
  }
  const char* video = probe.video_driver != nullptr ? probe.video_driver : "";
  if (std::strcmp(video, "x11") != 0 && std::strcmp(video, "wayland") != 0 &&
      std::strcmp(video, "kmsdrm") != 0) {
    // The dummy and offscreen drivers have only the software renderer;
    // other platforms keep SDL's default.
    return RendererChoice{nullptr, false, true, "SDL's default for this video driver"};
  }
  if (!probe.has_render_node) {
    return software_renderer_choice("no GPU render node (/dev/dri/renderD*)");
  }
  return RendererChoice{nullptr, true, true, "a GPU render node exists"};
}

bool gl_renderer_is_software(const char* gl_renderer) {
  if (gl_renderer == nullptr) return false;
  return contains_ignoring_case(gl_renderer, "llvmpipe") ||
         contains_ignoring_case(gl_renderer, "softpipe") ||
         contains_ignoring_case(gl_renderer, "swrast") ||
         contains_ignoring_case(gl_renderer, "software rasterizer");
}


