// Records of the frame command stream: opcodes, one plain struct per record,
// the writers that append them to a frame and the readers the interpreter
// (and tests) use to take them back out.
//
// A frame is the header (frame_stream.h), then top-level records, each an
// int32 opcode and its payload. The passes record holds N passes; a pass is
// its header and then primitive records, each an int32 kind and its
// payload, closed by the end-of-pass kind. Every field is a little-endian
// int32 or float32; strings use the CommandBuffer string encoding (absent =
// the int32 -1).
//
// Writers run on the simulation thread (the draw bindings and the frame
// routine) against the frame being recorded (g_frame_handoff.current_frame).
// Every writer takes the frame explicitly and does nothing when it is
// nullptr, so a draw call made while no frame is open records nothing. The
// record structs hold plain numbers and borrowed text, so filling one costs
// nothing and writing it allocates only when the buffer has to grow. Default member values are the record defaults; a
// writer that gets no value for a field leaves the default in place.
//
// Readers run on the main thread. A reader consumes exactly the record's
// payload (the opcode or kind has already been read) and returns false when
// the buffer ran out or is in error; fields it could not read are 0 and
// strings absent. Text read back points into the buffer and stays valid
// until the buffer is written to or returned to the pool.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct CommandBuffer;

// --- Opcodes and kinds -------------------------------------------------------

// Top-level records.
enum class FrameOpcode : int32_t {
  Noop = 0,
  Screenshot = 6,
  SetGrid = 7,
  Passes = 8,
  UnloadSprite = 10,
  ShowCursor = 11,
  Fullscreen = 12,
  WindowScale = 13,
  UploadPixelArray = 14,
  OpenUrl = 15,
  SetCursorImage = 16,
  SetSystemCursor = 17,
  MouseGrab = 19,
};

// Primitive records inside a pass.
enum class PrimitiveKind : int32_t {
  Solid = 1,
  Sprite = 2,
  Label = 3,
  Line = 4,
  Border = 5,
  Triangle = 6,
  EndOfPass = 9,
};

// blendmode_enum values.
enum BlendModeEnum : int32_t {
  kBlendNone = 0,
  kBlendAlpha = 1,
  kBlendAdditive = 2,
  kBlendModulate = 3,
  kBlendMultiply = 4,
};

// --- Text fields -------------------------------------------------------------

// Borrowed bytes of a string field; `bytes == nullptr` is the absent string.
// The bytes need no NUL terminator (script Strings have none guaranteed).
struct RecordText {
  const char* bytes = nullptr;
  size_t length = 0;
};

inline RecordText record_text(const char* nul_terminated) {
  return nul_terminated != nullptr ? RecordText{nul_terminated, std::strlen(nul_terminated)}
                                   : RecordText{};
}
inline RecordText record_text(const char* bytes, size_t length) {
  return RecordText{bytes, length};
}
inline bool record_text_present(RecordText text) { return text.bytes != nullptr; }
// True when `text` is present and equals the NUL-terminated `other`.
bool record_text_equals(RecordText text, const char* other);

// --- Record structs (defaults = the record defaults) -------------------------

// Kind 1 (solid) and kind 5 (border) share one layout.
struct SolidRecord {
  float x = 0, y = 0, z = 0;
  float w = 0, h = 0;
  int32_t r = 0, g = 0, b = 0, a = 255;
  int32_t blendmode_enum = kBlendAlpha;
  float anchor_x = 0, anchor_y = 0;
};
using BorderRecord = SolidRecord;

// Kind 4.
struct LineRecord {
  float x = 0, y = 0, z = 0;
  float x2 = 0, y2 = 0;
  int32_t r = 0, g = 0, b = 0, a = 255;
  int32_t blendmode_enum = kBlendAlpha;
};

// Kind 2. The two reserved floats of the layout are written as 0 and not
// kept here.
struct SpriteRecord {
  RecordText path;
  float x = 0, y = 0, z = 0;
  float w = 0, h = 0;
  float angle = 0;
  int32_t r = 255, g = 255, b = 255, a = 255;
  float tile_x = 0, tile_y = 0, tile_w = -1, tile_h = -1;
  float source_x = 0, source_y = 0, source_w = -1, source_h = -1;
  int32_t flip_horizontally = 0, flip_vertically = 0;
  float angle_anchor_x = 0.5f, angle_anchor_y = 0.5f;
  int32_t blendmode_enum = kBlendAlpha;
  int32_t texture_scale_enum = 100;
  float anchor_x = 0, anchor_y = 0;
};

// Kind 6: a filled triangle (absent path) or a textured one. With
// `source_given` the texture coordinates are source_x/source_y ...
// source_x3/source_y3 in image pixels, y measured from the image's bottom
// edge; without it the image spans the triangle's bounding box.
struct TriangleRecord {
  RecordText path;
  float x = 0, y = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
  int32_t r = 0, g = 0, b = 0, a = 255;
  int32_t blendmode_enum = kBlendAlpha;
  float source_x = 0, source_y = 0, source_x2 = 0, source_y2 = 0, source_x3 = 0, source_y3 = 0;
  int32_t source_given = 0;  // 0/1
  int32_t texture_scale_enum = 100;
};

// Kind 3. An absent font is the fallback font.
struct LabelRecord {
  float x = 0, y = 0, z = 0;
  RecordText text;
  RecordText font;
  float size_enum = 0;
  int32_t alignment_enum = 0;
  int32_t r = 0, g = 0, b = 0, a = 255;
  int32_t vertical_alignment_enum = 2;
  int32_t blendmode_enum = kBlendAlpha;
  float size_px = -1;
  int32_t anchor_x_present = 0;
  float anchor_x = 0;
  int32_t anchor_y_present = 0;
  float anchor_y = 0;
};

// The header of one pass inside the passes record. An absent target is the
// window.
struct PassHeader {
  int32_t r = 0, g = 0, b = 0, a = 0;  // background_color
  RecordText target;
  int32_t render_width = 0;
  int32_t render_height = 0;
  int32_t transient = 0;  // 0/1
  int32_t clear = 0;      // 0/1 (clear_before_render)
};

// Opcode 6. `tolerance` is the chroma-key tolerance; `a` 255 keeps every
// pixel's alpha.
struct ScreenshotRecord {
  RecordText path;
  float x = 0, y = 0, w = 0, h = 0;
  int32_t tolerance = 0;
  int32_t r = 0, g = 0, b = 0, a = 255;
};

// Opcode 7. The third field is carried but ignored.
struct SetGridRecord {
  float origin_x = 0;
  float origin_y = 0;
  int32_t y_direction = 0;
};

// Opcode 16. An absent path selects the default cursor.
struct CursorImageRecord {
  RecordText path;
  int32_t hot_x = 0;
  int32_t hot_y = 0;
};

// Opcode 14 as read back: `pixels` points at `byte_length` bytes in the
// buffer (nullptr when absent).
struct PixelArrayRecord {
  RecordText name;
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* pixels = nullptr;
  int32_t byte_length = -1;
};

// --- Top-level writers (simulation thread) -----------------------------------

void record_noop(CommandBuffer* frame);
void record_screenshot(CommandBuffer* frame, const ScreenshotRecord& record);
void record_set_grid(CommandBuffer* frame, float origin_x, float origin_y, int32_t y_direction);
void record_unload_sprite(CommandBuffer* frame, RecordText path);
void record_show_cursor(CommandBuffer* frame, int32_t visible);
void record_fullscreen(CommandBuffer* frame, int32_t on);
void record_window_scale(CommandBuffer* frame, float scale);
// Writes name, w, h and the blob `pixels` of `byte_length` bytes.
void record_upload_pixel_array(CommandBuffer* frame, RecordText name, int32_t width, int32_t height,
                               const void* pixels, size_t byte_length);
// The same record without a staging copy: writes name, w, h and the blob
// header, and returns where the caller must write exactly `byte_length`
// bytes (padding is already zeroed). The pointer is valid until the next
// write to the frame. nullptr (nothing written, or the frame in error) when
// the frame is absent or cannot grow.
uint8_t* record_upload_pixel_array_in_place(CommandBuffer* frame, RecordText name, int32_t width,
                                            int32_t height, size_t byte_length);
void record_open_url(CommandBuffer* frame, RecordText url);
void record_set_cursor_image(CommandBuffer* frame, RecordText path, int32_t hot_x, int32_t hot_y);
void record_set_system_cursor(CommandBuffer* frame, RecordText name);
void record_mouse_grab(CommandBuffer* frame, int32_t mode);

// Passes: record_passes_begin, then for each pass record_pass_begin, its
// primitives and record_pass_end. The begin call answers the offset of the
// pass count so a writer that ends up writing fewer passes than announced
// can correct it with record_patch_pass_count (answers 0 when nothing was
// written).
size_t record_passes_begin(CommandBuffer* frame, int32_t pass_count, int32_t take_screenshot);
void record_patch_pass_count(CommandBuffer* frame, size_t count_offset, int32_t pass_count);
void record_pass_begin(CommandBuffer* frame, const PassHeader& header);
void record_pass_end(CommandBuffer* frame);

// --- Primitive writers (inside a pass) ---------------------------------------

void record_solid(CommandBuffer* frame, const SolidRecord& record);
void record_border(CommandBuffer* frame, const BorderRecord& record);
void record_line(CommandBuffer* frame, const LineRecord& record);
void record_sprite(CommandBuffer* frame, const SpriteRecord& record);
void record_label(CommandBuffer* frame, const LabelRecord& record);
void record_triangle(CommandBuffer* frame, const TriangleRecord& record);

// --- Readers (main thread, tests) --------------------------------------------
// Each reads the payload after the opcode or kind.

bool read_screenshot_record(CommandBuffer* frame, ScreenshotRecord* out);
bool read_set_grid_record(CommandBuffer* frame, SetGridRecord* out);
// Opcodes 10, 15 and 17: one string.
bool read_text_record(CommandBuffer* frame, RecordText* out);
// Opcodes 11, 12 and 19: one int32.
bool read_int_record(CommandBuffer* frame, int32_t* out);
// Opcode 13: one float.
bool read_float_record(CommandBuffer* frame, float* out);
bool read_pixel_array_record(CommandBuffer* frame, PixelArrayRecord* out);
bool read_cursor_image_record(CommandBuffer* frame, CursorImageRecord* out);
// Opcode 8's first two fields.
bool read_passes_record(CommandBuffer* frame, int32_t* out_pass_count,
                        int32_t* out_take_screenshot);
bool read_pass_header(CommandBuffer* frame, PassHeader* out);
// Kinds 1 and 5.
bool read_solid_record(CommandBuffer* frame, SolidRecord* out);
bool read_line_record(CommandBuffer* frame, LineRecord* out);
bool read_sprite_record(CommandBuffer* frame, SpriteRecord* out);
bool read_label_record(CommandBuffer* frame, LabelRecord* out);
bool read_triangle_record(CommandBuffer* frame, TriangleRecord* out);
