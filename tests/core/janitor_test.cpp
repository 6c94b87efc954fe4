// The janitor: worker count from the CPU count, the low-priority last
// worker, FIFO order with at_front jobs, the shared and main-thread queues,
// submissions from many threads, and shutdown.
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <SDL.h>

#include "core/janitor.h"
#include "support/core_state.h"
#include "support/test_support.h"

namespace {

// Shuts the janitor down both before and after each test, so every test starts with no workers and
// a test that fails part-way leaves no threads running for the next one.
class JanitorTest : public ::testing::Test {
 protected:
  void SetUp() override { janitor_shutdown(); }
  void TearDown() override { janitor_shutdown(); }
};

// What a job saw of the thread it ran on.
struct ThreadProbe {
  // The test thread polls done while the worker writes the other fields. Those fields are written
  // before done is stored, so reading them once done is true sees the values the job recorded.
  std::atomic<bool> done{false};
  int worker = -1;
  std::string name;
  int nice = 0;
};

void probe_thread(void* argument) {
  ThreadProbe* probe = static_cast<ThreadProbe*>(argument);
  probe->worker = janitor_current_worker();
  char name[32] = "";
  pthread_getname_np(pthread_self(), name, sizeof(name));
  probe->name = name;
  errno = 0;
  // Linux keeps a nice value per thread; 0 names the calling one.
  probe->nice = getpriority(PRIO_PROCESS, 0);
  probe->done.store(true);
}

TEST_F(JanitorTest, WorkerCountFollowsTheCpuCountAndTheLastWorkerIsLowPriority) {
  struct Case {
    int cpus;
    int workers;
  };
  // Baseline for the priority checks: the last worker must run above this nice value, and any
  // other worker must equal it.
  const int main_nice = getpriority(PRIO_PROCESS, 0);
  // Each case pairs a CPU count with a worker count. Four or fewer CPUs give one worker, then it
  // is CPUs minus three up to a cap of four: 5 gives 2, 7 gives 4, and 12 also gives 4.
  for (const Case& c : std::vector<Case>{{1, 1}, {2, 1}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {12, 4}}) {
    ASSERT_TRUE(janitor_init_with_cpu_count(c.cpus));
    EXPECT_EQ(janitor_thread_count(), c.workers) << c.cpus << " CPUs";

    ThreadProbe last;
    // JANITOR_LAST must land on the highest-numbered worker. Workers count from 1, so with 6 CPUs
    // the job is expected on worker 3, named janitor3.
    ASSERT_TRUE(janitor_submit(probe_thread, &last, JANITOR_LAST, false));
    ASSERT_TRUE(wait_until([&] { return last.done.load(); }));
    EXPECT_EQ(last.worker, c.workers) << c.cpus << " CPUs";
    EXPECT_EQ(last.name, "janitor" + std::to_string(c.workers));
    EXPECT_GT(last.nice, main_nice) << "the last worker runs at low priority";

    // With a single worker, worker 1 is itself the low-priority last one, so the normal-priority
    // check only makes sense when there are two or more workers.
    if (c.workers > 1) {
      ThreadProbe first;
      ASSERT_TRUE(janitor_submit(probe_thread, &first, 1, false));
      ASSERT_TRUE(wait_until([&] { return first.done.load(); }));
      EXPECT_EQ(first.worker, 1);
      EXPECT_EQ(first.name, "janitor1");
      EXPECT_EQ(first.nice, main_nice) << "the other workers keep normal priority";
    }
    // Shutting down inside the loop lets the next case initialise again with its own CPU count,
    // and the count must fall back to 0.
    janitor_shutdown();
    EXPECT_EQ(janitor_thread_count(), 0);
  }
}

// Jobs that record their order; the first one holds its worker until
// released, so the others wait in the queue.
struct OrderLog {
  std::mutex mutex;
  std::vector<int> order;
  SDL_sem* release = nullptr;
  std::atomic<bool> blocker_running{false};
};

struct OrderJob {
  OrderLog* log;
  int id;
};

void record_order(void* argument) {
  OrderJob* job = static_cast<OrderJob*>(argument);
  std::lock_guard<std::mutex> guard(job->log->mutex);
  job->log->order.push_back(job->id);
}

// blocker_running is set before the wait, so the test knows worker 1 is busy. Jobs submitted after
// that must sit in its queue rather than start at once.
void blocking_job(void* argument) {
  OrderJob* job = static_cast<OrderJob*>(argument);
  job->log->blocker_running.store(true);
  SDL_SemWait(job->log->release);
  record_order(argument);
}

TEST_F(JanitorTest, WorkerQueueIsFifoExceptForAtFrontJobs) {
  ASSERT_TRUE(janitor_init_with_cpu_count(4));
  OrderLog log;
  log.release = SDL_CreateSemaphore(0);
  ASSERT_NE(log.release, nullptr);
  OrderJob jobs[] = {{&log, 0}, {&log, 1}, {&log, 2}, {&log, 3}, {&log, 4}, {&log, 5}};
  ASSERT_TRUE(janitor_submit(blocking_job, &jobs[0], 1, false));
  ASSERT_TRUE(wait_until([&] { return log.blocker_running.load(); }));
  ASSERT_TRUE(janitor_submit(record_order, &jobs[1], 1, false));
  ASSERT_TRUE(janitor_submit(record_order, &jobs[2], 1, false));
  ASSERT_TRUE(janitor_submit(record_order, &jobs[3], 1, false));
  ASSERT_TRUE(janitor_submit(record_order, &jobs[4], 1, true));
  ASSERT_TRUE(janitor_submit(record_order, &jobs[5], 1, true));
  // Six includes the blocker that is still running, so the pending count covers both running and
  // queued jobs.
  EXPECT_EQ(janitor_pending_jobs(1), 6);
  SDL_SemPost(log.release);
  ASSERT_TRUE(wait_until([] { return janitor_pending_jobs(1) == 0; }));
  // Each at_front job goes to the head of the queue, so 5, pushed after 4, runs first. The plain
  // jobs 1, 2 and 3 follow in submission order, all after the blocker 0 that was already running.
  EXPECT_EQ(log.order, (std::vector<int>{0, 5, 4, 1, 2, 3}));
  SDL_DestroySemaphore(log.release);
}

struct SharedCount {
  std::atomic<int> ran{0};
  std::atomic<int> off_worker{0};
};

void count_on_worker(void* argument) {
  SharedCount* count = static_cast<SharedCount*>(argument);
  const int worker = janitor_current_worker();
  // A worker number outside 1 to the thread count means the job ran somewhere other than a janitor
  // worker, for example on the submitting thread.
  if (worker < 1 || worker > janitor_thread_count()) count->off_worker.fetch_add(1);
  count->ran.fetch_add(1);
}

struct Submitter {
  SharedCount* count;
  int target;
  int jobs;
  std::atomic<int>* refused;
};

int SDLCALL submit_from_thread(void* data) {
  Submitter* submitter = static_cast<Submitter*>(data);
  for (int i = 0; i < submitter->jobs; ++i) {
    if (!janitor_submit(count_on_worker, submitter->count, submitter->target, false)) {
      submitter->refused->fetch_add(1);
    }
  }
  return 0;
}

// Four submitters with 2000 jobs each must produce exactly 8000 runs. None may be refused, dropped
// or run twice, whichever queue they targeted.
TEST_F(JanitorTest, JobsFromManyThreadsRunOnceEachOnTheWorkers) {
  ASSERT_TRUE(janitor_init_with_cpu_count(7));
  ASSERT_EQ(janitor_thread_count(), 4);
  SharedCount count;
  std::atomic<int> refused{0};
  // Shared queue, an out-of-range target (also the shared queue), the last
  // worker and a middle one.
  Submitter submitters[] = {{&count, JANITOR_SHARED, 2000, &refused},
                            {&count, 42, 2000, &refused},
                            {&count, JANITOR_LAST, 2000, &refused},
                            {&count, 2, 2000, &refused}};
  SDL_Thread* threads[4];
  for (int i = 0; i < 4; ++i) {
    threads[i] = SDL_CreateThread(submit_from_thread, "submitter", &submitters[i]);
    ASSERT_NE(threads[i], nullptr);
  }
  for (SDL_Thread* thread : threads) SDL_WaitThread(thread, nullptr);
  EXPECT_EQ(refused.load(), 0);
  ASSERT_TRUE(wait_until([&] { return count.ran.load() == 8000; }, 20000)) << count.ran.load();
  EXPECT_EQ(count.off_worker.load(), 0);
  EXPECT_EQ(janitor_pending_jobs(JANITOR_SHARED), 0);
}

struct MainJob {
  std::atomic<int> runs{0};
  SDL_threadID thread = 0;
};

void run_on_main(void* argument) {
  MainJob* job = static_cast<MainJob*>(argument);
  job->thread = SDL_ThreadID();
  job->runs.fetch_add(1);
}

void submit_main_job(void* argument) {
  janitor_submit(run_on_main, argument, JANITOR_MAIN_THREAD, false);
}

int SDLCALL run_main_jobs_elsewhere(void*) {
  janitor_run_main_jobs();
  return 0;
}

TEST_F(JanitorTest, MainThreadJobsRunOnlyWhenTheMainThreadAsks) {
  ASSERT_TRUE(janitor_init_with_cpu_count(4));
  MainJob job;
  // Handed over from a worker, as other threads do.
  ASSERT_TRUE(janitor_submit(submit_main_job, &job, JANITOR_LAST, false));
  // Once one main-thread job is pending, the worker has run submit_main_job. The short delay then
  // gives a wrongly scheduled run time to show up before the count is checked.
  ASSERT_TRUE(wait_until([] { return janitor_pending_jobs(JANITOR_MAIN_THREAD) == 1; }));
  SDL_Delay(20);
  EXPECT_EQ(job.runs.load(), 0);

  SDL_Thread* other = SDL_CreateThread(run_main_jobs_elsewhere, "not-main", nullptr);
  ASSERT_NE(other, nullptr);
  SDL_WaitThread(other, nullptr);
  EXPECT_EQ(job.runs.load(), 0) << "another thread cannot run them";

  // Only the thread that calls this as the main thread runs the job. The second call proves the
  // job was removed after its single run.
  janitor_run_main_jobs();
  EXPECT_EQ(job.runs.load(), 1);
  EXPECT_EQ(job.thread, SDL_ThreadID());
  EXPECT_EQ(janitor_pending_jobs(JANITOR_MAIN_THREAD), 0);
  janitor_run_main_jobs();
  EXPECT_EQ(job.runs.load(), 1);
}

struct ShutdownProbe {
  std::atomic<int> slow_jobs_done{0};
  int shared_accepted = -1;
  int worker_accepted = -1;
};

void slow_job(void* argument) {
  SDL_Delay(5);
  static_cast<ShutdownProbe*>(argument)->slow_jobs_done.fetch_add(1);
}

void noop(void*) {}

// Runs on the main thread inside janitor_shutdown, after the shared queue
// has been closed.
void try_submitting_during_shutdown(void* argument) {
  ShutdownProbe* probe = static_cast<ShutdownProbe*>(argument);
  probe->shared_accepted = janitor_submit(noop, nullptr, JANITOR_SHARED, false) ? 1 : 0;
  probe->worker_accepted = janitor_submit(noop, nullptr, 1, false) ? 1 : 0;
}

TEST_F(JanitorTest, ShutdownRefusesSharedJobsAndFinishesWorkerQueues) {
  // Five CPUs give two workers, and every slow job targets worker 1. At 5 ms each, its queue still
  // holds work when shutdown begins.
  ASSERT_TRUE(janitor_init_with_cpu_count(5));
  ShutdownProbe probe;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(janitor_submit(slow_job, &probe, 1, false));
  // Queued for the main thread so that it runs during janitor_shutdown. That is the only point
  // where it can observe the shared queue closed while worker queues still accept jobs.
  ASSERT_TRUE(janitor_submit(try_submitting_during_shutdown, &probe, JANITOR_MAIN_THREAD, false));
  janitor_shutdown();
  EXPECT_EQ(probe.shared_accepted, 0);
  EXPECT_EQ(probe.worker_accepted, 1) << "worker queues stay open until their stop job";
  EXPECT_EQ(probe.slow_jobs_done.load(), 10) << "jobs queued before the stop job all ran";
  EXPECT_EQ(janitor_thread_count(), 0);
  // After shutdown, both the shared queue and the main-thread queue refuse new jobs.
  EXPECT_FALSE(janitor_submit(noop, nullptr, JANITOR_SHARED, false));
  EXPECT_FALSE(janitor_submit(noop, nullptr, JANITOR_MAIN_THREAD, false));
}

}  // namespace
