// The janitor: worker threads "janitor1".."janitor4" that each serve their
// own FIFO queue and, when it is empty, the shared queue; plus a queue that
// only the main thread runs. Jobs are plain function-and-argument pairs.
//
// Threads: janitor_init and janitor_shutdown run on the main thread;
// janitor_submit on any thread; each queue's list is guarded by its own
// lock, counts and stop flags are atomics.
#include "core/janitor.h"

#include <atomic>

#include <SDL.h>

namespace {

struct JanitorJob {
  JanitorFunction function;
  void* argument;
  JanitorJob* next;
};

struct JanitorQueue {
  // Makes the owning worker end; on the shared queue, refuses new jobs.
  std::atomic<int32_t> stop;
  SDL_Thread* thread;
  int32_t priority;  // 1 normal, 0 low
  JanitorJob* head;
  JanitorJob* tail;
  std::atomic<int32_t> count;  // queued and not yet finished
  SDL_mutex* lock;
  SDL_sem* wake;  // posted once per job for the worker; none on queue 0
};

constexpr int kMaxQueues = 5;  // the shared queue and up to four workers

// Everything the janitor keeps: set up by janitor_init, cleared by
// janitor_shutdown (main thread).
struct JanitorState {
  JanitorQueue queues[kMaxQueues];
  JanitorQueue main_queue;
  int thread_count = 0;
  SDL_threadID main_thread_id = 0;
  std::atomic<bool> initialised{false};
};

JanitorState g_janitor;

// Per worker thread, so not part of the shared state.
thread_local int t_current_worker = 0;

void reset_queue(JanitorQueue* queue) {
  queue->stop.store(0);
  queue->thread = nullptr;
  queue->priority = 1;
  queue->head = nullptr;
  queue->tail = nullptr;
  queue->count.store(0);
  queue->lock = nullptr;
  queue->wake = nullptr;
}

JanitorQueue* resolve_target(int target) {
  if (target == JANITOR_MAIN_THREAD) return &g_janitor.main_queue;
  if (target == JANITOR_LAST) return &g_janitor.queues[g_janitor.thread_count];
  if (target >= 1 && target <= g_janitor.thread_count) return &g_janitor.queues[target];
  return &g_janitor.queues[0];
}

JanitorJob* pop_job(JanitorQueue* queue) {
  if (queue->lock == nullptr) return nullptr;
  SDL_LockMutex(queue->lock);
  JanitorJob* job = queue->head;
  if (job != nullptr) {
    queue->head = job->next;
    if (queue->head == nullptr) queue->tail = nullptr;
  }
  SDL_UnlockMutex(queue->lock);
  return job;
}

// Takes the whole list so that jobs queued while these run wait for the
// next call.
JanitorJob* take_all_jobs(JanitorQueue* queue) {
  if (queue->lock == nullptr) return nullptr;
  SDL_LockMutex(queue->lock);
  JanitorJob* list = queue->head;
  queue->head = nullptr;
  queue->tail = nullptr;
  SDL_UnlockMutex(queue->lock);
  return list;
}

void run_job(JanitorQueue* source, JanitorJob* job) {
  job->function(job->argument);
  SDL_free(job);
  source->count.fetch_sub(1);
}

void run_job_list(JanitorQueue* source, JanitorJob* list) {
  while (list != nullptr) {
    JanitorJob* next = list->next;
    run_job(source, list);
    list = next;
  }
}

void free_job_list(JanitorQueue* source, JanitorJob* list) {
  while (list != nullptr) {
    JanitorJob* next = list->next;
    SDL_free(list);
    source->count.fetch_sub(1);
    list = next;
  }
}

int SDLCALL worker_main(void* data) {
  const int index = static_cast<int>(reinterpret_cast<intptr_t>(data));
  JanitorQueue* own = &g_janitor.queues[index];
  JanitorQueue* shared = &g_janitor.queues[0];
  t_current_worker = index;
  if (own->priority == 0) SDL_SetThreadPriority(SDL_THREAD_PRIORITY_LOW);
  for (;;) {
    JanitorQueue* source = own;
    JanitorJob* job = pop_job(own);
    if (job == nullptr) {
      source = shared;
      job = pop_job(shared);
    }
    if (job == nullptr) {
      if (own->stop.load() != 0) break;
      SDL_SemWait(own->wake);
      continue;
    }
    run_job(source, job);
    if (own->stop.load() != 0) break;
  }
  return 0;
}

void set_stop_flag(void* argument) { static_cast<JanitorQueue*>(argument)->stop.store(1); }

}  // namespace

bool janitor_init() { return janitor_init_with_cpu_count(0); }

bool janitor_init_with_cpu_count(int cpu_count_override) {
  if (g_janitor.initialised.load()) janitor_shutdown();
  for (JanitorQueue& queue : g_janitor.queues) reset_queue(&queue);
  reset_queue(&g_janitor.main_queue);
  g_janitor.thread_count = 0;
  g_janitor.main_thread_id = SDL_ThreadID();
  g_janitor.main_queue.lock = SDL_CreateMutex();
  if (g_janitor.main_queue.lock == nullptr) return false;

  int cpus = cpu_count_override > 0 ? cpu_count_override : SDL_GetCPUCount();
  if (cpus > 7) cpus = 7;
  if (cpus < 4) cpus = 4;
  const int queue_count = cpus - 2;
  const int low_priority_queue = cpus - 3;

  g_janitor.initialised.store(true);
  for (int i = 0; i < queue_count; ++i) {
    JanitorQueue* queue = &g_janitor.queues[i];
    queue->priority = i == low_priority_queue ? 0 : 1;
    queue->lock = SDL_CreateMutex();
    if (queue->lock == nullptr) break;
    if (i == 0) continue;
    queue->wake = SDL_CreateSemaphore(0);
    if (queue->wake == nullptr) {
      SDL_DestroyMutex(queue->lock);
      queue->lock = nullptr;
      break;
    }
    char name[16];
    SDL_snprintf(name, sizeof(name), "janitor%d", i);
    // The count must cover this worker before it starts: JANITOR_LAST and
    // shared-queue wake-ups read it.
    g_janitor.thread_count = i;
    queue->thread =
        SDL_CreateThread(worker_main, name, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    if (queue->thread == nullptr) {
      g_janitor.thread_count = i - 1;
      SDL_DestroySemaphore(queue->wake);
      SDL_DestroyMutex(queue->lock);
      queue->wake = nullptr;
      queue->lock = nullptr;
      break;
    }
  }
  return true;
}

bool janitor_submit(JanitorFunction function, void* argument, int target, bool at_front) {
  if (!g_janitor.initialised.load() || function == nullptr) return false;
  JanitorQueue* queue = resolve_target(target);
  if (queue->stop.load() != 0 || queue->lock == nullptr) return false;
  JanitorJob* job = static_cast<JanitorJob*>(SDL_malloc(sizeof(JanitorJob)));
  if (job == nullptr) {
    SDL_OutOfMemory();
    return false;
  }
  job->function = function;
  job->argument = argument;
  job->next = nullptr;

  SDL_LockMutex(queue->lock);
  if (at_front) {
    job->next = queue->head;
    queue->head = job;
    if (queue->tail == nullptr) queue->tail = job;
  } else {
    if (queue->tail != nullptr) {
      queue->tail->next = job;
    } else {
      queue->head = job;
    }
    queue->tail = job;
  }
  queue->count.fetch_add(1);
  SDL_UnlockMutex(queue->lock);

  if (queue == &g_janitor.queues[0]) {
    for (int i = 1; i <= g_janitor.thread_count; ++i) SDL_SemPost(g_janitor.queues[i].wake);
  } else if (queue != &g_janitor.main_queue) {
    SDL_SemPost(queue->wake);
  }
  return true;
}

int janitor_thread_count() { return g_janitor.thread_count; }

int janitor_current_worker() { return t_current_worker; }

int janitor_pending_jobs(int target) {
  if (!g_janitor.initialised.load()) return 0;
  return resolve_target(target)->count.load();
}

void janitor_run_main_jobs() {
  if (!g_janitor.initialised.load() || SDL_ThreadID() != g_janitor.main_thread_id) return;
  run_job_list(&g_janitor.main_queue, take_all_jobs(&g_janitor.main_queue));
  if (g_janitor.thread_count == 0) {
    run_job_list(&g_janitor.queues[0], take_all_jobs(&g_janitor.queues[0]));
  }
}

void janitor_shutdown() {
  if (!g_janitor.initialised.load()) return;
  JanitorQueue* shared = &g_janitor.queues[0];
  shared->stop.store(1);
  run_job_list(&g_janitor.main_queue, take_all_jobs(&g_janitor.main_queue));
  if (g_janitor.thread_count == 0) run_job_list(shared, take_all_jobs(shared));

  for (int i = 1; i <= g_janitor.thread_count; ++i) {
    JanitorQueue* queue = &g_janitor.queues[i];
    if (!janitor_submit(set_stop_flag, queue, i, false)) {
      // No memory for the stop job: raise the flag directly; the idle worker
      // checks it when woken.
      queue->stop.store(1);
      SDL_SemPost(queue->wake);
    }
    SDL_WaitThread(queue->thread, nullptr);
    queue->thread = nullptr;
    free_job_list(queue, take_all_jobs(queue));
    SDL_DestroySemaphore(queue->wake);
    SDL_DestroyMutex(queue->lock);
    queue->wake = nullptr;
    queue->lock = nullptr;
  }
  g_janitor.initialised.store(false);
  // Shared jobs still waiting now that every worker has stopped are dropped
  // without running.
  free_job_list(shared, take_all_jobs(shared));
  free_job_list(&g_janitor.main_queue, take_all_jobs(&g_janitor.main_queue));
  for (JanitorQueue* queue : {shared, &g_janitor.main_queue}) {
    if (queue->lock != nullptr) SDL_DestroyMutex(queue->lock);
    queue->lock = nullptr;
  }
  g_janitor.thread_count = 0;
}
