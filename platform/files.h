// Writing files on the operating system's file system so that a crash, a
// kill or a full disk never leaves a half-written file in place of a good
// one, and the path checks the writers need (symbolic links resolved).
//
// Threads: any; the functions keep no state of their own beyond a counter
// that makes temporary names unique (FilesState in files_posix.cpp). Errors are the
// platform's error numbers (errno on POSIX); platform_error_text names them.
#pragma once

#include <cstddef>
#include <string>

// Replaces the file at `path` with `length` bytes of `data`: they go to a
// new temporary file in the same directory, which is flushed to the disk and
// then renamed over `path`, and the directory is synced so the rename lasts.
// On any failure `path` is left exactly as it was and the temporary file is
// removed. A replaced file keeps its permission bits. The last path
// component must not be a symbolic link (callers resolve it first).
bool platform_replace_file(const char* path, const void* data, size_t length, int* out_error);

// Appends `length` bytes of `data` to `path`, creating it when missing.
// Refuses (ELOOP) when the last path component is a symbolic link. A failed
// append may leave part of the data at the end of the file.
bool platform_append_file(const char* path, const void* data, size_t length, int* out_error);

// The absolute path with every symbolic link, "." and ".." resolved; false
// (with the error) when some part of it does not exist or cannot be read.
bool platform_resolve_path(const char* path, std::string* out, int* out_error);

// True when `path` itself (not what it points at) is a symbolic link.
bool platform_is_symbolic_link(const char* path);

// True when `path` exists (following links) as a directory.
bool platform_is_directory(const char* path);

// A short description of an error number ("No space left on device").
const char* platform_error_text(int error);
