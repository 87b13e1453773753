// The threads a large split may spread its leaves over: a small fixed pool
// that runs the parts of one piece of work side by side and returns when
// all are done.
#ifndef SCINDOR_NEWDIM_SPLIT_POOL_H_
#define SCINDOR_NEWDIM_SPLIT_POOL_H_

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace scindor {

// Runs parts of a piece of work on `threads` threads, the caller's among
// them (threads - 1 are started).  One piece at a time, from one caller.
//
// A split on a pool makes its leaves in batches of at most batch_values new
// values, and a split whose old values come a run at a time first gathers
// batch_values of them.  Only a batch of at least a quarter of that is
// shared out; a smaller one (the last of a header, a small header) is made
// by the caller alone, where waking the others would cost more than it
// saves.
class SplitPool {
 public:
  // The default batch: 256 K values (1 MB), so that the pool's buffers
  // stay a few MB whatever the size of the header.
  static constexpr std::size_t kBatchValues = std::size_t{1} << 18;

  explicit SplitPool(int threads, std::size_t batch_values = kBatchValues);
  ~SplitPool();
  SplitPool(const SplitPool&) = delete;
  SplitPool& operator=(const SplitPool&) = delete;

  int threads() const { return threads_; }
  // Pieces of work shared out so far (Run with more than one thread).
  std::uint64_t pieces() const { return round_; }
  std::size_t batch_values() const { return batch_values_; }
  std::size_t min_values() const {
    return std::max<std::size_t>(batch_values_ / 4, 1);
  }

  // Calls part(i) for each i in [0, threads()), side by side; returns
  // when every call has returned.  part must not throw.
  void Run(const std::function<void(int)>& part);

  // The processors this process may run on (its affinity), at least 1.
  static int ProcessorsAvailable();

 private:
  void Work(int index);

  const int threads_;
  const std::size_t batch_values_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(int)>* part_ = nullptr;
  std::uint64_t round_ = 0;  // pieces of work given so far
  int running_ = 0;          // workers still at the current piece
  bool stop_ = false;
};

}  // namespace scindor

#endif  // SCINDOR_NEWDIM_SPLIT_POOL_H_
