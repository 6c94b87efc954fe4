// Console variables: the engine's named, typed settings. Modules register
// them with a default and (usually) a variable of their own that the cvar
// writes through; the command line, cvar files, the metadata reader and
// scripts change them by name with text values. A value set before its cvar
// exists is kept pending and applied at registration.
//
// Threads: main thread during boot, simulation thread afterwards (script
// bindings). The lists are not locked; other threads only read bound
// variables.
//
// State: one CvarsState in cvars.cpp (the lists and the script callback),
// emptied by cvar_free_all.
#pragma once

#include <cstdint>

enum CvarType : int32_t {
  CVAR_TYPE_STRING = 1,
  CVAR_TYPE_INT = 2,
  CVAR_TYPE_UINT = 3,
  CVAR_TYPE_FLOAT = 4,
  CVAR_TYPE_BOOL = 5,
};

// Storage formats by type: string = char* (owned copy, freed on change, set
// to nullptr by cvar_free_all); int = int32_t; uint = uint32_t; float =
// float; bool = int32_t 0 or 1.

// Registers a cvar. `storage` may be nullptr, in which case the record's own
// 8-byte slot holds the value. Returns false (with SDL's error set) when name
// or default_text is missing or a copy cannot be made, or when setting the
// initial value fails.
bool cvar_define(const char* name, CvarType type, const char* description, void* storage,
                 const char* default_text);
// Typed conveniences: format the default ("%d", "%u", "true"/"false").
bool cvar_define_string(const char* name, const char* description, char** storage,
                        const char* default_value);
bool cvar_define_int(const char* name, const char* description, int32_t* storage,
                     int32_t default_value);
bool cvar_define_uint(const char* name, const char* description, uint32_t* storage,
                      uint32_t default_value);
bool cvar_define_float(const char* name, const char* description, float* storage,
                       float default_value);
bool cvar_define_bool(const char* name, const char* description, int32_t* storage,
                      bool default_value);

// Sets a registered cvar from text, or records a pending value.
bool cvar_assign(const char* name, const char* value);

bool cvar_lock(const char* name);
bool cvar_unlock(const char* name);
bool cvar_is_locked(const char* name);

struct CvarInfo {
  void* storage;
  CvarType type;
  const char* description;
};
// Finds the newest registration of `name`. Returns false when there is none.
bool cvar_lookup(const char* name, CvarInfo* out);

// Convenience readers over cvar_lookup for engine code; they return the
// fallback when the cvar is missing or has another type.
const char* cvar_get_string(const char* name, const char* fallback);
int64_t cvar_get_integer(const char* name, int64_t fallback);  // int, uint, bool
float cvar_get_float(const char* name, float fallback);

// Loads a cvar file through the game file system (missing files are skipped
// silently).
void cvar_load_file(const char* path);

// The cvar-file line parser, shared with the game metadata reader. Splits
// `text` into lines at "\n", "\r\n" and a lone "\r" and calls `on_line` for
// every line that is not blank or a comment ("#" or ";" as first non-blank
// character). For a line with a "=" after its first non-blank character,
// name/value are the trimmed pieces around the first "=" and `valid` is true;
// otherwise name and value are nullptr and `valid` is false. Line numbers
// start at 1. The callback returns false to stop.
using CvarLineHandler = bool (*)(void* context, unsigned line_number, bool valid, char* name,
                                 char* value);
void cvar_parse_lines(char* text, CvarLineHandler on_line, void* context);

// Script handle callback: called with (name, description, type) for each
// registration. Installing it calls it at once for every registered cvar,
// newest first.
using CvarScriptCallback = void (*)(void* context, const char* name, const char* description,
                                    CvarType type);
void cvar_set_script_callback(CvarScriptCallback callback, void* context);

// Frees every record and pending value and removes the callback (shutdown).
void cvar_free_all();
