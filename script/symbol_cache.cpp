// The per-interpreter symbol table (see symbol_cache.h).
#include "script/symbol_cache.h"

#include <cstdlib>

namespace {

const char* const kFieldNames[kFieldCount] = {
    "x",
    "y",
    "z",
    "w",
    "h",
    "path",
    "angle",
    "a",
    "r",
    "g",
    "b",
    "tile_x",
    "tile_y",
    "tile_w",
    "tile_h",
    "source_x",
    "source_y",
    "source_w",
    "source_h",
    "flip_horizontally",
    "flip_vertically",
    "angle_anchor_x",
    "angle_anchor_y",
    "blendmode_enum",
    "x2",
    "y2",
    "source_x3",
    "x3",
    "y3",
    "source_x2",
    "source_y2",
    "source_y3",
    "anchor_x",
    "anchor_y",
    "font",
    "text",
    "size_enum",
    "alignment_enum",
    "vertical_alignment_enum",
    "size_px",
};

// Answered while the table cannot be allocated: every symbol 0, every field
// slot empty.
const ScriptSymbols kNoSymbols{};

void free_script_symbols(mrb_state* mrb) {
  std::free(mrb->ud);
  mrb->ud = nullptr;
}

void intern_names(mrb_state* mrb, ScriptSymbols& s) {
#define MARROWLARK_INTERN(id, name, ...) s.id = mrb_intern_lit(mrb, name);
  MARROWLARK_RUBY_METHODS(MARROWLARK_INTERN)
  MARROWLARK_SCRIPT_KEYS(MARROWLARK_INTERN)
#undef MARROWLARK_INTERN
  // The per-player methods of the list, as tables indexed by player.
  const mrb_sym sticks[kControllerPlayers][4] = {
      {s.left_analog_x_player_1, s.left_analog_y_player_1, s.right_analog_x_player_1,
       s.right_analog_y_player_1},
      {s.left_analog_x_player_2, s.left_analog_y_player_2, s.right_analog_x_player_2,
       s.right_analog_y_player_2},
      {s.left_analog_x_player_3, s.left_analog_y_player_3, s.right_analog_x_player_3,
       s.right_analog_y_player_3},
      {s.left_analog_x_player_4, s.left_analog_y_player_4, s.right_analog_x_player_4,
       s.right_analog_y_player_4},
  };
  const mrb_sym connected[kControllerPlayers] = {
      s.controller_one_connected, s.controller_two_connected, s.controller_three_connected,
      s.controller_four_connected};
  const mrb_sym disconnected[kControllerPlayers] = {
      s.controller_one_disconnected, s.controller_two_disconnected,
      s.controller_three_disconnected, s.controller_four_disconnected};
  for (int player = 0; player < kControllerPlayers; player++) {
    for (int axis = 0; axis < 4; axis++) s.analog_sticks[player][axis] = sticks[player][axis];
    s.controller_connected[player] = connected[player];
    s.controller_disconnected[player] = disconnected[player];
  }
  for (int i = 0; i < kFieldCount; i++) s.fields[i] = mrb_intern_cstr(mrb, kFieldNames[i]);
}

void build_field_slots(ScriptSymbols& s) {
  for (int i = 0; i < kFieldCount; i++) {
    uint32_t slot = (static_cast<uint32_t>(s.fields[i]) * 2654435761u) >> (32 - kFieldSlotBits);
    while (s.field_slots[slot].field_plus_one != 0) slot = (slot + 1) & (kFieldSlots - 1);
    s.field_slots[slot] = FieldSlot{s.fields[i], static_cast<uint8_t>(i + 1)};
  }
}

}  // namespace

const ScriptSymbols& intern_script_symbols(mrb_state* mrb) {
  if (mrb->ud != nullptr) return *static_cast<const ScriptSymbols*>(mrb->ud);
  // calloc, not mrb_malloc: a failed allocation must not raise here, and the
  // zeroed slots are the empty field table.
  ScriptSymbols* s = static_cast<ScriptSymbols*>(std::calloc(1, sizeof(ScriptSymbols)));
  if (s == nullptr) return kNoSymbols;
  // Interning can raise (out of memory): the table is published only once it
  // is whole, so a half-filled one is never used (it is lost instead).
  intern_names(mrb, *s);
  build_field_slots(*s);
  mrb->ud = s;
  mrb_state_atexit(mrb, free_script_symbols);
  return *s;
}

#define MARROWLARK_METHOD_NAME(id, name, defined_by) {name, defined_by},
const RubyMethodName kRubyMethodNames[] = {MARROWLARK_RUBY_METHODS(MARROWLARK_METHOD_NAME)};
#undef MARROWLARK_METHOD_NAME
const int kRubyMethodNameCount =
    static_cast<int>(sizeof(kRubyMethodNames) / sizeof(kRubyMethodNames[0]));
static_assert(kControllerPlayers == 4, "one row of per-player methods for each player");
