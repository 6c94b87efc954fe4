// Hot reload, engine side: loads the scripts the runtime queued.
// Simulation thread, inside the frame routine, before the game step.
#pragma once

#include <cstddef>

// Loads every path the runtime queued with get_ruby_reload_list; returns how
// many were queued (n).
size_t hotload_drain();
