// The process-wide record of the engine core: the interpreter, the runtime
// object, the native classes and cached script classes, controller key states,
// the command-line strings, the game and base directory paths and the
// production flag. Created zeroed at boot on the main thread; after boot only
// the thread that owns the interpreter touches the script values.
#pragma once

#include <cstdint>

#include <mruby.h>

inline constexpr int kControllerPlayers = 4;
inline constexpr int kControllerKeys = 30;

struct EngineContext {
  int32_t key_states[kControllerPlayers][kControllerKeys];
  mrb_state* mrb;
  mrb_value runtime;
  RClass* ffi_module;
  RClass* file_class;
  RClass* misc_class;
  RClass* mrb_class;
  RClass* cptr_class;
  RClass* draw_class;
  mrb_value draw_receiver;
  RClass* compiler_class;
  RClass* hash_class;
  RClass* nox_module;
  RClass* open_entity_class;
  RClass* strict_entity_class;
  RClass* vec2_class;
  RClass* mat2_class;
  RClass* vec3_class;
  RClass* mat3_class;
  RClass* vec4_class;
  RClass* mat4_class;
  RClass* value_type_module;
  RClass* struct_class;
  RClass* enumerable_module;
  RClass* array_class;
  mrb_value argv_line;
  mrb_value argv0;
  // Owned UTF-8 copies (SDL_strdup), set at boot, kept for the whole run.
  // No trailing separator.
  char* game_dir_path;
  char* base_dir_path;
  int32_t production;
};

// The one engine context of the process.
extern EngineContext g_engine;
