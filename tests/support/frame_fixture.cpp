// FrameTest: the frame interpreter on a dummy-driver renderer.
#include "support/frame_fixture.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstring>

#include "script/engine_context.h"
#include "core/command_buffer.h"
#include "render/frame_interpreter.h"
#include "render/render_state.h"

namespace {

const char* kFontSource = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace

// stb hands the encoder the PNG bytes in one or more pieces through this callback, and each piece
// is appended to `out`. Rows are packed with a stride of w * 4 bytes, so `rgba` must hold at least
// w * h * 4 bytes.
std::string encode_test_png(int w, int h, const std::vector<uint8_t>& rgba) {
  std::string out;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<char*>(data), size);
      },
      &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

// Asking stb for 4 components gives RGBA output whatever the file stores (grey, RGB, palette).
// `channels` only receives the file's own count and is not used. On a decode failure the result is
// empty and *w and *h should not be relied on.
std::vector<uint8_t> decode_test_png(const std::string& png, int* w, int* h) {
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                          static_cast<int>(png.size()), w, h, &channels, 4);
  if (pixels == nullptr) return {};
  std::vector<uint8_t> out(pixels, pixels + static_cast<size_t>(*w) * *h * 4);
  stbi_image_free(pixels);
  return out;
}

// The font is copied into the game directory as "font.ttf" before each test. The global engine
// context is reset to defaults so no state leaks from an earlier test. The path is duplicated with
// SDL_strdup because TearDown frees it with SDL_free.
void FrameTest::SetUp() {
  GameFsTest::SetUp();
  game_dir_.write("font.ttf", read_os_file(kFontSource));
  g_engine = EngineContext{};
  g_engine.game_dir_path = SDL_strdup(game_dir_.path().c_str());
  set_screenshot_directory(g_engine.game_dir_path);
  set_frame_command_handlers(nullptr);
}

// Held frames go back to the pool before the harness stops. The handler, screenshot-directory and
// engine resets then undo SetUp in reverse order.
void FrameTest::TearDown() {
  for (CommandBuffer* frame : frames_) buffer_pool_return(frame);
  frames_.clear();
  harness_.stop();
  set_frame_command_handlers(nullptr);
  set_screenshot_directory(nullptr);
  SDL_free(g_engine.game_dir_path);
  g_engine = EngineContext{};
  GameFsTest::TearDown();
}

// Frames still held are returned first, so a restarted renderer begins with none held. The result
// is true only when the renderer's output size equals the requested window size; a test can then
// stop when the dummy driver did not honour the resize.
bool FrameTest::start_renderer(std::initializer_list<std::pair<const char*, const char*>> settings,
                               int window_w, int window_h) {
  for (CommandBuffer* frame : frames_) buffer_pool_return(frame);
  frames_.clear();
  if (!harness_.start(settings)) return false;
  SDL_SetWindowSize(state()->window, window_w, window_h);
  // The canvas transform is recomputed after the resize so it uses the new window size.
  update_canvas_transform(state());
  int w = 0;
  int h = 0;
  SDL_GetRendererOutputSize(state()->renderer, &w, &h);
  return w == window_w && h == window_h;
}

// Returns nullptr when the pool has no free buffer. Otherwise the frame is tracked in frames_ so
// TearDown or a renderer restart returns it.
CommandBuffer* FrameTest::new_frame() {
  CommandBuffer* frame = buffer_pool_take();
  if (frame == nullptr) return nullptr;
  frames_.push_back(frame);
  write_frame_header(frame);
  return frame;
}

CommandBuffer* FrameTest::new_frame_with_grid() {
  CommandBuffer* frame = new_frame();
  // The grid's y is the canvas height, 720 for the default window, which puts the origin at the
  // bottom-left.
  record_set_grid(frame, 0, static_cast<float>(state()->canvas_height), 1);
  return frame;
}

// The header has no target set, so it draws to the window. It is opaque, sized to the canvas and
// clears with the given colour.
void FrameTest::begin_window_pass(CommandBuffer* frame, uint8_t r, uint8_t g, uint8_t b) {
  PassHeader header;
  header.r = r;
  header.g = g;
  header.b = b;
  header.a = 255;
  header.render_width = state()->canvas_width;
  header.render_height = state()->canvas_height;
  header.clear = 1;
  record_pass_begin(frame, header);
}

void FrameTest::interpret(CommandBuffer* frame, FrameKind kind) {
  RenderState* s = state();
  select_window_target(s);
  // The flag is set before interpreting. If the frame never clears the window, the fallback below
  // clears it to the last background colour before presenting.
  s->window_not_cleared = 1;
  interpret_frame(s, frame, kind);
  if (s->window_not_cleared) {
    SDL_SetRenderDrawColor(s->renderer, s->last_background_r, s->last_background_g,
                           s->last_background_b, 255);
    SDL_RenderClear(s->renderer);
  }
  show_window_canvas(s);
  // Rewinding lets the same frame buffer be interpreted again.
  command_buffer_rewind(frame);
}

std::vector<uint32_t> FrameTest::texture_pixels(SDL_Texture* texture, int* w, int* h) const {
  // Reading ABGR8888 words on a little-endian machine gives bytes R, G, B, A, with a pitch of w *
  // 4 bytes. After the read the default target is selected, whatever was selected before.
  SDL_QueryTexture(texture, nullptr, nullptr, w, h);
  std::vector<uint32_t> out(static_cast<size_t>(*w) * *h);
  SDL_SetRenderTarget(state()->renderer, texture);
  SDL_RenderReadPixels(state()->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, out.data(), *w * 4);
  SDL_SetRenderTarget(state()->renderer, nullptr);
  return out;
}

// rgba_word is 0xRRGGBBAA. For example 0x00FF0080 gives each pixel the bytes 0, 255, 0, 128.
void FrameTest::write_png(const std::string& path, int w, int h, uint32_t rgba_word) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = rgba_word >> 24;
    pixels[i + 1] = (rgba_word >> 16) & 0xFF;
    pixels[i + 2] = (rgba_word >> 8) & 0xFF;
    pixels[i + 3] = rgba_word & 0xFF;
  }
  write_png(path, w, h, pixels);
}

void FrameTest::write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
  game_dir_.write(path, encode_test_png(w, h, rgba));
}
