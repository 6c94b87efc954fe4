// The render floor of the bunnymark: a plain SDL program that draws the same
// scene as the game (N copies of one 26x37 sprite, moving the same way from
// the same start positions) with SDL's software renderer, from a texture in
// the pixel format the engine's texture cache uses, on a window sized by the
// engine's rule (the 1280x720 canvas, shrunk to fit the display) with the
// canvas as logical size. When the window is not canvas-sized, the sprites
// are copied 1:1 into a canvas-sized texture that is scaled into the window
// once per frame: the software renderer blits unscaled copies on its fast
// paths and scaled ones pixel by pixel. What one frame costs here (clear,
// copies, the scaled copy, present) is the least any engine drawing this
// scene through this renderer can spend.
// Usage: bunny_render_floor_bench [count] [sprite.png] (defaults 10000 and a
// generated sprite of the same size). 30 warm-up frames, then 300 timed
// ones. One line per figure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <SDL.h>
#include <stb_image.h>

#include "render/texture_cache.h"

namespace {

constexpr int kWarmupFrames = 30;
constexpr int kMeasuredFrames = 300;
constexpr int kCanvasWidth = 1280;
constexpr int kCanvasHeight = 720;
constexpr int kSpriteWidth = 26;
constexpr int kSpriteHeight = 37;
constexpr float kMaxX = kCanvasWidth - kSpriteWidth;
constexpr float kMaxY = kCanvasHeight - kSpriteHeight;
constexpr float kGravity = 0.5f;

struct Bunny {
  float x, y, vx, vy;
};

// The game's Park-Miller generator (same start positions).
double next_random(int64_t* seed) {
  *seed = *seed * 16807 % 2147483647;
  return static_cast<double>(*seed) / 2147483647.0;
}

void move(Bunny* b, int64_t* jitter_seed) {
  float x = b->x + b->vx;
  float y = b->y + b->vy;
  float vy = b->vy - kGravity;
  if (x > kMaxX) {
    b->vx = -b->vx;
    x = kMaxX;
  } else if (x < 0) {
    b->vx = -b->vx;
    x = 0;
  }
  if (y < 0) {
    vy = -vy * 0.85f;
    if (next_random(jitter_seed) > 0.5) vy += static_cast<float>(next_random(jitter_seed) * 6);
    y = 0;
  } else if (y > kMaxY) {
    vy = 0;
    y = kMaxY;
  }
  b->x = x;
  b->y = y;
  b->vy = vy;
}

// RGBA bytes of the sprite: the PNG when given, else a soft-edged ellipse
// with transparent corners (the same size and a similar share of blended
// pixels).
unsigned char* sprite_pixels(const char* path) {
  if (path != nullptr) {
    int w = 0;
    int h = 0;
    int channels = 0;
    unsigned char* pixels = stbi_load(path, &w, &h, &channels, 4);
    if (pixels != nullptr && w == kSpriteWidth && h == kSpriteHeight) return pixels;
    std::fprintf(stderr, "cannot use %s as a %dx%d sprite\n", path, kSpriteWidth, kSpriteHeight);
    std::exit(1);
  }
  unsigned char* pixels =
      static_cast<unsigned char*>(std::malloc(kSpriteWidth * kSpriteHeight * 4));
  for (int y = 0; y < kSpriteHeight; y++) {
    for (int x = 0; x < kSpriteWidth; x++) {
      float dx = (x + 0.5f - 13.0f) / 13.0f;
      float dy = (y + 0.5f - 18.5f) / 18.5f;
      float d = dx * dx + dy * dy;
      unsigned char a = d <= 0.8f ? 255 : d <= 1.2f ? static_cast<unsigned char>((1.2f - d) / 0.4f * 255) : 0;
      unsigned char* p = pixels + (y * kSpriteWidth + x) * 4;
      p[0] = p[1] = p[2] = 245;
      p[3] = a;
    }
  }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const char* sprite_path = argc > 2 ? argv[2] : nullptr;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  int width = kCanvasWidth;
  int height = kCanvasHeight;
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
    if (width > bounds.w) {
      height = height * bounds.w / width;
      width = bounds.w;
    }
    if (height > bounds.h) {
      width = width * bounds.h / height;
      height = bounds.h;
    }
  }
  SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
  SDL_Window* window = SDL_CreateWindow("bunny render floor", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, width, height, 0);
  SDL_Renderer* renderer =
      window != nullptr ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  if (renderer == nullptr) {
    std::fprintf(stderr, "window or renderer: %s\n", SDL_GetError());
    return 1;
  }
  SDL_RenderSetLogicalSize(renderer, kCanvasWidth, kCanvasHeight);
  SDL_Texture* canvas = nullptr;
  if (width != kCanvasWidth || height != kCanvasHeight) {
    canvas = SDL_CreateTexture(renderer, kTexturePixelFormat, SDL_TEXTUREACCESS_TARGET,
                               kCanvasWidth, kCanvasHeight);
    if (canvas == nullptr) {
      std::fprintf(stderr, "canvas texture: %s\n", SDL_GetError());
      return 1;
    }
    SDL_SetTextureBlendMode(canvas, SDL_BLENDMODE_NONE);
  }

  unsigned char* pixels = sprite_pixels(sprite_path);
  SDL_Texture* texture = SDL_CreateTexture(renderer, kTexturePixelFormat, SDL_TEXTUREACCESS_STATIC,
                                           kSpriteWidth, kSpriteHeight);
  SDL_UpdateTexture(texture, nullptr, pixels, kSpriteWidth * 4);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  std::free(pixels);

  std::vector<Bunny> bunnies(static_cast<size_t>(count));
  int64_t seed = 42;
  for (Bunny& b : bunnies) {
    b.x = static_cast<float>(next_random(&seed) * kMaxX);
    b.y = static_cast<float>(next_random(&seed) * kMaxY);
    b.vx = static_cast<float>(next_random(&seed) * 10);
    b.vy = static_cast<float>(next_random(&seed) * 10 - 5);
  }
  int64_t jitter_seed = 42;

  std::vector<double> frame_ms;
  std::vector<double> present_ms;
  const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
  const SDL_Rect source{0, 0, kSpriteWidth, kSpriteHeight};
  for (int frame = 0; frame < kWarmupFrames + kMeasuredFrames; frame++) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    for (Bunny& b : bunnies) move(&b, &jitter_seed);
    Uint64 start = SDL_GetPerformanceCounter();
    if (canvas != nullptr) SDL_SetRenderTarget(renderer, canvas);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    for (const Bunny& b : bunnies) {
      // The canvas's y axis grows upward; the renderer's downward.
      SDL_FRect dest{b.x, kCanvasHeight - b.y - kSpriteHeight, kSpriteWidth, kSpriteHeight};
      SDL_RenderCopyF(renderer, texture, &source, &dest);
    }
    if (canvas != nullptr) {
      SDL_SetRenderTarget(renderer, nullptr);
      SDL_RenderClear(renderer);
      SDL_RenderCopy(renderer, canvas, nullptr, nullptr);
    }
    Uint64 present = SDL_GetPerformanceCounter();
    SDL_RenderPresent(renderer);
    Uint64 end = SDL_GetPerformanceCounter();
    if (frame >= kWarmupFrames) {
      frame_ms.push_back(static_cast<double>(end - start) * 1000.0 / frequency);
      present_ms.push_back(static_cast<double>(end - present) * 1000.0 / frequency);
    }
  }
  std::sort(frame_ms.begin(), frame_ms.end());
  std::sort(present_ms.begin(), present_ms.end());
  std::printf("render_floor_count %d\n", count);
  std::printf("render_floor_window %dx%d\n", width, height);
  std::printf("render_floor_p50_ms %.3f\n", frame_ms[frame_ms.size() / 2]);
  std::printf("render_floor_present_p50_ms %.3f\n", present_ms[present_ms.size() / 2]);
  std::fflush(stdout);
  SDL_DestroyTexture(texture);
  if (canvas != nullptr) SDL_DestroyTexture(canvas);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
