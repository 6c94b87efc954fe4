// Render targets: creation and sizing of the target textures render passes
// draw into, their managed copies (read back after each frame that drew
// them, uploaded again after a reset), and the warning about persistent
// targets redrawn every frame. Main (render) thread.
#include "render/render_targets.h"

#include <cstdint>
#include <cstring>

#include "core/log.h"
#include "render/render_state.h"
#include "render/texture_cache.h"

namespace {

// last_drawn_frame of a target no frame has drawn yet.
constexpr uint64_t kNeverDrawn = UINT64_MAX;

// Throttle counters of the render-target copy errors (main thread).
struct RenderTargetsState {
  // One counter per copy error, so log_throttled counts out-of-memory and read-back failures apart
  // from each other.
  int copy_oom_log_counter = 0;
  int copy_read_log_counter = 0;
};

RenderTargetsState g_render_targets;

// Truncates logical size times pixel scale, e.g. 640 at 1.5 gives 960. A zero, negative or NaN
// product gives 0. Anything past the limit gives kMaxRenderTargetSide + 1, so the int cast cannot
// overflow and prepare_render_target still rejects the size.
int scaled_size(int logical, float pixel_scale) {
  float pixels = static_cast<float>(logical) * pixel_scale;
  if (!(pixels > 0.0f)) return 0;
  if (pixels >= static_cast<float>(kMaxRenderTargetSide + 1)) return kMaxRenderTargetSide + 1;
  return static_cast<int>(pixels);
}

// A failed query counts as not a target, so prepare_render_target rebuilds the texture.
bool is_target_texture(SDL_Texture* texture) {
  int access = 0;
  if (SDL_QueryTexture(texture, nullptr, &access, nullptr, nullptr) != 0) return false;
  return access == SDL_TEXTUREACCESS_TARGET;
}

// Capacity goes back to 0 with the pointer, so the next grow check and reupload both see no copy.
void free_managed_copy(TextureEntry* entry) {
  SDL_free(entry->managed_copy);
  entry->managed_copy = nullptr;
  entry->managed_capacity = 0;
}

void log_multiple_frames_warning(const char* name) {
  log_warn("Render", "* WARNING: You are rendering to a non-transient render target multiple");
  log_warn("Render", "frames in a row. This is a performance hit. If you intend to draw to a");
  log_warn("Render", "render target that is only used later in the same frame, mark it as");
  log_warn("Render",
           "transient ~outputs[:%s].transient! # sets render_target transient = true~ (so we "
           "know NOT to cache it).",
           name);
  log_warn("Render",
           "If you have recently reset your game via $nox.reset, then ignore this warning.");
  log_warn("Render", "Render target's name: '%s'", name);
}

// Reads the target's pixels into its managed copy, growing the copy first.
void save_managed_copy(RenderState* state, TextureEntry* entry) {
  if (entry->texture == nullptr || entry->width <= 0 || entry->height <= 0) return;
  // Four bytes per ABGR8888 pixel, e.g. 960x540 needs 2,073,600 bytes; a larger existing block is
  // kept as it is.
  size_t needed = static_cast<size_t>(entry->width) * static_cast<size_t>(entry->height) * 4;
  if (entry->managed_copy == nullptr || entry->managed_capacity < needed) {
    void* grown = SDL_realloc(entry->managed_copy, needed);
    // The old block is freed too, leaving the entry exactly as if it had never been saved.
    if (grown == nullptr) {
      free_managed_copy(entry);
      log_throttled(&g_render_targets.copy_oom_log_counter, "Render", LOG_LEVEL_ERROR,
                    "Out of memory for render target '%s'! Can't save a managed copy!",
                    entry->name);
      return;
    }
    entry->managed_copy = static_cast<uint8_t*>(grown);
    entry->managed_capacity = needed;
  }
  // Reading back needs the target selected; the previous selection is restored afterwards, so the
  // caller's target is unchanged.
  SDL_Texture* selected = SDL_GetRenderTarget(state->renderer);
  SDL_SetRenderTarget(state->renderer, entry->texture);
  // On failure the copy is dropped, so pixels the read may not have written are never uploaded
  // after a reset.
  if (SDL_RenderReadPixels(state->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, entry->managed_copy,
                           entry->width * 4) != 0) {
    log_throttled(&g_render_targets.copy_read_log_counter, "Render", LOG_LEVEL_ERROR,
                  "Failed to read pixels for render target '%s'! Can't save a managed copy! (%s)",
                  entry->name, SDL_GetError());
    free_managed_copy(entry);
  }
  SDL_SetRenderTarget(state->renderer, selected);
}

}  // namespace

// Outputs are cleared first, so every early return leaves a null entry and no recreation. It
// returns nullptr without a cache or name, for a name the cache does not hold (entries are never
// created here), or for a size outside 1..kMaxRenderTargetSide. The cache lock is held for the
// whole call.
SDL_Texture* prepare_render_target(RenderState* state, const char* name, int render_width,
                                   int render_height, TextureEntry** out_entry,
                                   bool* out_recreated) {
  if (out_entry != nullptr) *out_entry = nullptr;
  if (out_recreated != nullptr) *out_recreated = false;
  if (state->texture_cache == nullptr || name == nullptr) return nullptr;
  TextureCacheLock lock(state->texture_cache);
  TextureEntry* entry = find_texture_entry(state->texture_cache, name);
  if (entry == nullptr) return nullptr;
  if (out_entry != nullptr) *out_entry = entry;

  int width = scaled_size(render_width, state->pixel_scale);
  int height = scaled_size(render_height, state->pixel_scale);

  if (entry->kind != TEXTURE_KIND_RENDER_TARGET && entry->managed_copy != nullptr) {
    // The name held a pixel array: its pixels are no target's content.
    free_managed_copy(entry);
  }
  // A different size or kind drops both texture and copy, since the old pixels no longer fit. The
  // same size without target access keeps the copy for reupload. Otherwise the existing target is
  // reused.
  if (entry->texture != nullptr) {
    bool same_target = entry->kind == TEXTURE_KIND_RENDER_TARGET && entry->width == width &&
                       entry->height == height;
    if (!same_target) {
      SDL_DestroyTexture(entry->texture);
      entry->texture = nullptr;
      free_managed_copy(entry);
      if (out_recreated != nullptr) *out_recreated = true;
    } else if (!is_target_texture(entry->texture)) {
      // A sprite drew the target before its pass after a reset and restored
      // it from the managed copy as a plain texture; rebuild it as a target
      // from the same copy.
      SDL_DestroyTexture(entry->texture);
      entry->texture = nullptr;
      if (out_recreated != nullptr) *out_recreated = true;
    } else {
      return entry->texture;
    }
  }

  if (width <= 0 || height <= 0 || width > kMaxRenderTargetSide || height > kMaxRenderTargetSide) {
    return nullptr;
  }
  SDL_Texture* texture = SDL_CreateTexture(state->renderer, SDL_PIXELFORMAT_ABGR8888,
                                           SDL_TEXTUREACCESS_TARGET, width, height);
  if (texture == nullptr) return nullptr;
  // Set for every new texture, including the first one, so interpret_passes stops trusting its
  // remembered target.
  if (out_recreated != nullptr) *out_recreated = true;
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  // Only an entry that was not yet a target loses its draw history; a recreated target keeps it
  // for the consecutive-frame warning.
  if (entry->kind != TEXTURE_KIND_RENDER_TARGET) entry->last_drawn_frame = kNeverDrawn;
  entry->texture = texture;
  entry->kind = TEXTURE_KIND_RENDER_TARGET;
  entry->width = width;
  entry->height = height;

  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  // The copy is uploaded only when it covers width*height*4 bytes; a smaller one belongs to an
  // older size and is dropped.
  if (entry->managed_copy != nullptr) {
    if (entry->managed_capacity >= bytes) {
      SDL_UpdateTexture(texture, nullptr, entry->managed_copy, width * 4);
      log_spam("Render", "Reuploaded render target '%s' after device reset", name);
    } else {
      free_managed_copy(entry);
    }
  }
  return texture;
}

void save_render_targets(RenderState* state, TextureEntry* const* targets, int count,
                         bool warn_multiple_frames) {
  // The warning fires once per entry when a target was last drawn exactly one presented frame ago,
  // e.g. stamped 41 and drawn again at 42. The kNeverDrawn test matters because UINT64_MAX + 1
  // wraps to 0 and would match frame 0. interpret_passes passes false for repeat frames.
  if (count <= 0) return;
  TextureCacheLock lock(state->texture_cache);
  for (int i = 0; i < count; i++) {
    TextureEntry* entry = targets[i];
    if (entry == nullptr) continue;
    if (warn_multiple_frames && !entry->multiple_frames_warned &&
        entry->last_drawn_frame != kNeverDrawn &&
        state->presented_frames == entry->last_drawn_frame + 1 &&
        std::strcmp(entry->name, "pixel") != 0) {
      log_multiple_frames_warning(entry->name);
      entry->multiple_frames_warned = 1;
    }
    // Every listed target is stamped, then read back into its managed copy, so a reset can restore
    // the frame's picture.
    entry->last_drawn_frame = state->presented_frames;
    save_managed_copy(state, entry);
  }
}
