// What every platform provides to the engine. One implementation per
// platform lives in this folder; nothing outside it branches on the OS.
#pragma once

#include <cstddef>

// Creates one directory (not its parents). Errors such as "already exists"
// are ignored by callers; returns true when the directory exists afterwards.
bool platform_make_directory(const char* path);

// Writes the running executable's own absolute path (the file itself) into
// `out`; false when the platform cannot tell or it does not fit.
bool platform_executable_path(char* out, size_t size);

// Modification time of a file on disk in nanoseconds since the epoch, at
// the file system's own resolution; false when it cannot be examined.
bool platform_file_mtime_ns(const char* path, long long* out);

// The native path separator ('/' on POSIX).
char platform_path_separator();

// True when standard output is a character device (a terminal).
bool platform_stdout_is_terminal();

// Sends one line to the platform's debugger output stream, when it has one
// (a no-op where none exists).
void platform_debugger_output(const char* utf8_line);

// Local wall-clock time for the log banner.
struct PlatformLocalTime {
  int year, month, day, hour, minute, second;
};
PlatformLocalTime platform_local_time();

// True when the system offers a GPU render node (on Linux a DRI node such as
// /dev/dri/renderD128). Cheap: no graphics context is made.
bool platform_gpu_render_node_exists();

// Sleeps for about `nanoseconds` with the system's finest timer (SDL_Delay
// rounds to whole milliseconds and overshoots by up to a scheduler tick).
void platform_sleep_ns(unsigned long long nanoseconds);

// --- Crash-time output (async-signal-safe where noted) -------------------------

// Opens a file for appending (created when missing) and answers its
// descriptor, or -1. Closed with platform_close_descriptor.
int platform_open_for_append(const char* path);
void platform_close_descriptor(int descriptor);
// Standard output's descriptor.
int platform_stdout_descriptor();
// Writes all bytes, retrying short writes; async-signal-safe.
bool platform_write_all(int descriptor, const void* data, size_t length);
// Sleeps about `milliseconds`; async-signal-safe.
void platform_sleep_signal_safe(int milliseconds);

// Installs `handler` for the fatal signals (segmentation fault, bus error,
// arithmetic fault, illegal instruction, abort). It runs once, on the thread
// that received the signal, with the signal's number and name ("SIGSEGV");
// afterwards the signal's default action ends the process, so the exit
// status still tells the crash. A second fatal signal during the handler,
// on any thread, takes the default action at once.
void platform_install_fatal_signal_handler(void (*handler)(int signal_number, const char* name));
