// The process's pool of threads.
//
// Each pool thread waits on a word of its own, so a call wakes only the threads
// it uses. A waiting thread first polls its word with the CPU's pause
// instruction for a short, bounded time (calls of a training run follow one
// another within microseconds), then sleeps on a condition variable until the
// word changes. Tasks are claimed from one counter, in order, and a call ends
// when its tasks are done: the calling thread never waits for a pool thread
// that was woken but has not run yet (on a busy machine it may not get a core
// for milliseconds); such a thread finds the call over and claims nothing.
#include <fnn/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "util/thread_pool_internal.hpp"

namespace fnn {

namespace {

// Successful thread starts left before the test seam makes the next one fail
// (-1: the seam is off).
std::atomic<int> g_starts_before_failure{-1};

void CpuPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// How long a waiting thread polls before it sleeps: longer than the serial part
// between two mini-batches of a training (the optimiser's step, the sum of the
// chunks), so that the threads of a run stay awake from batch to batch. With 20
// µs they fell asleep there, and waking them made batches of 32 rows slower on
// four threads than on one (bench/README.md).
constexpr std::chrono::microseconds kPollTime{200};

// A word that threads wait on for a change: polled first, then slept on with a
// condition variable (portable, and free of lost wake-ups: a change is made
// before the mutex is taken to wake the sleeper, and a sleeper checks the word
// under that mutex).
struct Signal {
  alignas(64) std::atomic<int> word{0};
  std::mutex mutex;
  std::condition_variable changed;

  // Wakes a thread sleeping in AwaitChange; call after changing the word.
  void Wake() {
    { std::lock_guard<std::mutex> lock(mutex); }
    changed.notify_one();
  }

  // Waits until the word no longer holds old and returns what it holds then.
  int AwaitChange(int old) {
    int now = word.load(std::memory_order_acquire);
    if (now != old) return now;
    const auto until = std::chrono::steady_clock::now() + kPollTime;
    do {
      for (int i = 0; i < 32; ++i) {
        CpuPause();
        now = word.load(std::memory_order_acquire);
        if (now != old) return now;
      }
    } while (std::chrono::steady_clock::now() < until);
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return (now = word.load(std::memory_order_acquire)) != old; });
    return now;
  }
};

}  // namespace

void TEST_FailThreadStartsAfter(int starts) noexcept { g_starts_before_failure.store(starts < 0 ? -1 : starts); }

int ResolveThreads(int setting) noexcept {
  if (setting == 0) {
    // The processors this process may run on (taskset, a container's share), not
    // all those of the machine: threads beyond them only wait for each other.
    setting = std::min(platform::UsableProcessors(), kMaxThreads);
  }
  return std::clamp(setting, 1, kMaxThreads);
}

int ThreadsFor(int threads, std::size_t ntasks, double task_work) noexcept {
  // Work beyond counting (infinite) allows every thread; NaN or negative, none.
  const double by_work = task_work > 0 ? std::floor(static_cast<double>(ntasks) * task_work / kMinWorkPerThread) : 0.0;
  double most = std::min(static_cast<double>(threads), static_cast<double>(ntasks));
  most = std::min(most, by_work);
  return most < 1 ? 1 : static_cast<int>(most);
}

struct WorkerPool::State {
  struct Helper {
    Signal go;  // changed once for every call this thread is woken for
    std::atomic<bool> stop{false};
    std::thread thread;
  };

  // The claim word of the current call: its number (24 bits), the threads it
  // uses less one (8), its task groups (16) and the next group to claim (16).
  // A thread claims a group by raising the last field, so a claim can only
  // succeed within the call it read, and only for a thread the call uses.
  static constexpr std::uint32_t kMostGroups = 0xffff;
  static std::uint64_t Pack(std::uint32_t call, std::uint32_t use, std::uint32_t groups, std::uint32_t next) {
    return (static_cast<std::uint64_t>(call & 0xffffff) << 40) | (static_cast<std::uint64_t>(use - 1) << 32) |
           (static_cast<std::uint64_t>(groups) << 16) | next;
  }

  std::atomic<bool> busy{false};                // a call is using the threads
  std::uint64_t owner = platform::ProcessId();  // the process the threads belong to
  std::vector<std::unique_ptr<Helper>> helpers;
  std::uint32_t calls = 0;  // calls made, for the claim word

  // The current call; written before its claim word is stored, read only by a
  // thread that has claimed one of its groups (so the call is not over).
  const std::function<void(int, int)>* task = nullptr;
  int ntasks = 0;
  int group = 1;  // tasks a group holds: more than one only above kMostGroups tasks
  // The lock and the signal below are held by pointer: a child made by fork
  // while a thread of its parent held one of them (a helper waking the caller
  // after the call's last group, a moment after the caller has seen it done)
  // would find it locked for ever, so the child makes new ones.
  std::exception_ptr error;  // guarded by *error_mutex
  std::unique_ptr<std::mutex> error_mutex = std::make_unique<std::mutex>();
  alignas(64) std::atomic<std::uint64_t> claim{0};
  std::unique_ptr<Signal> done = std::make_unique<Signal>();  // groups of the current call done

  // Claims and runs groups of the open call until none is left.
  void Work(int worker) {
    std::uint64_t word = claim.load(std::memory_order_acquire);
    for (;;) {
      const auto use = static_cast<int>((word >> 32) & 0xff) + 1;
      const auto groups = static_cast<std::uint32_t>((word >> 16) & 0xffff);
      const auto next = static_cast<std::uint32_t>(word & 0xffff);
      if (next >= groups || worker >= use) return;
      if (!claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
      const int first = static_cast<int>(next) * group;
      const int last = std::min(ntasks, first + group);
      for (int t = first; t < last; ++t) {
        try {
          (*task)(t, worker);
        } catch (...) {
          std::lock_guard<std::mutex> lock(*error_mutex);
          if (!error) error = std::current_exception();
        }
      }
      if (done->word.fetch_add(1, std::memory_order_acq_rel) + 1 == static_cast<int>(groups)) done->Wake();
      word = claim.load(std::memory_order_acquire);
    }
  }

  void Loop(Helper& helper, int worker) {
    int seen = 0;
    for (;;) {
      seen = helper.go.AwaitChange(seen);
      if (helper.stop.load(std::memory_order_acquire)) return;
      Work(worker);
    }
  }

  // Stops and joins the helpers from index first on.
  void StopFrom(std::size_t first) {
    for (std::size_t i = first; i < helpers.size(); ++i) {
      helpers[i]->stop.store(true, std::memory_order_release);
      helpers[i]->go.word.fetch_add(1, std::memory_order_release);
      helpers[i]->go.Wake();
    }
    for (std::size_t i = first; i < helpers.size(); ++i) helpers[i]->thread.join();
    helpers.resize(first);
  }

  // A child made by fork has none of its parent's threads: their records are
  // left alone (a thread object of another process can be neither joined nor
  // detached) and the pool starts afresh.
  void ForgetThreadsAfterFork() {
    const std::uint64_t pid = platform::ProcessId();
    if (pid == owner) return;
    for (std::unique_ptr<Helper>& h : helpers) static_cast<void>(h.release());
    helpers.clear();
    static_cast<void>(done.release());  // may be locked by a thread of the parent
    done = std::make_unique<Signal>();
    static_cast<void>(error_mutex.release());
    error_mutex = std::make_unique<std::mutex>();
    owner = pid;
  }

  // Starts helpers until there are count of them; a call asking for requested
  // threads in all.
  void Grow(std::size_t count, int requested) {
    const std::size_t before = helpers.size();
    while (helpers.size() < count) {
      auto helper = std::make_unique<Helper>();
      const int worker = static_cast<int>(helpers.size()) + 1;
      try {
        int left = g_starts_before_failure.load();
        while (left > 0 && !g_starts_before_failure.compare_exchange_weak(left, left - 1)) {
        }
        if (left == 0) throw std::system_error(EAGAIN, std::generic_category());
        helper->thread = std::thread([this, h = helper.get(), worker] { Loop(*h, worker); });
      } catch (const std::system_error& e) {
        StopFrom(before);
        throw ThreadStartError("cannot start " + std::to_string(requested) + " threads: " + e.code().message());
      }
      helpers.push_back(std::move(helper));
    }
  }
};

WorkerPool::WorkerPool() : state_(std::make_unique<State>()) {}

WorkerPool::~WorkerPool() {
  state_->ForgetThreadsAfterFork();
  state_->StopFrom(0);
}

WorkerPool& WorkerPool::Shared() {
  // Never destroyed: a thread may still be in a call while the process ends.
  static WorkerPool* const pool = new WorkerPool;
  return *pool;
}

int WorkerPool::size() const noexcept { return static_cast<int>(state_->helpers.size()); }

void WorkerPool::Run(int ntasks, int threads, const std::function<void(int, int)>& task) {
  if (ntasks <= 0) return;
  const int use = std::min({threads, ntasks, kMaxThreads});
  State& s = *state_;
  bool idle = false;
  if (use <= 1 || !s.busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
    std::exception_ptr error;
    for (int t = 0; t < ntasks; ++t) {
      try {
        task(t, 0);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
    return;
  }
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy.store(false, std::memory_order_release); }
  } release{s.busy};
  s.ForgetThreadsAfterFork();
  const std::size_t helpers = static_cast<std::size_t>(use - 1);
  if (s.helpers.size() < helpers) s.Grow(helpers, threads);
  s.task = &task;
  s.ntasks = ntasks;
  s.group = (ntasks + static_cast<int>(State::kMostGroups) - 1) / static_cast<int>(State::kMostGroups);
  const auto groups = static_cast<std::uint32_t>((ntasks + s.group - 1) / s.group);
  s.error = nullptr;
  s.done->word.store(0, std::memory_order_relaxed);
  s.claim.store(State::Pack(++s.calls, static_cast<std::uint32_t>(use), groups, 0), std::memory_order_release);
  for (std::size_t i = 0; i < helpers; ++i) {
    s.helpers[i]->go.word.fetch_add(1, std::memory_order_release);
    s.helpers[i]->go.Wake();
  }
  s.Work(0);
  for (int d = s.done->word.load(std::memory_order_acquire); d != static_cast<int>(groups);
       d = s.done->word.load(std::memory_order_acquire)) {
    s.done->AwaitChange(d);
  }
  if (s.error) std::rethrow_exception(s.error);
}

void ForRowRanges(std::size_t rows, int threads, double row_work,
                  const std::function<void(std::size_t, std::size_t, int)>& range) {
  if (rows == 0) return;
  const int use = ThreadsFor(threads, rows, row_work);
  if (use <= 1) {
    range(0, rows, 0);
    return;
  }
  // Four ranges a thread, so that a thread held up on a busy core costs a
  // quarter of its share, but none below the work a thread needs.
  const double per_range = std::max(kMinWorkPerThread / std::max(row_work, 1e-9), 1.0);
  std::size_t ranges = static_cast<std::size_t>(use) * 4;
  ranges = std::min(ranges, static_cast<std::size_t>(std::max(static_cast<double>(rows) / per_range, 1.0)));
  ranges = std::max<std::size_t>(ranges, static_cast<std::size_t>(use));
  WorkerPool::Shared().Run(static_cast<int>(ranges), use, [&](int r, int worker) {
    const std::size_t begin = rows * static_cast<std::size_t>(r) / ranges;
    const std::size_t end = rows * (static_cast<std::size_t>(r) + 1) / ranges;
    if (begin < end) range(begin, end, worker);
  });
}

}  // namespace fnn
