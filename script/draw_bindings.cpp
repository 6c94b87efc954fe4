// FFI::Draw methods (see draw_bindings.h). Each reads its arguments with the
// interpreter's argument letters first, then converts them into one record
// struct and appends it: nothing that can raise runs after the record is
// begun. Alpha arguments follow the skip rule of primitive_readers.h.
// Simulation thread (the main thread while boot records its frame).
#include "script/draw_bindings.h"

#include <utility>

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "core/frame_handoff.h"
#include "render/frame_records.h"
#include "script/record_values.h"
#include "script/primitive_readers.h"
#include "script/symbol_cache.h"
#include "script/method_table.h"
#include "render/render_state.h"

namespace {

// mrb_get_args over N script values, one letter per value ('o' or 'S').
template <size_t N, size_t... I>
void get_values(mrb_state* mrb, const char* arg_format, mrb_value (&values)[N],
                std::index_sequence<I...>) {
  // Each `&values[I]` becomes one pointer argument in order, so `arg_format` must have exactly N
  // letters, each one that writes a single mrb_value ('o' or 'S'). Any other letter, or a
  // different count, makes mrb_get_args read arguments that were never passed.
  mrb_get_args(mrb, arg_format, &values[I]...);
}
template <size_t N>
void get_values(mrb_state* mrb, const char* arg_format, mrb_value (&values)[N]) {
  // make_index_sequence<N> expands to 0..N-1, so the caller only supplies the array and its format
  // string.
  get_values(mrb, arg_format, values, std::make_index_sequence<N>{});
}

// The sprite and screenshot specs carry the two flip flags as 'b' at
// positions 14 and 15; every other position is a script value.
template <size_t I>
void* sprite_slot(mrb_value* values, mrb_bool* flips) {
  // Chosen at compile time per position. Positions 14 and 15 hand mrb_get_args an mrb_bool slot
  // (flips[0], flips[1]) for the format's two 'b' letters. values[14] and values[15] are never
  // written, and the readers below never read them.
  if constexpr (I == 14 || I == 15) {
    return &flips[I - 14];
  } else {
    return &values[I];
  }
}
template <size_t... I>
void get_sprite_values(mrb_state* mrb, const char* arg_format, mrb_value* values, mrb_bool* flips,
                       std::index_sequence<I...>) {
  // mrb_get_args is variadic, so the mix of mrb_value* and mrb_bool* slots goes through as void*.
  // Each pointer's type must match its letter in `arg_format`.
  mrb_get_args(mrb, arg_format, sprite_slot<I>(values, flips)...);
}

// --- Solids, borders, lines -----------------------------------------------------

// x, y, w, h, r, g, b, a [, blendmode_enum [, anchor_x, anchor_y]]
void write_rectangle(PrimitiveKind kind, const mrb_value* v, int count) {
  // The alpha check runs before any other conversion. When alpha_to_record reports false, the
  // primitive is skipped and nothing is recorded.
  SolidRecord r;
  if (!alpha_to_record(v[7], &r.a)) return;
  r.x = record_float(v[0]);
  r.y = record_float(v[1]);
  r.w = record_float(v[2]);
  r.h = record_float(v[3]);
  r.r = record_int(v[4], 0);
  r.g = record_int(v[5], 0);
  r.b = record_int(v[6], 0);
  // `count` is the number of arguments the binding took. With 8 the record keeps SolidRecord's own
  // blendmode and anchors; with 9 only the blendmode is set; with 11 the anchors are set too.
  if (count >= 9) r.blendmode_enum = record_int(v[8], kBlendAlpha);
  if (count >= 11) {
    r.anchor_x = record_float(v[9], 0);
    r.anchor_y = record_float(v[10], 0);
  }
  // Solids and borders share SolidRecord and the argument layout; only the record call differs.
  if (kind == PrimitiveKind::Solid) {
    record_solid(g_frame_handoff.current_frame, r);
  } else {
    record_border(g_frame_handoff.current_frame, r);
  }
}

template <PrimitiveKind Kind, size_t N>
mrb_value draw_rectangle(mrb_state* mrb, const char* arg_format) {
  // N comes from the wrapper and must equal the length of its format string, for example 11
  // letters for draw_solid_3.
  mrb_value v[N];
  get_values(mrb, arg_format, v);
  write_rectangle(Kind, v, static_cast<int>(N));
  return mrb_nil_value();
}

mrb_value draw_solid(mrb_state* mrb, mrb_value) {
  // 8 arguments: position, size, colour and alpha only; blendmode and anchors stay at the record's
  // initial values.
  return draw_rectangle<PrimitiveKind::Solid, 8>(mrb, "oooooooo");
}
mrb_value draw_solid_2(mrb_state* mrb, mrb_value) {
  return draw_rectangle<PrimitiveKind::Solid, 9>(mrb, "ooooooooo");
}
mrb_value draw_solid_3(mrb_state* mrb, mrb_value) {
  return draw_rectangle<PrimitiveKind::Solid, 11>(mrb, "ooooooooooo");
}
mrb_value draw_border(mrb_state* mrb, mrb_value) {
  return draw_rectangle<PrimitiveKind::Border, 8>(mrb, "oooooooo");
}
mrb_value draw_border_2(mrb_state* mrb, mrb_value) {
  return draw_rectangle<PrimitiveKind::Border, 9>(mrb, "ooooooooo");
}
mrb_value draw_border_3(mrb_state* mrb, mrb_value) {
  return draw_rectangle<PrimitiveKind::Border, 11>(mrb, "ooooooooooo");
}

// x, y, x2, y2, r, g, b, a [, blendmode_enum]
template <size_t N>
mrb_value draw_line_values(mrb_state* mrb, const char* arg_format) {
  mrb_value v[N];
  get_values(mrb, arg_format, v);
  LineRecord r;
  if (!alpha_to_record(v[7], &r.a)) return mrb_nil_value();
  r.x = record_float(v[0]);
  r.y = record_float(v[1]);
  r.x2 = record_float(v[2]);
  r.y2 = record_float(v[3]);
  r.r = record_int(v[4], 0);
  r.g = record_int(v[5], 0);
  r.b = record_int(v[6], 0);
  // N is a template constant, so draw_line (8) never reads v[8] and leaves the record's own
  // blendmode.
  if (N >= 9) r.blendmode_enum = record_int(v[8], kBlendAlpha);
  record_line(g_frame_handoff.current_frame, r);
  return mrb_nil_value();
}

mrb_value draw_line(mrb_state* mrb, mrb_value) { return draw_line_values<8>(mrb, "oooooooo"); }
mrb_value draw_line_2(mrb_state* mrb, mrb_value) {
  return draw_line_values<9>(mrb, "ooooooooo");
}

// --- Sprites ----------------------------------------------------------------------

void sprite_position(const mrb_value* v, SpriteRecord* r) {
  r->x = record_float(v[0]);
  r->y = record_float(v[1]);
  r->w = record_float(v[2]);
  r->h = record_float(v[3]);
  // v[4] came from an 'S' letter, so it is already a String when the text is taken.
  r->path = record_text_of_string(v[4]);
}

mrb_value draw_sprite(mrb_state* mrb, mrb_value) {
  mrb_value v[5];
  // The 'S' letter makes mrb_get_args raise for a non-String path before any record is begun. This
  // form has no alpha argument, so it always emits.
  get_values(mrb, "ooooS", v);
  SpriteRecord r;
  sprite_position(v, &r);
  emit_sprite(g_frame_handoff.current_frame, &r);
  return mrb_nil_value();
}

mrb_value draw_sprite_2(mrb_state* mrb, mrb_value) {
  mrb_value v[7];
  get_values(mrb, "ooooSoo", v);
  SpriteRecord r;
  // Alpha sits at index 6 in every sprite form after the first, right after angle (index 5).
  if (!alpha_to_record(v[6], &r.a)) return mrb_nil_value();
  sprite_position(v, &r);
  r.angle = record_float(v[5]);
  emit_sprite(g_frame_handoff.current_frame, &r);
  return mrb_nil_value();
}

// The 22 arguments of draw_sprite_3, then blendmode_enum (count >= 23) and
// anchor_x, anchor_y (count 25).
template <size_t N>
mrb_value draw_sprite_values(mrb_state* mrb, const char* arg_format) {
  mrb_value v[N];
  mrb_bool flips[2] = {FALSE, FALSE};
  get_sprite_values(mrb, arg_format, v, flips, std::make_index_sequence<N>{});
  SpriteRecord r;
  if (!alpha_to_record(v[6], &r.a)) return mrb_nil_value();
  sprite_position(v, &r);
  r.angle = record_float(v[5]);
  // Unlike solids and lines, sprite colour channels default to 255 when not given.
  r.r = record_int(v[7], 255);
  r.g = record_int(v[8], 255);
  r.b = record_int(v[9], 255);
  r.tile_x = record_float(v[10], 0);
  r.tile_y = record_float(v[11], 0);
  // The tile and source sizes default to -1 and their offsets to 0; the record is emitted with
  // those values as they stand.
  r.tile_w = record_float(v[12], -1);
  r.tile_h = record_float(v[13], -1);
  // The flips were read with 'b', so they are booleans already and only need turning into 0/1.
  r.flip_horizontally = flips[0] ? 1 : 0;
  r.flip_vertically = flips[1] ? 1 : 0;
  // The rotation anchor defaults to 0.5 on each axis.
  r.angle_anchor_x = record_float(v[16], 0.5f);
  r.angle_anchor_y = record_float(v[17], 0.5f);
  r.source_x = record_float(v[18], 0);
  r.source_y = record_float(v[19], 0);
  r.source_w = record_float(v[20], -1);
  r.source_h = record_float(v[21], -1);
  // `if constexpr` keeps v[22] and v[23..24] from being indexed at all when N is 22, where they
  // would lie past the array.
  if constexpr (N >= 23) r.blendmode_enum = record_int(v[22], kBlendAlpha);
  if constexpr (N >= 25) {
    r.anchor_x = record_float(v[23], 0);
    r.anchor_y = record_float(v[24], 0);
  }
  emit_sprite(g_frame_handoff.current_frame, &r);
  return mrb_nil_value();
}

mrb_value draw_sprite_3(mrb_state* mrb, mrb_value) {
  // 22 letters: 'S' at index 4 (path) and 'b' at 14 and 15 (flips), matching sprite_slot.
  return draw_sprite_values<22>(mrb, "ooooSooooooooobboooooo");
}
mrb_value draw_sprite_4(mrb_state* mrb, mrb_value) {
  return draw_sprite_values<23>(mrb, "ooooSooooooooobbooooooo");
}
mrb_value draw_sprite_5(mrb_state* mrb, mrb_value) {
  return draw_sprite_values<25>(mrb, "ooooSooooooooobbooooooooo");
}

mrb_value draw_sprite_hash(mrb_state* mrb, mrb_value) {
  mrb_value hash;
  mrb_get_args(mrb, "o", &hash);
  // The type is checked before write_sprite_hash, so a wrong argument raises with no record begun.
  if (!mrb_hash_p(hash)) mrb_raise(mrb, E_TYPE_ERROR, "draw_sprite_hash expects a Hash");
  write_sprite_hash(mrb, g_frame_handoff.current_frame, hash);
  return mrb_nil_value();
}

// x, y, x2, y2, x3, y3, r, g, b, a, path, source_x, source_y, source_x2,
// source_y2, source_x3, source_y3, blendmode_enum. A nil path is a filled
// triangle (colour default 0); any other path a textured one (colour
// default 255, the path converted as for sprites), which takes its texture
// coordinates from the source_* points when source_x3 is not nil.
mrb_value draw_triangle(mrb_state* mrb, mrb_value) {
  mrb_value v[18];
  get_values(mrb, "oooooooooooooooooo", v);
  TriangleRecord r;
  if (!alpha_to_record(v[9], &r.a)) return mrb_nil_value();
  // Whether the path is nil decides both the colour default and whether any texture fields are
  // read. Example: a nil path with nil r, g and b records colour defaults of 0; a String path
  // records 255.
  const bool textured = !mrb_nil_p(v[10]);
  const int32_t colour_default = textured ? 255 : 0;
  r.x = record_float(v[0]);
  r.y = record_float(v[1]);
  r.x2 = record_float(v[2]);
  r.y2 = record_float(v[3]);
  r.x3 = record_float(v[4]);
  r.y3 = record_float(v[5]);
  r.r = record_int(v[6], colour_default);
  r.g = record_int(v[7], colour_default);
  r.b = record_int(v[8], colour_default);
  r.blendmode_enum = record_int(v[17], kBlendAlpha);
  if (textured) {
    // The triangle's path goes through sprite_path_text with the interpreter, not through
    // record_text_of_string as the sprite forms do.
    r.path = sprite_path_text(mrb, v[10]);
    // Only source_x3 (v[15]) is tested. When it is not nil, all six source coordinates are read
    // and source_given is set; otherwise none are read.
    if (!mrb_nil_p(v[15])) {
      r.source_given = 1;
      r.source_x = record_float(v[11]);
      r.source_y = record_float(v[12]);
      r.source_x2 = record_float(v[13]);
      r.source_y2 = record_float(v[14]);
      r.source_x3 = record_float(v[15]);
      r.source_y3 = record_float(v[16]);
    }
  }
  emit_triangle(g_frame_handoff.current_frame, &r);
  return mrb_nil_value();
}

// --- Labels -----------------------------------------------------------------------

// x, y, text, size_enum, alignment_enum, r, g, b, a, font
// [, vertical_alignment_enum [, blendmode_enum [, size_px [, anchor_x, anchor_y]]]]
template <size_t N>
mrb_value draw_label_values(mrb_state* mrb, const char* arg_format) {
  mrb_value v[N];
  get_values(mrb, arg_format, v);
  // The font type is checked first because raising after the record is begun would break the rule
  // that nothing raises once a record is started.
  if (!mrb_nil_p(v[9]) && !mrb_string_p(v[9])) {
    mrb_raise(mrb, E_TYPE_ERROR, "a label font must be a String or nil");
  }
  LabelRecord r;
  if (!alpha_to_record(v[8], &r.a)) return mrb_nil_value();
  r.x = record_float(v[0]);
  r.y = record_float(v[1]);
  r.text = record_text_of_string(v[2]);
  // size_enum is read as a float, while alignment_enum is read as an int.
  r.size_enum = record_float(v[3], 0);
  r.alignment_enum = record_int(v[4], 0);
  r.r = record_int(v[5], 0);
  r.g = record_int(v[6], 0);
  r.b = record_int(v[7], 0);
  r.font = record_text_of_string(v[9]);
  // The vertical alignment defaults to 2 when it is given as nil.
  if constexpr (N >= 11) r.vertical_alignment_enum = record_int(v[10], 2);
  if constexpr (N >= 12) r.blendmode_enum = record_int(v[11], kBlendAlpha);
  if constexpr (N >= 13) r.size_px = record_float(v[12], -1);
  if constexpr (N >= 15) {
    // Each presence flag records only whether the anchor was nil, kept apart from the anchor's
    // value, which is still read with default 0.
    r.anchor_x_present = mrb_nil_p(v[13]) ? 0 : 1;
    r.anchor_x = record_float(v[13], 0);
    r.anchor_y_present = mrb_nil_p(v[14]) ? 0 : 1;
    r.anchor_y = record_float(v[14], 0);
  }
  record_label(g_frame_handoff.current_frame, r);
  return mrb_nil_value();
}

// 10 letters, with 'S' at index 2 so a non-String text raises; the font (index 9) is an 'o'
// checked by hand above.
mrb_value draw_label(mrb_state* mrb, mrb_value) { return draw_label_values<10>(mrb, "ooSooooooo"); }
mrb_value draw_label_2(mrb_state* mrb, mrb_value) {
  return draw_label_values<11>(mrb, "ooSoooooooo");
}
mrb_value draw_label_3(mrb_state* mrb, mrb_value) {
  return draw_label_values<12>(mrb, "ooSooooooooo");
}
mrb_value draw_label_4(mrb_state* mrb, mrb_value) {
  return draw_label_values<13>(mrb, "ooSoooooooooo");
}
mrb_value draw_label_5(mrb_state* mrb, mrb_value) {
  return draw_label_values<15>(mrb, "ooSoooooooooooo");
}

// --- Top-level records ----------------------------------------------------------

// path, x, y, w, h, angle (the chroma-key tolerance), a, r, g, b, then the
// sprite arguments, which a screenshot has no use for.
mrb_value draw_screenshot(mrb_state* mrb, mrb_value) {
  mrb_value v[22];
  mrb_bool flips[2] = {FALSE, FALSE};
  // This reuses the 22-slot sprite layout with 'S' moved to index 0 for the path and 'b' kept at
  // 14 and 15. Values 10 to 21 are read and then ignored.
  get_sprite_values(mrb, "Sooooooooooooobboooooo", v, flips, std::make_index_sequence<22>{});
  // There is no alpha skip here: alpha defaults to 255 and the screenshot is always recorded.
  ScreenshotRecord r;
  r.path = record_text_of_string(v[0]);
  r.x = record_float(v[1]);
  r.y = record_float(v[2]);
  r.w = record_float(v[3]);
  r.h = record_float(v[4]);
  // The sprite form's angle slot carries the tolerance, read as an int with default 0.
  r.tolerance = record_int(v[5], 0);
  r.a = record_int(v[6], 255);
  r.r = record_int(v[7], 0);
  r.g = record_int(v[8], 0);
  r.b = record_int(v[9], 0);
  record_screenshot(g_frame_handoff.current_frame, r);
  return mrb_nil_value();
}

mrb_value set_grid(mrb_state* mrb, mrb_value) {
  mrb_float origin_x = 0, origin_y = 0;
  mrb_int y_direction = 0;
  // 'f' and 'i' convert the numbers, raising for values they cannot convert before anything is
  // recorded; y_direction is narrowed to int32.
  mrb_get_args(mrb, "ffi", &origin_x, &origin_y, &y_direction);
  record_set_grid(g_frame_handoff.current_frame, static_cast<float>(origin_x), static_cast<float>(origin_y),
                  static_cast<int32_t>(y_direction));
  return mrb_nil_value();
}

mrb_value unload_sprite(mrb_state* mrb, mrb_value) {
  const char* path = nullptr;
  mrb_get_args(mrb, "z", &path);
  record_unload_sprite(g_frame_handoff.current_frame, record_text(path));
  return mrb_nil_value();
}

mrb_value set_cursor(mrb_state* mrb, mrb_value) {
  const char* path = nullptr;
  mrb_int hot_x = 0, hot_y = 0;
  // "z!" accepts nil, which leaves `path` null; that null is passed to record_text as it is.
  mrb_get_args(mrb, "z!ii", &path, &hot_x, &hot_y);
  record_set_cursor_image(g_frame_handoff.current_frame, record_text(path), static_cast<int32_t>(hot_x),
                          static_cast<int32_t>(hot_y));
  return mrb_nil_value();
}

mrb_value set_system_cursor(mrb_state* mrb, mrb_value) {
  const char* name = nullptr;
  mrb_get_args(mrb, "z", &name);
  record_set_system_cursor(g_frame_handoff.current_frame, record_text(name));
  return mrb_nil_value();
}

mrb_value toggle_cursor(mrb_state* mrb, mrb_value) {
  mrb_bool visible = FALSE;
  mrb_get_args(mrb, "b", &visible);
  record_show_cursor(g_frame_handoff.current_frame, visible ? 1 : 0);
  return mrb_nil_value();
}

mrb_value set_mouse_grab(mrb_state* mrb, mrb_value) {
  mrb_int mode = 0;
  mrb_get_args(mrb, "i", &mode);
  record_mouse_grab(g_frame_handoff.current_frame, static_cast<int32_t>(mode));
  return mrb_nil_value();
}

mrb_value toggle_fullscreen(mrb_state* mrb, mrb_value) {
  mrb_bool on = FALSE;
  mrb_get_args(mrb, "b", &on);
  record_fullscreen(g_frame_handoff.current_frame, on ? 1 : 0);
  return mrb_nil_value();
}

mrb_value set_window_scale(mrb_state* mrb, mrb_value) {
  mrb_value scale;
  mrb_get_args(mrb, "o", &scale);
  // The scale is read as a float, with default 1.0.
  record_window_scale(g_frame_handoff.current_frame, record_float(scale, 1.0f));
  return mrb_nil_value();
}

// Pixels are 0xAABBGGRR Integers; the first w*h elements are recorded, and
// missing ones (a short Array) as 0 (transparent black). Sizes that are
// negative or too large for the stream record nothing.
mrb_value upload_pixel_array(mrb_state* mrb, mrb_value) {
  const char* name = nullptr;
  mrb_int width = 0, height = 0;
  const mrb_value* pixels = nullptr;
  mrb_int pixel_count = 0;
  mrb_get_args(mrb, "ziia", &name, &width, &height, &pixels, &pixel_count);
  // Capping each side at INT32_MAX keeps width*height well inside uint64. The second check keeps
  // the byte count (count*4) within INT32_MAX. Example: 30000 × 20000 gives 600,000,000 pixels,
  // which is above INT32_MAX/4 (536,870,911), so nothing is recorded.
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) return mrb_nil_value();
  uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (count > static_cast<uint64_t>(INT32_MAX) / 4) return mrb_nil_value();
  uint8_t* out = record_upload_pixel_array_in_place(g_frame_handoff.current_frame, record_text(name),
                                                    static_cast<int32_t>(width),
                                                    static_cast<int32_t>(height), count * 4);
  // A null buffer means the frame made no room for the upload; then no pixel is read.
  if (out == nullptr) return mrb_nil_value();
  // Every one of the w*h slots is written, so the buffer is never left partly filled. Indices past
  // the Array's length get 0.
  for (uint64_t i = 0; i < count; i++) {
    uint32_t pixel = i < static_cast<uint64_t>(pixel_count)
                         ? static_cast<uint32_t>(record_int(pixels[i], 0))
                         : 0;
    // Bytes are written low byte first. Example: 0xFF0000FF (opaque red) gives the bytes FF, 00,
    // 00, FF, that is R, G, B, A in that order.
    out[i * 4 + 0] = static_cast<uint8_t>(pixel);
    out[i * 4 + 1] = static_cast<uint8_t>(pixel >> 8);
    out[i * 4 + 2] = static_cast<uint8_t>(pixel >> 16);
    out[i * 4 + 3] = static_cast<uint8_t>(pixel >> 24);
  }
  return mrb_nil_value();
}

mrb_value openurl(mrb_state* mrb, mrb_value) {
  const char* url = nullptr;
  mrb_get_args(mrb, "z", &url);
  record_open_url(g_frame_handoff.current_frame, record_text(url));
  return mrb_nil_value();
}

// This calls render_state's simulate_render_targets_reset directly instead of adding a frame
// record; its effect is defined there.
mrb_value draw_simulate_render_targets_reset(mrb_state*, mrb_value) {
  simulate_render_targets_reset();
  return mrb_nil_value();
}

// Like the targets reset, this calls simulate_render_device_reset directly and adds nothing to the
// frame.
mrb_value draw_simulate_render_device_reset(mrb_state*, mrb_value) {
  simulate_render_device_reset();
  return mrb_nil_value();
}

// Each MRB_ARGS_REQ count matches the N and format length of its wrapper. Changing one without the
// others breaks the argument read.
const MethodEntry kDrawMethods[] = {
    {"draw_solid", draw_solid, MRB_ARGS_REQ(8)},
    {"draw_solid_2", draw_solid_2, MRB_ARGS_REQ(9)},
    {"draw_solid_3", draw_solid_3, MRB_ARGS_REQ(11)},
    {"draw_border", draw_border, MRB_ARGS_REQ(8)},
    {"draw_border_2", draw_border_2, MRB_ARGS_REQ(9)},
    {"draw_border_3", draw_border_3, MRB_ARGS_REQ(11)},
    {"draw_line", draw_line, MRB_ARGS_REQ(8)},
    {"draw_line_2", draw_line_2, MRB_ARGS_REQ(9)},
    {"draw_sprite", draw_sprite, MRB_ARGS_REQ(5)},
    {"draw_sprite_2", draw_sprite_2, MRB_ARGS_REQ(7)},
    {"draw_sprite_3", draw_sprite_3, MRB_ARGS_REQ(22)},
    {"draw_sprite_4", draw_sprite_4, MRB_ARGS_REQ(23)},
    {"draw_sprite_5", draw_sprite_5, MRB_ARGS_REQ(25)},
    {"draw_sprite_hash", draw_sprite_hash, MRB_ARGS_REQ(1)},
    {"draw_label", draw_label, MRB_ARGS_REQ(10)},
    {"draw_label_2", draw_label_2, MRB_ARGS_REQ(11)},
    {"draw_label_3", draw_label_3, MRB_ARGS_REQ(12)},
    {"draw_label_4", draw_label_4, MRB_ARGS_REQ(13)},
    {"draw_label_5", draw_label_5, MRB_ARGS_REQ(15)},
    {"draw_triangle", draw_triangle, MRB_ARGS_REQ(18)},
    {"draw_screenshot", draw_screenshot, MRB_ARGS_REQ(22)},
    {"set_grid", set_grid, MRB_ARGS_REQ(3)},
    {"unload_sprite", unload_sprite, MRB_ARGS_REQ(1)},
    {"set_cursor", set_cursor, MRB_ARGS_REQ(3)},
    {"set_system_cursor", set_system_cursor, MRB_ARGS_REQ(1)},
    {"toggle_cursor", toggle_cursor, MRB_ARGS_REQ(1)},
    {"set_mouse_grab", set_mouse_grab, MRB_ARGS_REQ(1)},
    {"toggle_fullscreen", toggle_fullscreen, MRB_ARGS_REQ(1)},
    {"set_window_scale", set_window_scale, MRB_ARGS_REQ(1)},
    {"upload_pixel_array", upload_pixel_array, MRB_ARGS_REQ(4)},
    {"openurl", openurl, MRB_ARGS_REQ(1)},
    {"simulate_render_targets_reset", draw_simulate_render_targets_reset, MRB_ARGS_NONE()},
    {"simulate_render_device_reset", draw_simulate_render_device_reset, MRB_ARGS_NONE()},
};

}  // namespace

void define_draw_bindings(mrb_state* mrb, RClass* draw_class) {
  // The shared symbol cache is interned before the methods are defined, so it is ready by the time
  // any of them runs.
  intern_script_symbols(mrb);
  define_methods(mrb, draw_class, kDrawMethods);
}
