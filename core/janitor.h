// The janitor: a few worker threads ("janitor1".."janitor4"), each with its
// own FIFO job queue, a shared queue any worker serves, and a queue only the
// main thread runs. Used to keep slow, order-insensitive work (writing log
// output) off the simulation thread and to hand work to the main thread.
//
// Threads: janitor_init/janitor_shutdown on the main thread; janitor_submit
// from any thread; janitor_run_main_jobs on the main thread.
//
// State: one JanitorState in janitor.cpp (queues, workers, the main thread's
// id), set up by janitor_init and cleared by janitor_shutdown.
#pragma once

using JanitorFunction = void (*)(void* argument);

inline constexpr int JANITOR_MAIN_THREAD = -3;
inline constexpr int JANITOR_LAST = -1;
inline constexpr int JANITOR_SHARED = 0;

bool janitor_init();
// `cpu_count_override` > 0 replaces SDL_GetCPUCount() (tests).
bool janitor_init_with_cpu_count(int cpu_count_override);
bool janitor_submit(JanitorFunction function, void* argument, int target, bool at_front);
int janitor_thread_count();
// The worker number (1..n) of the calling thread, 0 on any other thread.
int janitor_current_worker();
// Jobs queued on the queue that `target` resolves to and not yet finished.
int janitor_pending_jobs(int target);
void janitor_run_main_jobs();
void janitor_shutdown();
