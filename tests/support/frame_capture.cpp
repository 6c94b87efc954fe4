// FrameCapture: a current frame for the draw code and its records as text.
#include "support/frame_capture.h"

#include <cstdarg>
#include <cstdio>

#include <gtest/gtest.h>

#include "app/main_loop.h"
#include "core/command_buffer.h"
#include "render/frame_records.h"

namespace {

// Absent text prints as -, and present text in single quotes, so an empty string ('') stays
// distinct from no text. The length comes from the record, not from a terminator.
std::string text_of(RecordText text) {
  if (!record_text_present(text)) return "-";
  return "'" + std::string(text.bytes, text.length) + "'";
}

// The format attribute lets the compiler check the arguments against the pattern as it does for
// printf.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  // vsnprintf cuts off lines longer than 1023 characters and always terminates the buffer.
  char line[1024];
  va_list arguments;
  va_start(arguments, pattern);
  vsnprintf(line, sizeof(line), pattern, arguments);
  va_end(arguments);
  return line;
}

// Each case reads its record's payload, which follows the opcode the caller already read. A reader
// that consumed a different number of bytes would make every later opcode come from the wrong
// place.
std::string describe_top_level(CommandBuffer* buffer, int opcode) {
  switch (static_cast<FrameOpcode>(opcode)) {
    case FrameOpcode::Noop: return "noop";
    case FrameOpcode::Screenshot: {
      ScreenshotRecord r;
      read_screenshot_record(buffer, &r);
      return format("screenshot %s %g %g %g %g tolerance=%d rgba=%d,%d,%d,%d",
                    text_of(r.path).c_str(), r.x, r.y, r.w, r.h, r.tolerance, r.r, r.g, r.b, r.a);
    }
    case FrameOpcode::SetGrid: {
      SetGridRecord r;
      read_set_grid_record(buffer, &r);
      return format("set_grid %g %g %d", r.origin_x, r.origin_y, r.y_direction);
    }
    case FrameOpcode::UnloadSprite:
    case FrameOpcode::OpenUrl:
    case FrameOpcode::SetSystemCursor: {
      RecordText text;
      read_text_record(buffer, &text);
      // The three opcodes share one text record layout; only the printed name differs, and it is
      // chosen from the raw opcode.
      const char* name = opcode == 10 ? "unload_sprite" : opcode == 15 ? "open_url" : "set_system_cursor";
      return format("%s %s", name, text_of(text).c_str());
    }
    case FrameOpcode::ShowCursor:
    case FrameOpcode::Fullscreen:
    case FrameOpcode::MouseGrab: {
      int32_t value = 0;
      read_int_record(buffer, &value);
      // These three share a single int32 payload, and the name is again picked from the raw opcode
      // number.
      const char* name = opcode == 11 ? "show_cursor" : opcode == 12 ? "fullscreen" : "mouse_grab";
      return format("%s %d", name, value);
    }
    case FrameOpcode::WindowScale: {
      float scale = 0;
      read_float_record(buffer, &scale);
      return format("window_scale %g", scale);
    }
    case FrameOpcode::SetCursorImage: {
      CursorImageRecord r;
      read_cursor_image_record(buffer, &r);
      return format("set_cursor %s %d %d", text_of(r.path).c_str(), r.hot_x, r.hot_y);
    }
    case FrameOpcode::UploadPixelArray: {
      PixelArrayRecord r;
      read_pixel_array_record(buffer, &r);
      std::string bytes;
      // Each pixel byte prints as two hex digits, so a record whose byte_length is 8 gives a
      // 16-character string. A null pixel pointer prints nothing.
      for (int32_t i = 0; r.pixels != nullptr && i < r.byte_length; i++) {
        bytes += format("%02x", r.pixels[i]);
      }
      return format("pixel_array %s %dx%d bytes=%s", text_of(r.name).c_str(), r.width, r.height,
                    bytes.c_str());
    }
    // An unknown opcode reads no payload, so the caller's next read starts right after it.
    default: return format("unknown opcode %d", opcode);
  }
}

}  // namespace

// Reads one primitive's record after its kind and prints every field in a fixed order, so tests
// can compare whole lines.
std::string describe_primitive(CommandBuffer* buffer, int kind) {
  switch (static_cast<PrimitiveKind>(kind)) {
    case PrimitiveKind::Solid:
    // Solid and border use the same record; only the first word differs.
    case PrimitiveKind::Border: {
      SolidRecord r;
      read_solid_record(buffer, &r);
      return format("%s %g %g %g %g %g %d %d %d %d %d %g %g", kind == 1 ? "solid" : "border", r.x,
                    r.y, r.z, r.w, r.h, r.r, r.g, r.b, r.a, r.blendmode_enum, r.anchor_x,
                    r.anchor_y);
    }
    case PrimitiveKind::Line: {
      LineRecord r;
      read_line_record(buffer, &r);
      return format("line %g %g %g %g %g %d %d %d %d %d", r.x, r.y, r.z, r.x2, r.y2, r.r, r.g, r.b,
                    r.a, r.blendmode_enum);
    }
    case PrimitiveKind::Sprite: {
      SpriteRecord r;
      read_sprite_record(buffer, &r);
      return format(
          "sprite %s %g %g %g %g %g angle=%g rgba=%d,%d,%d,%d tile=%g,%g,%g,%g source=%g,%g,%g,%g "
          "flip=%d,%d angle_anchor=%g,%g blend=%d scale=%d anchor=%g,%g",
          text_of(r.path).c_str(), r.x, r.y, r.z, r.w, r.h, r.angle, r.r, r.g, r.b, r.a, r.tile_x,
          r.tile_y, r.tile_w, r.tile_h, r.source_x, r.source_y, r.source_w, r.source_h,
          r.flip_horizontally, r.flip_vertically, r.angle_anchor_x, r.angle_anchor_y,
          r.blendmode_enum, r.texture_scale_enum, r.anchor_x, r.anchor_y);
    }
    case PrimitiveKind::Label: {
      LabelRecord r;
      read_label_record(buffer, &r);
      // An absent label anchor prints as -, so an anchor of 0 stays distinct from none.
      std::string anchor_x = r.anchor_x_present ? format("%g", r.anchor_x) : "-";
      std::string anchor_y = r.anchor_y_present ? format("%g", r.anchor_y) : "-";
      return format("label %g %g %g %s font=%s %g %d rgba=%d,%d,%d,%d %d %d %g anchor_x=%s anchor_y=%s",
                    r.x, r.y, r.z, text_of(r.text).c_str(), text_of(r.font).c_str(), r.size_enum,
                    r.alignment_enum, r.r, r.g, r.b, r.a, r.vertical_alignment_enum,
                    r.blendmode_enum, r.size_px, anchor_x.c_str(), anchor_y.c_str());
    }
    case PrimitiveKind::Triangle: {
      TriangleRecord r;
      read_triangle_record(buffer, &r);
      // Triangles without source coordinates print source=box.
      std::string source = r.source_given ? format("%g,%g,%g,%g,%g,%g", r.source_x, r.source_y,
                                                   r.source_x2, r.source_y2, r.source_x3,
                                                   r.source_y3)
                                          : "box";
      return format("triangle %s %g,%g %g,%g %g,%g rgba=%d,%d,%d,%d blend=%d source=%s scale=%d",
                    text_of(r.path).c_str(), r.x, r.y, r.x2, r.y2, r.x3, r.y3, r.r, r.g, r.b, r.a,
                    r.blendmode_enum, source.c_str(), r.texture_scale_enum);
    }
    // The end-of-pass marker has no payload.
    case PrimitiveKind::EndOfPass: return "end_pass";
  }
  // The switch has no default, so kinds outside the enum fall out of it and print here without
  // reading a payload.
  return format("unknown kind %d", kind);
}

FrameCapture::FrameCapture() {
  // EXPECT is used because a gtest ASSERT cannot appear in a constructor. A failed take leaves
  // buffer_ null, and the handoff is then null too.
  EXPECT_TRUE(buffer_pool_init());
  buffer_ = buffer_pool_take();
  EXPECT_NE(buffer_, nullptr);
  g_frame_handoff.current_frame = buffer_;
}

FrameCapture::~FrameCapture() {
  // The handoff is cleared before the buffer goes back to the pool, so draw code run later cannot
  // write into a returned buffer.
  g_frame_handoff.current_frame = nullptr;
  buffer_pool_return(buffer_);
  buffer_pool_free_all();
}

std::vector<std::string> FrameCapture::take_primitives() {
  std::vector<std::string> lines;
  // Reading restarts at the beginning of everything written since the last take. Every record is
  // read as a primitive; no top-level opcodes are expected here.
  buffer_->read_position = 0;
  while (buffer_->error == 0 && buffer_->read_position < buffer_->write_position) {
    int32_t kind = command_buffer_read_int32(buffer_);
    lines.push_back(describe_primitive(buffer_, kind));
  }
  // A read error stops the walk and is reported as a final "buffer error" line.
  if (buffer_->error != 0) lines.push_back("buffer error");
  // Resetting makes the next take see only records written after this one.
  command_buffer_reset(buffer_);
  return lines;
}

std::vector<std::string> FrameCapture::take_records() {
  std::vector<std::string> lines;
  buffer_->read_position = 0;
  while (buffer_->error == 0 && buffer_->read_position < buffer_->write_position) {
    int32_t opcode = command_buffer_read_int32(buffer_);
    // Any record other than Passes is a single top-level record, described on its own line.
    if (opcode != static_cast<int32_t>(FrameOpcode::Passes)) {
      lines.push_back(describe_top_level(buffer_, opcode));
      continue;
    }
    int32_t count = 0, screenshot = 0;
    // A Passes record gives the number of passes. Each pass is a header followed by primitives up
    // to its EndOfPass marker.
    read_passes_record(buffer_, &count, &screenshot);
    lines.push_back(format("passes %d screenshot=%d", count, screenshot));
    for (int32_t i = 0; i < count && buffer_->error == 0; i++) {
      PassHeader h;
      read_pass_header(buffer_, &h);
      lines.push_back(format("pass rgba=%d,%d,%d,%d target=%s %dx%d transient=%d clear=%d", h.r,
                             h.g, h.b, h.a, text_of(h.target).c_str(), h.render_width,
                             h.render_height, h.transient, h.clear));
      // Primitives are read until EndOfPass or the end of the written data, so a pass missing its
      // marker takes the rest of the buffer.
      while (buffer_->error == 0 && buffer_->read_position < buffer_->write_position) {
        int32_t kind = command_buffer_read_int32(buffer_);
        lines.push_back(describe_primitive(buffer_, kind));
        if (kind == static_cast<int32_t>(PrimitiveKind::EndOfPass)) break;
      }
    }
  }
  if (buffer_->error != 0) lines.push_back("buffer error");
  command_buffer_reset(buffer_);
  return lines;
}
