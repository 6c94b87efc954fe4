// Render targets: named offscreen textures that render passes draw into and
// sprites draw from. They live in the texture cache as entries of kind 1;
// this module sizes and (re)creates their textures, restores them from their
// managed copies after a reset, keeps those copies up to date after every
// frame that drew a persistent target, and warns about persistent targets
// redrawn every frame. Main (render) thread.
//
// State: the copy error counters, in one RenderTargetsState in
// render_targets.cpp; the targets themselves are texture cache entries.
#pragma once

#include <SDL.h>

struct RenderState;
struct TextureEntry;

// The target texture for a pass naming `name`, of (render_width x
// render_height) times the pixel scale: recreated when the entry holds
// another kind of texture, a texture of another size or one that cannot be
// rendered to, and refilled from its managed copy when it has one. nullptr
// (the pass is skipped) when there is no entry or the texture cannot be
// created. `out_entry` receives the entry (may be nullptr); `out_recreated`
// is set when a texture was destroyed or created, so a caller tracking the
// renderer's current target knows it may have changed.
SDL_Texture* prepare_render_target(RenderState* state, const char* name, int render_width,
                                   int render_height, TextureEntry** out_entry,
                                   bool* out_recreated);

// After a frame's passes: for every persistent target drawn in the frame
// (each once, in first-drawn order), warn once when it was also drawn in
// the previous presented frame (not for "pixel"; only when
// `warn_multiple_frames`), record the frame, and read its pixels back into
// its managed copy. Leaves the window selected.
void save_render_targets(RenderState* state, TextureEntry* const* targets, int count,
                         bool warn_multiple_frames);

// Largest side, in pixels, of a render target or screenshot region.
inline constexpr int kMaxRenderTargetSide = 16384;
