// The split's pool of threads: a piece of work in parts, one a thread.
#include "newdim/split_pool.h"

#include <sched.h>

#include <algorithm>

namespace scindor {

// Starts one worker fewer than the thread count and keeps them asleep between pieces of work. A
// caller publishes a piece under the mutex by storing its pointer and raising the round number,
// runs part 0 itself, then sleeps until the last worker has counted itself out. Destruction raises
// the stop flag, wakes the workers and joins them.
SplitPool::SplitPool(int threads, std::size_t batch_values)
    : threads_(std::max(threads, 1)),
      batch_values_(std::max<std::size_t>(batch_values, 1)) {
  workers_.reserve(static_cast<std::size_t>(threads_ - 1));
  for (int i = 1; i < threads_; ++i)
    workers_.emplace_back([this, i] { Work(i); });
}

SplitPool::~SplitPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void SplitPool::Run(const std::function<void(int)>& part) {
  if (threads_ == 1) {
    part(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the address is kept, so the caller's function must outlive the wait below.
    part_ = &part;
    running_ = threads_ - 1;
    ++round_;
  }
  start_.notify_all();
  part(0);
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [this] { return running_ == 0; });
  part_ = nullptr;
}

void SplitPool::Work(int index) {
  std::uint64_t seen = 0;
  for (;;) {
    const std::function<void(int)>* part = nullptr;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // Comparing rounds stops a worker from repeating a part, and lets one that comes late to the
      // wait still take its piece.
      start_.wait(lock, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      part = part_;
    }
    (*part)(index);
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      last = --running_ == 0;
    }
    if (last) done_.notify_one();
  }
}

int SplitPool::ProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

}  // namespace scindor
