// Process entry and the boot sequence: everything between process start and
// the start of the simulation thread. Main thread.
#pragma once

#include <cstdint>

#include "core/log.h"

struct RenderState;

// Runs the boot sequence up to the start of the main loop and returns the
// renderer; fatal failures end the process.
RenderState* boot_engine(int argc, char** argv);

// Runs the boot sequence and then the main loop; never returns.
[[noreturn]] void engine_main(int argc, char** argv);

// Ends start-up through the log's fatal path: logs "Startup failure! " and
// the message (at most 255 bytes), flushes the log, writes "Startup
// failure!" and the message to standard error, shows a message box when a
// display exists, shuts the file system and SDL down and exits with
// status 1.
[[noreturn]] void fatal_startup(const char* format, ...) LOG_PRINTF(1, 2);
