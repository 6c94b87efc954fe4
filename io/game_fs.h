// The game file system: whole-file helpers over the PhysicsFS search path and
// the operating system, the SDL_RWops reader over PhysicsFS, and the set-up
// helpers the boot sequence uses. Any thread (PhysicsFS serialises its calls
// and keeps its last error per thread).
#pragma once

#include <cstddef>

#include <SDL.h>

// Reads a whole file through the search path. Returns a buffer from
// SDL_malloc holding the data plus a terminating NUL (not counted), or
// nullptr. `out_length` (optional) is 0 after a failure.
char* read_entire_file(const char* path, size_t* out_length);

// Writes (or appends to) `<directory>/<relative_path>` on the operating
// system's file system, creating every directory on the way. Paths that are
// absolute or contain a ".." segment are refused (false, logged).
bool write_entire_file(bool append, const char* directory, const char* relative_path,
                       const void* data, size_t length);

// True when `relative_path` stays inside the directory it is joined to: not
// absolute and no ".." segment.
bool game_fs_path_is_contained(const char* relative_path);

// Opens a read-only SDL_RWops over a file of the search path, or nullptr with
// the SDL error "PhysicsFS error: %s".
SDL_RWops* game_fs_open_rwops(const char* path);

// The name of a PhysicsFS error code ("PHYSFS_ERR_NOT_FOUND"), or nullptr for
// 0 and unknown codes.
const char* game_fs_error_name(int code);

// The file system's last error text for this thread, read and cleared.
const char* game_fs_last_error_text();
