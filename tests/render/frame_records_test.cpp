// The frame command stream's records: every writer read back field for field
// through its reader, the exact byte layout of the records other code
// depends on, the script-value conversions, and writing with no frame open.
#include "render/frame_records.h"
#include "script/record_values.h"

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/string.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/command_buffer.h"

namespace {

// Fixture giving each test one buffer taken from a freshly initialised pool; TearDown hands it
// back before freeing the pool, so no written bytes carry over into the next test.
class FrameRecordsTest : public ::testing::Test {
 protected:
  // Both steps are ASSERTs, so a test stops here, before any writer runs, if the pool cannot start
  // or has no buffer to give.
  void SetUp() override {
    ASSERT_TRUE(buffer_pool_init());
    frame_ = buffer_pool_take();
    ASSERT_NE(frame_, nullptr);
  }
  void TearDown() override {
    buffer_pool_return(frame_);
    buffer_pool_free_all();
  }

  // Reads the next 32-bit word at read_position and advances it; tests call it to consume a
  // record's kind word, because the read_*_record functions expect to start just after the kind.
  int32_t next_int() { return command_buffer_read_int32(frame_); }
  // Snapshot of everything written so far as 32-bit words; the division by 4 drops any trailing
  // partial word, so the expected vectors assume writers pad each record to a multiple of 4 bytes.
  std::vector<int32_t> words() const {
    std::vector<int32_t> out(frame_->write_position / 4);
    std::memcpy(out.data(), frame_->data, out.size() * 4);
    return out;
  }
  // Bit pattern of a float as an int32, so float fields are compared by exact bits inside the
  // expected word vectors, e.g. float_bits(30) rather than the integer 30.
  static int32_t float_bits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
  }

  CommandBuffer* frame_ = nullptr;
};

// Keeps absent text (null bytes) apart from empty text, and copies exactly `length` bytes, so
// embedded NULs and unterminated bytes compare correctly.
std::string text_of(RecordText text) {
  return text.bytes == nullptr ? "<absent>" : std::string(text.bytes, text.length);
}

// A solid is kind 1 and a border kind 5, each 13 words; x, y, w and h are stored as float bits
// even when assigned from integers, while the colour channels, blendmode and anchors shown are
// plain ints, and a default SolidRecord gives a=255 and blendmode 1 with every other field 0.
TEST_F(FrameRecordsTest, SolidAndBorderHaveTheDocumentedLayout) {
  SolidRecord solid;
  solid.x = 1.5f;
  solid.y = 2;
  solid.w = 30;
  solid.h = 40;
  solid.r = 10;
  record_solid(frame_, solid);
  record_border(frame_, SolidRecord{});
  // kind, x, y, z, w, h, r, g, b, a, blendmode, anchor_x, anchor_y
  const std::vector<int32_t> expected = {1,
                                         float_bits(1.5f),
                                         float_bits(2),
                                         0,
                                         float_bits(30),
                                         float_bits(40),
                                         10,
                                         0,
                                         0,
                                         255,
                                         1,
                                         0,
                                         0,
                                         5,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         255,
                                         1,
                                         0,
                                         0};
  // An exact whole-buffer match, so adding, dropping or reordering any field in either record
  // fails this test.
  EXPECT_EQ(words(), expected);
}

// The 3 passed to record_passes_begin appears nowhere in the expected words, while the word at
// byte 4 ends up as 1 after record_patch_pass_count, which shows that offset is patched in place
// after the passes have been written.
TEST_F(FrameRecordsTest, PassHeaderAndPassesRecordLayout) {
  size_t count_offset = record_passes_begin(frame_, 3, 1);
  PassHeader header;
  header.r = 1;
  header.g = 2;
  header.b = 3;
  header.a = 4;
  header.target = record_text("rt");
  header.render_width = 100;
  header.render_height = 50;
  header.transient = 1;
  header.clear = 1;
  record_pass_begin(frame_, header);
  record_pass_end(frame_);
  record_patch_pass_count(frame_, count_offset, 1);
  // "rt" is length 2, then 'r' 't' NUL and one padding byte.
  int32_t rt_word = 'r' | ('t' << 8);
  // The target text is a length word (2) followed by its bytes 'r' 't' NUL and one padding byte,
  // which read as one little-endian word; record_pass_end contributes the final 9.
  const std::vector<int32_t> expected = {8, 1, 1, 1, 2, 3, 4, 2, rt_word, 100, 50, 1, 1, 9};
  EXPECT_EQ(words(), expected);
  // The returned patch offset is byte 4, directly after the kind word.
  EXPECT_EQ(count_offset, 4u);
}

TEST_F(FrameRecordsTest, SpriteRoundTripsWithReservedFieldsZero) {
  SpriteRecord sprite;
  sprite.path = record_text("sprites/hero.png");
  sprite.x = 1;
  sprite.y = 2;
  sprite.z = 3;
  sprite.w = 4;
  sprite.h = 5;
  sprite.angle = 45;
  sprite.r = 1;
  sprite.g = 2;
  sprite.b = 3;
  sprite.a = 4;
  sprite.tile_x = 6;
  sprite.tile_y = 7;
  sprite.tile_w = 8;
  sprite.tile_h = 9;
  sprite.source_x = 10;
  sprite.source_y = 11;
  sprite.source_w = 12;
  sprite.source_h = 13;
  sprite.flip_horizontally = 1;
  sprite.flip_vertically = 0;
  sprite.angle_anchor_x = 0.25f;
  sprite.angle_anchor_y = 0.75f;
  sprite.blendmode_enum = 2;
  sprite.texture_scale_enum = 200;
  sprite.anchor_x = 0.5f;
  sprite.anchor_y = 1;
  record_sprite(frame_, sprite);

  // The two reserved floats sit after h: path is 4 + 20 bytes (16 + NUL +
  // padding), then x y z w h at words 7..11, reserved at 12 and 13.
  std::vector<int32_t> w = words();
  // Guards the indexing below, which reaches word 14.
  ASSERT_GT(w.size(), 14u);
  EXPECT_EQ(w[0], 2);
  // Word 1 is the path length 16; the 16 bytes plus NUL pad to 20 bytes, words 2 to 6, which puts
  // x to h at words 7 to 11.
  EXPECT_EQ(w[1], 16);
  EXPECT_EQ(w[12], 0);
  EXPECT_EQ(w[13], 0);
  // angle at word 14 confirms that the reserved fields take exactly two words, both zero.
  EXPECT_EQ(w[14], float_bits(45));

  ASSERT_EQ(next_int(), 2);
  SpriteRecord back;
  ASSERT_TRUE(read_sprite_record(frame_, &back));
  EXPECT_EQ(text_of(back.path), "sprites/hero.png");
  EXPECT_EQ(std::vector<float>({back.x, back.y, back.z, back.w, back.h, back.angle}),
            std::vector<float>({1, 2, 3, 4, 5, 45}));
  EXPECT_EQ(std::vector<int32_t>({back.r, back.g, back.b, back.a}),
            std::vector<int32_t>({1, 2, 3, 4}));
  EXPECT_EQ(std::vector<float>({back.tile_x, back.tile_y, back.tile_w, back.tile_h, back.source_x,
                                back.source_y, back.source_w, back.source_h, back.angle_anchor_x,
                                back.angle_anchor_y, back.anchor_x, back.anchor_y}),
            std::vector<float>({6, 7, 8, 9, 10, 11, 12, 13, 0.25f, 0.75f, 0.5f, 1}));
  EXPECT_EQ(std::vector<int32_t>({back.flip_horizontally, back.flip_vertically, back.blendmode_enum,
                                  back.texture_scale_enum}),
            std::vector<int32_t>({1, 0, 2, 200}));
  // The reader consumed exactly the bytes the writer produced, with nothing left over and nothing
  // overread.
  EXPECT_EQ(frame_->read_position, frame_->write_position);
}

// Constructor defaults: -1 for tile and source sizes, 0.5 for the angle anchors, 255 for each
// colour channel, blendmode 1 and texture scale 100; a label has no font text by default.
TEST_F(FrameRecordsTest, DefaultsAreTheRecordDefaults) {
  SpriteRecord sprite;
  EXPECT_EQ(std::vector<float>({sprite.tile_w, sprite.tile_h, sprite.source_w, sprite.source_h,
                                sprite.angle_anchor_x, sprite.angle_anchor_y}),
            std::vector<float>({-1, -1, -1, -1, 0.5f, 0.5f}));
  EXPECT_EQ(std::vector<int32_t>({sprite.r, sprite.g, sprite.b, sprite.a, sprite.blendmode_enum,
                                  sprite.texture_scale_enum}),
            std::vector<int32_t>({255, 255, 255, 255, 1, 100}));
  LabelRecord label;
  EXPECT_EQ(label.a, 255);
  EXPECT_EQ(label.vertical_alignment_enum, 2);
  EXPECT_EQ(label.size_px, -1.0f);
  EXPECT_FALSE(record_text_present(label.font));
  LineRecord line;
  EXPECT_EQ(line.a, 255);
  EXPECT_EQ(line.blendmode_enum, 1);
}

TEST_F(FrameRecordsTest, LabelAndLineRoundTrip) {
  LabelRecord label;
  label.x = 10;
  label.y = 20;
  // Explicit length 6 because, in UTF-8, "é" takes two bytes, so the five characters need six
  // bytes.
  label.text = record_text("héllo", 6);
  label.font = record_text("fonts/a.ttf");
  label.size_enum = 2.5f;
  label.alignment_enum = 1;
  label.r = 9;
  label.vertical_alignment_enum = 0;
  label.blendmode_enum = 3;
  label.size_px = 30;
  // The presence flag travels with the anchor value; anchor_y_present is left at 0 and must read
  // back as 0.
  label.anchor_x_present = 1;
  label.anchor_x = 0.5f;
  record_label(frame_, label);
  LineRecord line;
  line.x = 1;
  line.y = 2;
  line.x2 = 3;
  line.y2 = 4;
  line.g = 7;
  // Alpha 0 is set on purpose, so the round trip shows that a zero survives rather than reverting
  // to the default 255.
  line.a = 0;
  record_line(frame_, line);

  // Label is kind 3 and line kind 4; both records are read back from one buffer in the order they
  // were written.
  ASSERT_EQ(next_int(), 3);
  LabelRecord back;
  ASSERT_TRUE(read_label_record(frame_, &back));
  EXPECT_EQ(text_of(back.text), "héllo");
  EXPECT_EQ(text_of(back.font), "fonts/a.ttf");
  EXPECT_EQ(back.size_enum, 2.5f);
  EXPECT_EQ(back.alignment_enum, 1);
  EXPECT_EQ(back.r, 9);
  EXPECT_EQ(back.vertical_alignment_enum, 0);
  EXPECT_EQ(back.blendmode_enum, 3);
  EXPECT_EQ(back.size_px, 30);
  EXPECT_EQ(back.anchor_x_present, 1);
  EXPECT_EQ(back.anchor_x, 0.5f);
  EXPECT_EQ(back.anchor_y_present, 0);

  ASSERT_EQ(next_int(), 4);
  LineRecord line_back;
  ASSERT_TRUE(read_line_record(frame_, &line_back));
  EXPECT_EQ(std::vector<float>({line_back.x, line_back.y, line_back.x2, line_back.y2}),
            std::vector<float>({1, 2, 3, 4}));
  EXPECT_EQ(line_back.g, 7);
  EXPECT_EQ(line_back.a, 0);
}

TEST_F(FrameRecordsTest, TopLevelCommandsRoundTrip) {
  ScreenshotRecord shot;
  shot.path = record_text("shots/a.png");
  shot.x = 1;
  shot.y = 2;
  shot.w = 3;
  shot.h = 4;
  shot.tolerance = 5;
  shot.r = 6;
  shot.g = 7;
  shot.b = 8;
  shot.a = 0;
  record_screenshot(frame_, shot);
  record_set_grid(frame_, 640, 360, 1);
  record_unload_sprite(frame_, record_text("a.png"));
  record_show_cursor(frame_, 1);
  record_fullscreen(frame_, 0);
  record_window_scale(frame_, 1.5f);
  const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  record_upload_pixel_array(frame_, record_text("pa"), 2, 1, pixels, sizeof(pixels));
  record_open_url(frame_, record_text("https://example.invalid/"));
  // An absent path (null bytes) must read back absent, not as an empty string.
  record_set_cursor_image(frame_, RecordText{}, 3, 4);
  record_set_system_cursor(frame_, record_text("hand"));
  record_mouse_grab(frame_, 2);
  // The noop is kind 0 and carries no payload, as the final checks below show.
  record_noop(frame_);

  ASSERT_EQ(next_int(), 6);
  ScreenshotRecord shot_back;
  ASSERT_TRUE(read_screenshot_record(frame_, &shot_back));
  EXPECT_EQ(text_of(shot_back.path), "shots/a.png");
  EXPECT_EQ(std::vector<float>({shot_back.x, shot_back.y, shot_back.w, shot_back.h}),
            std::vector<float>({1, 2, 3, 4}));
  EXPECT_EQ(std::vector<int32_t>(
                {shot_back.tolerance, shot_back.r, shot_back.g, shot_back.b, shot_back.a}),
            std::vector<int32_t>({5, 6, 7, 8, 0}));

  ASSERT_EQ(next_int(), 7);
  SetGridRecord grid;
  ASSERT_TRUE(read_set_grid_record(frame_, &grid));
  EXPECT_EQ(grid.origin_x, 640);
  EXPECT_EQ(grid.origin_y, 360);
  EXPECT_EQ(grid.y_direction, 1);

  // Scratch outputs reused across several readers; text, int and float records of different kinds
  // share the same reader functions.
  RecordText text;
  int32_t value = 0;
  float scale = 0;
  ASSERT_EQ(next_int(), 10);
  ASSERT_TRUE(read_text_record(frame_, &text));
  EXPECT_EQ(text_of(text), "a.png");
  ASSERT_EQ(next_int(), 11);
  ASSERT_TRUE(read_int_record(frame_, &value));
  EXPECT_EQ(value, 1);
  ASSERT_EQ(next_int(), 12);
  ASSERT_TRUE(read_int_record(frame_, &value));
  EXPECT_EQ(value, 0);
  ASSERT_EQ(next_int(), 13);
  ASSERT_TRUE(read_float_record(frame_, &scale));
  EXPECT_EQ(scale, 1.5f);

  ASSERT_EQ(next_int(), 14);
  PixelArrayRecord array;
  ASSERT_TRUE(read_pixel_array_record(frame_, &array));
  EXPECT_EQ(text_of(array.name), "pa");
  EXPECT_EQ(array.width, 2);
  EXPECT_EQ(array.height, 1);
  // ASSERT rather than EXPECT, so memcmp never compares more bytes than the record holds.
  ASSERT_EQ(array.byte_length, 8);
  EXPECT_EQ(std::memcmp(array.pixels, pixels, 8), 0);

  ASSERT_EQ(next_int(), 15);
  ASSERT_TRUE(read_text_record(frame_, &text));
  EXPECT_EQ(text_of(text), "https://example.invalid/");
  ASSERT_EQ(next_int(), 16);
  CursorImageRecord cursor;
  ASSERT_TRUE(read_cursor_image_record(frame_, &cursor));
  EXPECT_FALSE(record_text_present(cursor.path));
  EXPECT_EQ(cursor.hot_x, 3);
  EXPECT_EQ(cursor.hot_y, 4);
  ASSERT_EQ(next_int(), 17);
  ASSERT_TRUE(read_text_record(frame_, &text));
  EXPECT_EQ(text_of(text), "hand");
  ASSERT_EQ(next_int(), 19);
  ASSERT_TRUE(read_int_record(frame_, &value));
  EXPECT_EQ(value, 2);
  // After the noop's kind word, read_position must equal write_position, and error staying 0 shows
  // no reader ran past the written data.
  EXPECT_EQ(next_int(), 0);
  EXPECT_EQ(frame_->read_position, frame_->write_position);
  EXPECT_EQ(frame_->error, 0);
}

TEST_F(FrameRecordsTest, PixelArrayInPlaceIsFilledByTheCaller) {
  // The writer reserves 4 pixel bytes inside the buffer and returns a pointer to them for the
  // caller to fill; here they are filled before the next record is appended.
  uint8_t* target = record_upload_pixel_array_in_place(frame_, record_text("p"), 1, 1, 4);
  ASSERT_NE(target, nullptr);
  const uint8_t pixel[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  std::memcpy(target, pixel, 4);
  record_noop(frame_);
  ASSERT_EQ(next_int(), 14);
  PixelArrayRecord array;
  ASSERT_TRUE(read_pixel_array_record(frame_, &array));
  ASSERT_EQ(array.byte_length, 4);
  EXPECT_EQ(std::memcmp(array.pixels, pixel, 4), 0);
  // Reading kind 0 next shows the reader skipped exactly the pixel bytes and any padding after
  // them.
  EXPECT_EQ(next_int(), 0) << "the next record starts right after the padded blob";
}

// With a null frame every writer does nothing: record_passes_begin answers offset 0, the in-place
// writer answers null, and the fixture's own buffer stays empty.
TEST_F(FrameRecordsTest, WritersWithoutAFrameRecordNothing) {
  record_solid(nullptr, SolidRecord{});
  record_sprite(nullptr, SpriteRecord{});
  record_label(nullptr, LabelRecord{});
  record_set_grid(nullptr, 0, 720, 1);
  EXPECT_EQ(record_passes_begin(nullptr, 1, 0), 0u);
  EXPECT_EQ(record_upload_pixel_array_in_place(nullptr, record_text("p"), 1, 1, 4), nullptr);
  EXPECT_EQ(frame_->write_position, 0u);
}

// Every cut at a 4-byte step shorter than the full sprite record must fail; read_position is reset
// to 4 (after the kind) and error cleared on each pass, so each cut is checked on its own.
TEST_F(FrameRecordsTest, TruncatedRecordsFailToReadAndSetTheErrorFlag) {
  SpriteRecord sprite;
  sprite.path = record_text("x.png");
  record_sprite(frame_, sprite);
  size_t full = frame_->write_position;
  for (size_t cut = 4; cut < full; cut += 4) {
    frame_->write_position = cut;
    frame_->read_position = 4;  // after the kind
    frame_->error = 0;
    SpriteRecord back;
    EXPECT_FALSE(read_sprite_record(frame_, &back)) << "cut at " << cut;
    EXPECT_NE(frame_->error, 0);
  }
}

// Once error is set, appends are refused: nothing is written and the in-place writer answers null,
// so a failed buffer stays as it was.
TEST_F(FrameRecordsTest, ErrorFlagStopsAppends) {
  frame_->error = 1;
  record_solid(frame_, SolidRecord{});
  record_sprite(frame_, SpriteRecord{});
  record_label(frame_, LabelRecord{});
  EXPECT_EQ(frame_->write_position, 0u);
  EXPECT_EQ(record_upload_pixel_array_in_place(frame_, record_text("p"), 1, 1, 4), nullptr);
}

// --- Script value conversion ----------------------------------------------------

class RecordValueTest : public ::testing::Test {
 protected:
  // Each test gets its own mruby state; TearDown closes it, which disposes of every value created
  // in the test.
  void SetUp() override {
    mrb_ = mrb_open();
    ASSERT_NE(mrb_, nullptr);
  }
  void TearDown() override { mrb_close(mrb_); }
  mrb_state* mrb_ = nullptr;
};

TEST_F(RecordValueTest, NumbersConvertAndEverythingElseGivesTheDefault) {
  struct Case {
    const char* what;
    mrb_value value;
    float as_float;
    int32_t as_int;
    int32_t as_bool;
  };
  // A class object stands in for a non-numeric, non-string value.
  mrb_value object = mrb_obj_value(mrb_->object_class);
  // record_float and record_int get default 9 and record_bool takes none; numbers convert,
  // anything else gives the default, and only nil and false count as false. For example, -2.9
  // gives -2 as an int, and 1e20 exceeds INT32_MAX so it saturates.
  const Case cases[] = {
      {"Integer", mrb_fixnum_value(-7), -7.0f, -7, 1},
      {"Float rounds to single", mrb_float_value(mrb_, 0.1), 0.1f, 0, 1},
      {"Float truncates toward zero", mrb_float_value(mrb_, -2.9), -2.9f, -2, 1},
      {"huge Float saturates", mrb_float_value(mrb_, 1e20), 1e20f, INT32_MAX, 1},
      {"nil", mrb_nil_value(), 9.0f, 9, 0},
      {"false", mrb_false_value(), 9.0f, 9, 0},
      {"true", mrb_true_value(), 9.0f, 9, 1},
      {"Symbol", mrb_symbol_value(mrb_intern_lit(mrb_, "x")), 9.0f, 9, 1},
      {"String", mrb_str_new_lit(mrb_, "12"), 9.0f, 9, 1},
      {"other object", object, 9.0f, 9, 1},
      {"undefined", mrb_undef_value(), 9.0f, 9, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_float(c.value, 9.0f), c.as_float) << c.what;
    EXPECT_EQ(record_int(c.value, 9), c.as_int) << c.what;
    EXPECT_EQ(record_bool(c.value), c.as_bool) << c.what;
  }
  // NaN has no integer value, so the default 5 comes back.
  EXPECT_EQ(record_int(mrb_float_value(mrb_, NAN), 5), 5);
  // The one-argument form falls back to 0.
  EXPECT_EQ(record_float(mrb_nil_value()), 0.0f) << "writers without a default use 0";
}

TEST_F(RecordValueTest, StringsAreBorrowedWithTheirLength) {
  mrb_value with_nul = mrb_str_new(mrb_, "a\0b", 3);
  // The text keeps the string's explicit length 3, so the NUL at index 1 is not a terminator.
  RecordText text = record_text_of_string(with_nul);
  ASSERT_TRUE(record_text_present(text));
  EXPECT_EQ(text.length, 3u);
  EXPECT_EQ(std::memcmp(text.bytes, "a\0b", 3), 0);
  EXPECT_FALSE(record_text_present(record_text_of_string(mrb_fixnum_value(1))));
  EXPECT_TRUE(record_text_equals(record_text("pixel"), "pixel"));
  // record_text_equals compares the length as well as the bytes: "pix" (length 3) is not "pixel",
  // and absent text never equals even the empty string.
  EXPECT_FALSE(record_text_equals(record_text("pixel", 3), "pixel"));
  EXPECT_FALSE(record_text_equals(RecordText{}, ""));
}

}  // namespace
