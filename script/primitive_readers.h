// Native readers that turn script primitives into frame records: the Hash
// reader (one pass over the entries, dispatching on pre-interned key
// symbols), the readers of plain objects (one method call per field), the
// skip rule for alpha values, sprite path conversion and the texture atlas
// substitution every sprite record goes through. The key symbols come from
// the interpreter's symbol table (symbol_cache.h).
//
// Threads: the simulation thread (which owns the interpreter and the open
// frame).
#pragma once

#include <cstdint>

#include <mruby.h>

#include "render/frame_records.h"

struct CommandBuffer;
struct RenderState;

// Every key a primitive Hash can carry that a reader looks at; the index of
// a key's value in PrimitiveFields::values.
enum PrimitiveField : uint8_t {
  kFieldX,
  kFieldY,
  kFieldZ,
  kFieldW,
  kFieldH,
  kFieldPath,
  kFieldAngle,
  kFieldA,
  kFieldR,
  kFieldG,
  kFieldB,
  kFieldTileX,
  kFieldTileY,
  kFieldTileW,
  kFieldTileH,
  kFieldSourceX,
  kFieldSourceY,
  kFieldSourceW,
  kFieldSourceH,
  kFieldFlipHorizontally,
  kFieldFlipVertically,
  kFieldAngleAnchorX,
  kFieldAngleAnchorY,
  kFieldBlendmodeEnum,
  kFieldX2,
  kFieldY2,
  kFieldSourceX3,
  kFieldX3,
  kFieldY3,
  kFieldSourceX2,
  kFieldSourceY2,
  kFieldSourceY3,
  kFieldAnchorX,
  kFieldAnchorY,
  kFieldFont,
  kFieldText,
  kFieldSizeEnum,
  kFieldAlignmentEnum,
  kFieldVerticalAlignmentEnum,
  kFieldSizePx,
  kFieldCount,
};

static_assert(kFieldCount <= 64, "PrimitiveFields keeps one presence bit per field");

// The values of one primitive, nil for every key it does not have. Only the
// fields named in `present` hold a value, so emptying the set is one store
// and a reader can visit just the fields a primitive carries.
struct PrimitiveFields {
  uint64_t present = 0;
  mrb_value values[kFieldCount];
  bool has(PrimitiveField field) const { return (present >> field) & 1; }
  mrb_value operator[](PrimitiveField field) const {
    return has(field) ? values[field] : mrb_nil_value();
  }
  void set(PrimitiveField field, mrb_value value) {
    values[field] = value;
    present |= uint64_t{1} << field;
  }
};

// --- Value helpers (never raise) -------------------------------------------

// The skip rule of every alpha argument: false (record nothing) for false,
// true, Symbols, the undefined value, anything that is neither Integer nor
// Float, an Integer 0 or a Float whose integer part is 0; nil gives 255.
bool alpha_to_record(mrb_value value, int32_t* out_alpha);

// A sprite path: a String as given, a Symbol its name, anything else
// "pixel". Borrowed bytes.
RecordText sprite_path_text(mrb_state* mrb, mrb_value path);

// --- Hash reader -------------------------------------------------------------

// One pass over the Hash's entries: every Symbol key of the table above
// stores its value; everything else is ignored; missing keys stay nil.
void read_hash_fields(mrb_state* mrb, mrb_value hash, PrimitiveFields* out);
// Sets every field to nil.
void clear_primitive_fields(PrimitiveFields* fields);

// --- Record builders from fields (never raise) -------------------------------

// What a sprite primitive turns out to be: a rectangle (a sprite record), a
// triangle (a textured triangle record: it has source_x3, or x3 and neither
// w nor h) or nothing (the alpha skip rule applies).
enum class SpriteShape { Nothing, Rectangle, Triangle };

// Sprite: the record of a rectangle; a triangle is left to
// triangle_record_from_fields.
SpriteShape sprite_record_from_fields(mrb_state* mrb, const PrimitiveFields& fields,
                                      SpriteRecord* out);
// The same for a sprite Hash, read in one pass over its entries (what the
// per-pass walk does with every sprite Hash): the same answer as
// read_hash_fields and then sprite_record_from_fields. *out holds nothing
// of use unless the answer is Rectangle.
SpriteShape sprite_record_from_hash(mrb_state* mrb, mrb_value hash, SpriteRecord* out);
// Triangle: the points, colour, alpha (skip rule: false), blend mode and,
// when source_x3 is not nil, the texture coordinates. `textured` takes the
// path (a sprite triangle, colour default 255); otherwise the path is
// absent (a filled triangle, colour default 0).
bool triangle_record_from_fields(mrb_state* mrb, const PrimitiveFields& fields, bool textured,
                                 TriangleRecord* out);
// Label: everything but the text, which the caller converts. False when the
// alpha skip rule applies. A font that is not a String is the fallback font.
bool label_record_from_fields(const PrimitiveFields& fields, LabelRecord* out);
// Line: no skip rule. Without y2 the end point is (x + w, y + h).
void line_record_from_fields(const PrimitiveFields& fields, LineRecord* out);

// --- Writers of whole primitives ---------------------------------------------

// The sprite Hash reader: a sprite or a textured triangle record, nothing
// for a skipped alpha.
void write_sprite_hash(mrb_state* mrb, CommandBuffer* frame, mrb_value hash);
// The label Hash reader. A text that is not a String is converted with
// to_s; when that raises, the exception is reported and nothing recorded.
void write_label_hash(mrb_state* mrb, CommandBuffer* frame, mrb_value hash);
// The line Hash reader.
void write_line_hash(mrb_state* mrb, CommandBuffer* frame, mrb_value hash);

// Readers of any other object through its methods. A method that raises is
// reported and the primitive is skipped. A sprite object whose w and h are
// both nil is a textured triangle when it answers x3 with a value (else
// nothing): x, y, x2, y2, y3 are required, its colour, alpha, blend mode
// and source_* points are read when it answers them.
void write_sprite_object(mrb_state* mrb, CommandBuffer* frame, mrb_value object);
void write_label_object(mrb_state* mrb, CommandBuffer* frame, mrb_value object);
void write_line_object(mrb_state* mrb, CommandBuffer* frame, mrb_value object);

// --- Sprite records ------------------------------------------------------------

// Appends a sprite record after the texture atlas substitution: a path with
// an atlas entry is replaced by its variant for the current texture scale
// enum, whose scale enum is recorded; otherwise 100 is recorded.
void emit_sprite(CommandBuffer* frame, SpriteRecord* record);
// The same for a triangle; a filled triangle (absent path) is written as
// it is.
void emit_triangle(CommandBuffer* frame, TriangleRecord* record);
// The texture scale enum the atlas substitution uses (simulation thread),
// taken from the geometry the main thread published.
void refresh_sprite_texture_scale(RenderState* state);
void set_sprite_texture_scale(int texture_scale_enum);

// --- Script classes ------------------------------------------------------------

// Classes of the script layer the natives test against: the class boot
// cached in g_engine, else looked up by name (nullptr when the script layer
// does not define it).
struct RClass* script_open_entity_class(mrb_state* mrb);
struct RClass* script_struct_class(mrb_state* mrb);
struct RClass* script_value_type_module(mrb_state* mrb);
struct RClass* script_enumerable_module(mrb_state* mrb);

// --- Protected calls -----------------------------------------------------------

// recv.name(*argv) with any exception reported (inspect text) and cleared.
// False when it raised; `out` (may be nullptr) is then nil.
bool protected_send(mrb_state* mrb, mrb_value recv, mrb_sym name, mrb_int argc,
                    const mrb_value* argv, mrb_value* out);
