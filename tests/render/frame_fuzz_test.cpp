// The frame interpreter against streams it was never meant to see: random
// well-formed frames with extreme field values, the same frames truncated at
// every kind of boundary, with corrupted words, and plain random bytes. The
// interpreter must never crash or read outside the written bytes (run this
// under the sanitizer build), must leave the window selected, and a good
// frame afterwards must still draw correctly.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/command_buffer.h"
#include "render/frame_interpreter.h"
#include "render/render_state.h"
#include "support/frame_fixture.h"

namespace {

int g_one_shot_calls = 0;

// Window, cursor, URL and file commands are only counted: a random stream
// must not open URLs, write files or resize the window under the test.
FrameCommandHandlers inert_handlers() {
  FrameCommandHandlers handlers = default_frame_command_handlers();
  handlers.show_cursor = [](RenderState*, int) { g_one_shot_calls++; };
  handlers.set_fullscreen = [](RenderState*, int) { g_one_shot_calls++; };
  handlers.set_window_scale = [](RenderState*, float) { g_one_shot_calls++; };
  handlers.open_url = [](const char*) { g_one_shot_calls++; };
  handlers.set_cursor_image = [](RenderState*, const char*, int, int) { g_one_shot_calls++; };
  handlers.set_system_cursor = [](RenderState*, const char*) { g_one_shot_calls++; };
  handlers.set_mouse_grab = [](RenderState*, int) { g_one_shot_calls++; };
  handlers.write_screenshot = [](const char*, const void*, size_t) {
    g_one_shot_calls++;
    return true;
  };
  // unload_sprite and upload_pixel_array stay real: they only touch the
  // texture cache.
  return handlers;
}

class StreamGenerator {
 public:
  explicit StreamGenerator(uint32_t seed) : random_(seed) {}

  int below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }

  float any_float() {
    switch (below(8)) {
      case 0: {
        uint32_t bits = random_();
        float value;
        std::memcpy(&value, &bits, 4);
        return value;  // anything, NaN and infinities included
      }
      case 1: {
        const float specials[] = {0.0f,
                                  -0.0f,
                                  -1.0f,
                                  1e30f,
                                  -1e30f,
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  2147483648.0f,
                                  16385.0f};
        return specials[below(10)];
      }
      default:
        return static_cast<float>(below(3000) - 1000) / (chance(20) ? 7.0f : 1.0f);
    }
  }
  int32_t any_int() {
    switch (below(6)) {
      case 0:
        return static_cast<int32_t>(random_());
      case 1: {
        const int32_t specials[] = {0, -1, 1, 255, 256, INT32_MIN, INT32_MAX, 9, 100, 400};
        return specials[below(10)];
      }
      default:
        return below(300) - 20;
    }
  }
  int32_t small_size() { return chance(90) ? below(200) - 10 : any_int(); }

  RecordText any_path() {
    static const char* const kPaths[] = {"sprites/quad.png", "rt0", "rt1", "pixel",
                                         "missing.png",      "",    "pa",  "sprites/quad.png"};
    if (chance(10)) return random_text();
    return record_text(kPaths[below(8)]);
  }
  RecordText random_text() {
    int length = below(12);
    text_.resize(static_cast<size_t>(length));
    for (char& c : text_) c = static_cast<char>(chance(70) ? 'a' + below(26) : below(256));
    return RecordText{text_.data(), text_.size()};
  }

  void write_primitive(CommandBuffer* frame) {
    switch (below(7)) {
      case 0:
      case 1: {
        SolidRecord s;
        s.x = any_float();
        s.y = any_float();
        s.w = any_float();
        s.h = any_float();
        s.r = any_int();
        s.a = any_int();
        s.blendmode_enum = any_int();
        s.anchor_x = chance(70) ? 0 : any_float();
        s.anchor_y = chance(70) ? 0 : any_float();
        if (chance(50)) {
          record_solid(frame, s);
        } else {
          record_border(frame, s);
        }
        break;
      }
      case 2: {
        LineRecord l;
        l.x = any_float();
        l.y = any_float();
        l.x2 = any_float();
        l.y2 = any_float();
        l.b = any_int();
        l.blendmode_enum = any_int();
        record_line(frame, l);
        break;
      }
      case 3:
      case 4: {
        SpriteRecord s;
        s.path = any_path();
        s.x = any_float();
        s.y = any_float();
        s.w = chance(60) ? static_cast<float>(below(100)) : any_float();
        s.h = chance(60) ? static_cast<float>(below(100)) : any_float();
        s.angle = chance(50) ? 0 : any_float();
        s.a = any_int();
        if (chance(30)) {
          s.tile_x = any_float();
          s.tile_y = any_float();
          s.tile_w = any_float();
          s.tile_h = any_float();
        }
        if (chance(30)) {
          s.source_x = any_float();
          s.source_y = any_float();
          s.source_w = any_float();
          s.source_h = any_float();
        }
        s.flip_horizontally = below(2);
        s.flip_vertically = below(2);
        s.angle_anchor_x = chance(70) ? 0.5f : any_float();
        s.angle_anchor_y = chance(70) ? 0.5f : any_float();
        s.blendmode_enum = any_int();
        s.texture_scale_enum = chance(50) ? 100 : any_int();
        s.anchor_x = chance(70) ? 0 : any_float();
        s.anchor_y = chance(70) ? 0 : any_float();
        record_sprite(frame, s);
        break;
      }
      case 5: {
        LabelRecord l;
        l.x = any_float();
        l.y = any_float();
        l.text = chance(90) ? random_text() : RecordText{};
        l.font = chance(80) ? RecordText{} : record_text(chance(50) ? "font.ttf" : "nope.ttf");
        l.size_enum = static_cast<float>(below(10) - 3);
        l.size_px = chance(70) ? -1.0f : static_cast<float>(below(120));
        l.alignment_enum = any_int();
        l.vertical_alignment_enum = any_int();
        l.blendmode_enum = any_int();
        l.anchor_x_present = below(2);
        l.anchor_x = any_float();
        l.anchor_y_present = below(2);
        l.anchor_y = any_float();
        record_label(frame, l);
        break;
      }
      default:
        command_buffer_write_int32(frame, any_int());  // unknown kinds
        break;
    }
  }

  void write_passes(CommandBuffer* frame) {
    int passes = below(4);
    record_passes_begin(frame, chance(95) ? passes : any_int(), below(3) == 0 ? 1 : 0);
    for (int i = 0; i < passes; i++) {
      PassHeader header;
      header.r = any_int();
      header.g = any_int();
      header.b = any_int();
      header.a = any_int();
      if (chance(50)) header.target = record_text(chance(50) ? "rt0" : "rt1");
      header.render_width = small_size();
      header.render_height = small_size();
      header.transient = below(2);
      header.clear = below(2);
      record_pass_begin(frame, header);
      int primitives = below(8);
      for (int p = 0; p < primitives; p++) write_primitive(frame);
      record_pass_end(frame);
    }
  }

  void write_top_level(CommandBuffer* frame) {
    switch (below(12)) {
      case 0:
        record_set_grid(frame, chance(50) ? 0 : any_float(), chance(50) ? 720 : any_float(), 1);
        break;
      case 1:
      case 2:
      case 3:
        write_passes(frame);
        break;
      case 4: {
        ScreenshotRecord shot;
        shot.path = any_path();
        shot.x = any_float();
        shot.y = any_float();
        shot.w = chance(70) ? static_cast<float>(below(300)) : any_float();
        shot.h = chance(70) ? static_cast<float>(below(300)) : any_float();
        shot.tolerance = any_int();
        shot.r = any_int();
        shot.a = any_int();
        record_screenshot(frame, shot);
        break;
      }
      case 5:
        record_unload_sprite(frame, any_path());
        break;
      case 6: {
        int w = below(4);
        int h = below(4);
        std::vector<uint8_t> pixels(static_cast<size_t>(w * h * 4) + (chance(20) ? 4 : 0));
        for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(random_());
        record_upload_pixel_array(frame, chance(50) ? record_text("pa") : any_path(),
                                  chance(90) ? w : any_int(), h, pixels.data(), pixels.size());
        break;
      }
      case 7:
        record_show_cursor(frame, any_int());
        record_fullscreen(frame, any_int());
        break;
      case 8:
        record_window_scale(frame, any_float());
        record_mouse_grab(frame, any_int());
        break;
      case 9:
        record_open_url(frame, random_text());
        record_set_system_cursor(frame, chance(50) ? record_text("hand") : random_text());
        break;
      case 10:
        record_set_cursor_image(frame, chance(30) ? RecordText{} : any_path(), any_int(),
                                any_int());
        break;
      default:
        record_noop(frame);
        break;
    }
  }

  // A frame of random records (header included).
  void write_frame(CommandBuffer* frame) {
    write_frame_header(frame);
    int records = 1 + below(8);
    for (int i = 0; i < records; i++) write_top_level(frame);
  }

  // Random words, most of them small enough to be opcodes, kinds, counts or
  // string lengths, with or without a plausible header and sometimes with a
  // ragged tail of single bytes.
  void write_noise(CommandBuffer* frame) {
    if (chance(70)) write_frame_header(frame);
    int words = below(200);
    for (int i = 0; i < words; i++) {
      int32_t word = chance(60) ? below(24) - 2 : any_int();
      command_buffer_write_int32(frame, word);
    }
    int tail = chance(30) ? 1 + below(3) : 0;
    for (int i = 0; i < tail; i++) {
      if (!command_buffer_reserve(frame, 1)) return;
      frame->data[frame->write_position++] = static_cast<uint8_t>(random_());
    }
  }

  // Overwrites a few words (or single bytes) after the header.
  void corrupt(CommandBuffer* frame) {
    if (frame->write_position <= kFrameHeaderBytes) return;
    int hits = 1 + below(4);
    for (int i = 0; i < hits; i++) {
      size_t offset = kFrameHeaderBytes + random_() % (frame->write_position - kFrameHeaderBytes);
      if (chance(50)) {
        frame->data[offset] = static_cast<uint8_t>(random_());
      } else {
        offset &= ~static_cast<size_t>(3);
        if (offset + 4 > frame->write_position) continue;
        int32_t value = chance(50) ? any_int() : below(20);
        std::memcpy(frame->data + offset, &value, 4);
      }
    }
  }

  FrameKind any_kind() {
    const FrameKind kinds[] = {FrameKind::Normal, FrameKind::CatchUp, FrameKind::Repeat};
    return kinds[below(3)];
  }

 private:
  std::mt19937 random_;
  std::string text_;
};

class FrameFuzzTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // A small window keeps clears cheap; the canvas stays 1280x720.
    ASSERT_TRUE(start_renderer({}, 320, 180));
    handlers_ = inert_handlers();
    set_frame_command_handlers(&handlers_);
    std::vector<uint8_t> pixels(4 * 4 * 4, 0xFF);
    write_png("sprites/quad.png", 4, 4, pixels);
  }

  // Interprets a copy of the frame held in an allocation of exactly its
  // written size (so the sanitizer sees any read past the write position)
  // as `kind`, then once more as a repeat, and checks what must hold after
  // any stream.
  void survive(const CommandBuffer* frame, FrameKind kind, const char* what, int case_number) {
    CommandBuffer exact{};
    exact.write_position = frame->write_position;
    exact.capacity = frame->write_position;
    exact.data = static_cast<uint8_t*>(SDL_malloc(exact.capacity > 0 ? exact.capacity : 1));
    ASSERT_NE(exact.data, nullptr);
    if (exact.capacity > 0) std::memcpy(exact.data, frame->data, exact.capacity);
    interpret(&exact, kind);
    interpret(&exact, FrameKind::Repeat);
    EXPECT_EQ(exact.write_position, frame->write_position) << what << " #" << case_number;
    EXPECT_EQ(SDL_GetRenderTarget(state()->renderer), nullptr)
        << what << " #" << case_number << ": the window must be selected again";
    SDL_free(exact.data);
  }

  // A good frame still draws a solid where it belongs.
  void expect_renderer_still_works() {
    CommandBuffer* frame = buffer_pool_take();
    ASSERT_NE(frame, nullptr);
    write_frame_header(frame);
    record_set_grid(frame, 0, 720, 1);
    record_passes_begin(frame, 1, 0);
    begin_window_pass(frame, 0, 0, 0);
    SolidRecord solid;
    solid.w = 1280;
    solid.h = 360;
    solid.g = 255;
    record_solid(frame, solid);
    record_pass_end(frame);
    interpret(frame);
    buffer_pool_return(frame);
    // Bottom half of the canvas is the bottom half of the 320x180 window.
    EXPECT_EQ(pixel(160, 170), rgb(0, 255, 0));
    EXPECT_EQ(pixel(160, 10), rgb(0, 0, 0));
  }

  FrameCommandHandlers handlers_{};
};

TEST_F(FrameFuzzTest, RandomWellFormedFramesWithExtremeValues) {
  StreamGenerator generator(0x5EED0001u);
  CommandBuffer* frame = buffer_pool_take();
  ASSERT_NE(frame, nullptr);
  for (int i = 0; i < 1500; i++) {
    command_buffer_reset(frame);
    generator.write_frame(frame);
    ASSERT_EQ(frame->error, 0);
    survive(frame, generator.any_kind(), "well-formed", i);
  }
  buffer_pool_return(frame);
  expect_renderer_still_works();
}

TEST_F(FrameFuzzTest, TruncatedFramesAtEveryKindOfBoundary) {
  StreamGenerator generator(0x5EED0002u);
  CommandBuffer* frame = buffer_pool_take();
  ASSERT_NE(frame, nullptr);
  int cases = 0;
  for (int i = 0; i < 600; i++) {
    command_buffer_reset(frame);
    generator.write_frame(frame);
    size_t full = frame->write_position;
    // A few cuts per frame, aligned and unaligned, down to the empty buffer.
    for (int cut = 0; cut < 4; cut++) {
      size_t length = full == 0 ? 0 : static_cast<size_t>(generator.below(static_cast<int>(full)));
      frame->write_position = length;
      survive(frame, generator.any_kind(), "truncated", cases++);
      frame->write_position = full;
    }
  }
  buffer_pool_return(frame);
  expect_renderer_still_works();
}

TEST_F(FrameFuzzTest, CorruptedFrames) {
  StreamGenerator generator(0x5EED0003u);
  CommandBuffer* frame = buffer_pool_take();
  ASSERT_NE(frame, nullptr);
  for (int i = 0; i < 2000; i++) {
    command_buffer_reset(frame);
    generator.write_frame(frame);
    generator.corrupt(frame);
    survive(frame, generator.any_kind(), "corrupted", i);
  }
  buffer_pool_return(frame);
  expect_renderer_still_works();
}

TEST_F(FrameFuzzTest, RandomBytes) {
  StreamGenerator generator(0x5EED0004u);
  CommandBuffer* frame = buffer_pool_take();
  ASSERT_NE(frame, nullptr);
  for (int i = 0; i < 3000; i++) {
    command_buffer_reset(frame);
    generator.write_noise(frame);
    survive(frame, generator.any_kind(), "random bytes", i);
  }
  buffer_pool_return(frame);
  expect_renderer_still_works();
}

TEST_F(FrameFuzzTest, ReadsStayInsideTheWrittenBytes) {
  // A string whose length claims more bytes than were written, a pass count
  // far beyond the stream, and a blob longer than the buffer: each read must
  // stop at the write position.
  CommandBuffer* frame = buffer_pool_take();
  ASSERT_NE(frame, nullptr);
  const std::vector<std::vector<int32_t>> streams = {
      {0, 1, 10, 1000},                          // unload_sprite, path length 1000
      {0, 1, 8, INT32_MAX, 0},                   // passes: count huge
      {0, 1, 8, 1, 0, 0, 0, 0, 0, 1 << 30},      // pass with a target name of 1 GiB
      {0, 1, 14, -1, 2, 2, 16},                  // pixel array without its bytes
      {0, 1, 8, 1, 1, 0, 0, 0, 0, -1, 5, 5, 0},  // screenshot pass, then nothing
  };
  for (size_t i = 0; i < streams.size(); i++) {
    command_buffer_reset(frame);
    for (int32_t word : streams[i]) command_buffer_write_int32(frame, word);
    survive(frame, FrameKind::Normal, "crafted", static_cast<int>(i));
  }
  buffer_pool_return(frame);
  expect_renderer_still_works();
}

}  // namespace
