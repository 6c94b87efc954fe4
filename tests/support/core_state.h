// Helpers for tests of the engine core's process-wide modules (janitor,
// logging, cvars): put them back to the state of a fresh process, start
// logging the way boot does, and wait for work done on other threads.
#pragma once

#include <functional>
#include <initializer_list>
#include <utility>

// Stops the janitor, drops and shuts down logging, frees every cvar.
void reset_engine_core_state();

// Applies the settings as cvar values (pending until log_start registers the
// log.* cvars) and starts logging. Standard output stays off unless the
// settings name log.stdout.
bool start_logging_with(std::initializer_list<std::pair<const char*, const char*>> settings,
                        bool production = false);

// Takes the pending log entries and writes them to the outputs on this
// thread.
void write_pending_log();

// Polls `done` every millisecond until it answers true or `timeout_ms`
// passes. Returns its last answer.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000);
