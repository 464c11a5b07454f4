// NotationParser: reads the inspector's notation (see notation_printer.h)
// back into an EncodableValue.
//
// It accepts what NotationPrinter prints, with one spelling per value, and
// map entries in any order. So numbers must be in their shortest form
// (i32:05, f64:2.50, f64:-nan are refused), strings must escape exactly the
// bytes the printer escapes, and nothing may follow the value. The entries
// of a map are sorted by the codec's key order (EncodableValue's operator<,
// as in EncodableMap), so {"b":null,"a":null} encodes exactly like
// {"a":null,"b":null}, which is how the printer writes it; custom keys sort
// by address, so several of them in one map keep no particular order. A key
// equal under that order to an earlier key of the same map (f64:-0 equals
// f64:0; i32:1 and i64:1 differ) is refused as a duplicate, at the position
// where it starts. Nesting is limited like
// decoding: lists and maps at most StandardCodecSerializer::kMaxDepth levels
// deep, counting the payload lists of extension values (ParsePayloadList),
// so that every accepted text encodes to a message the decoder takes whole.
//
// The first error is kept with its position (1-based, in characters of the
// text). Extensions (notation_extension.h) parse their own values through the
// public operations below.
#ifndef TOOLS_LATTICE_CODEC_NOTATION_PARSER_H_
#define TOOLS_LATTICE_CODEC_NOTATION_PARSER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client_wrapper/encodable_value.h"
#include "client_wrapper/standard_codec_serializer.h"
#include "tools/lattice_codec/notation_extension.h"

namespace lattice_codec {

class NotationParser {
 public:
  struct Error {
    size_t position = 0;  // 1-based
    std::string message;
  };

  // `text` must outlive the parser; `extension` (not owned) may be null.
  explicit NotationParser(std::string_view text, const NotationExtension* extension = nullptr)
      : text_(text), extension_(extension) {}
  // The parser keeps a view of the text: a temporary would dangle.
  NotationParser(std::string&& text, const NotationExtension* extension = nullptr) = delete;

  // The whole text as one value, or nothing (see error()).
  std::optional<lattice::EncodableValue> ParseAll();

  // ---- For extensions ----------------------------------------------------
  // One value at the current offset.
  std::optional<lattice::EncodableValue> ParseValue();
  // The elements "<open>v,...<close>" of an extension value whose payload is
  // encoded as a list of them. That list sits one level below the extension
  // value on the wire, so the nesting limit counts it as it counts a list.
  std::optional<lattice::EncodableList> ParsePayloadList(char open, char close);
  // Consumes `c` if it comes next.
  bool Consume(char c);
  // Consumes `c`, or fails.
  bool Expect(char c);
  // Records an error at the current offset (the first error is kept).
  void Fail(const std::string& message) { FailAt(offset_, message); }
  void FailAt(size_t offset, const std::string& message);

  bool failed() const { return failed_; }
  size_t offset() const { return offset_; }
  const Error& error() const { return error_; }

 private:
  bool AtEnd() const { return offset_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[offset_]; }
  std::string_view ReadWhile(bool (*accept)(char));
  std::string Describe() const;  // what comes next, for messages
  void FailTooDeep();

  std::optional<lattice::EncodableValue> ParseWordValue();
  template <typename T>
  std::optional<T> ParseNumber(const char* type_name);
  template <typename T>
  std::optional<lattice::EncodableValue> ParseTypedList(const char* type_name);
  std::optional<lattice::EncodableValue> ParseString();
  std::optional<lattice::EncodableValue> ParseList();
  std::optional<lattice::EncodableValue> ParseMap();

  static constexpr int kDepthLimit = lattice::StandardCodecSerializer::kMaxDepth;

  std::string_view text_;
  const NotationExtension* extension_;  // not owned
  size_t offset_ = 0;
  int depth_ = 0;
  bool failed_ = false;
  Error error_;
};

}  // namespace lattice_codec

#endif  // TOOLS_LATTICE_CODEC_NOTATION_PARSER_H_
