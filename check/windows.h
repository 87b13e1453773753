// One header's values reached a stretch of cells at a time while they are
// read forward, a window at a time, from a stream of them: the walks of the
// check (groups.h) ask for the cells they compare, say which cells they
// will not ask for again, and everything before those is let go.  Each
// cell is passed once, in the array's order, to what watches the values as
// they come (the header's sum, the report's heat maps).
#ifndef SCINDOR_CHECK_WINDOWS_H_
#define SCINDOR_CHECK_WINDOWS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace scindor {

// Where a walk of the check finds the values of one header: Cells(at, n) is
// the cells at .. at + n - 1 (cell numbers, dimension 1 fastest), valid
// until the next call; after Release(at) no cell before at is asked for.
template <typename T>
class CellSource {
 public:
  virtual ~CellSource() = default;
  virtual const T* Cells(std::int64_t at, std::int64_t n) = 0;
  virtual void Release(std::int64_t at) = 0;
};

// The values of a header held whole.
template <typename T>
class HeldCells final : public CellSource<T> {
 public:
  explicit HeldCells(const T* values) : values_(values) {}
  const T* Cells(std::int64_t at, std::int64_t) override {
    return values_ + at;
  }
  void Release(std::int64_t) override {}

 private:
  const T* values_;
};

// The values of a header read forward from Stream (the interface of
// HeaderValueStream: size(), Read(span<T>), Skip, Rewind) window cells at a
// time.  A read that fails leaves the cells asked for 0 and is reported by
// failed(); the walk goes on, and its findings are then not used.
template <typename T, typename Stream>
class WindowedCells final : public CellSource<T> {
 public:
  using Watcher = std::function<void(std::int64_t first, std::span<const T>)>;

  // REQUIRES: stream is at its first cell and outlives this.
  WindowedCells(Stream& stream, std::int64_t window)
      : stream_(stream),
        size_(stream.size()),
        window_(std::max<std::int64_t>(window, 1)) {}

  // f is given every cell once, in order, as it is first read.
  void Watch(Watcher f) { watches_.push_back(std::move(f)); }

  const T* Cells(std::int64_t at, std::int64_t n) override {
    if (at >= start_ && at + n <= end_) return buf_.get() + (at - start_);
    if (failed_) return Zeros(n);
    if (at < start_) {
      // Let go too early: read again from the first cell.
      std::string msg;
      if (!stream_.Rewind(msg)) {
        SetFailed(std::move(msg));
        return Zeros(n);
      }
      start_ = end_ = 0;
      used_ = 0;
      keep_ = at;
    }
    if (!Advance(at + n)) return Zeros(n);
    return buf_.get() + (at - start_);
  }

  void Release(std::int64_t at) override { keep_ = std::max(keep_, at); }

  // Reads what is left, so that the watches have seen every cell.
  [[nodiscard]] bool Finish() {
    if (failed_) return false;
    keep_ = size_;
    return Advance(size_);
  }

  bool failed() const { return failed_; }
  const std::string& message() const { return msg_; }
  // The sum of every cell read so far, added in order (complete after
  // Finish).
  double sum() const { return sum_; }

 private:
  // Reads until the buffer holds the cells up to target.
  bool Advance(std::int64_t target) {
    std::string msg;
    while (end_ < target) {
      const std::int64_t drop = std::min(keep_, end_) - start_;
      if (drop > 0) {
        used_ -= drop;
        std::memmove(buf_.get(), buf_.get() + drop,
                     static_cast<std::size_t>(used_) * sizeof(T));
        start_ += drop;
      }
      if (keep_ > end_ && end_ < fed_) {
        // Cells read once already and not asked for: passed over.
        const std::int64_t n = std::min(keep_, fed_) - end_;
        if (!stream_.Skip(n, msg)) return SetFailed(std::move(msg));
        start_ = end_ = end_ + n;
        continue;
      }
      std::int64_t want = keep_ > end_ ? std::min(keep_ - end_, window_)
                                       : std::max(target - end_, window_);
      want = std::min(want, size_ - end_);
      Reserve(used_ + want);
      T* to = buf_.get() + used_;
      if (!stream_.Read(std::span<T>(to, static_cast<std::size_t>(want)),
                        msg)) {
        return SetFailed(std::move(msg));
      }
      if (end_ + want > fed_) {
        const std::int64_t skip = std::max<std::int64_t>(fed_ - end_, 0);
        Feed(fed_, std::span<const T>(to + skip,
                                      static_cast<std::size_t>(want - skip)));
        fed_ = end_ + want;
      }
      used_ += want;
      end_ += want;
    }
    return true;
  }

  void Feed(std::int64_t first, std::span<const T> v) {
    double sum = sum_;
    for (const T x : v) sum += static_cast<double>(x);
    sum_ = sum;
    for (const auto& f : watches_) f(first, v);
  }

  void Reserve(std::int64_t n) {
    if (n <= capacity_) return;
    const std::int64_t cap = std::max(n, capacity_ + capacity_ / 2);
    std::unique_ptr<T[]> more(new T[static_cast<std::size_t>(cap)]);
    if (used_ > 0) {
      std::memcpy(more.get(), buf_.get(),
                  static_cast<std::size_t>(used_) * sizeof(T));
    }
    buf_ = std::move(more);
    capacity_ = cap;
  }

  bool SetFailed(std::string msg) {
    if (!failed_) msg_ = std::move(msg);
    failed_ = true;
    return false;
  }

  const T* Zeros(std::int64_t n) {
    if (std::ssize(zeros_) < n) zeros_.assign(static_cast<std::size_t>(n), T{});
    return zeros_.data();
  }

  Stream& stream_;
  const std::int64_t size_;
  const std::int64_t window_;
  std::unique_ptr<T[]> buf_;  // cells start_ .. end_ - 1
  std::int64_t capacity_ = 0;
  std::int64_t used_ = 0;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;   // where the stream stands
  std::int64_t keep_ = 0;  // no cell before it is asked for
  std::int64_t fed_ = 0;   // cells passed to the watches
  double sum_ = 0;
  std::vector<Watcher> watches_;
  std::vector<T> zeros_;
  bool failed_ = false;
  std::string msg_;
};

}  // namespace scindor

#endif  // SCINDOR_CHECK_WINDOWS_H_
