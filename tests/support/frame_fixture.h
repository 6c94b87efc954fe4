// A fixture for driving the frame interpreter from unit tests: a dummy-driver
// window and renderer over a temporary game directory (with "font.ttf"), a
// 1280x720 window so window pixels are canvas pixels, helpers to build
// frames with the record writers, interpret them like the main thread does
// and read pixels back.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "render/frame_records.h"
#include "render/frame_stream.h"
#include "support/render_harness.h"
#include "support/test_support.h"

struct CommandBuffer;
struct RenderState;

// Encodes w x h RGBA pixels (pitch w*4) as PNG bytes.
std::string encode_test_png(int w, int h, const std::vector<uint8_t>& rgba);
// Decodes PNG bytes to RGBA; empty on failure.
std::vector<uint8_t> decode_test_png(const std::string& png, int* w, int* h);

class FrameTest : public GameFsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // (Re)creates the renderer with these cvar settings, then sizes the
  // window to window_w x window_h and recomputes the canvas transform.
  bool start_renderer(std::initializer_list<std::pair<const char*, const char*>> settings,
                      int window_w = 1280, int window_h = 720);

  RenderState* state() const { return harness_.state(); }

  // A pooled buffer holding the frame header (returned to the pool at
  // TearDown when still held).
  CommandBuffer* new_frame();
  // new_frame() plus a bottom-left grid (set_grid 0, 720).
  CommandBuffer* new_frame_with_grid();
  // Writes a window pass header with the background colour.
  void begin_window_pass(CommandBuffer* frame, uint8_t r, uint8_t g, uint8_t b);

  // One frame: a bottom-left grid, one window pass with the background,
  // the primitives `draw` writes, end of pass; interpreted normally.
  template <typename Draw>
  void draw_frame(uint32_t background, Draw draw) {
    CommandBuffer* frame = new_frame_with_grid();
    record_passes_begin(frame, 1, 0);
    begin_window_pass(frame, static_cast<uint8_t>(background >> 16),
                      static_cast<uint8_t>((background >> 8) & 0xFF),
                      static_cast<uint8_t>(background & 0xFF));
    draw(frame);
    record_pass_end(frame);
    interpret(frame);
  }

  // Interprets like the main thread: window selected, window-not-cleared
  // flag set, the frame, then the fallback clear and the rewind.
  void interpret(CommandBuffer* frame, FrameKind kind = FrameKind::Normal);

  // A window pixel (output pixels, ignoring the logical scaling) as 0xRRGGBB.
  uint32_t pixel(int x, int y) const { return harness_.window_pixel(x, y); }
  // Pixels of a texture (selected as target for the read) as 0xAABBGGRR
  // words, i.e. bytes R, G, B, A.
  std::vector<uint32_t> texture_pixels(SDL_Texture* texture, int* w, int* h) const;

  // Writes a solid-colour RGBA PNG, or one from explicit pixels, into the
  // game directory.
  void write_png(const std::string& path, int w, int h, uint32_t rgba_word);
  void write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba);

  RenderHarness harness_;
  std::vector<CommandBuffer*> frames_;
};

// 0xRRGGBB of r, g, b.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

constexpr uint32_t kRed = rgb(255, 0, 0);
constexpr uint32_t kGreen = rgb(0, 255, 0);
constexpr uint32_t kBlue = rgb(0, 0, 255);
constexpr uint32_t kWhite = rgb(255, 255, 255);
constexpr uint32_t kBlack = rgb(0, 0, 0);

// Records with the fields tests set most.
inline SolidRecord solid_record(float x, float y, float w, float h, int r, int g, int b,
                                int a = 255) {
  SolidRecord s;
  s.x = x;
  s.y = y;
  s.w = w;
  s.h = h;
  s.r = r;
  s.g = g;
  s.b = b;
  s.a = a;
  return s;
}

inline SpriteRecord sprite_record(const char* path, float x, float y, float w, float h) {
  SpriteRecord s;
  s.path = record_text(path);
  s.x = x;
  s.y = y;
  s.w = w;
  s.h = h;
  return s;
}

inline PassHeader target_pass_header(const char* name, int w, int h, bool transient, bool clear,
                                     uint8_t r = 0, uint8_t g = 0, uint8_t b = 0, uint8_t a = 255) {
  PassHeader header;
  header.r = r;
  header.g = g;
  header.b = b;
  header.a = a;
  header.target = record_text(name);
  header.render_width = w;
  header.render_height = h;
  header.transient = transient ? 1 : 0;
  header.clear = clear ? 1 : 0;
  return header;
}

// True when every channel of two 0xRRGGBB colours differs by at most
// `tolerance` (blending rounds).
inline bool colour_near(uint32_t actual, uint32_t expected, int tolerance = 1) {
  for (int shift = 0; shift <= 16; shift += 8) {
    int a = static_cast<int>((actual >> shift) & 0xFF);
    int e = static_cast<int>((expected >> shift) & 0xFF);
    if (a - e > tolerance || e - a > tolerance) return false;
  }
  return true;
}

// "RRGGBB" for failure messages.
inline std::string colour_hex(uint32_t value) {
  char text[16];
  SDL_snprintf(text, sizeof(text), "%06X", value);
  return text;
}
