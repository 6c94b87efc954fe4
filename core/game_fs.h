// The game file system: whole-file helpers over the PhysicsFS search path and
// the operating system, the SDL_RWops reader over PhysicsFS, and the set-up
// helpers the boot sequence uses. Any thread (PhysicsFS serialises its calls
// and keeps its last error per thread).
#pragma once

#include <cstddef>

#include <SDL.h>

// Reads a whole file through the search path. Returns a buffer from
// SDL_malloc holding the data plus a terminating NUL (not counted), or
// nullptr (missing file, a directory, short read, no memory). `out_length`
// (optional) is 0 after a failure.
char* read_entire_file(const char* path, size_t* out_length);

// Writes (or appends to) `<directory>/<relative_path>` on the operating
// system's file system, creating every directory on the way. A write
// replaces the file atomically: the data goes to a temporary file beside it,
// is synced to the disk and renamed over it, so a crash, a kill or a full
// disk leaves the old file byte for byte. Appends stay appends. Refused:
// paths that are absolute or contain a ".." segment, and paths that a
// symbolic link would carry out of `directory`. Nothing is logged: the
// caller reports a failure, whose reason game_fs_last_write_error() gives.
bool write_entire_file(bool append, const char* directory, const char* relative_path,
                       const void* data, size_t length);

// Why the calling thread's last write_entire_file failed ("No space left on
// device", "refused: ..."), or nullptr after a success.
const char* game_fs_last_write_error();

// True when `relative_path` stays inside the directory it is joined to: not
// absolute (no leading "/" or "\\", no drive letter such as "C:") and no ".."
// segment between separators ("/" or "\\"). Names like "a..b" are fine.
bool game_fs_path_is_contained(const char* relative_path);

// Opens a read-only SDL_RWops over a file of the search path, or nullptr with
// the SDL error "PhysicsFS error: %s".
SDL_RWops* game_fs_open_rwops(const char* path);

// The name of a PhysicsFS error code ("PHYSFS_ERR_NOT_FOUND"), or nullptr for
// 0 and unknown codes.
const char* game_fs_error_name(int code);

// The file system's last error text for this thread, read and cleared.
const char* game_fs_last_error_text();

// --- Set-up helpers for the boot and shutdown sequences (main thread) --------

// Installs SDL's allocator as PhysicsFS's allocator, then initialises
// PhysicsFS. Returns nullptr on success, or the name of the call that failed
// ("PHYSFS_setAllocator" or "PHYSFS_init") for the startup-failure message;
// game_fs_last_error_text() then gives the reason.
const char* game_fs_init(const char* argv0);

// Mounts a directory or archive at the root, in front of the search path.
bool game_fs_mount_front(const char* path);

// Sets the write directory (where delete and PhysicsFS's own writes act).
bool game_fs_set_write_dir(const char* directory);

// PhysicsFS's per-user preference directory (created when missing), with a
// trailing separator; owned by PhysicsFS. nullptr on failure.
const char* game_fs_pref_dir(const char* organisation, const char* application);

// True when the path exists somewhere in the search path.
bool game_fs_exists(const char* path);

// True when the path exists in the search path with a size greater than 0
// (marker files: an empty file does not count).
bool game_fs_exists_nonempty(const char* path);

// Creates a directory (and its parents) inside the write directory.
bool game_fs_make_write_directory(const char* path);

// Deinitialises PhysicsFS (closes open files, clears the search path).
// Safe to call when it is not initialised.
void game_fs_shutdown();
