// The texture cache: every texture the renderer draws from (image files,
// pixel arrays uploaded by scripts, render targets) in one table keyed by the
// path or name scripts use. Images load lazily on first draw, failed loads
// answer the checkerboard, and textures lost to a device reset come back from
// their file or from a managed copy of their pixels. Also the image loader,
// the PNG encoder (the FFI::Misc method calcspritebox over it is a script
// binding).
//
// Threads: the render (main) thread owns the renderer and is the only thread
// that creates, updates or destroys textures. The simulation thread reaches
// the cache through calcspritebox, which only reads sizes and may stash
// decoded pixels in an entry for the render thread to upload. Every access to
// the table and its entries goes through the cache's lock: the functions
// below take it themselves, except find_texture_entry, whose caller holds a
// TextureCacheLock while it uses the entry (the lock is recursive).
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

struct RenderState;

inline constexpr int kTextureCacheBuckets = 256;
// Format of every texture made here: bytes R, G, B, A in memory, one of the
// software renderer's fast blit formats.
inline constexpr Uint32 kTexturePixelFormat = SDL_PIXELFORMAT_ABGR8888;
inline constexpr int kCheckerboardSize = 256;

enum TextureKind : int {
  TEXTURE_KIND_IMAGE = 0,          // image file or pixel array
  TEXTURE_KIND_RENDER_TARGET = 1,  // target of a render pass
};

struct TextureEntry {
  char* name;            // owned copy of the key
  SDL_Texture* texture;  // nullptr until loaded, after unload or a reset
  int kind;              // TextureKind
  int width;             // texture size in pixels
  int height;
  int boundaries_warned;       // sprite source rectangle warning given
  int multiple_frames_warned;  // render target redrawn every frame warning given
  uint64_t last_drawn_frame;   // presented-frame counter when a target was drawn
  // RGBA pixels (same layout as the texture) a pixel array or render target
  // is rebuilt from; nullptr for images.
  uint8_t* managed_copy;
  size_t managed_capacity;  // bytes allocated for managed_copy
  // Decoded image pixels (width x height RGBA) stashed by calcspritebox on the
  // simulation thread; the render thread uploads and frees them on the next
  // lookup instead of decoding the file again.
  uint8_t* pending_pixels;
  TextureEntry* next;  // next in bucket
};

struct TextureCache {
  SDL_mutex* lock;         // recursive; serialises both threads
  TextureEntry** buckets;  // kTextureCacheBuckets heads, allocated on first use
  int pixel_array_oom_log_counter;
};

// What lookup_texture answers: never without a texture. entry is nullptr for
// the checkerboard.
struct TextureLookup {
  int kind;
  SDL_Texture* texture;
  TextureEntry* entry;
  int width;
  int height;
};

// Holds the cache's lock for a scope (render thread code only: nothing here
// may longjmp over it).
class TextureCacheLock {
 public:
  explicit TextureCacheLock(TextureCache* cache) : cache_(cache) {
    if (cache_ != nullptr) SDL_LockMutex(cache_->lock);
  }
  ~TextureCacheLock() {
    if (cache_ != nullptr) SDL_UnlockMutex(cache_->lock);
  }
  TextureCacheLock(const TextureCacheLock&) = delete;
  TextureCacheLock& operator=(const TextureCacheLock&) = delete;

 private:
  TextureCache* cache_;
};

// --- Lifetime (render thread; hooks of renderer creation, destruction and
// device-reset recovery) ----------------------------------------------------

// An empty cache (buckets come on first use) or nullptr when out of memory.
TextureCache* create_texture_cache();
// Destroys every texture and frees managed copies, names and the table.
void destroy_texture_cache(TextureCache* cache);
// Device reset: destroys the texture of every entry that is not a render
// target; images reload from their files and pixel arrays from their copies.
void drop_image_textures(TextureCache* cache);
// Render-targets or device reset: destroys the texture of every render-target
// entry; managed copies stay.
void drop_render_target_entry_textures(TextureCache* cache);

// The 256 x 256 checkerboard shown for missing images: black and white
// 16-pixel squares (rows switch at 16, 32, ..., columns at 1, 17, 33, ...;
// row 0 starts black at column 0) with a one-pixel opaque red border.
// nullptr on failure.
SDL_Texture* create_checkerboard_texture(SDL_Renderer* renderer);
// The checkerboard's pixels (kCheckerboardSize^2 * 4 RGBA bytes) into `out`.
void fill_checkerboard_pixels(uint8_t* out);

// A w x h texture in kTexturePixelFormat with alpha blending: static access
// for images and pixel arrays, target access for render targets. nullptr on
// failure (SDL's error set).
SDL_Texture* create_cache_texture(SDL_Renderer* renderer, int width, int height, int kind);

// --- Lookups and the texture commands of the frame stream (render thread) --

// The entry for `name`, created empty (no texture, kind 0, size 0) when
// absent; nullptr when out of memory or the name is nullptr. Caller holds a
// TextureCacheLock.
TextureEntry* find_texture_entry(TextureCache* cache, const char* name);

// The texture to draw for `path`: the entry's texture, loading it from its
// managed copy, stashed pixels or image file when it has none; the
// checkerboard (kind 0, no entry, 256 x 256) when that fails.
TextureLookup lookup_texture(RenderState* state, const char* path);

// Record 10: destroys the texture of `path` (creating its entry if needed).
// Kind, size and managed copy stay.
void unload_sprite(RenderState* state, const char* path);

// Record 14: uploads w x h RGBA pixels (exactly w*h*4 bytes, else ignored)
// under `name`, reusing the texture when its size is unchanged, and keeps a
// managed copy for device resets.
void upload_pixel_array(RenderState* state, const char* name, int width, int height,
                        const void* pixels, size_t length);

// --- Simulation thread -----------------------------------------------------

// Size of the texture calcspritebox measures, loading the image (decoded
// here, uploaded later by the render thread) when nothing is known yet. A
// missing image gives the checkerboard's 256 x 256. False when there is no
// cache or the size query fails.
bool measure_sprite(RenderState* state, const char* path, int* out_width, int* out_height);

// --- Images (any thread) ---------------------------------------------------

// Decodes an image of the game file system to 8-bit RGBA rows from the top
// (16-bit images keep the high byte of each sample). Returns pixels to free
// with SDL_free, or nullptr for missing, unreadable or undecodable files and
// for images whose header declares more than the size limits (cvars
// renderer.max_image_side and renderer.max_image_megabytes); each such
// failure is logged once per path with its reason.
uint8_t* load_image_rgba(const char* path, int* out_width, int* out_height);

// Encodes w x h RGBA pixels (pitch w*4) as an 8-bit RGBA PNG (colour type 6).
// Returns bytes to free with SDL_free and their count, or nullptr.
uint8_t* encode_png_rgba(const uint8_t* pixels, int width, int height, size_t* out_length);
