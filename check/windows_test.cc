// WindowedCells: cells asked for in any order come right from a stream read
// forward, the watches see every cell once in order, and a failed read is
// kept.
#include "check/windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace scindor {
namespace {

// A stream of the values i + 0.5, counting its rewinds; it fails a read
// that reaches cell fail_at.
class CountingStream {
 public:
  explicit CountingStream(std::int64_t size) : size_(size) {}
  std::int64_t size() const { return size_; }
  bool Read(std::span<float> out, std::string& msg) {
    if (at_ + std::ssize(out) > fail_at) {
      msg = "damaged";
      return false;
    }
    for (float& v : out) v = static_cast<float>(at_++) + 0.5f;
    return true;
  }
  bool Skip(std::int64_t n, std::string&) {
    at_ += n;
    return true;
  }
  bool Rewind(std::string&) {
    ++rewinds;
    at_ = 0;
    return true;
  }
  std::int64_t fail_at = INT64_MAX;
  int rewinds = 0;

 private:
  std::int64_t size_;
  std::int64_t at_ = 0;
};

TEST(WindowedCells, AnyOrderFromAForwardRead) {
  struct Ask {
    std::int64_t release;  // before the ask
    std::int64_t at;
    std::int64_t n;
  };
  // Forward with gaps, back within what is kept, back beyond it (read
  // again), and a stretch longer than the window.
  const std::vector<Ask> asks = {{0, 3, 2},  {0, 10, 4}, {2, 2, 3},
                                 {9, 20, 9}, {9, 5, 2},  {30, 30, 10}};
  for (const std::int64_t window : {1, 3, 64}) {
    SCOPED_TRACE(window);
    CountingStream s(40);
    WindowedCells<float, CountingStream> cells(s, window);
    std::vector<float> seen;
    cells.Watch([&](std::int64_t first, std::span<const float> v) {
      EXPECT_EQ(std::ssize(seen), first);
      seen.insert(seen.end(), v.begin(), v.end());
    });
    for (const Ask& a : asks) {
      cells.Release(a.release);
      const float* v = cells.Cells(a.at, a.n);
      for (std::int64_t i = 0; i < a.n; ++i) {
        EXPECT_EQ(static_cast<float>(a.at + i) + 0.5f, v[i]) << a.at + i;
      }
    }
    ASSERT_TRUE(cells.Finish());
    // Cell 5 was let go once the window moved past 9, unless one window
    // held everything.
    EXPECT_EQ(window < 40 ? 1 : 0, s.rewinds);
    ASSERT_EQ(40u, seen.size());
    double sum = 0;
    for (std::int64_t i = 0; i < 40; ++i) {
      EXPECT_EQ(static_cast<float>(i) + 0.5f, seen[i]);
      sum += static_cast<double>(static_cast<float>(i) + 0.5f);
    }
    EXPECT_EQ(sum, cells.sum());
  }
}

TEST(WindowedCells, AFailedReadIsKept) {
  CountingStream s(40);
  s.fail_at = 12;
  WindowedCells<float, CountingStream> cells(s, 4);
  EXPECT_EQ(0.5f, cells.Cells(0, 1)[0]);
  EXPECT_FALSE(cells.failed());
  EXPECT_EQ(0.0f, cells.Cells(20, 2)[1]);
  EXPECT_TRUE(cells.failed());
  EXPECT_EQ("damaged", cells.message());
  EXPECT_FALSE(cells.Finish());
}

}  // namespace
}  // namespace scindor
