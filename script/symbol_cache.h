// The symbols the engine uses with an interpreter, interned once per
// interpreter: the Ruby methods it calls (runtime_methods.h), the Hash keys and
// symbol values it reads and writes, and the primitive field names with their
// lookup table.
//
// The table lives in the interpreter's own user data (mrb->ud) and is freed
// when the interpreter closes. A table kept beside the interpreter and keyed by
// its address would be reused by a new interpreter made at the address of a
// closed one, whose symbols have other numbers; a table owned by the
// interpreter cannot outlive it.
//
// Threads: whichever thread owns the interpreter (boot and shutdown on the
// main thread, the simulation thread in between).
#pragma once

#include <cstdint>

#include <mruby.h>

#include "script/engine_context.h"
#include "script/primitive_readers.h"
#include "script/runtime_methods.h"

// Hash keys, symbol values, instance and global variable names, and the
// method the engine itself defines and then calls.
// X(id, "name")
#define MARROWLARK_SCRIPT_KEYS(X)                                        \
  /* Primitive markers and the quad tree's node keys. */                \
  X(sprite, "sprite")                                                    \
  X(label, "label")                                                      \
  X(line, "line")                                                        \
  X(pending, "pending")                                                  \
  X(hash_ivar, "@hash")                                                  \
  X(bounding_box, "bounding_box")                                        \
  X(rects, "rects")                                                      \
  X(top_left, "top_left")                                                \
  X(top_right, "top_right")                                              \
  X(bottom_left, "bottom_left")                                          \
  X(bottom_right, "bottom_right")                                        \
  /* The native OutputsArray#<<. */                                      \
  X(push_general, "__push_general__")                                    \
  X(push_count, "$perf_counter_outputs_push_count")                      \
  /* One args.audio entry. */                                            \
  X(input, "input")                                                      \
  X(x, "x")                                                              \
  X(y, "y")                                                              \
  X(gain, "gain")                                                        \
  X(pitch, "pitch")                                                      \
  X(looping, "looping")                                                  \
  X(paused, "paused")                                                    \
  X(playtime, "playtime")                                                \
  X(length, "length")                                                    \
  X(cptr, "cptr")                                                        \
  /* The progress Hash of an HTTP request. */                            \
  X(complete, "complete")                                                \
  X(http_response_code, "http_response_code")                            \
  X(request_written, "request_written")                                  \
  X(request_total, "request_total")                                      \
  X(response_read, "response_read")                                      \
  X(response_total, "response_total")                                   \
  X(cancel, "cancel")                                                    \
  /* File kinds of a stat. */                                            \
  X(regular, "regular")                                                  \
  X(directory, "directory")                                              \
  X(symlink, "symlink")                                                  \
  X(other, "other")                                                      \
  /* Orientations. */                                                    \
  X(landscape, "landscape")                                              \
  X(portrait, "portrait")

// The primitive field keys as an open-addressed hash over the symbol value
// (mruby packs short names such as "x" into the symbol value itself, so values
// reach hundreds of millions and an array indexed by symbol would take that
// many bytes). A slot whose field_plus_one is 0 is empty, so a zeroed table
// is an empty one.
inline constexpr uint8_t kNoField = 0xFF;
inline constexpr uint32_t kFieldSlotBits = 7;
inline constexpr uint32_t kFieldSlots = 1u << kFieldSlotBits;
static_assert(kFieldSlots > 2 * kFieldCount, "the field table must stay sparse");

struct FieldSlot {
  mrb_sym symbol;
  uint8_t field_plus_one;
};

struct ScriptSymbols {
#define MARROWLARK_SYMBOL_MEMBER(id, name, ...) mrb_sym id;
  MARROWLARK_RUBY_METHODS(MARROWLARK_SYMBOL_MEMBER)
  MARROWLARK_SCRIPT_KEYS(MARROWLARK_SYMBOL_MEMBER)
#undef MARROWLARK_SYMBOL_MEMBER
  // Per player: left x, left y, right x, right y.
  mrb_sym analog_sticks[kControllerPlayers][4];
  mrb_sym controller_connected[kControllerPlayers];
  mrb_sym controller_disconnected[kControllerPlayers];
  // Indexed by PrimitiveField.
  mrb_sym fields[kFieldCount];
  FieldSlot field_slots[kFieldSlots];
};

// Interns the table into the interpreter on the first call (a few hundred
// interns, boot only) and answers it from mrb->ud afterwards: one load.
// When the table cannot be allocated, an all-zero table is answered: symbol 0
// names no method and no key, so calls through it fail as missing methods and
// readers find no fields, and the next call tries again.
const ScriptSymbols& intern_script_symbols(mrb_state* mrb);

inline const ScriptSymbols& script_symbols(mrb_state* mrb) {
  if (mrb->ud != nullptr) [[likely]] return *static_cast<const ScriptSymbols*>(mrb->ud);
  return intern_script_symbols(mrb);
}

// The PrimitiveField of a key symbol; kNoField for every other symbol.
inline uint8_t field_of_symbol(const ScriptSymbols& s, mrb_sym symbol) {
  for (uint32_t i = (static_cast<uint32_t>(symbol) * 2654435761u) >> (32 - kFieldSlotBits);;
       i = (i + 1) & (kFieldSlots - 1)) {
    const FieldSlot& slot = s.field_slots[i];
    if (slot.field_plus_one == 0) return kNoField;
    if (slot.symbol == symbol) return static_cast<uint8_t>(slot.field_plus_one - 1);
  }
}

// Each entry of MARROWLARK_RUBY_METHODS as its name and the script class that
// defines it, in list order (for checks and diagnostics).
struct RubyMethodName {
  const char* name;
  const char* defined_by;
};
extern const RubyMethodName kRubyMethodNames[];
extern const int kRubyMethodNameCount;
