// One pool of threads for a whole process: the trainer, the fnn command and the
// Python package share it, so no call starts threads of its own.
//
// A call hands the pool a number of tasks and the most threads it may use; the
// calling thread works too. Tasks are claimed one after another, so a slow core
// holds up no more than the task it has. The pool starts its threads the first
// time a call needs them and keeps them, asleep between calls, until the process
// ends. Which thread runs which task never changes a result: every caller gives
// each task its own output (rows, chunks of a sum added later in a fixed order).
//
// Threads are used only where each gets enough work to pay for the hand-off
// (ThreadsFor); with less, the calling thread runs every task alone.
//
// The shared library's entry points never use the pool: it serves the static
// library's interface.
#ifndef FNN_THREAD_POOL_HPP_
#define FNN_THREAD_POOL_HPP_

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace fnn {

// The most threads a call may ask for.
constexpr int kMaxThreads = 256;

// Work a thread needs before a call hands it a share, in units of about one
// multiply-add (a third of a nanosecond to a nanosecond on one core): about six
// times the least work at which a second thread beats one (bench/README.md), so
// that waking a thread that has gone to sleep still pays.
constexpr double kMinWorkPerThread = 60000.0;

// The pool could not start the threads a call asked for. The text is one line:
// "cannot start N threads: <the system's reason>".
class ThreadStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The thread count a setting asks for: 0 chooses one per processor the process
// may run on (its affinity mask: taskset, a container's cpuset); the result lies
// in 1 .. kMaxThreads (a negative setting gives 1).
int ResolveThreads(int setting) noexcept;

// The threads worth using for ntasks tasks of task_work multiply-adds each when
// the caller allows `threads` (after ResolveThreads): at most one per task and
// only as many as get kMinWorkPerThread each; at least 1.
int ThreadsFor(int threads, std::size_t ntasks, double task_work) noexcept;

class WorkerPool {
 public:
  WorkerPool();
  // Stops and joins every thread the pool started.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The process's pool, made on first use.
  static WorkerPool& Shared();

  // Runs task(t, worker) for every t in 0 .. ntasks - 1 and returns when all are
  // done; worker lies in 0 .. threads - 1 (0 is the calling thread), and no two
  // tasks run with the same worker at once, so a caller may keep per-worker
  // buffers. Uses at most min(threads, ntasks) threads, the caller included.
  // While the pool serves another call (another thread's, or the call whose task
  // this is), the calling thread runs every task itself as worker 0. The first
  // exception a task throws is rethrown here once every task has ended.
  // Throws ThreadStartError when the pool cannot start the threads it needs; the
  // threads this call started are stopped again, and no task has run.
  void Run(int ntasks, int threads, const std::function<void(int task, int worker)>& task);

  // Threads the pool keeps (the callers not counted).
  int size() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Rows 0 .. rows - 1 cut into contiguous ranges for the shared pool, each range
// worth at least kMinWorkPerThread (row_work multiply-adds a row) and enough of
// them for up to `threads` threads to share evenly: range(begin, end, worker) for
// each, worker as WorkerPool::Run gives it. Throws as WorkerPool::Run.
void ForRowRanges(std::size_t rows, int threads, double row_work,
                  const std::function<void(std::size_t begin, std::size_t end, int worker)>& range);

}  // namespace fnn

#endif  // FNN_THREAD_POOL_HPP_
