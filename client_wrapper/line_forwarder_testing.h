// LineForwarder: a stream buffer that forwards each complete line written to
// it at once, on the writing thread, while that thread may be in the middle
// of an encode or decode (a log forwarded over a channel); `forward` turns
// the line into the bytes sent, which are kept in order. ForwardedErrors
// installs one as standard error's buffer for its lifetime. Tests only.
#ifndef CLIENT_WRAPPER_LINE_FORWARDER_TESTING_H_
#define CLIENT_WRAPPER_LINE_FORWARDER_TESTING_H_

#include <cstdint>
#include <functional>
#include <iostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace lattice {
namespace testing_support {

class LineForwarder : public std::streambuf {
 public:
  using Bytes = std::vector<uint8_t>;
  using Forward = std::function<Bytes(const std::string& line)>;
  explicit LineForwarder(Forward forward) : forward_(std::move(forward)) {}
  const std::vector<Bytes>& sent() const { return sent_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_.push_back(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<size_t>(count));
    return count;
  }
  int sync() override {
    // A line written while one is forwarded is taken out first.
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      sent_.push_back(forward_(line));
    }
    return 0;
  }

 private:
  Forward forward_;
  std::string pending_;
  std::vector<Bytes> sent_;
};

class ForwardedErrors {
 public:
  explicit ForwardedErrors(LineForwarder::Forward forward)
      : forwarder_(std::move(forward)), saved_(std::cerr.rdbuf(&forwarder_)) {}
  ~ForwardedErrors() { std::cerr.rdbuf(saved_); }
  ForwardedErrors(const ForwardedErrors&) = delete;
  ForwardedErrors& operator=(const ForwardedErrors&) = delete;
  const std::vector<LineForwarder::Bytes>& sent() const { return forwarder_.sent(); }

 private:
  LineForwarder forwarder_;
  std::streambuf* saved_;
};

}  // namespace testing_support
}  // namespace lattice

#endif  // CLIENT_WRAPPER_LINE_FORWARDER_TESTING_H_
