// The process's thread pool: every task once, per-worker exclusivity, errors
// passed back, calls from several threads and from inside a task, a thread limit
// that gives an error and no hang, and threads only where the work pays for them.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/thread_pool.hpp>

#include "util/thread_pool_internal.hpp"

#if defined(__linux__)
#include <sched.h>
#endif
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using fnn::WorkerPool;

// Runs ntasks tasks on up to threads threads and checks that each ran once,
// with a worker below threads that no other task held at the same time.
void CheckRun(WorkerPool& pool, int ntasks, int threads) {
  std::vector<std::atomic<int>> runs(static_cast<std::size_t>(ntasks));
  std::vector<std::atomic<int>> busy(static_cast<std::size_t>(std::max(threads, 1)));
  std::atomic<int> bad_worker{0}, shared_worker{0};
  pool.Run(ntasks, threads, [&](int t, int w) {
    if (w < 0 || w >= std::max(threads, 1)) {
      ++bad_worker;
      return;
    }
    if (busy[static_cast<std::size_t>(w)].fetch_add(1) != 0) ++shared_worker;
    volatile double x = 1;  // a little work, so that tasks overlap
    for (int i = 0; i < 2000; ++i) x = x * 1.0000001;
    runs[static_cast<std::size_t>(t)].fetch_add(1);
    busy[static_cast<std::size_t>(w)].fetch_sub(1);
  });
  EXPECT_EQ(bad_worker.load(), 0) << ntasks << " tasks, " << threads << " threads";
  EXPECT_EQ(shared_worker.load(), 0) << ntasks << " tasks, " << threads << " threads";
  for (int t = 0; t < ntasks; ++t) {
    ASSERT_EQ(runs[static_cast<std::size_t>(t)].load(), 1) << "task " << t << " of " << ntasks;
  }
}

TEST(WorkerPool, RunsEveryTaskOnceWithAWorkerOfItsOwn) {
  WorkerPool pool;
  const struct { int ntasks, threads; } cases[] = {{1, 4}, {7, 3}, {1000, 8}, {5, 1}, {3, 16}, {64, 2}};
  for (const auto& c : cases) CheckRun(pool, c.ntasks, c.threads);
  // Threads are kept between calls: the largest call's helpers, no more.
  EXPECT_EQ(pool.size(), 7);
  for (int round = 0; round < 200; ++round) CheckRun(pool, 9, 4);
  EXPECT_EQ(pool.size(), 7);
}

TEST(WorkerPool, PassesBackATasksExceptionAfterEveryTaskEnded) {
  WorkerPool pool;
  for (int threads : {4, 1}) {  // shared out, and all on the calling thread
    std::atomic<int> ran{0};
    try {
      pool.Run(50, threads, [&](int t, int) {
        ++ran;
        if (t == 10) throw std::runtime_error("task 10 failed");
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 10 failed");
    }
    EXPECT_EQ(ran.load(), 50) << threads << " threads";
  }
  CheckRun(pool, 20, 4);  // the pool still serves calls
}

TEST(WorkerPool, ServesSeveralCallersAndCallsFromInsideATask) {
  WorkerPool pool;
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&pool] {
      for (int round = 0; round < 50; ++round) CheckRun(pool, 17, 3);
    });
  }
  for (std::thread& t : callers) t.join();
  // A task that calls the pool again gets its tasks run on its own thread.
  std::atomic<int> inner{0};
  pool.Run(6, 3, [&](int, int) {
    pool.Run(5, 3, [&](int, int w) {
      EXPECT_EQ(w, 0);
      ++inner;
    });
  });
  EXPECT_EQ(inner.load(), 30);
}

TEST(WorkerPool, AThreadThatCannotStartGivesAnErrorAndStopsTheOthers) {
  WorkerPool pool;
  for (int allowed : {0, 2}) {
    fnn::TEST_FailThreadStartsAfter(allowed);
    std::atomic<int> ran{0};
    try {
      pool.Run(40, 6, [&](int, int) { ++ran; });
      ADD_FAILURE() << "no error with " << allowed << " starts allowed";
    } catch (const fnn::ThreadStartError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("cannot start 6 threads: ") + std::strerror(EAGAIN));
    }
    fnn::TEST_FailThreadStartsAfter(-1);
    EXPECT_EQ(ran.load(), 0) << allowed;
    EXPECT_EQ(pool.size(), 0) << "threads left running after the failure, " << allowed << " allowed";
  }
  // Once threads can start again, the pool works as before.
  CheckRun(pool, 40, 6);
  EXPECT_EQ(pool.size(), 5);
}

#if defined(__linux__)
TEST(ThreadCounts, ZeroTakesTheProcessorsTheProcessMayRunOn) {
  // Restricted to one and then two of its processors (as taskset or a
  // container's cpuset restricts it), the process asks for that many threads,
  // not one per processor of the machine.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) allowed.push_back(c);
  }
  EXPECT_EQ(fnn::ResolveThreads(0), std::min<int>(static_cast<int>(allowed.size()), fnn::kMaxThreads));
  for (std::size_t n = 1; n <= 2 && n <= allowed.size(); ++n) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < n; ++i) CPU_SET(allowed[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(fnn::ResolveThreads(0), static_cast<int>(n));
    EXPECT_EQ(fnn::ResolveThreads(3), 3) << "a count that is asked for is taken as it is";
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}
#endif

TEST(ThreadCounts, FollowTheSettingAndTheWork) {
  EXPECT_EQ(fnn::ResolveThreads(1), 1);
  EXPECT_EQ(fnn::ResolveThreads(-3), 1);
  EXPECT_EQ(fnn::ResolveThreads(100000), fnn::kMaxThreads);
  EXPECT_EQ(fnn::ResolveThreads(1000000000), fnn::kMaxThreads);
  EXPECT_GE(fnn::ResolveThreads(0), 1);
  EXPECT_LE(fnn::ResolveThreads(0), fnn::kMaxThreads);
  const double enough = fnn::kMinWorkPerThread;
  const struct {
    int threads;
    std::size_t ntasks;
    double work;
    int expected;
  } cases[] = {
      {8, 100, enough, 8},        // every thread gets enough
      {8, 100, enough / 100, 1},  // all the work is one thread's worth
      {8, 100, enough / 25, 4},   // four threads' worth
      {8, 3, 100 * enough, 3},    // one thread per task at most
      {1, 100, 100 * enough, 1},  // the setting caps it
      {8, 0, enough, 1},          // nothing to do
      {8, 100, -1.0, 1},          // nonsense work
      {8, 100, 1e308, 8},         // work beyond counting
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fnn::ThreadsFor(c.threads, c.ntasks, c.work), c.expected)
        << c.threads << " threads, " << c.ntasks << " tasks of " << c.work;
  }
}

TEST(ForRowRanges, CoversEveryRowOnceInContiguousRanges) {
  const struct {
    std::size_t rows;
    int threads;
    double row_work;
  } cases[] = {{1, 8, 1e9}, {10, 8, 1e9}, {1000, 8, 10}, {100003, 8, 1000}, {100003, 3, 1e6}, {5, 1, 1e9}};
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> seen(c.rows);
    std::atomic<int> ranges{0};
    fnn::ForRowRanges(c.rows, c.threads, c.row_work, [&](std::size_t begin, std::size_t end, int worker) {
      EXPECT_LT(begin, end);
      EXPECT_LT(worker, c.threads);
      for (std::size_t r = begin; r < end; ++r) seen[r].fetch_add(1);
      ++ranges;
    });
    for (std::size_t r = 0; r < c.rows; ++r) ASSERT_EQ(seen[r].load(), 1) << "row " << r << " of " << c.rows;
    // Little work stays on one thread in one range; much work is cut in
    // enough ranges for every thread.
    const double total = static_cast<double>(c.rows) * c.row_work;
    if (total < 2 * fnn::kMinWorkPerThread) {
      EXPECT_EQ(ranges.load(), 1) << c.rows << " rows";
    } else if (c.threads > 1 && total >= 8 * c.threads * fnn::kMinWorkPerThread && c.rows >= 4u * c.threads) {
      EXPECT_GE(ranges.load(), c.threads) << c.rows << " rows";
    }
  }
}

#if !defined(_WIN32)
#if defined(__SANITIZE_ADDRESS__)
#define FNN_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FNN_TEST_UNDER_ASAN 1
#endif
#endif

TEST(WorkerPool, AChildMadeByForkStartsThreadsOfItsOwn) {
#if defined(FNN_TEST_UNDER_ASAN)
  // clang 14's AddressSanitizer does not take its allocator's locks around fork:
  // a child forked while a thread of the parent allocates can find them held and
  // wait for ever in its first thread's start (seen in the child's stacks).
  GTEST_SKIP() << "AddressSanitizer's allocator can stay locked in a child made by fork";
#endif
  // The shared pool's threads exist in the parent only: a child that counted
  // on them would run every task on its one thread, or wait for ever.
  CheckRun(WorkerPool::Shared(), 30, 4);
  ASSERT_GE(WorkerPool::Shared().size(), 3);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(30);  // a hang ends the child by a signal
    // The calling thread's task waits (a bounded while) for a thread of the
    // pool to take one of the others: only live threads can.
    std::atomic<int> ran{0}, helped{0};
    WorkerPool::Shared().Run(8, 4, [&](int, int w) {
      ++ran;
      if (w != 0) {
        ++helped;
        return;
      }
      for (int i = 0; i < 2000 && helped.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    _exit(ran.load() == 8 && helped.load() > 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}
#endif

}  // namespace
