// Writers and readers of the frame command stream's records. See
// frame_records.h. Writers: simulation thread; readers: main thread.
#include "render/frame_records.h"

#include <SDL.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/command_buffer.h"

namespace {

// Each put_* helper appends one field at the frame's write position. The top-level writers below
// call them one field at a time, with no reservation up front.
void put_int(CommandBuffer* frame, int32_t value) { command_buffer_write_int32(frame, value); }
void put_float(CommandBuffer* frame, float value) { command_buffer_write_float(frame, value); }
void put_text(CommandBuffer* frame, RecordText text) {
  command_buffer_write_string(frame, text.bytes, text.length);
}
// Little-endian 32-bit fields (and padded string bytes) written straight
// into a claimed block of the buffer.
struct WordWriter {
  // Cursor into the block claimed by claim_record; nullptr until a claim succeeds. Each add_* call
  // stores 4 bytes (add_text stores more) and moves the cursor past them.
  uint8_t* at = nullptr;
  void add_word(uint32_t value) {
    // Converts to little-endian so the stored bytes follow the stream's layout on any host. memcpy
    // stores the word even where `at` is not 4-byte aligned.
    const uint32_t little = SDL_SwapLE32(value);
    std::memcpy(at, &little, 4);
    at += 4;
  }
  void add_int(int32_t value) { add_word(static_cast<uint32_t>(value)); }
  // Copies the float's bit pattern unchanged, so NaN payloads and -0.0 reach the reader exactly as
  // written.
  void add_float(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    add_word(bits);
  }
  // A string in the buffer's encoding: the int32 length, the bytes, a NUL
  // and zeros to a multiple of 4; the absent string is the int32 -1.
  void add_text(RecordText text) {
    // The absent string is the length field alone, with no bytes or padding after it.
    if (text.bytes == nullptr) {
      add_int(-1);
      return;
    }
    add_int(static_cast<int32_t>(text.length));
    // The byte count includes the NUL. For example, length 5 gives 6, padded to 8: five text
    // bytes, then three zero bytes, the first of which is the NUL. An empty present string gives 4
    // zero bytes.
    const size_t padded = command_buffer_align4(text.length + 1);
    // An empty string copies nothing; the memset below still writes the NUL and the padding.
    if (text.length > 0) std::memcpy(at, text.bytes, text.length);
    std::memset(at + text.length, 0, padded - text.length);
    at += padded;
  }
};

// Adds the encoded size of a string field (as WordWriter::add_text writes
// it) to *bytes; false for a text too long for the encoding.
bool string_field_bytes(RecordText text, size_t* bytes) {
  if (text.bytes == nullptr) {
    *bytes += 4;
    return true;
  }
  // Keeps the length representable in the int32 field, with room for the NUL and padding. Past
  // this limit the record cannot be encoded.
  if (text.length > static_cast<size_t>(INT32_MAX) - 8) return false;
  *bytes += 4 + command_buffer_align4(text.length + 1);
  return true;
}

// Claims the block of one record: `words` 32-bit fields (the kind
// included) and the encoded `texts`. False when nothing was claimed (the
// frame is in error, a text is too long for the encoding, or the buffer
// cannot grow); otherwise *out writes into the block.
bool claim_record(CommandBuffer* frame, size_t words, std::initializer_list<RecordText> texts,
                  WordWriter* out) {
  // For example, a sprite claims 29 words (116 bytes), plus 4 + align4(len+1) for its path, or 4
  // bytes when the path is absent.
  size_t bytes = words * 4;
  for (RecordText text : texts) {
    if (!string_field_bytes(text, &bytes)) {
      // Marks the whole frame in error rather than silently dropping just this record. The writers
      // that check frame->error then record nothing more.
      frame->error = 1;
      return false;
    }
  }
  // The block's size must equal exactly what the caller's add_* calls write; otherwise the record
  // ends short or overruns its block.
  out->at = command_buffer_claim(frame, bytes);
  return out->at != nullptr;
}

void put_opcode(CommandBuffer* frame, FrameOpcode opcode) {
  put_int(frame, static_cast<int32_t>(opcode));
}
void put_kind(CommandBuffer* frame, PrimitiveKind kind) {
  put_int(frame, static_cast<int32_t>(kind));
}

int32_t take_int(CommandBuffer* frame) { return command_buffer_read_int32(frame); }
float take_float(CommandBuffer* frame) { return command_buffer_read_float(frame); }
// A string the buffer reports as absent, or one it could not read, comes back as the default
// RecordText: null bytes, length 0.
RecordText take_text(CommandBuffer* frame) {
  int32_t length = -1;
  const char* bytes = command_buffer_read_string(frame, &length);
  if (bytes == nullptr) return RecordText{};
  return RecordText{bytes, static_cast<size_t>(length)};
}

// Readers take every field first and check the error flag once at the end, so one check covers all
// fields of a record.
bool read_ok(const CommandBuffer* frame) { return frame->error == 0; }

// Solid and border records share this writer and layout. Thirteen words: the kind, five floats,
// five ints and the two anchor floats.
void put_rectangle_record(CommandBuffer* frame, PrimitiveKind kind, const SolidRecord& record) {
  if (frame == nullptr) return;
  // One reservation for the whole fixed-size record, so a failed grow never
  // leaves half a record behind a valid prefix.
  if (!command_buffer_reserve(frame, 4 * 13)) return;
  put_kind(frame, kind);
  put_float(frame, record.x);
  put_float(frame, record.y);
  put_float(frame, record.z);
  put_float(frame, record.w);
  put_float(frame, record.h);
  put_int(frame, record.r);
  put_int(frame, record.g);
  put_int(frame, record.b);
  put_int(frame, record.a);
  put_int(frame, record.blendmode_enum);
  put_float(frame, record.anchor_x);
  put_float(frame, record.anchor_y);
}

}  // namespace

// An absent text never matches, not even a null `other`. Comparing lengths first means "ab" does
// not equal "abc", even though `text` carries no NUL.
bool record_text_equals(RecordText text, const char* other) {
  if (text.bytes == nullptr || other == nullptr) return false;
  size_t length = std::strlen(other);
  return length == text.length && std::memcmp(text.bytes, other, length) == 0;
}

// --- Top-level writers -----------------------------------------------------------

void record_noop(CommandBuffer* frame) {
  // The opcode alone, with no payload.
  if (frame == nullptr) return;
  put_opcode(frame, FrameOpcode::Noop);
}

// The field order must match read_screenshot_record: path, the four region floats, tolerance, then
// the key colour and alpha.
void record_screenshot(CommandBuffer* frame, const ScreenshotRecord& record) {
  if (frame == nullptr) return;
  put_opcode(frame, FrameOpcode::Screenshot);
  put_text(frame, record.path);
  put_float(frame, record.x);
  put_float(frame, record.y);
  put_float(frame, record.w);
  put_float(frame, record.h);
  put_int(frame, record.tolerance);
  put_int(frame, record.r);
  put_int(frame, record.g);
  put_int(frame, record.b);
  put_int(frame, record.a);
}

// y_direction is written even though the reader's record treats it as carried but ignored.
void record_set_grid(CommandBuffer* frame, float origin_x, float origin_y, int32_t y_direction) {
  if (frame == nullptr) return;
  put_opcode(frame, FrameOpcode::SetGrid);
  put_float(frame, origin_x);
  put_float(frame, origin_y);
  put_int(frame, y_direction);
}

void record_unload_sprite(CommandBuffer* frame, RecordText path) {
  if (frame == nullptr) return;
  put_opcode(frame, FrameOpcode::UnloadSprite);
  put_text(frame, path);
}

void record_show_cursor(CommandBuffer* frame, int32_t visible) {
  if (frame == nullptr) return;
  put_opcode(frame, FrameOpcode::ShowCursor);
  put_int(frame, visible);
}

void record_fullscreen(CommandBuffer* frame, int32_t on) {
  if (frame == nullptr) return;
  put_opcode(frame, FrameOpcode::Fullscreen);
  put_int(frame, on);
}

void record_window_scale(CommandBuffer* frame, float scale) {
  if (frame == nullptr) return;
  put_opcode(frame, FrameOpcode::WindowScale);
  put_float(frame, scale);
}

// Null pixels with a nonzero length put the frame in error rather than copying from null. Null
// with length 0 still records an empty blob.
void record_upload_pixel_array(CommandBuffer* frame, RecordText name, int32_t width, int32_t height,
                               const void* pixels, size_t byte_length) {
  if (frame == nullptr) return;
  if (pixels == nullptr && byte_length > 0) {
    frame->error = 1;
    return;
  }
  uint8_t* target = record_upload_pixel_array_in_place(frame, name, width, height, byte_length);
  // The copy fills the first byte_length bytes; the in-place writer has already zeroed the
  // padding.
  if (target != nullptr && byte_length > 0) std::memcpy(target, pixels, byte_length);
}

uint8_t* record_upload_pixel_array_in_place(CommandBuffer* frame, RecordText name, int32_t width,
                                            int32_t height, size_t byte_length) {
  // A frame already in error gets nothing appended, so callers receive nullptr and must not write
  // any pixels.
  if (frame == nullptr || frame->error) return nullptr;
  // Rejects lengths the int32 blob length field and its padding cannot hold. The frame is marked
  // in error rather than left with a truncated record.
  if (byte_length > static_cast<size_t>(INT32_MAX) - 8) {
    frame->error = 1;
    return nullptr;
  }
  put_opcode(frame, FrameOpcode::UploadPixelArray);
  put_text(frame, name);
  put_int(frame, width);
  put_int(frame, height);
  // The blob has the same NUL and padding as a string. For example, 10 bytes give align4(11) = 12;
  // 0 bytes give 4.
  size_t payload = command_buffer_align4(byte_length + 1);
  // Reserves the length field and the payload together. The direct pointer writes below then stay
  // inside the buffer even though they bypass the write helpers.
  if (!command_buffer_reserve(frame, 4 + payload)) return nullptr;
  put_int(frame, static_cast<int32_t>(byte_length));
  // Taken after the reservation and after the length field, so it points at the first payload byte
  // of the current buffer.
  uint8_t* target = frame->data + frame->write_position;
  // Zeroes the whole payload so the NUL and padding are correct whatever the caller writes into
  // the first byte_length bytes.
  std::memset(target, 0, payload);
  // Moves past the payload now; the caller fills the bytes afterwards through the returned
  // pointer.
  frame->write_position += payload;
  return target;
}

void record_open_url(CommandBuffer* frame, RecordText url) {
  if (frame == nullptr) return;
  put_opcode(frame, FrameOpcode::OpenUrl);
  put_text(frame, url);
}

void record_set_cursor_image(CommandBuffer* frame, RecordText path, int32_t hot_x, int32_t hot_y) {
  if (frame == nullptr) return;
  put_opcode(frame, FrameOpcode::SetCursorImage);
  put_text(frame, path);
  put_int(frame, hot_x);
  put_int(frame, hot_y);
}

void record_set_system_cursor(CommandBuffer* frame, RecordText name) {
  if (frame == nullptr) return;
  put_opcode(frame, FrameOpcode::SetSystemCursor);
  put_text(frame, name);
}

void record_mouse_grab(CommandBuffer* frame, int32_t mode) {
  if (frame == nullptr) return;
  put_opcode(frame, FrameOpcode::MouseGrab);
  put_int(frame, mode);
}

size_t record_passes_begin(CommandBuffer* frame, int32_t pass_count, int32_t take_screenshot) {
  if (frame == nullptr || frame->error) return 0;
  put_opcode(frame, FrameOpcode::Passes);
  // The offset is read after the opcode has been written; a non-error return is that offset. The 0
  // return is reserved for the case where nothing was written.
  size_t count_offset = frame->write_position;
  put_int(frame, pass_count);
  put_int(frame, take_screenshot);
  // If the frame fell into error while these fields were written, 0 tells the caller that no count
  // can be patched.
  return frame->error ? 0 : count_offset;
}

void record_patch_pass_count(CommandBuffer* frame, size_t count_offset, int32_t pass_count) {
  // Offset 0 means record_passes_begin wrote nothing. A frame in error is left untouched.
  if (frame == nullptr || frame->error || count_offset == 0) return;
  // Patches only when all 4 bytes of the count lie inside what has been written. For example,
  // announcing 3 passes but writing 2 is corrected by patching 2.
  if (count_offset + 4 > frame->write_position) return;
  // Uses the same little-endian encoding as the written field, so the reader sees an ordinary
  // int32.
  uint32_t little = SDL_SwapLE32(static_cast<uint32_t>(pass_count));
  std::memcpy(frame->data + count_offset, &little, 4);
}

// The header's field order must match read_pass_header. The pass's primitive records follow it
// directly.
void record_pass_begin(CommandBuffer* frame, const PassHeader& header) {
  if (frame == nullptr) return;
  put_int(frame, header.r);
  put_int(frame, header.g);
  put_int(frame, header.b);
  put_int(frame, header.a);
  put_text(frame, header.target);
  put_int(frame, header.render_width);
  put_int(frame, header.render_height);
  put_int(frame, header.transient);
  put_int(frame, header.clear);
}

void record_pass_end(CommandBuffer* frame) {
  if (frame == nullptr) return;
  put_kind(frame, PrimitiveKind::EndOfPass);
}

// --- Primitive writers -------------------------------------------------------------

void record_solid(CommandBuffer* frame, const SolidRecord& record) {
  // Solid and border differ only in the kind word; the payload layout is the same.
  put_rectangle_record(frame, PrimitiveKind::Solid, record);
}

void record_border(CommandBuffer* frame, const BorderRecord& record) {
  put_rectangle_record(frame, PrimitiveKind::Border, record);
}

void record_line(CommandBuffer* frame, const LineRecord& record) {
  if (frame == nullptr) return;
  // Eleven words: the kind, five floats and five ints, reserved together like the rectangle
  // records.
  if (!command_buffer_reserve(frame, 4 * 11)) return;
  put_kind(frame, PrimitiveKind::Line);
  put_float(frame, record.x);
  put_float(frame, record.y);
  put_float(frame, record.z);
  put_float(frame, record.x2);
  put_float(frame, record.y2);
  put_int(frame, record.r);
  put_int(frame, record.g);
  put_int(frame, record.b);
  put_int(frame, record.a);
  put_int(frame, record.blendmode_enum);
}

void record_sprite(CommandBuffer* frame, const SpriteRecord& record) {
  // Checks the frame's error before sizing the claim, so a frame already in error gets no partial
  // sprite.
  if (frame == nullptr || frame->error) return;
  // Sprites are the records a frame holds by the thousand: the kind, the
  // path and the fixed fields are laid out in one claimed block (the same
  // bytes as writing them one by one).
  WordWriter out;
  // The 28 fixed fields: x..h (5), two reserved, angle, rgba (4), tile (4), source (4), flips (2),
  // angle anchors (2), blend, texture scale and anchors (2). This count must equal the
  // add_int/add_float calls below.
  if (!claim_record(frame, 1 + 28, {record.path}, &out)) return;  // kind + fixed fields
  out.add_int(static_cast<int32_t>(PrimitiveKind::Sprite));
  // The path comes right after the kind, ahead of the coordinates; read_sprite_record takes it
  // first.
  out.add_text(record.path);
  out.add_float(record.x);
  out.add_float(record.y);
  out.add_float(record.z);
  out.add_float(record.w);
  out.add_float(record.h);
  out.add_float(0.0f);  // reserved
  out.add_float(0.0f);  // reserved
  out.add_float(record.angle);
  out.add_int(record.r);
  out.add_int(record.g);
  out.add_int(record.b);
  out.add_int(record.a);
  out.add_float(record.tile_x);
  out.add_float(record.tile_y);
  out.add_float(record.tile_w);
  out.add_float(record.tile_h);
  out.add_float(record.source_x);
  out.add_float(record.source_y);
  out.add_float(record.source_w);
  out.add_float(record.source_h);
  out.add_int(record.flip_horizontally);
  out.add_int(record.flip_vertically);
  out.add_float(record.angle_anchor_x);
  out.add_float(record.angle_anchor_y);
  out.add_int(record.blendmode_enum);
  out.add_int(record.texture_scale_enum);
  out.add_float(record.anchor_x);
  out.add_float(record.anchor_y);
}

void record_label(CommandBuffer* frame, const LabelRecord& record) {
  if (frame == nullptr || frame->error) return;
  // One claimed block, as for sprites.
  WordWriter out;
  // Sixteen fixed words: x, y, z, size_enum, alignment, rgba (4), vertical alignment, blend,
  // size_px and the two presence/value anchor pairs. The text and font encodings are added on top.
  if (!claim_record(frame, 1 + 16, {record.text, record.font}, &out)) return;
  out.add_int(static_cast<int32_t>(PrimitiveKind::Label));
  out.add_float(record.x);
  out.add_float(record.y);
  out.add_float(record.z);
  // Unlike sprites, a label's strings come after x, y and z.
  out.add_text(record.text);
  out.add_text(record.font);
  out.add_float(record.size_enum);
  out.add_int(record.alignment_enum);
  out.add_int(record.r);
  out.add_int(record.g);
  out.add_int(record.b);
  out.add_int(record.a);
  out.add_int(record.vertical_alignment_enum);
  out.add_int(record.blendmode_enum);
  out.add_float(record.size_px);
  // Each presence flag precedes its anchor value, and the value is written even when the flag is
  // 0, so the layout keeps a fixed length.
  out.add_int(record.anchor_x_present);
  out.add_float(record.anchor_x);
  out.add_int(record.anchor_y_present);
  out.add_float(record.anchor_y);
}

void record_triangle(CommandBuffer* frame, const TriangleRecord& record) {
  if (frame == nullptr || frame->error) return;
  WordWriter out;
  // Nineteen fixed words: six corner coordinates, rgba (4), blend, six source coordinates,
  // source_given and texture_scale_enum.
  if (!claim_record(frame, 1 + 19, {record.path}, &out)) return;  // kind + fixed fields
  out.add_int(static_cast<int32_t>(PrimitiveKind::Triangle));
  out.add_text(record.path);
  out.add_float(record.x);
  out.add_float(record.y);
  out.add_float(record.x2);
  out.add_float(record.y2);
  out.add_float(record.x3);
  out.add_float(record.y3);
  out.add_int(record.r);
  out.add_int(record.g);
  out.add_int(record.b);
  out.add_int(record.a);
  out.add_int(record.blendmode_enum);
  out.add_float(record.source_x);
  out.add_float(record.source_y);
  out.add_float(record.source_x2);
  out.add_float(record.source_y2);
  out.add_float(record.source_x3);
  out.add_float(record.source_y3);
  out.add_int(record.source_given);
  out.add_int(record.texture_scale_enum);
}

// --- Readers ---------------------------------------------------------------------

bool read_screenshot_record(CommandBuffer* frame, ScreenshotRecord* out) {
  // Takes the fields in the same order record_screenshot writes them; a reordering on either side
  // shifts every later field.
  out->path = take_text(frame);
  out->x = take_float(frame);
  out->y = take_float(frame);
  out->w = take_float(frame);
  out->h = take_float(frame);
  out->tolerance = take_int(frame);
  out->r = take_int(frame);
  out->g = take_int(frame);
  out->b = take_int(frame);
  out->a = take_int(frame);
  return read_ok(frame);
}

bool read_set_grid_record(CommandBuffer* frame, SetGridRecord* out) {
  out->origin_x = take_float(frame);
  out->origin_y = take_float(frame);
  out->y_direction = take_int(frame);
  return read_ok(frame);
}

bool read_text_record(CommandBuffer* frame, RecordText* out) {
  *out = take_text(frame);
  return read_ok(frame);
}

bool read_int_record(CommandBuffer* frame, int32_t* out) {
  *out = take_int(frame);
  return read_ok(frame);
}

bool read_float_record(CommandBuffer* frame, float* out) {
  *out = take_float(frame);
  return read_ok(frame);
}

// Reads name, width and height, then the blob the in-place writer laid out: its int32 length, then
// the padded bytes.
bool read_pixel_array_record(CommandBuffer* frame, PixelArrayRecord* out) {
  out->name = take_text(frame);
  out->width = take_int(frame);
  out->height = take_int(frame);
  int32_t length = -1;
  out->pixels = command_buffer_read_blob(frame, &length);
  // -1 marks a blob the buffer reported as absent or could not read; otherwise this is its stored
  // length. `pixels` points into the buffer.
  out->byte_length = out->pixels != nullptr ? length : -1;
  return read_ok(frame);
}

bool read_cursor_image_record(CommandBuffer* frame, CursorImageRecord* out) {
  out->path = take_text(frame);
  out->hot_x = take_int(frame);
  out->hot_y = take_int(frame);
  return read_ok(frame);
}

// Reads only the count and the screenshot flag. The passes that follow are read with
// read_pass_header and the primitive readers.
bool read_passes_record(CommandBuffer* frame, int32_t* out_pass_count,
                        int32_t* out_take_screenshot) {
  *out_pass_count = take_int(frame);
  *out_take_screenshot = take_int(frame);
  return read_ok(frame);
}

// Reads back the header in record_pass_begin's order.
bool read_pass_header(CommandBuffer* frame, PassHeader* out) {
  out->r = take_int(frame);
  out->g = take_int(frame);
  out->b = take_int(frame);
  out->a = take_int(frame);
  out->target = take_text(frame);
  out->render_width = take_int(frame);
  out->render_height = take_int(frame);
  out->transient = take_int(frame);
  out->clear = take_int(frame);
  return read_ok(frame);
}

bool read_solid_record(CommandBuffer* frame, SolidRecord* out) {
  out->x = take_float(frame);
  out->y = take_float(frame);
  out->z = take_float(frame);
  out->w = take_float(frame);
  out->h = take_float(frame);
  out->r = take_int(frame);
  out->g = take_int(frame);
  out->b = take_int(frame);
  out->a = take_int(frame);
  out->blendmode_enum = take_int(frame);
  out->anchor_x = take_float(frame);
  out->anchor_y = take_float(frame);
  return read_ok(frame);
}

bool read_line_record(CommandBuffer* frame, LineRecord* out) {
  out->x = take_float(frame);
  out->y = take_float(frame);
  out->z = take_float(frame);
  out->x2 = take_float(frame);
  out->y2 = take_float(frame);
  out->r = take_int(frame);
  out->g = take_int(frame);
  out->b = take_int(frame);
  out->a = take_int(frame);
  out->blendmode_enum = take_int(frame);
  return read_ok(frame);
}

// Reads the path first, mirroring record_sprite's block layout.
bool read_sprite_record(CommandBuffer* frame, SpriteRecord* out) {
  out->path = take_text(frame);
  out->x = take_float(frame);
  out->y = take_float(frame);
  out->z = take_float(frame);
  out->w = take_float(frame);
  out->h = take_float(frame);
  // The two reserved floats are consumed and discarded so that the fields after them line up with
  // the writer's layout.
  take_float(frame);  // reserved
  take_float(frame);  // reserved
  out->angle = take_float(frame);
  out->r = take_int(frame);
  out->g = take_int(frame);
  out->b = take_int(frame);
  out->a = take_int(frame);
  out->tile_x = take_float(frame);
  out->tile_y = take_float(frame);
  out->tile_w = take_float(frame);
  out->tile_h = take_float(frame);
  out->source_x = take_float(frame);
  out->source_y = take_float(frame);
  out->source_w = take_float(frame);
  out->source_h = take_float(frame);
  out->flip_horizontally = take_int(frame);
  out->flip_vertically = take_int(frame);
  out->angle_anchor_x = take_float(frame);
  out->angle_anchor_y = take_float(frame);
  out->blendmode_enum = take_int(frame);
  out->texture_scale_enum = take_int(frame);
  out->anchor_x = take_float(frame);
  out->anchor_y = take_float(frame);
  return read_ok(frame);
}

bool read_label_record(CommandBuffer* frame, LabelRecord* out) {
  out->x = take_float(frame);
  out->y = take_float(frame);
  out->z = take_float(frame);
  // Text and font follow x, y and z, mirroring record_label.
  out->text = take_text(frame);
  out->font = take_text(frame);
  out->size_enum = take_float(frame);
  out->alignment_enum = take_int(frame);
  out->r = take_int(frame);
  out->g = take_int(frame);
  out->b = take_int(frame);
  out->a = take_int(frame);
  out->vertical_alignment_enum = take_int(frame);
  out->blendmode_enum = take_int(frame);
  out->size_px = take_float(frame);
  out->anchor_x_present = take_int(frame);
  // The anchor value is read whether or not its presence flag is set, matching the fixed layout.
  out->anchor_x = take_float(frame);
  out->anchor_y_present = take_int(frame);
  out->anchor_y = take_float(frame);
  return read_ok(frame);
}

// Mirrors record_triangle: the path, six coordinates, colour, blend, six source coordinates,
// source_given and texture scale.
bool read_triangle_record(CommandBuffer* frame, TriangleRecord* out) {
  out->path = take_text(frame);
  out->x = take_float(frame);
  out->y = take_float(frame);
  out->x2 = take_float(frame);
  out->y2 = take_float(frame);
  out->x3 = take_float(frame);
  out->y3 = take_float(frame);
  out->r = take_int(frame);
  out->g = take_int(frame);
  out->b = take_int(frame);
  out->a = take_int(frame);
  out->blendmode_enum = take_int(frame);
  out->source_x = take_float(frame);
  out->source_y = take_float(frame);
  out->source_x2 = take_float(frame);
  out->source_y2 = take_float(frame);
  out->source_x3 = take_float(frame);
  out->source_y3 = take_float(frame);
  // source_given decides whether the six source coordinates are used or the image spans the
  // bounding box; it is read here as stored, without checking that it is 0 or 1.
  out->source_given = take_int(frame);
  out->texture_scale_enum = take_int(frame);
  return read_ok(frame);
}
