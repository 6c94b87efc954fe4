// The game file system: whole-file helpers over the PhysicsFS search path and
// the operating system, the SDL_RWops reader over PhysicsFS, PhysicsFS error
// names, and the small set-up helpers the boot sequence calls.
//
// Threads: any. The helpers keep no state; PhysicsFS serialises its own calls
// and keeps the last error per thread.
#include "core/game_fs.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include <physfs.h>

#include "core/log.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

// PhysicsFS's allocator interface over SDL's, so every allocation of the
// process is counted in one place. Sizes beyond size_t cannot be satisfied.
void* physfs_sdl_malloc(PHYSFS_uint64 size) {
  if (size > SIZE_MAX) return nullptr;
  return SDL_malloc(static_cast<size_t>(size));
}

void* physfs_sdl_realloc(void* pointer, PHYSFS_uint64 size) {
  if (size > SIZE_MAX) return nullptr;
  return SDL_realloc(pointer, static_cast<size_t>(size));
}

void physfs_sdl_free(void* pointer) { SDL_free(pointer); }

// Indexed by PHYSFS_ErrorCode; entry 0 (PHYSFS_ERR_OK) has no name.
const char* const kErrorNames[] = {
    nullptr,
    "PHYSFS_ERR_OTHER_ERROR",
    "PHYSFS_ERR_OUT_OF_MEMORY",
    "PHYSFS_ERR_NOT_INITIALIZED",
    "PHYSFS_ERR_IS_INITIALIZED",
    "PHYSFS_ERR_ARGV0_IS_NULL",
    "PHYSFS_ERR_UNSUPPORTED",
    "PHYSFS_ERR_PAST_EOF",
    "PHYSFS_ERR_FILES_STILL_OPEN",
    "PHYSFS_ERR_INVALID_ARGUMENT",
    "PHYSFS_ERR_NOT_MOUNTED",
    "PHYSFS_ERR_NOT_FOUND",
    "PHYSFS_ERR_SYMLINK_FORBIDDEN",
    "PHYSFS_ERR_NO_WRITE_DIR",
    "PHYSFS_ERR_OPEN_FOR_READING",
    "PHYSFS_ERR_OPEN_FOR_WRITING",
    "PHYSFS_ERR_NOT_A_FILE",
    "PHYSFS_ERR_READ_ONLY",
    "PHYSFS_ERR_CORRUPT",
    "PHYSFS_ERR_SYMLINK_LOOP",
    "PHYSFS_ERR_IO",
    "PHYSFS_ERR_PERMISSION",
    "PHYSFS_ERR_NO_SPACE",
    "PHYSFS_ERR_BAD_FILENAME",
    "PHYSFS_ERR_BUSY",
    "PHYSFS_ERR_DIR_NOT_EMPTY",
    "PHYSFS_ERR_OS_ERROR",
    "PHYSFS_ERR_DUPLICATE",
    "PHYSFS_ERR_BAD_PASSWORD",
    "PHYSFS_ERR_APP_CALLBACK",
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// --- SDL_RWops over a PHYSFS_File (read-only use; write is passed through
// and fails on a file opened for reading). The handle lives in data1.

PHYSFS_File* rwops_handle(SDL_RWops* rw) {
  return static_cast<PHYSFS_File*>(rw->hidden.unknown.data1);
}

void set_physfs_sdl_error() { SDL_SetError("PhysicsFS error: %s", game_fs_last_error_text()); }

Sint64 SDLCALL rwops_size(SDL_RWops* rw) {
  PHYSFS_sint64 length = PHYSFS_fileLength(rwops_handle(rw));
  if (length < 0) {
    set_physfs_sdl_error();
    return -1;
  }
  return static_cast<Sint64>(length);
}

Sint64 SDLCALL rwops_seek(SDL_RWops* rw, Sint64 offset, int whence) {
  PHYSFS_File* handle = rwops_handle(rw);
  PHYSFS_sint64 position = 0;
  if (whence == RW_SEEK_SET) {
    position = offset;
  } else if (whence == RW_SEEK_CUR) {
    PHYSFS_sint64 current = PHYSFS_tell(handle);
    if (current < 0) {
      SDL_SetError("Can't find position in file: %s", game_fs_last_error_text());
      return -1;
    }
    if (offset == 0) return current;  // a "tell"
    position = current + offset;
  } else if (whence == RW_SEEK_END) {
    PHYSFS_sint64 length = PHYSFS_fileLength(handle);
    if (length < 0) {
      SDL_SetError("Can't find end of file: %s", game_fs_last_error_text());
      return -1;
    }
    position = length + offset;
  } else {
    SDL_SetError("Invalid 'whence' parameter.");
    return -1;
  }
  if (position < 0) {
    SDL_SetError("Attempt to seek past start of file.");
    return -1;
  }
  if (PHYSFS_seek(handle, static_cast<PHYSFS_uint64>(position)) == 0) {
    set_physfs_sdl_error();
    return -1;
  }
  return position;
}

size_t SDLCALL rwops_read(SDL_RWops* rw, void* destination, size_t size, size_t count) {
  if (size == 0 || count == 0) return 0;
  if (count > SIZE_MAX / size) count = SIZE_MAX / size;
  PHYSFS_File* handle = rwops_handle(rw);
  PHYSFS_uint64 wanted = static_cast<PHYSFS_uint64>(size) * count;
  PHYSFS_sint64 got = PHYSFS_readBytes(handle, destination, wanted);
  if (got < 0 || (static_cast<PHYSFS_uint64>(got) != wanted && PHYSFS_eof(handle) == 0)) {
    set_physfs_sdl_error();
    return 0;
  }
  return static_cast<size_t>(got) / size;
}

size_t SDLCALL rwops_write(SDL_RWops* rw, const void* source, size_t size, size_t count) {
  if (size == 0 || count == 0) return 0;
  if (count > SIZE_MAX / size) count = SIZE_MAX / size;
  PHYSFS_uint64 wanted = static_cast<PHYSFS_uint64>(size) * count;
  PHYSFS_sint64 put = PHYSFS_writeBytes(rwops_handle(rw), source, wanted);
  if (put < 0 || static_cast<PHYSFS_uint64>(put) != wanted) {
    set_physfs_sdl_error();
    if (put <= 0) return 0;
  }
  return static_cast<size_t>(put) / size;
}

int SDLCALL rwops_close(SDL_RWops* rw) {
  if (PHYSFS_close(rwops_handle(rw)) == 0) {
    set_physfs_sdl_error();
    return -1;
  }
  SDL_FreeRW(rw);
  return 0;
}

}  // namespace

// --- Whole-file helpers ------------------------------------------------------

char* read_entire_file(const char* path, size_t* out_length) {
  if (out_length != nullptr) *out_length = 0;
  if (path == nullptr) return nullptr;
  PHYSFS_Stat stat;
  // A directory opens and reads as zero bytes on some platforms; it is not a
  // file, so it fails like a missing one.
  if (PHYSFS_stat(path, &stat) == 0 || stat.filesize < 0 ||
      stat.filetype == PHYSFS_FILETYPE_DIRECTORY) {
    return nullptr;
  }
  if (static_cast<PHYSFS_uint64>(stat.filesize) >= SIZE_MAX) return nullptr;
  size_t size = static_cast<size_t>(stat.filesize);
  char* buffer = static_cast<char*>(SDL_malloc(size + 1));
  if (buffer == nullptr) {
    SDL_OutOfMemory();
    return nullptr;
  }
  PHYSFS_File* file = PHYSFS_openRead(path);
  if (file == nullptr) {
    SDL_free(buffer);
    return nullptr;
  }
  PHYSFS_sint64 got = PHYSFS_readBytes(file, buffer, size);
  PHYSFS_close(file);
  if (got < 0 || static_cast<size_t>(got) != size) {
    SDL_free(buffer);
    return nullptr;
  }
  buffer[size] = '\0';
  if (out_length != nullptr) *out_length = size;
  return buffer;
}

bool game_fs_path_is_contained(const char* relative_path) {
  if (relative_path == nullptr) return false;
  // Absolute on any platform we build for: a leading separator, or a
  // Windows drive ("C:").
  if (is_separator(relative_path[0])) return false;
  if (((relative_path[0] >= 'A' && relative_path[0] <= 'Z') ||
       (relative_path[0] >= 'a' && relative_path[0] <= 'z')) &&
      relative_path[1] == ':') {
    return false;
  }
  // A ".." segment anywhere. Both separators count, because a backslash is a
  // separator on Windows and the walk below leaves backslashes alone.
  const char* segment = relative_path;
  for (const char* p = relative_path;; p++) {
    if (*p == '\0' || is_separator(*p)) {
      if (p - segment == 2 && segment[0] == '.' && segment[1] == '.') return false;
      if (*p == '\0') break;
      segment = p + 1;
    }
  }
  return true;
}

namespace {

// Why the last write of this thread failed; empty after a success.
thread_local char t_write_error[512];

void set_write_error(const char* format, ...) LOG_PRINTF(1, 2);
void set_write_error(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  SDL_vsnprintf(t_write_error, sizeof t_write_error, format, arguments);
  va_end(arguments);
  SDL_SetError("%s", t_write_error);
}

// True when `path` (resolved) is `root` (resolved) or lies below it.
bool resolved_inside(const std::string& root, const std::string& path) {
  if (root == "/") return true;
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// Resolves a symbolic link met on the way and checks that it stays below
// `root`; on success `*resolved` is where it leads.
bool link_stays_inside(const std::string& root, const std::string& link,
                       const char* relative_path, std::string* resolved) {
  int error = 0;
  if (!platform_resolve_path(link.c_str(), resolved, &error)) {
    set_write_error("refused: '%s' is a symbolic link that leads nowhere (%s)", relative_path,
                    platform_error_text(error));
    return false;
  }
  if (!resolved_inside(root, *resolved)) {
    set_write_error("refused: '%s' goes through a symbolic link that leads out of its directory",
                    relative_path);
    return false;
  }
  return true;
}

}  // namespace

const char* game_fs_last_write_error() { return t_write_error[0] != '\0' ? t_write_error : nullptr; }

bool write_entire_file(bool append, const char* directory, const char* relative_path,
                       const void* data, size_t length) {
  t_write_error[0] = '\0';
  const char* invalid = directory == nullptr               ? "directory"
                        : relative_path == nullptr         ? "relative_path"
                        : (data == nullptr && length != 0) ? "data"
                                                           : nullptr;
  if (invalid != nullptr) {
    set_write_error("invalid argument '%s'", invalid);
    return false;
  }
  if (!game_fs_path_is_contained(relative_path)) {
    set_write_error("refused: the path must be relative and must not leave its directory");
    return false;
  }

  // The directory argument is the engine's own (game or base directory):
  // every missing directory on its way is created, errors such as "exists"
  // ignored (resolving it below reports what matters).
  const char separator = platform_path_separator();
  std::string path(directory);
  for (size_t i = 1; i < path.size(); i++) {
    if (path[i] != '/') continue;
    path[i] = '\0';
    platform_make_directory(path.c_str());
    path[i] = separator;
  }
  if (!path.empty() && path.back() != '/' && path.back() != separator) {
    platform_make_directory(path.c_str());
  }
  std::string root;
  int error = 0;
  if (!platform_resolve_path(path.c_str(), &root, &error)) {
    set_write_error("%s", platform_error_text(error));
    return false;
  }

  // Below it, every step must stay inside: a symbolic link on the way is
  // followed only when it leads to a place below the directory (PhysicsFS
  // refuses links on reads; a link in a game folder must not carry a write
  // out of it either). Missing directories are created as the walk goes.
  std::string current = root;
  const char* component = relative_path;
  for (const char* p = relative_path;; p++) {
    if (*p != '/' && *p != '\0') continue;
    std::string name(component, static_cast<size_t>(p - component));
    component = p + 1;
    if (name.empty() || name == ".") {
      if (*p == '\0') break;
      continue;
    }
    std::string next = current + separator + name;
    if (platform_is_symbolic_link(next.c_str())) {
      std::string resolved;
      if (!link_stays_inside(root, next, relative_path, &resolved)) return false;
      next = resolved;
    } else if (*p != '\0') {
      platform_make_directory(next.c_str());
    }
    current = next;
    if (*p == '\0') break;
  }
  if (current == root) {
    set_write_error("the path names the directory itself");
    return false;
  }

  bool written = append ? platform_append_file(current.c_str(), data, length, &error)
                        : platform_replace_file(current.c_str(), data, length, &error);
  if (!written) set_write_error("%s", platform_error_text(error));
  return written;
}

// --- SDL reader --------------------------------------------------------------

SDL_RWops* game_fs_open_rwops(const char* path) {
  if (path == nullptr) {
    SDL_InvalidParamError("path");
    return nullptr;
  }
  PHYSFS_File* handle = PHYSFS_openRead(path);
  if (handle == nullptr) {
    set_physfs_sdl_error();
    return nullptr;
  }
  SDL_RWops* rw = SDL_AllocRW();
  if (rw == nullptr) {
    PHYSFS_close(handle);
    return nullptr;  // SDL_AllocRW set the out-of-memory error
  }
  rw->size = rwops_size;
  rw->seek = rwops_seek;
  rw->read = rwops_read;
  rw->write = rwops_write;
  rw->close = rwops_close;
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->hidden.unknown.data1 = handle;
  return rw;
}

// --- Errors ------------------------------------------------------------------

const char* game_fs_error_name(int code) {
  if (code <= 0 || code >= static_cast<int>(sizeof(kErrorNames) / sizeof(kErrorNames[0]))) {
    return nullptr;
  }
  return kErrorNames[code];
}

const char* game_fs_last_error_text() {
  const char* text = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
  return text != nullptr ? text : "unknown error";
}

// --- Boot helpers ------------------------------------------------------------

const char* game_fs_init(const char* argv0) {
  static const PHYSFS_Allocator sdl_allocator = {
      nullptr, nullptr, physfs_sdl_malloc, physfs_sdl_realloc, physfs_sdl_free,
  };
  if (PHYSFS_setAllocator(&sdl_allocator) == 0) return "PHYSFS_setAllocator";
  if (PHYSFS_init(argv0) == 0) return "PHYSFS_init";
  return nullptr;
}

bool game_fs_mount_front(const char* path) {
  return path != nullptr && PHYSFS_mount(path, nullptr, 0) != 0;
}

bool game_fs_set_write_dir(const char* directory) {
  return directory != nullptr && PHYSFS_setWriteDir(directory) != 0;
}

const char* game_fs_pref_dir(const char* organisation, const char* application) {
  return PHYSFS_getPrefDir(organisation, application);
}

bool game_fs_exists(const char* path) { return path != nullptr && PHYSFS_exists(path) != 0; }

bool game_fs_exists_nonempty(const char* path) {
  PHYSFS_Stat stat;
  return path != nullptr && PHYSFS_stat(path, &stat) != 0 && stat.filesize > 0;
}

bool game_fs_make_write_directory(const char* path) {
  return path != nullptr && PHYSFS_mkdir(path) != 0;
}

void game_fs_shutdown() {
  if (PHYSFS_isInit() != 0) PHYSFS_deinit();
}
