// FFI::File: what scripts can do with files. Reads go through the game file
// system's search path; writes and appends go to the operating system below
// the game directory or the base directory; deletion acts in PhysicsFS's
// write directory (delete) or below the game directory (delete_game_file).
// Also the file-writing FFI::Misc method add_controller_config.
//
// Threads: the thread that owns the interpreter (the simulation thread after
// boot). Every method reads its arguments first and keeps only plain C
// buffers, because interpreter errors longjmp over C++ frames.
#include "script/file_bindings.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <physfs.h>

#include "script/engine_context.h"
#include "script/game_controllers.h"
#include "script/symbol_cache.h"
#include "script/method_table.h"
#include "core/game_fs.h"
#include "core/image_reader.h"
#include "platform/platform.h"

namespace {

// Why the last write or append of a script failed, for last_write_error.
// The interpreter's thread only.
char g_last_write_error[512];

// Writes or appends `data` below a directory of the engine context: true or
// false. A directory the boot never set gives false like any other failure.
// The reason of a failure is kept for last_write_error; the script layer
// reports it (once per calling place and path).
mrb_value write_below(mrb_state* mrb, const char* directory, bool append) {
  const char* path;
  const char* data;
  mrb_int length;
  mrb_get_args(mrb, "zs", &path, &data, &length);
  g_last_write_error[0] = '\0';
  bool written = directory != nullptr &&
                 write_entire_file(append, directory, path, data, static_cast<size_t>(length));
  if (!written) {
    const char* reason = directory == nullptr ? "no directory to write to"
                                              : game_fs_last_write_error();
    SDL_strlcpy(g_last_write_error, reason != nullptr ? reason : "unknown error",
                sizeof g_last_write_error);
  }
  return mrb_bool_value(written);
}

// last_write_error: the reason the last write or append failed ("No space
// left on device", "refused: ..."), or nil when it succeeded.
mrb_value file_last_write_error(mrb_state* mrb, mrb_value) {
  if (g_last_write_error[0] == '\0') return mrb_nil_value();
  return mrb_str_new_cstr(mrb, g_last_write_error);
}

mrb_value file_write(mrb_state* mrb, mrb_value) {
  return write_below(mrb, g_engine.game_dir_path, false);
}

mrb_value file_append(mrb_state* mrb, mrb_value) {
  return write_below(mrb, g_engine.game_dir_path, true);
}

mrb_value file_write_root(mrb_state* mrb, mrb_value) {
  return write_below(mrb, g_engine.base_dir_path, false);
}

mrb_value file_append_root(mrb_state* mrb, mrb_value) {
  return write_below(mrb, g_engine.base_dir_path, true);
}

mrb_value file_mtime(mrb_state* mrb, mrb_value) {
  const char* path;
  mrb_get_args(mrb, "z", &path);
  PHYSFS_Stat stat;
  if (PHYSFS_stat(path, &stat) == 0) return mrb_int_value(mrb, -1);
  return mrb_int_value(mrb, static_cast<mrb_int>(stat.modtime));
}

// A finer modification stamp for change detection (hot reload): the
// file's time in nanoseconds when it lies in a directory on disk, so two
// saves within one second are told apart; for a file inside an archive,
// the archive's whole seconds scaled up. -1 when it cannot be examined.
mrb_value file_mtime_ns(mrb_state* mrb, mrb_value) {
  const char* path;
  mrb_get_args(mrb, "z", &path);
  PHYSFS_Stat stat;
  if (PHYSFS_stat(path, &stat) == 0) return mrb_int_value(mrb, -1);
  long long stamp = static_cast<long long>(stat.modtime) * 1000000000LL;
  const char* real_dir = PHYSFS_getRealDir(path);
  char native[4096];
  if (real_dir != nullptr &&
      snprintf(native, sizeof native, "%s%s%s", real_dir, PHYSFS_getDirSeparator(), path) <
          static_cast<int>(sizeof native)) {
    long long precise = 0;
    if (platform_file_mtime_ns(native, &precise)) stamp = precise;
  }
  return mrb_int_value(mrb, static_cast<mrb_int>(stamp));
}

mrb_value file_path_exists(mrb_state* mrb, mrb_value) {
  const char* path;
  mrb_get_args(mrb, "z", &path);
  return mrb_bool_value(PHYSFS_exists(path) != 0);
}

mrb_value file_read(mrb_state* mrb, mrb_value) {
  const char* path;
  mrb_get_args(mrb, "z", &path);
  size_t length = 0;
  char* contents = read_entire_file(path, &length);
  if (contents == nullptr) return mrb_nil_value();
  // mrb_str_new raises only when the interpreter is out of memory; the buffer
  // would leak then, which is the least of the game's problems.
  mrb_value result = mrb_str_new(mrb, contents, static_cast<mrb_int>(length));
  SDL_free(contents);
  return result;
}

// A directory as scripts see it: ending with the separator, the way the
// platform reports the executable's and the per-user directory. The engine
// keeps them without it to join paths. Scripts rely on the separator: the
// relative game directory is the game directory with the base directory
// taken off ("mygame", not "/mygame").
//
// The last byte is read from the C string, not from the new String: g++ 12
// turns `RSTRING_PTR(s)[RSTRING_LEN(s) - 1]` (an index holding a temporary,
// applied to the macro's conditional pointer) into a read through a null
// pointer whenever the String is too long to be stored inline (more than 27
// bytes), which crashed every install path of ordinary length.
mrb_value directory_with_separator(mrb_state* mrb, const char* path) {
  if (path == nullptr || path[0] == '\0') return mrb_str_new_cstr(mrb, "");
  const size_t length = SDL_strlen(path);
  const char separator = platform_path_separator();
  mrb_value text = mrb_str_new(mrb, path, static_cast<mrb_int>(length));
  if (path[length - 1] != separator) mrb_str_cat(mrb, text, &separator, 1);
  return text;
}

mrb_value file_get_base_dir(mrb_state* mrb, mrb_value) {
  return directory_with_separator(mrb, g_engine.base_dir_path);
}

// The game directory given on the command line (or "<base>/mygame") as it
// stands; when it is the base directory itself (always so in a production
// build, where both are the per-user directory) it ends with the separator
// like the base directory, so that the relative game directory is empty.
mrb_value file_get_game_dir(mrb_state* mrb, mrb_value) {
  const char* game = g_engine.game_dir_path;
  const char* base = g_engine.base_dir_path;
  if (g_engine.production || (game != nullptr && base != nullptr && SDL_strcmp(game, base) == 0)) {
    return directory_with_separator(mrb, game);
  }
  return mrb_str_new_cstr(mrb, game != nullptr ? game : "");
}

// [pixels, width, height], each pixel packed as 0xAABBGGRR, row by row from
// the top-left.
mrb_value file_load_image(mrb_state* mrb, mrb_value) {
  const char* path;
  mrb_get_args(mrb, "z", &path);
  int width = 0;
  int height = 0;
  uint8_t* rgba = read_image_rgba(path, &width, &height);
  if (rgba == nullptr) return mrb_nil_value();

  // The only interpreter calls below are allocations, which raise only when
  // the interpreter is out of memory; the decoded pixels would leak then.
  mrb_int count = static_cast<mrb_int>(width) * height;
  mrb_value pixels = mrb_ary_new_capa(mrb, count);
  for (mrb_int i = 0; i < count; i++) {
    const uint8_t* p = rgba + i * 4;
    uint32_t packed = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                      (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    mrb_ary_push(mrb, pixels, mrb_int_value(mrb, static_cast<mrb_int>(packed)));
  }
  SDL_free(rgba);
  mrb_value result[3] = {pixels, mrb_int_value(mrb, width), mrb_int_value(mrb, height)};
  return mrb_ary_new_from_values(mrb, 3, result);
}

// Directory entries over the whole search path, each name once. A directory
// that is missing everywhere, or a path PhysicsFS rejects, gives [].
mrb_value file_list(mrb_state* mrb, mrb_value) {
  const char* path;
  mrb_get_args(mrb, "z", &path);
  mrb_value entries = mrb_ary_new(mrb);
  char** names = PHYSFS_enumerateFiles(path);
  if (names == nullptr) return entries;
  int arena = mrb_gc_arena_save(mrb);
  for (char** name = names; *name != nullptr; name++) {
    mrb_ary_push(mrb, entries, mrb_str_new_cstr(mrb, *name));
    mrb_gc_arena_restore(mrb, arena);
  }
  PHYSFS_freeList(names);
  return entries;
}

mrb_value file_delete(mrb_state* mrb, mrb_value) {
  const char* path;
  mrb_get_args(mrb, "z", &path);
  if (PHYSFS_delete(path) != 0) return mrb_nil_value();
  // Reading the code also resets it for this thread.
  const char* name = game_fs_error_name(static_cast<int>(PHYSFS_getLastErrorCode()));
  if (name == nullptr) {
    mrb_raise(mrb, E_RUNTIME_ERROR,
              "Unknown error occurred in delete_file. Please report this problem to the "
              "Marrowlark developers.");
  }
  mrb_raisef(mrb, E_RUNTIME_ERROR, "Error occurred in delete_file: %s", name);
  return mrb_nil_value();  // not reached
}

// The PhysicsFS error code that names an operating-system failure, the way
// PhysicsFS itself reports one, so both deletions raise the same messages.
PHYSFS_ErrorCode error_code_for_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return PHYSFS_ERR_NOT_FOUND;
    case ENOTEMPTY:
    case EEXIST:
      return PHYSFS_ERR_DIR_NOT_EMPTY;
    case EACCES:
    case EPERM:
      return PHYSFS_ERR_PERMISSION;
    case EROFS:
      return PHYSFS_ERR_READ_ONLY;
    case EBUSY:
    case ETXTBSY:
      return PHYSFS_ERR_BUSY;
    case ENAMETOOLONG:
      return PHYSFS_ERR_BAD_FILENAME;
    case ELOOP:
      return PHYSFS_ERR_SYMLINK_LOOP;
    case EIO:
      return PHYSFS_ERR_IO;
    case ENOMEM:
      return PHYSFS_ERR_OUT_OF_MEMORY;
    default:
      return PHYSFS_ERR_OS_ERROR;
  }
}

// Deletes `<game directory>/<path>` (a file or an empty directory) on the
// operating system's file system: the file write_file made, wherever the game
// directory is (beside the executable, elsewhere, given as a relative path,
// or the per-user directory of a production build). PhysicsFS can delete
// only inside its write directory, which holds the game only when the game
// sits beside the executable. Paths that are absolute or contain a ".."
// segment are refused like PhysicsFS refuses them. Failures raise as delete
// does: "Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND".
mrb_value file_delete_game_file(mrb_state* mrb, mrb_value) {
  const char* path;
  mrb_get_args(mrb, "z", &path);
  PHYSFS_ErrorCode code = PHYSFS_ERR_NO_WRITE_DIR;
  const char* directory = g_engine.game_dir_path;
  if (directory != nullptr) {
    code = PHYSFS_ERR_BAD_FILENAME;
    if (path[0] != '\0' && game_fs_path_is_contained(path)) {
      char native[4096];
      const int length = snprintf(native, sizeof native, "%s/%s", directory, path);
      if (length < 0 || length >= static_cast<int>(sizeof native)) {
        code = PHYSFS_ERR_BAD_FILENAME;
      } else if (remove(native) == 0) {
        return mrb_nil_value();
      } else {
        code = error_code_for_errno(errno);
      }
    }
  }
  mrb_raisef(mrb, E_RUNTIME_ERROR, "Error occurred in delete_file: %s",
             game_fs_error_name(static_cast<int>(code)));
  return mrb_nil_value();  // not reached
}

mrb_value file_type_symbol(mrb_state* mrb, PHYSFS_FileType type) {
  switch (type) {
    case PHYSFS_FILETYPE_REGULAR:
      return mrb_symbol_value(script_symbols(mrb).regular);
    case PHYSFS_FILETYPE_DIRECTORY:
      return mrb_symbol_value(script_symbols(mrb).directory);
    case PHYSFS_FILETYPE_SYMLINK:
      return mrb_symbol_value(script_symbols(mrb).symlink);
    default:
      return mrb_symbol_value(script_symbols(mrb).other);
  }
}

// A Hash made by Hash.new, filled in a fixed key order. When a script has
// made Hash.new answer something else, its []= is used instead.
void stat_store(mrb_state* mrb, mrb_value hash, const char* key, mrb_value value) {
  mrb_value symbol = mrb_symbol_value(mrb_intern_cstr(mrb, key));
  if (mrb_hash_p(hash)) {
    mrb_hash_set(mrb, hash, symbol, value);
  } else {
    mrb_value arguments[2] = {symbol, value};
    mrb_funcall_argv(mrb, hash, script_symbols(mrb).hash_store, 2, arguments);
  }
}

mrb_value file_stat(mrb_state* mrb, mrb_value) {
  mrb_value path_value;
  mrb_get_args(mrb, "o", &path_value);
  if (!mrb_string_p(path_value)) {
    mrb_raisef(mrb, E_TYPE_ERROR, "stat expects a String path, got %T", path_value);
  }
  // Raises ArgumentError for an embedded NUL; keeps the same String object.
  const char* path = mrb_string_value_cstr(mrb, &path_value);
  PHYSFS_Stat stat;
  if (PHYSFS_stat(path, &stat) == 0) return mrb_nil_value();

  RClass* hash_class = g_engine.hash_class != nullptr ? g_engine.hash_class : mrb->hash_class;
  mrb_value hash =
      mrb_funcall_argv(mrb, mrb_obj_value(hash_class), script_symbols(mrb).new_instance, 0, nullptr);
  stat_store(mrb, hash, "path", path_value);
  stat_store(mrb, hash, "file_size", mrb_int_value(mrb, static_cast<mrb_int>(stat.filesize)));
  stat_store(mrb, hash, "mod_time", mrb_int_value(mrb, static_cast<mrb_int>(stat.modtime)));
  stat_store(mrb, hash, "create_time", mrb_int_value(mrb, static_cast<mrb_int>(stat.createtime)));
  stat_store(mrb, hash, "access_time", mrb_int_value(mrb, static_cast<mrb_int>(stat.accesstime)));
  stat_store(mrb, hash, "readonly", mrb_bool_value(stat.readonly == 1));
  stat_store(mrb, hash, "file_type", file_type_symbol(mrb, stat.filetype));
  return hash;
}

// FFI::Misc#add_controller_config(mapping): registers the mapping with SDL
// and appends it to the player's mapping file, read back at the next start.
// A line that is no mapping is logged and neither registered nor saved.
mrb_value misc_add_controller_config(mrb_state* mrb, mrb_value) {
  const char* mapping;
  mrb_get_args(mrb, "z", &mapping);
  if (!add_controller_mapping(mapping)) return mrb_nil_value();
  if (g_engine.base_dir_path == nullptr) return mrb_nil_value();
  size_t length = SDL_strlen(mapping);
  char* line = static_cast<char*>(SDL_malloc(length + 2));
  if (line == nullptr) return mrb_nil_value();
  SDL_memcpy(line, mapping, length);
  line[length] = '\r';
  line[length + 1] = '\n';
  write_entire_file(true, g_engine.base_dir_path, "user_controller_mappings.txt", line, length + 2);
  SDL_free(line);
  return mrb_nil_value();
}

}  // namespace

void define_file_bindings(mrb_state* mrb, RClass* file_class, RClass* misc_class) {
  static const MethodEntry kFileMethods[] = {
      {"mtime", file_mtime, MRB_ARGS_REQ(1)},
      {"mtime_ns", file_mtime_ns, MRB_ARGS_REQ(1)},
      {"path_exists", file_path_exists, MRB_ARGS_REQ(1)},
      {"read", file_read, MRB_ARGS_REQ(1)},
      {"write", file_write, MRB_ARGS_REQ(2)},
      {"append", file_append, MRB_ARGS_REQ(2)},
      {"write_root", file_write_root, MRB_ARGS_REQ(2)},
      {"append_root", file_append_root, MRB_ARGS_REQ(2)},
      {"last_write_error", file_last_write_error, MRB_ARGS_NONE()},
      {"get_base_dir", file_get_base_dir, MRB_ARGS_NONE()},
      {"get_game_dir", file_get_game_dir, MRB_ARGS_NONE()},
      {"load_image", file_load_image, MRB_ARGS_REQ(1)},
      {"list", file_list, MRB_ARGS_REQ(1)},
      {"delete", file_delete, MRB_ARGS_REQ(1)},
      {"delete_game_file", file_delete_game_file, MRB_ARGS_REQ(1)},
      {"stat", file_stat, MRB_ARGS_REQ(1)},
  };
  static const MethodEntry kMiscMethods[] = {
      {"add_controller_config", misc_add_controller_config, MRB_ARGS_REQ(1)},
  };
  define_methods(mrb, file_class, kFileMethods);
  define_methods(mrb, misc_class, kMiscMethods);
}
