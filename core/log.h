// Logging: one queue for every thread. Entries are formatted, filtered and
// queued under a lock; the simulation thread publishes the queue once per
// frame, to the script layer (script/log_publishing.h) and then, on a
// background job, to the log file, standard output and the platform's
// debugger stream.
//
// Threads: any thread may log. Publication runs on the simulation thread,
// writing on the janitor's last worker (or the main thread at shutdown).
//
// State: one LogState in log.cpp (the queue, threshold and filters, the
// log.* cvar values, the file, what a crash flush needs), set up by log_init
// and log_start and cleared by log_shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

enum LogLevel : uint32_t {
  LOG_LEVEL_SPAM = 0,
  LOG_LEVEL_DEBUG = 1,
  LOG_LEVEL_INFO = 2,
  LOG_LEVEL_WARN = 3,
  LOG_LEVEL_ERROR = 4,
  LOG_LEVEL_UNFILTERED = 2147483646,
  LOG_LEVEL_NOTHING = 2147483647,
};

struct LogEntry {
  uint32_t level;
  uint32_t ticks;  // SDL_GetTicks() when queued
  char* subsystem;
  char* message;
  LogEntry* next;
};

#if defined(__GNUC__)
#define LOG_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define LOG_PRINTF(fmt_index, first_arg)
#endif

// First stage (boot): creates the lock and queues the start-up banner.
bool log_init();
// Second stage (boot, after the write directory is known): registers the
// log.* cvars, applies level and filters, opens the log file. `production`
// selects the defaults of a production build.
bool log_start(bool production);
bool log_is_started();

void log_message(const char* subsystem, uint32_t level, const char* text);
void log_printf(const char* subsystem, uint32_t level, const char* format, ...) LOG_PRINTF(3, 4);
void log_spam(const char* subsystem, const char* format, ...) LOG_PRINTF(2, 3);
void log_debug(const char* subsystem, const char* format, ...) LOG_PRINTF(2, 3);
void log_info(const char* subsystem, const char* format, ...) LOG_PRINTF(2, 3);
void log_warn(const char* subsystem, const char* format, ...) LOG_PRINTF(2, 3);
void log_error(const char* subsystem, const char* format, ...) LOG_PRINTF(2, 3);
void log_unfiltered(const char* subsystem, const char* format, ...) LOG_PRINTF(2, 3);
// Rate-limited logging: `counter` belongs to the call site (start at 0).
void log_throttled(int* counter, const char* subsystem, uint32_t level, const char* format, ...)
    LOG_PRINTF(4, 5);
// Logs at error under "Engine" with " (<file system error text>)" appended.
void log_fs_error(const char* format, ...) LOG_PRINTF(1, 2);

// Takes the whole pending list (the queue becomes empty).
LogEntry* log_take_pending();
// Writes every entry of the list to the outputs, in order.
void log_write_entries(const LogEntry* list);
void log_free_entries(LogEntry* list);
// Formats one entry as an output line (without line end) with the current
// log.level_char, log.timing and log.subsystem options, snprintf-style:
// returns the full length even when `size` cut it short.
size_t log_format_line(const LogEntry* entry, char* buffer, size_t size);

// Per-frame publication (simulation thread; script/log_publishing.h shows
// the entries to the runtime in between): takes the whole pending list,
// registered as in flight so a crash still writes it; then hands it to a job
// on the janitor's last worker that writes and frees it (written at once
// when no job can be started).
LogEntry* log_take_for_publication();
void log_hand_to_writer(LogEntry* list);

// Shutdown: queues "Logging shutting down", writes everything, closes the file.
void log_shutdown();

// --- Direct output ------------------------------------------------------------
// The few lines that must reach a stream at once, outside the queue, the
// level and the filters: a report meant for whoever watches the console,
// written whether or not logging has started.

// The formatted text and a line end on standard output, flushed.
void log_console_stdout(const char* format, ...) LOG_PRINTF(1, 2);
// The formatted text on the platform's own log stream (SDL's log output: the
// console or the debugger), immediately.
void log_platform_stream(const char* format, ...) LOG_PRINTF(1, 2);

// --- Fatal failures -------------------------------------------------------------

// A failure the process cannot continue from, and how it is reported.
struct FatalReport {
  int exit_status = 1;
  const char* subsystem = "Engine";
  // The error line in the log is "<heading> <message>" ("<message>" without
  // a heading); with no message nothing is logged here (the caller logged
  // the reasons already).
  const char* heading = nullptr;
  const char* message = nullptr;
  // The message alone, as one line on standard output, before anything else.
  bool message_to_stdout = false;
  // After the log is closed: "\n\n<heading>:\n<message>\n\n" on standard
  // error and a message box titled <heading> (which fails harmlessly
  // without a display).
  bool alert = false;
  // The game file system and SDL are shut down before the exit (start-up
  // failures, before anything else holds them).
  bool shut_down_platform = false;
};

// The engine's one way to end on a failure: starts logging when it has not
// started (so the reason reaches the log file when the write directory is
// already known, standard output otherwise; production defaults when the
// game_metadata.deployment cvar says so), writes the report, flushes and
// closes the log, and exits with report.exit_status.
[[noreturn]] void log_fatal(const FatalReport& report);
// The same report, ending in `exit_function` instead (nullptr: the process
// exit), so a test can observe the status and carry on; returns when
// `exit_function` returns.
using LogExitFunction = void (*)(int status);
void log_fatal(const FatalReport& report, LogExitFunction exit_function);

// Installs the fatal-signal handler (process start, main thread): on a
// crash, the lines still queued or handed to the writer are appended to the
// log file (and standard output when it is on), followed by an error line
// naming the signal ("Crashed with SIGSEGV; the log ends here."); then the
// signal's default action ends the process.
void log_install_crash_flush();
