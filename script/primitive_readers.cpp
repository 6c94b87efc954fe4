// Native primitive readers (see primitive_readers.h). Hashes are read in one
// pass over their entries: each key symbol is looked up in a small table
// built when the symbols are interned (one probe, usually one load), instead
// of a Hash lookup per field. Simulation thread.
#include "script/primitive_readers.h"

#include <bit>
#include <cmath>

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "script/engine_context.h"
#include "script/record_values.h"
#include "script/script_host.h"
#include "script/symbol_cache.h"
#include "core/command_buffer.h"
#include "render/render_state.h"
#include "render/texture_cache.h"
#include "script/texture_atlas.h"

namespace {

// Written by refresh_sprite_texture_scale at the start of each frame's
// drawing (simulation thread).
int g_sprite_texture_scale_enum = 100;

// mrb_hash_foreach callback: keys that are not Symbols or have no entry in the field table are
// skipped, and returning 0 lets the iteration visit every entry.
int hash_entry_to_field(mrb_state* mrb, mrb_value key, mrb_value value, void* data) {
  if (!mrb_symbol_p(key)) return 0;
  uint8_t field = field_of_symbol(script_symbols(mrb), mrb_symbol(key));
  if (field != kNoField) static_cast<PrimitiveFields*>(data)->set(static_cast<PrimitiveField>(field), value);
  return 0;
}

// Packs one call's arguments so run_send can receive them through mrb_protect_error's single void
// pointer.
struct SendCall {
  mrb_value recv;
  mrb_sym name;
  mrb_int argc;
  const mrb_value* argv;
};

mrb_value run_send(mrb_state* mrb, void* data) {
  const SendCall* call = static_cast<const SendCall*>(data);
  return mrb_funcall_argv(mrb, call->recv, call->name, call->argc, call->argv);
}

// Calls object.name with no arguments into fields[field].
bool read_method(mrb_state* mrb, mrb_value object, PrimitiveField field, PrimitiveFields* out) {
  mrb_value value;
  // The method name is the interned symbol stored at the same PrimitiveField index; when the call
  // raises, the field is left as it was and false tells the caller to give up on the object.
  if (!protected_send(mrb, object, script_symbols(mrb).fields[field], 0, nullptr, &value)) {
    return false;
  }
  out->set(field, value);
  return true;
}

bool read_methods(mrb_state* mrb, mrb_value object, const PrimitiveField* fields, int count,
                  PrimitiveFields* out) {
  // Stops at the first raising call; fields read before it stay in out, but each caller returns at
  // once and discards them.
  for (int i = 0; i < count; i++) {
    if (!read_method(mrb, object, fields[i], out)) return false;
  }
  return true;
}

// A sprite object without w and h: a triangle when it answers x3 with a
// value (else nothing is drawn). The other points are required, the rest is
// read when the object answers it (a plain triangle object need not carry
// texture coordinates).
void write_triangle_object(mrb_state* mrb, CommandBuffer* frame, mrb_value object,
                           PrimitiveFields* fields) {
  // An object with no x3 method, or whose x3 raises or answers nil, draws nothing.
  if (!mrb_respond_to(mrb, object, script_symbols(mrb).fields[kFieldX3])) return;
  if (!read_method(mrb, object, kFieldX3, fields) || mrb_nil_p((*fields)[kFieldX3])) return;
  // x3 is already read; these five are called unconditionally, so one that raises, including a
  // method the object lacks, drops the triangle.
  static const PrimitiveField kPoints[] = {kFieldX, kFieldY, kFieldX2, kFieldY2, kFieldY3};
  if (!read_methods(mrb, object, kPoints, 5, fields)) return;
  static const PrimitiveField kOptional[] = {
      kFieldR,       kFieldG,       kFieldB,        kFieldA,        kFieldBlendmodeEnum,
      kFieldSourceX, kFieldSourceY, kFieldSourceX2, kFieldSourceY2, kFieldSourceX3,
      kFieldSourceY3,
  };
  for (PrimitiveField field : kOptional) {
    // Optional fields are only called when answered, but one that answers and then raises still
    // drops the whole triangle.
    if (!mrb_respond_to(mrb, object, script_symbols(mrb).fields[field])) continue;
    if (!read_method(mrb, object, field, fields)) return;
  }
  TriangleRecord record;
  // textured is passed as true: the path defaults to pixel, unset colours to 255, and source
  // points are used only when source_x3 answered a non-nil value.
  if (triangle_record_from_fields(mrb, *fields, true, &record)) emit_triangle(frame, &record);
}

// The label text: a String as given, anything else through to_s. False when
// to_s raised (reported).
bool label_text(mrb_state* mrb, mrb_value text, LabelRecord* out) {
  if (!mrb_string_p(text)) {
    if (!protected_send(mrb, text, script_symbols(mrb).to_s, 0, nullptr, &text)) return false;
    // A to_s returning something other than a String gives an empty label rather than dropping it.
    if (!mrb_string_p(text)) text = mrb_str_new_lit(mrb, "");
  }
  out->text = record_text_of_string(text);
  return true;
}

}  // namespace


// Decides whether to draw: nil is opaque 255; integer 0, or a float whose integer part is 0 such
// as 0.7 or -0.4, returns false; any other type returns false too. A float like 128.9 passes the
// check and is converted by record_int with 255 as its fallback.
bool alpha_to_record(mrb_value value, int32_t* out_alpha) {
  if (mrb_nil_p(value)) {
    *out_alpha = 255;
    return true;
  }
  if (mrb_integer_p(value)) {
    if (mrb_integer(value) == 0) return false;
    *out_alpha = record_int(value, 255);
    return true;
  }
  if (mrb_float_p(value)) {
    double alpha = static_cast<double>(mrb_float(value));
    // NaN has no integer part to speak of: nothing sensible to draw.
    if (std::isnan(alpha) || std::trunc(alpha) == 0.0) return false;
    *out_alpha = record_int(value, 255);
    return true;
  }
  return false;
}

// Strings give their bytes and Symbols their name; nil, any other type, or a Symbol
// mrb_sym_name_len has no name for falls back to the path pixel, length 5.
RecordText sprite_path_text(mrb_state* mrb, mrb_value path) {
  if (mrb_string_p(path)) return record_text_of_string(path);
  if (mrb_symbol_p(path)) {
    mrb_int length = 0;
    const char* name = mrb_sym_name_len(mrb, mrb_symbol(path), &length);
    if (name != nullptr) return record_text(name, static_cast<size_t>(length));
  }
  return record_text("pixel", 5);
}

// Only the presence mask is reset; stale values may remain in values[], which is why the loops
// below visit only bits set in present.
void clear_primitive_fields(PrimitiveFields* fields) { fields->present = 0; }

void read_hash_fields(mrb_state* mrb, mrb_value hash, PrimitiveFields* out) {
  clear_primitive_fields(out);
  if (!mrb_hash_p(hash)) return;
  // One pass over the entries, each matching key stored by its field; fields whose key is absent
  // stay unmarked.
  mrb_hash_foreach(mrb, mrb_hash_ptr(hash), hash_entry_to_field, out);
}

namespace {

// One sprite field into the record; a value that does not convert keeps
// what the record holds (its default). Path, alpha and source_x3 are the
// callers' (they decide whether and what to draw).
void apply_sprite_field(SpriteRecord& r, uint8_t field, mrb_value v) {
  switch (field) {
    case kFieldX: r.x = record_float(v, r.x); break;
    case kFieldY: r.y = record_float(v, r.y); break;
    case kFieldW: r.w = record_float(v, r.w); break;
    case kFieldH: r.h = record_float(v, r.h); break;
    case kFieldAngle: r.angle = record_float(v, r.angle); break;
    case kFieldR: r.r = record_int(v, r.r); break;
    case kFieldG: r.g = record_int(v, r.g); break;
    case kFieldB: r.b = record_int(v, r.b); break;
    case kFieldTileX: r.tile_x = record_float(v, r.tile_x); break;
    case kFieldTileY: r.tile_y = record_float(v, r.tile_y); break;
    case kFieldTileW: r.tile_w = record_float(v, r.tile_w); break;
    case kFieldTileH: r.tile_h = record_float(v, r.tile_h); break;
    case kFieldSourceX: r.source_x = record_float(v, r.source_x); break;
    case kFieldSourceY: r.source_y = record_float(v, r.source_y); break;
    case kFieldSourceW: r.source_w = record_float(v, r.source_w); break;
    case kFieldSourceH: r.source_h = record_float(v, r.source_h); break;
    // The flips take record_bool with no fallback, so any present value, nil included, overwrites
    // the default.
    case kFieldFlipHorizontally: r.flip_horizontally = record_bool(v); break;
    case kFieldFlipVertically: r.flip_vertically = record_bool(v); break;
    case kFieldAngleAnchorX: r.angle_anchor_x = record_float(v, r.angle_anchor_x); break;
    case kFieldAngleAnchorY: r.angle_anchor_y = record_float(v, r.angle_anchor_y); break;
    case kFieldBlendmodeEnum: r.blendmode_enum = record_int(v, r.blendmode_enum); break;
    case kFieldAnchorX: r.anchor_x = record_float(v, r.anchor_x); break;
    case kFieldAnchorY: r.anchor_y = record_float(v, r.anchor_y); break;
    default: break;  // path, a, the triangle keys, and keys sprites do not read
  }
}

// A sprite Hash read in its one pass over the entries: numbers go straight
// into the record; the values that decide whether and what to draw are
// kept for afterwards.
struct SpriteHashRead {
  // The caller's output record, filled in place while the entries are visited.
  SpriteRecord* record;
  // path and alpha are kept as values because their meaning depends on the shape chosen after the
  // pass.
  mrb_value path;
  mrb_value alpha;
  bool textured_triangle;  // source_x3 is not nil
  bool sized;              // w or h is not nil
  bool third_corner;       // x3 is not nil
};

// Non-Symbol and unknown keys are ignored; w and h both feed sized, so it is OR-ed instead of
// overwritten, and their numbers go into the record as well.
int sprite_hash_entry(mrb_state* mrb, mrb_value key, mrb_value value, void* data) {
  if (!mrb_symbol_p(key)) return 0;
  const uint8_t field = field_of_symbol(script_symbols(mrb), mrb_symbol(key));
  if (field == kNoField) return 0;
  SpriteHashRead& read = *static_cast<SpriteHashRead*>(data);
  switch (field) {
    case kFieldPath: read.path = value; break;
    case kFieldA: read.alpha = value; break;
    case kFieldSourceX3: read.textured_triangle = !mrb_nil_p(value); break;
    case kFieldX3: read.third_corner = !mrb_nil_p(value); break;
    case kFieldW:
    case kFieldH:
      read.sized = read.sized || !mrb_nil_p(value);
      apply_sprite_field(*read.record, field, value);
      break;
    default: apply_sprite_field(*read.record, field, value); break;
  }
  return 0;
}

// A sprite given by three points: texture coordinates, or x3 without a size.
bool is_sprite_triangle(bool textured_triangle, bool sized, bool third_corner) {
  // Examples: source_x3 given makes a triangle whatever else is set; x3 with w makes a rectangle;
  // x3 alone makes a triangle; neither makes a rectangle.
  return textured_triangle || (third_corner && !sized);
}

}  // namespace

SpriteShape sprite_record_from_fields(mrb_state* mrb, const PrimitiveFields& f, SpriteRecord* out) {
  // The shape test runs before alpha, so Triangle is returned whatever a holds and the caller
  // decides what to do with it.
  const bool sized = !mrb_nil_p(f[kFieldW]) || !mrb_nil_p(f[kFieldH]);
  if (is_sprite_triangle(!mrb_nil_p(f[kFieldSourceX3]), sized, !mrb_nil_p(f[kFieldX3]))) {
    return SpriteShape::Triangle;
  }
  int32_t alpha = 255;
  // Nothing is returned before out is touched when alpha rules the sprite out.
  if (!alpha_to_record(f[kFieldA], &alpha)) return SpriteShape::Nothing;
  // A sprite usually carries a handful of the two dozen keys: start from
  // the record defaults and convert only the fields present, in place (a
  // local record copied out at the end costs more than the conversions:
  // its wide copy waits on the narrow stores just made).
  SpriteRecord& r = *out;
  r = SpriteRecord{};
  r.a = alpha;
  r.path = sprite_path_text(mrb, f[kFieldPath]);
  // Visits only the set bits, lowest first: present = 0b1010 visits field 1 then field 3, since
  // bits &= bits - 1 clears the lowest set bit each step.
  for (uint64_t bits = f.present; bits != 0; bits &= bits - 1) {
    const auto field = static_cast<uint8_t>(std::countr_zero(bits));
    apply_sprite_field(r, field, f.values[field]);
  }
  return SpriteShape::Rectangle;
}

SpriteShape sprite_record_from_hash(mrb_state* mrb, mrb_value hash, SpriteRecord* out) {
  *out = SpriteRecord{};
  // The record is reset first because sprite_hash_entry writes into it directly; on Triangle or
  // Nothing, out holds whatever the entries wrote and write_sprite_hash does not emit it.
  SpriteHashRead read{out, mrb_nil_value(), mrb_nil_value(), false, false, false};
  if (mrb_hash_p(hash)) {
    mrb_hash_foreach(mrb, mrb_hash_ptr(hash), sprite_hash_entry, &read);
  }
  if (is_sprite_triangle(read.textured_triangle, read.sized, read.third_corner)) {
    return SpriteShape::Triangle;
  }
  if (!alpha_to_record(read.alpha, &out->a)) return SpriteShape::Nothing;
  // The path is resolved only for a rectangle that passed the alpha check.
  out->path = sprite_path_text(mrb, read.path);
  return SpriteShape::Rectangle;
}

bool triangle_record_from_fields(mrb_state* mrb, const PrimitiveFields& f, bool textured,
                                 TriangleRecord* out) {
  // Built in a local and copied out only at the end, so out is untouched when alpha rules the
  // triangle out.
  TriangleRecord r;
  if (!alpha_to_record(f[kFieldA], &r.a)) return false;
  // Unset colours default to 255 when textured and 0 otherwise, e.g. a plain triangle with only r:
  // 200 is recorded as 200, 0, 0.
  const int32_t colour_default = textured ? 255 : 0;
  // Only a textured triangle resolves a path; a plain one keeps TriangleRecord's default.
  if (textured) r.path = sprite_path_text(mrb, f[kFieldPath]);
  r.x = record_float(f[kFieldX]);
  r.y = record_float(f[kFieldY]);
  r.x2 = record_float(f[kFieldX2]);
  r.y2 = record_float(f[kFieldY2]);
  r.x3 = record_float(f[kFieldX3]);
  r.y3 = record_float(f[kFieldY3]);
  r.r = record_int(f[kFieldR], colour_default);
  r.g = record_int(f[kFieldG], colour_default);
  r.b = record_int(f[kFieldB], colour_default);
  r.blendmode_enum = record_int(f[kFieldBlendmodeEnum], kBlendAlpha);
  // source_given tells the record the six source coordinates were read; without a non-nil
  // source_x3 none of them is looked at, even if the others are set.
  if (textured && !mrb_nil_p(f[kFieldSourceX3])) {
    r.source_given = 1;
    r.source_x = record_float(f[kFieldSourceX]);
    r.source_y = record_float(f[kFieldSourceY]);
    r.source_x2 = record_float(f[kFieldSourceX2]);
    r.source_y2 = record_float(f[kFieldSourceY2]);
    r.source_x3 = record_float(f[kFieldSourceX3]);
    r.source_y3 = record_float(f[kFieldSourceY3]);
  }
  *out = r;
  return true;
}

bool label_record_from_fields(const PrimitiveFields& f, LabelRecord* out) {
  // As for sprites: LabelRecord's defaults, then the fields present.
  int32_t alpha = 255;
  // As with sprites, a failed alpha check returns before out is written.
  if (!alpha_to_record(f[kFieldA], &alpha)) return false;
  LabelRecord& r = *out;
  r = LabelRecord{};
  r.a = alpha;
  for (uint64_t bits = f.present; bits != 0; bits &= bits - 1) {
    const auto field = static_cast<PrimitiveField>(std::countr_zero(bits));
    const mrb_value v = f.values[field];
    switch (field) {
      case kFieldX: r.x = record_float(v, r.x); break;
      case kFieldY: r.y = record_float(v, r.y); break;
      case kFieldZ: r.z = record_float(v, r.z); break;
      case kFieldFont: r.font = record_text_of_string(v); break;
      case kFieldSizeEnum: r.size_enum = record_float(v, r.size_enum); break;
      case kFieldAlignmentEnum: r.alignment_enum = record_int(v, r.alignment_enum); break;
      case kFieldR: r.r = record_int(v, r.r); break;
      case kFieldG: r.g = record_int(v, r.g); break;
      case kFieldB: r.b = record_int(v, r.b); break;
      case kFieldVerticalAlignmentEnum:
        r.vertical_alignment_enum = record_int(v, r.vertical_alignment_enum);
        break;
      case kFieldBlendmodeEnum: r.blendmode_enum = record_int(v, r.blendmode_enum); break;
      case kFieldSizePx: r.size_px = record_float(v, r.size_px); break;
      case kFieldAnchorX:
        // anchor_x_present records whether an anchor was given: nil clears it, any other value
        // sets it, even one that keeps the default anchor_x because it does not convert.
        r.anchor_x_present = mrb_nil_p(v) ? 0 : 1;
        r.anchor_x = record_float(v, r.anchor_x);
        break;
      case kFieldAnchorY:
        r.anchor_y_present = mrb_nil_p(v) ? 0 : 1;
        r.anchor_y = record_float(v, r.anchor_y);
        break;
      default: break;  // a (above), text (read by the caller), keys labels do not read
    }
  }
  return true;
}

// The end point is x2, y2 only when y2 is not nil; otherwise it is the start plus w and h, so {x:
// 0, y: 0, x2: 50, w: 10, h: 0} ends at (10, 0) and its x2 is ignored.
void line_record_from_fields(const PrimitiveFields& f, LineRecord* out) {
  LineRecord r;
  r.x = record_float(f[kFieldX]);
  r.y = record_float(f[kFieldY]);
  if (mrb_nil_p(f[kFieldY2])) {
    r.x2 = r.x + record_float(f[kFieldW]);
    r.y2 = r.y + record_float(f[kFieldH]);
  } else {
    r.x2 = record_float(f[kFieldX2]);
    r.y2 = record_float(f[kFieldY2]);
  }
  r.r = record_int(f[kFieldR], 0);
  r.g = record_int(f[kFieldG], 0);
  r.b = record_int(f[kFieldB], 0);
  // Unlike sprites and labels, alpha has no visibility check here: a 0 is recorded like any other
  // value.
  r.a = record_int(f[kFieldA], 255);
  r.blendmode_enum = record_int(f[kFieldBlendmodeEnum], kBlendAlpha);
  *out = r;
}

void write_sprite_hash(mrb_state* mrb, CommandBuffer* frame, mrb_value hash) {
  // Each writer returns on a null frame before making any script call or conversion.
  if (frame == nullptr) return;
  SpriteRecord record;
  switch (sprite_record_from_hash(mrb, hash, &record)) {
    case SpriteShape::Rectangle:
      emit_sprite(frame, &record);
      break;
    case SpriteShape::Triangle: {
      // Triangles are rare next to sprites: a second pass over the entries
      // collects their points.
      PrimitiveFields fields;
      read_hash_fields(mrb, hash, &fields);
      TriangleRecord triangle;
      // triangle_record_from_fields applies its own alpha check, so a triangle with a: 0 is
      // dropped here.
      if (triangle_record_from_fields(mrb, fields, true, &triangle)) {
        emit_triangle(frame, &triangle);
      }
      break;
    }
    case SpriteShape::Nothing:
      break;
  }
}

void write_label_hash(mrb_state* mrb, CommandBuffer* frame, mrb_value hash) {
  if (frame == nullptr) return;
  PrimitiveFields fields;
  read_hash_fields(mrb, hash, &fields);
  LabelRecord record;
  // Conversion happens before the text: a label ruled out by alpha never calls to_s, and one whose
  // to_s raises is dropped after its fields were converted.
  if (!label_record_from_fields(fields, &record)) return;
  if (!label_text(mrb, fields[kFieldText], &record)) return;
  record_label(frame, record);
}

void write_line_hash(mrb_state* mrb, CommandBuffer* frame, mrb_value hash) {
  if (frame == nullptr) return;
  PrimitiveFields fields;
  read_hash_fields(mrb, hash, &fields);
  LineRecord record;
  line_record_from_fields(fields, &record);
  record_line(frame, record);
}

void write_sprite_object(mrb_state* mrb, CommandBuffer* frame, mrb_value object) {
  if (frame == nullptr) return;
  PrimitiveFields fields;
  clear_primitive_fields(&fields);
  // w, h and path come first: w and h decide between rectangle and triangle, and both shapes use
  // path.
  static const PrimitiveField kShape[] = {kFieldW, kFieldH, kFieldPath};
  if (!read_methods(mrb, object, kShape, 3, &fields)) return;
  // No size at all: the object is treated as a triangle, reusing the w, h and path already in
  // fields.
  if (mrb_nil_p(fields[kFieldW]) && mrb_nil_p(fields[kFieldH])) {
    write_triangle_object(mrb, frame, object, &fields);
    return;
  }
  // All of these are called unconditionally; a raising call, including one the object cannot
  // answer, is reported and the sprite skipped.
  static const PrimitiveField kRest[] = {
      kFieldX,          kFieldY,           kFieldAngle,         kFieldA,
      kFieldR,          kFieldG,           kFieldB,             kFieldTileX,
      kFieldTileY,      kFieldTileW,       kFieldTileH,         kFieldFlipHorizontally,
      kFieldFlipVertically, kFieldAngleAnchorX, kFieldAngleAnchorY, kFieldSourceX,
      kFieldSourceY,    kFieldSourceW,     kFieldSourceH,       kFieldBlendmodeEnum,
      kFieldAnchorX,    kFieldAnchorY,
  };
  if (!read_methods(mrb, object, kRest, static_cast<int>(sizeof(kRest) / sizeof(kRest[0])),
                    &fields)) {
    return;
  }
  SpriteRecord record;
  if (sprite_record_from_fields(mrb, fields, &record) == SpriteShape::Rectangle) {
    emit_sprite(frame, &record);
  }
}

void write_label_object(mrb_state* mrb, CommandBuffer* frame, mrb_value object) {
  if (frame == nullptr) return;
  PrimitiveFields fields;
  clear_primitive_fields(&fields);
  static const PrimitiveField kPosition[] = {kFieldX, kFieldY};
  if (!read_methods(mrb, object, kPosition, 2, &fields)) return;
  // z is optional and read only when answered; x and y before it are required.
  if (mrb_respond_to(mrb, object, script_symbols(mrb).fields[kFieldZ]) &&
      !read_method(mrb, object, kFieldZ, &fields)) {
    return;
  }
  static const PrimitiveField kRest[] = {
      kFieldText, kFieldFont, kFieldSizeEnum, kFieldAlignmentEnum,
      kFieldR,    kFieldG,    kFieldB,        kFieldA,
      kFieldVerticalAlignmentEnum, kFieldBlendmodeEnum, kFieldSizePx, kFieldAnchorX,
      kFieldAnchorY,
  };
  if (!read_methods(mrb, object, kRest, static_cast<int>(sizeof(kRest) / sizeof(kRest[0])),
                    &fields)) {
    return;
  }
  LabelRecord record;
  if (!label_record_from_fields(fields, &record)) return;
  if (!label_text(mrb, fields[kFieldText], &record)) return;
  record_label(frame, record);
}

void write_line_object(mrb_state* mrb, CommandBuffer* frame, mrb_value object) {
  if (frame == nullptr) return;
  PrimitiveFields fields;
  clear_primitive_fields(&fields);
  // All eleven methods are required, and the line falls back to w and h when y2 answers nil.
  static const PrimitiveField kLine[] = {kFieldX, kFieldY, kFieldW, kFieldH,
                                         kFieldX2, kFieldY2, kFieldR, kFieldG,
                                         kFieldB, kFieldA, kFieldBlendmodeEnum};
  if (!read_methods(mrb, object, kLine, static_cast<int>(sizeof(kLine) / sizeof(kLine[0])),
                    &fields)) {
    return;
  }
  LineRecord record;
  line_record_from_fields(fields, &record);
  record_line(frame, record);
}

namespace {

// The texture atlas substitution of a path and its texture scale enum.
void substitute_atlas_variant(RecordText* path, int32_t* texture_scale_enum) {
  const char* variant_path = nullptr;
  int variant_scale = 100;
  // Only a present path is looked up; on a miss, or with no path, the enum is set to 100 rather
  // than left as the record had it.
  if (record_text_present(*path) &&
      texture_atlas_lookup(path->bytes, path->length, g_sprite_texture_scale_enum, &variant_path,
                           &variant_scale)) {
    *path = record_text(variant_path);
    *texture_scale_enum = variant_scale;
  } else {
    *texture_scale_enum = 100;
  }
}

}  // namespace

void emit_sprite(CommandBuffer* frame, SpriteRecord* record) {
  if (frame == nullptr) return;
  // The substitution rewrites the caller's record in place before it is recorded; the caller sees
  // the substituted path afterwards.
  substitute_atlas_variant(&record->path, &record->texture_scale_enum);
  record_sprite(frame, *record);
}

void emit_triangle(CommandBuffer* frame, TriangleRecord* record) {
  if (frame == nullptr) return;
  substitute_atlas_variant(&record->path, &record->texture_scale_enum);
  record_triangle(frame, *record);
}

void set_sprite_texture_scale(int texture_scale_enum) {
  // Stays in effect for later atlas lookups until refresh_sprite_texture_scale next finds a
  // non-zero published scale.
  g_sprite_texture_scale_enum = texture_scale_enum;
}

void refresh_sprite_texture_scale(RenderState* state) {
  // Nothing to read without a state or its lock; the previous scale is kept.
  if (state == nullptr || state->geometry_lock == nullptr) return;
  // The published geometry is only read under geometry_lock, and the lock is released before the
  // global is written; a published 0 leaves the previous scale in place.
  SDL_LockMutex(state->geometry_lock);
  int scale = state->published_geometry.texture_scale_enum;
  SDL_UnlockMutex(state->geometry_lock);
  if (scale != 0) g_sprite_texture_scale_enum = scale;
}

namespace {

// Yields nullptr when outer is nullptr, the name is not defined directly on outer, or its value is
// neither class nor module, so nested calls yield nullptr when either level is missing.
RClass* constant_class(mrb_state* mrb, RClass* outer, const char* name) {
  if (outer == nullptr) return nullptr;
  mrb_sym symbol = mrb_intern_cstr(mrb, name);
  if (!mrb_const_defined_at(mrb, mrb_obj_value(outer), symbol)) return nullptr;
  mrb_value value = mrb_const_get(mrb, mrb_obj_value(outer), symbol);
  if (!mrb_class_p(value) && !mrb_module_p(value)) return nullptr;
  return mrb_class_ptr(value);
}

}  // namespace

RClass* script_open_entity_class(mrb_state* mrb) {
  // The cached class wins when set; otherwise the constants are looked up on every call, which
  // finds nothing until the script defines them.
  if (g_engine.open_entity_class != nullptr) return g_engine.open_entity_class;
  return constant_class(mrb, constant_class(mrb, mrb->object_class, "NOX"), "OpenEntity");
}

RClass* script_struct_class(mrb_state* mrb) {
  if (g_engine.struct_class != nullptr) return g_engine.struct_class;
  return constant_class(mrb, mrb->object_class, "Struct");
}

RClass* script_value_type_module(mrb_state* mrb) {
  if (g_engine.value_type_module != nullptr) return g_engine.value_type_module;
  return constant_class(mrb, mrb->object_class, "ValueType");
}

RClass* script_enumerable_module(mrb_state* mrb) {
  if (g_engine.enumerable_module != nullptr) return g_engine.enumerable_module;
  return constant_class(mrb, mrb->object_class, "Enumerable");
}

bool protected_send(mrb_state* mrb, mrb_value recv, mrb_sym name, mrb_int argc,
                    const mrb_value* argv, mrb_value* out) {
  SendCall call{recv, name, argc, argv};
  mrb_bool failed = FALSE;
  // mrb_protect_error runs run_send and catches any raise; on failure result holds the exception
  // object instead of a return value.
  mrb_value result = mrb_protect_error(mrb, run_send, &call, &failed);
  if (failed) {
    // The caught exception is put back into mrb->exc before report_script_exception, which is
    // given only the interpreter.
    mrb->exc = mrb_obj_ptr(result);
    report_script_exception(mrb);
    // out is nil on failure, so a caller testing it with mrb_hash_p or mrb_array_p sees no match
    // even without checking the return.
    if (out != nullptr) *out = mrb_nil_value();
    return false;
  }
  if (out != nullptr) *out = result;
  return true;
}
