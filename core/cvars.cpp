// Console variables: the record list (newest first), the pending values of
// names not registered yet, locks, text-to-value conversion and the cvar-file
// line parser that the game metadata reader shares.
//
// Threads: the main thread during boot, the simulation thread afterwards. The
// lists are not locked; other threads only read bound variables.
#include "core/cvars.h"

#include <SDL.h>

#include "core/log.h"
#include "core/game_fs.h"

namespace {

// Decimal text to the 32-bit types, the way a C library with 32-bit longs
// reads it: out-of-range values stop at the nearest limit, and a negative
// number read as unsigned wraps ("-1" is 4294967295) unless its magnitude
// is out of range too. (A 64-bit long would let "4294967297" wrap to 1.)
int32_t parse_int32(const char* text) {
  // SDL_strtoll already stops at the 64-bit limits, so only the 32-bit clamp is left: "3000000000"
  // gives INT32_MAX and "-3000000000" gives INT32_MIN, and text with no digits reads as 0.
  long long value = SDL_strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Reads through the unsigned 64-bit conversion, undoes that conversion's wrap of negative input to
// get the magnitude, then wraps again at 32 bits.
uint32_t parse_uint32(const char* text) {
  const char* digits = text;
  while (*digits == ' ' || (*digits >= '\t' && *digits <= '\r')) digits++;
  const bool negative = *digits == '-';
  unsigned long long value = SDL_strtoull(text, nullptr, 10);
  // For "-1" the conversion yields 2^64-1, and 0 minus that is 1; the magnitude fits, so the
  // return gives 0U - 1 = 4294967295. For "-5000000000" the magnitude exceeds UINT32_MAX and the
  // result is UINT32_MAX.
  unsigned long long magnitude = negative ? 0ULL - value : value;
  if (magnitude > UINT32_MAX) return UINT32_MAX;
  return negative ? 0U - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
}

// Cvars whose values only make sense within a range. Text outside it (or
// text that is not a whole number) is refused with an error instead of
// being clamped: a port of 99999999999999999999 must not quietly become
// 65535. Port 0 asks the system for a free port.
struct CvarRange {
  const char* name;
  long long min;
  long long max;
};
// range_of matches names exactly, so a cvar gets range checking only when its full name is listed
// here.
constexpr CvarRange kCvarRanges[] = {
    {"devserver.port", 0, 65535},
};

// Returns a pointer into the static table, or nullptr for a name with no range, in which case
// set_value falls back to the clamping conversions.
const CvarRange* range_of(const char* name) {
  for (const CvarRange& range : kCvarRanges) {
    if (SDL_strcmp(range.name, name) == 0) return &range;
  }
  return nullptr;
}

// Whole decimal text (blanks around it allowed) within the range.
bool parse_in_range(const char* text, const CvarRange& range, long long* out) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool negative = false;
  // At most one sign is taken, and the next character must be a digit, so "+", "-" and "" are
  // refused.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  long long magnitude = 0;
  while (*p >= '0' && *p <= '9') {
    magnitude = magnitude * 10 + (*p++ - '0');
    // Stopping once the magnitude passes 10^12 keeps the multiply from overflowing long long
    // however many digits follow.
    if (magnitude > 1000000000000LL) return false;  // far outside every range
  }
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  // Anything left after the trailing blanks, such as "80x" or "8.5", refuses the whole text rather
  // than using its leading digits. Example: " +8080 " gives 8080, while "-1" parses to -1 and then
  // fails the devserver.port minimum of 0.
  if (*p != '\0') return false;
  long long value = negative ? -magnitude : magnitude;
  if (value < range.min || value > range.max) return false;
  *out = value;
  return true;
}

// One registered cvar. storage points either at the registering module's variable or at own_slot
// inside this same record, and every read and write of the value goes through storage.
struct Cvar {
  char* name;
  char* description;
  CvarType type;
  void* storage;
  // Holds the value when the registering module gives no variable; 8 bytes
  // so a string pointer fits.
  union {
    char* string_value;
    int32_t int_value;
    uint32_t uint_value;
    float float_value;
    uint64_t raw;
  } own_slot;
  // Nonzero makes set_value refuse every change; a new record starts at 0 because it is allocated
  // with calloc.
  int32_t locked;
  // The next older record; new records are pushed at the head of the list.
  Cvar* next;
};

// A value assigned to a name before any cvar of that name exists; name and value are owned copies,
// freed when a registration consumes the entry or by cvar_free_all.
struct PendingCvar {
  char* name;
  char* value;
  PendingCvar* next;
};

// Everything the cvar table keeps; cvar_free_all frees the lists and
// forgets the script callback.
struct CvarsState {
  Cvar* cvars = nullptr;  // newest first
  PendingCvar* pending = nullptr;
  CvarScriptCallback script_callback = nullptr;
  void* script_context = nullptr;
};

CvarsState g_cvar_table;

// Returns the first match walking from the head, so when a name has been registered twice the
// newest record wins; cvar_define does not look for an earlier record of the same name.
Cvar* find_cvar(const char* name) {
  for (Cvar* cvar = g_cvar_table.cvars; cvar != nullptr; cvar = cvar->next) {
    if (SDL_strcmp(cvar->name, name) == 0) return cvar;
  }
  return nullptr;
}

PendingCvar* find_pending(const char* name) {
  for (PendingCvar* pending = g_cvar_table.pending; pending != nullptr; pending = pending->next) {
    if (SDL_strcmp(pending->name, name) == 0) return pending;
  }
  return nullptr;
}

// Walking the link pointers lets the head be unlinked like any other node; a target that is not in
// the list is left alone.
void remove_pending(PendingCvar* target) {
  for (PendingCvar** link = &g_cvar_table.pending; *link != nullptr; link = &(*link)->next) {
    if (*link == target) {
      *link = target->next;
      SDL_free(target->name);
      SDL_free(target->value);
      SDL_free(target);
      return;
    }
  }
}

// For string cvars the value buffer is freed and the pointer that held it is set to nullptr,
// whether that pointer is the module's variable or own_slot; a caller that must not touch the
// module's string clears storage first.
void free_cvar(Cvar* cvar) {
  if (cvar->type == CVAR_TYPE_STRING && cvar->storage != nullptr) {
    char** string_storage = static_cast<char**>(cvar->storage);
    SDL_free(*string_storage);
    *string_storage = nullptr;
  }
  SDL_free(cvar->name);
  SDL_free(cvar->description);
  SDL_free(cvar);
}

// Numeric text that does not parse gives 0, as the C conversions do.
bool set_value(Cvar* cvar, const char* text) {
  // The lock covers every path through here, including cvar_assign and file loading; cvar_define
  // never meets it because new records start unlocked.
  if (cvar->locked) {
    log_error("Engine", "Refusing to set locked cvar '%s' to '%s'", cvar->name, text);
    return false;
  }
  switch (cvar->type) {
    case CVAR_TYPE_STRING: {
      // The copy is made before the old value is freed, so running out of memory keeps the
      // previous string. The old value goes to SDL_free, so a bound char* must hold nullptr or an
      // SDL allocation before registration.
      char* copy = SDL_strdup(text);
      if (copy == nullptr) {
        SDL_OutOfMemory();
        return false;
      }
      char** string_storage = static_cast<char**>(cvar->storage);
      SDL_free(*string_storage);
      *string_storage = copy;
      return true;
    }
    case CVAR_TYPE_INT:
    case CVAR_TYPE_UINT: {
      const CvarRange* range = range_of(cvar->name);
      // A ranged cvar refuses bad text instead of clamping it, and the old value stays.
      if (range != nullptr) {
        long long value = 0;
        if (!parse_in_range(text, *range, &value)) {
          log_error("Engine", "Refusing to set cvar '%s' to '%s': expected a whole number from %lld to %lld",
                    cvar->name, text, range->min, range->max);
          return false;
        }
        if (cvar->type == CVAR_TYPE_INT) {
          *static_cast<int32_t*>(cvar->storage) = static_cast<int32_t>(value);
        } else {
          *static_cast<uint32_t*>(cvar->storage) = static_cast<uint32_t>(value);
        }
        return true;
      }
      // Unranged integers use the clamping conversions, so text that is not a number stores 0.
      if (cvar->type == CVAR_TYPE_INT) {
        *static_cast<int32_t*>(cvar->storage) = parse_int32(text);
      } else {
        *static_cast<uint32_t*>(cvar->storage) = parse_uint32(text);
      }
      return true;
    }
    case CVAR_TYPE_FLOAT:
      *static_cast<float*>(cvar->storage) = static_cast<float>(SDL_strtod(text, nullptr));
      return true;
    // Any nonzero leading integer, or "true" in any case, gives 1: "2" and "TRUE" give 1, while
    // "yes", "false" and "" give 0.
    case CVAR_TYPE_BOOL:
      *static_cast<int32_t*>(cvar->storage) =
          (SDL_strtol(text, nullptr, 10) != 0 || SDL_strcasecmp(text, "true") == 0) ? 1 : 0;
      return true;
  }
  // Reached only for a type value outside the enum, which a cast can produce.
  SDL_SetError("Cvar '%s' has an unknown type %d", cvar->name, static_cast<int>(cvar->type));
  return false;
}

bool is_space(char c) { return SDL_isspace(static_cast<unsigned char>(c)) != 0; }

// Moves end back over blanks and writes the terminator there, which also cuts the string at end
// when nothing is trimmed.
void trim_trailing_space(char* start, char* end) {
  while (end > start && is_space(end[-1])) --end;
  *end = '\0';
}

// Handles one line (already NUL-terminated). Returns false to stop.
bool parse_one_line(char* line, unsigned line_number, CvarLineHandler on_line, void* context) {
  while (*line != '\0' && is_space(*line)) ++line;
  // A comment marker counts only as the first non-blank character, so "a=1 # x" keeps "1 # x" as
  // its value.
  if (*line == '\0' || *line == '#' || *line == ';') return true;
  char* equals = SDL_strchr(line, '=');
  // A line with no "=", or with "=" as its first non-blank character, has no name and is reported
  // as invalid.
  if (equals == nullptr || equals == line) {
    return on_line(context, line_number, false, nullptr, nullptr);
  }
  char* value = equals + 1;
  // Writing the terminator at or before the "=" splits the line in place, so name and value point
  // into the caller's buffer. Example: "  speed = 3 " gives name "speed" and value "3".
  trim_trailing_space(line, equals);
  while (*value != '\0' && is_space(*value)) ++value;
  trim_trailing_space(value, value + SDL_strlen(value));
  return on_line(context, line_number, true, line, value);
}

struct CvarFileContext {
  const char* path;
};

bool apply_cvar_file_line(void* context, unsigned line_number, bool valid, char* name,
                          char* value) {
  const char* path = static_cast<CvarFileContext*>(context)->path;
  // Bad lines are only logged; always returning true lets the rest of the file apply.
  if (!valid) {
    log_warn("Engine", "%s: invalid data on line %u, ignored", path, line_number);
    return true;
  }
  log_debug("Engine", "File '%s' line %d setting cvar '%s' to '%s'", path,
            static_cast<int>(line_number), name, value);
  // Unknown names become pending values, and a refused value (locked or out of range) is logged by
  // set_value and skipped.
  cvar_assign(name, value);
  return true;
}

}  // namespace

bool cvar_define(const char* name, CvarType type, const char* description, void* storage,
                 const char* default_text) {
  // A missing name or default is reported through SDL's out-of-memory error, the same error the
  // allocation failures below set.
  if (name == nullptr || default_text == nullptr) {
    SDL_OutOfMemory();
    return false;
  }
  Cvar* cvar = static_cast<Cvar*>(SDL_calloc(1, sizeof(Cvar)));
  if (cvar == nullptr) {
    SDL_OutOfMemory();
    return false;
  }
  cvar->name = SDL_strdup(name);
  cvar->description = SDL_strdup(description != nullptr ? description : "");
  cvar->type = type;
  // With no variable given, the value lives in own_slot, which calloc left zero, so a string
  // cvar's first free is of nullptr.
  cvar->storage = storage != nullptr ? storage : static_cast<void*>(&cvar->own_slot);
  if (cvar->name == nullptr || cvar->description == nullptr) {
    SDL_OutOfMemory();
    cvar->storage = nullptr;  // nothing of the caller's to free yet
    free_cvar(cvar);
    return false;
  }

  PendingCvar* pending = find_pending(name);
  // A value assigned before registration takes the place of the default.
  const char* text = pending != nullptr ? pending->value : default_text;
  bool set = set_value(cvar, text);
  bool used_pending = pending != nullptr;
  // A new record is never locked, so a refused pending value means out-of-range text or a failed
  // string copy; the default is then tried instead.
  if (!set && pending != nullptr) {
    // A refused pending value (out of its range) leaves the default.
    text = default_text;
    used_pending = false;
    set = set_value(cvar, text);
  }
  if (!set) {
    // A failed string copy leaves the storage untouched; only our own slot
    // is ours to clear.
    if (cvar->storage != static_cast<void*>(&cvar->own_slot)) cvar->storage = nullptr;
    free_cvar(cvar);
    return false;
  }

  // The record is linked only after its value is set, so a failed registration leaves the list as
  // it was.
  cvar->next = g_cvar_table.cvars;
  g_cvar_table.cvars = cvar;
  log_spam("Engine", "Registered cvar \"%s\" (\"%s\") [%s value: \"%s\"]", cvar->name,
           cvar->description, used_pending ? "pending" : "default", text);
  // The script side hears of each cvar only once it is in the list and holds its starting value.
  if (g_cvar_table.script_callback != nullptr) {
    g_cvar_table.script_callback(g_cvar_table.script_context, cvar->name, cvar->description,
                                 cvar->type);
  }
  // Removal waits until after the log because text may point at the pending value; on failure the
  // pending entry is kept for a later registration.
  if (pending != nullptr) remove_pending(pending);
  return true;
}

bool cvar_define_string(const char* name, const char* description, char** storage,
                        const char* default_value) {
  return cvar_define(name, CVAR_TYPE_STRING, description, storage, default_value);
}

bool cvar_define_int(const char* name, const char* description, int32_t* storage,
                     int32_t default_value) {
  // 32 bytes hold any int32 in decimal with its sign.
  char text[32];
  SDL_snprintf(text, sizeof(text), "%d", static_cast<int>(default_value));
  return cvar_define(name, CVAR_TYPE_INT, description, storage, text);
}

bool cvar_define_uint(const char* name, const char* description, uint32_t* storage,
                      uint32_t default_value) {
  char text[32];
  SDL_snprintf(text, sizeof(text), "%u", static_cast<unsigned>(default_value));
  return cvar_define(name, CVAR_TYPE_UINT, description, storage, text);
}

bool cvar_define_float(const char* name, const char* description, float* storage,
                       float default_value) {
  char text[64];
  // Nine significant digits are enough for any float to read back through strtod as the same
  // value.
  SDL_snprintf(text, sizeof(text), "%.9g", static_cast<double>(default_value));
  return cvar_define(name, CVAR_TYPE_FLOAT, description, storage, text);
}

bool cvar_define_bool(const char* name, const char* description, int32_t* storage,
                      bool default_value) {
  // "true" and "false" both go through set_value's bool rule, which turns them into 1 and 0.
  return cvar_define(name, CVAR_TYPE_BOOL, description, storage,
                     default_value ? "true" : "false");
}

bool cvar_assign(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) {
    SDL_InvalidParamError(name == nullptr ? "name" : "value");
    return false;
  }
  Cvar* cvar = find_cvar(name);
  if (cvar != nullptr) {
    log_spam("Engine", "Setting cvar '%s' to '%s'.", name, value);
    // Registered names go straight to set_value, so locks and ranges apply now; a pending value is
    // checked only when its cvar is registered.
    return set_value(cvar, value);
  }
  PendingCvar* pending = find_pending(name);
  // The value is copied before the branch so both the update path and the new-entry path share one
  // allocation and one failure check.
  char* value_copy = SDL_strdup(value);
  if (value_copy == nullptr) {
    SDL_OutOfMemory();
    return false;
  }
  // Assigning an unregistered name again replaces its pending value, so the last assignment wins.
  if (pending != nullptr) {
    SDL_free(pending->value);
    pending->value = value_copy;
  } else {
    pending = static_cast<PendingCvar*>(SDL_calloc(1, sizeof(PendingCvar)));
    char* name_copy = SDL_strdup(name);
    if (pending == nullptr || name_copy == nullptr) {
      SDL_free(pending);
      SDL_free(name_copy);
      SDL_free(value_copy);
      SDL_OutOfMemory();
      return false;
    }
    pending->name = name_copy;
    pending->value = value_copy;
    // New entries go on the head; the order does not matter because find_pending matches exact
    // names.
    pending->next = g_cvar_table.pending;
    g_cvar_table.pending = pending;
  }
  log_spam("Engine", "Marked unregistered cvar '%s' (value '%s') as pending.", name, value);
  return true;
}

bool cvar_lock(const char* name) {
  // Locks apply only to registered records; locking a name that is still pending returns false and
  // does nothing.
  Cvar* cvar = name != nullptr ? find_cvar(name) : nullptr;
  if (cvar == nullptr) return false;
  cvar->locked = 1;
  return true;
}

bool cvar_unlock(const char* name) {
  Cvar* cvar = name != nullptr ? find_cvar(name) : nullptr;
  if (cvar == nullptr) return false;
  cvar->locked = 0;
  return true;
}

bool cvar_is_locked(const char* name) {
  Cvar* cvar = name != nullptr ? find_cvar(name) : nullptr;
  return cvar != nullptr && cvar->locked != 0;
}

bool cvar_lookup(const char* name, CvarInfo* out) {
  Cvar* cvar = name != nullptr ? find_cvar(name) : nullptr;
  if (cvar == nullptr) return false;
  // out may be nullptr to test only whether the name is registered.
  if (out != nullptr) {
    // The pointer handed out is the live storage, so a later assignment shows through it.
    out->storage = cvar->storage;
    out->type = cvar->type;
    out->description = cvar->description;
  }
  return true;
}

const char* cvar_get_string(const char* name, const char* fallback) {
  CvarInfo info;
  if (!cvar_lookup(name, &info) || info.type != CVAR_TYPE_STRING) return fallback;
  const char* value = *static_cast<char**>(info.storage);
  // A string cvar holding nullptr also yields the fallback.
  return value != nullptr ? value : fallback;
}

int64_t cvar_get_integer(const char* name, int64_t fallback) {
  CvarInfo info;
  if (!cvar_lookup(name, &info)) return fallback;
  switch (info.type) {
    case CVAR_TYPE_INT:
    case CVAR_TYPE_BOOL:
      // Bool values are stored as int32 0 or 1, so they read like ints.
      return *static_cast<int32_t*>(info.storage);
    case CVAR_TYPE_UINT:
      // Widening to int64 keeps large uint values positive: 4294967295 reads as 4294967295, not
      // -1.
      return *static_cast<uint32_t*>(info.storage);
    default:
      return fallback;
  }
}

float cvar_get_float(const char* name, float fallback) {
  CvarInfo info;
  if (!cvar_lookup(name, &info) || info.type != CVAR_TYPE_FLOAT) return fallback;
  return *static_cast<float*>(info.storage);
}

// The text is modified in place: each line end is overwritten with a terminator, and the names and
// values passed to on_line point into it.
void cvar_parse_lines(char* text, CvarLineHandler on_line, void* context) {
  if (text == nullptr || on_line == nullptr) return;
  unsigned line_number = 0;
  char* line = text;
  while (*line != '\0') {
    // Blank and comment lines are counted too, so the numbers match the file's own line numbers.
    ++line_number;
    char* end = line;
    while (*end != '\0' && *end != '\n' && *end != '\r') ++end;
    // "\r\n" is one line end; a lone "\r" or "\n" is one too.
    char* next = end;
    if (*next == '\r') {
      ++next;
      if (*next == '\n') ++next;
    } else if (*next == '\n') {
      ++next;
    }
    *end = '\0';
    // A handler returning false ends the parse and leaves the rest of the text untouched.
    if (!parse_one_line(line, line_number, on_line, context)) return;
    line = next;
  }
}

void cvar_load_file(const char* path) {
  // A file that cannot be read gives nullptr and is skipped without a message.
  char* data = read_entire_file(path, nullptr);
  if (data == nullptr) return;
  log_debug("Engine", "Loading cvars from file '%s' ...", path);
  CvarFileContext context{path};
  cvar_parse_lines(data, apply_cvar_file_line, &context);
  // Every name and value handed on is copied by cvar_assign or converted to a number, so freeing
  // the buffer leaves nothing pointing into it.
  SDL_free(data);
  log_debug("Engine", "File '%s' complete", path);
}

void cvar_set_script_callback(CvarScriptCallback callback, void* context) {
  g_cvar_table.script_callback = callback;
  g_cvar_table.script_context = context;
  // nullptr only clears the callback; any other callback is first called for every cvar already
  // registered, newest first, and then by each later cvar_define.
  if (callback == nullptr) return;
  for (Cvar* cvar = g_cvar_table.cvars; cvar != nullptr; cvar = cvar->next) {
    callback(context, cvar->name, cvar->description, cvar->type);
  }
}

void cvar_free_all() {
  while (g_cvar_table.cvars != nullptr) {
    Cvar* cvar = g_cvar_table.cvars;
    g_cvar_table.cvars = cvar->next;
    // free_cvar also sets each bound string variable to nullptr, so modules are not left holding a
    // freed pointer.
    free_cvar(cvar);
  }
  while (g_cvar_table.pending != nullptr) {
    PendingCvar* pending = g_cvar_table.pending;
    g_cvar_table.pending = pending->next;
    SDL_free(pending->name);
    SDL_free(pending->value);
    SDL_free(pending);
  }
  // With the callback cleared, registrations after this call notify nobody.
  g_cvar_table.script_callback = nullptr;
  g_cvar_table.script_context = nullptr;
}
