// A header's values loaded whole and handed out a window at a time, with
// the interface of HeaderValueStream: what the check reads through until
// that stream's reader is here.
#ifndef SCINDOR_CHECK_HELD_STREAM_H_
#define SCINDOR_CHECK_HELD_STREAM_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "harfile/describe.h"

namespace scindor {

// Open fetches a header's values in one go and points either ints_ or reals_ at them; Read, Skip
// and Rewind then only move the shared position at_. Open must succeed first, and integers() then
// tells which Read overload has values behind it. The caller keeps position() plus the count asked
// for within size(), as at_ is not compared with it here.
class HeldValueStream {
 public:
  [[nodiscard]] bool Open(HarDescriptions& har, std::size_t index,
                          std::string& msg) {
    if (!LoadHeaderValues(har, index, loaded_, msg)) return false;
    if (loaded_->IntMat) {
      ints_ = loaded_->IntMat->data.data();
      size_ = static_cast<std::int64_t>(loaded_->IntMat->data.size());
    } else {
      reals_ = loaded_->HeadMat.Data();
      // A null Data() counts as zero values, whatever NumElements() says.
      size_ = reals_ == nullptr ? 0 : loaded_->HeadMat.NumElements();
    }
    return true;
  }
  bool integers() const { return ints_ != nullptr; }
  std::int64_t size() const { return size_; }
  std::int64_t position() const { return at_; }
  bool held_whole() const { return true; }
  [[nodiscard]] bool Read(std::span<float> out, std::string&) {
    // With at_ at 10, a span of 4 receives values 10 to 13 and at_ becomes 14.
    std::copy(reals_ + at_, reals_ + at_ + std::ssize(out), out.begin());
    at_ += std::ssize(out);
    return true;
  }
  [[nodiscard]] bool Read(std::span<std::int32_t> out, std::string&) {
    std::copy(ints_ + at_, ints_ + at_ + std::ssize(out), out.begin());
    at_ += std::ssize(out);
    return true;
  }
  [[nodiscard]] bool Skip(std::int64_t n, std::string&) {
    at_ += n;
    return true;
  }
  [[nodiscard]] bool Rewind(std::string&) {
    at_ = 0;
    return true;
  }

 private:
  // Holds the values that reals_ and ints_ point to, so it must outlive their use.
  std::unique_ptr<THeadRecz> loaded_;
  const float* reals_ = nullptr;
  const std::int32_t* ints_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t at_ = 0;
};

}  // namespace scindor

#endif  // SCINDOR_CHECK_HELD_STREAM_H_
