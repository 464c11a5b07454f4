// FixedText: text built in a buffer of fixed size, for code that must not
// allocate. The crash reporter formats its file name and its line on a
// thread that writes while another thread has failed, possibly holding the
// heap's lock.
//
// Always terminated. Appending more than fits keeps what fits and marks the
// text truncated; a truncated text is not extended by later appends, so it
// is a prefix of what was asked for, except that EndWith always leaves its
// ending at the end. Plain value, not thread-safe.
#ifndef CRASH_REPORT_FIXED_TEXT_H_
#define CRASH_REPORT_FIXED_TEXT_H_

#include <cstddef>
#include <cstdint>

namespace crash_report {

template <typename Char, size_t kCapacity>
class FixedText {
  static_assert(kCapacity > 0, "room for the terminator");

 public:
  FixedText() { text_[0] = 0; }

  const Char* c_str() const { return text_; }
  size_t size() const { return size_; }
  bool truncated() const { return truncated_; }
  // The largest size the text can reach.
  static constexpr size_t max_size() { return kCapacity - 1; }

  void Clear() {
    size_ = 0;
    truncated_ = false;
    text_[0] = 0;
  }

  FixedText& Append(Char c) {
    if (truncated_ || size_ == max_size()) {
      truncated_ = true;
      return *this;
    }
    text_[size_++] = c;
    text_[size_] = 0;
    return *this;
  }

  // A terminated string; null appends nothing.
  FixedText& Append(const Char* text) {
    for (; text != nullptr && *text != 0; ++text) Append(*text);
    return *this;
  }

  // Appends `ending` whole (a line end, say), dropping as much of the end of
  // the text as it takes to fit; a text it shortens is marked truncated.
  // An ending longer than the capacity is cut like any other text.
  FixedText& EndWith(const Char* ending) {
    size_t length = 0;
    while (ending[length] != 0) ++length;
    if (length > max_size() - size_ && length <= max_size()) {
      size_ = max_size() - length;
      text_[size_] = 0;
      truncated_ = true;
    }
    const bool was_truncated = truncated_;
    truncated_ = false;
    Append(ending);
    truncated_ = truncated_ || was_truncated;
    return *this;
  }

  // At least `min_digits` digits, padded with zeros.
  FixedText& AppendDecimal(uint64_t value, int min_digits = 1) {
    return AppendDigits(value, 10, min_digits, false);
  }

  // Without a prefix; at least `min_digits` digits, padded with zeros.
  FixedText& AppendHex(uint64_t value, int min_digits = 1, bool upper_case = false) {
    return AppendDigits(value, 16, min_digits, upper_case);
  }

 private:
  FixedText& AppendDigits(uint64_t value, unsigned base, int min_digits, bool upper_case) {
    const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    Char reversed[64];
    int count = 0;
    do {
      reversed[count++] = static_cast<Char>(digits[value % base]);
      value /= base;
    } while (value != 0);
    while (count < min_digits && count < 64) reversed[count++] = static_cast<Char>('0');
    while (count > 0) Append(reversed[--count]);
    return *this;
  }

  Char text_[kCapacity];
  size_t size_ = 0;
  bool truncated_ = false;
};

}  // namespace crash_report

#endif  // CRASH_REPORT_FIXED_TEXT_H_
