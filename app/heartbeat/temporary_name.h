// File-name rules of the whole-file replace in storage_file.h: which names
// can be stored whole, and the names of the temporary files a replace writes.
//
// A name is stored whole when it is at most 255 UTF-8 bytes and at most 255
// UTF-16 units long. Windows counts a name in UTF-16 units, Linux file systems
// (also the one under Wine) in bytes; Wine cuts a longer name silently, so two
// names that differ only beyond that point would reach the same file.
//
// The temporary file of a target named N is "<kept>.<pid>-<n>.tmp", the tag
// being two decimal numbers without leading zeros. <kept> is the longest
// beginning of N, cut between two characters, that leaves the temporary name
// no longer than N in UTF-8 bytes and in UTF-16 units: where the target fits
// (the limits above, and the path limit on Windows), its temporary file fits
// too, and as neither is cut it is never the target itself. A name too short
// to keep a single character that way is kept whole instead (the temporary
// name is then longer, but short enough for any limit): a name that keeps no
// beginning of its target would look like the temporary file of any other.
// Older versions kept the whole name always.
//
// The rules are written once for both native forms of a name, UTF-8 (char)
// and UTF-16 (wchar_t on Windows; char16_t where tests use it). A unit that
// does not begin a well-formed character counts as one character of one
// byte and one unit.
#ifndef APP_HEARTBEAT_TEMPORARY_NAME_H_
#define APP_HEARTBEAT_TEMPORARY_NAME_H_

#include <cstddef>
#include <string>
#include <type_traits>

namespace nimbus {
namespace heartbeat {

constexpr size_t kMaxNameUtf8Bytes = 255;
constexpr size_t kMaxNameUtf16Units = 255;

// A name's length in both measures.
struct NameLength {
  size_t utf8_bytes = 0;
  size_t utf16_units = 0;

  NameLength& operator+=(const NameLength& other) {
    utf8_bytes += other.utf8_bytes;
    utf16_units += other.utf16_units;
    return *this;
  }
};

namespace detail {

// One character: its length in native units and in both measures.
struct Character {
  size_t native_units;
  NameLength length;
};

template <typename Char>
Character CharacterAt(const std::basic_string<Char>& name, size_t i) {
  static_assert(sizeof(Char) == 1 || sizeof(Char) == 2, "UTF-8 or UTF-16 names only");
  const unsigned long unit = static_cast<std::make_unsigned_t<Char>>(name[i]);
  if constexpr (sizeof(Char) == 1) {
    const size_t size = unit < 0x80                   ? 1
                        : unit >= 0xC2 && unit < 0xE0 ? 2
                        : unit >= 0xE0 && unit < 0xF0 ? 3
                        : unit >= 0xF0 && unit < 0xF5 ? 4
                                                      : 0;
    if (size == 0 || name.size() - i < size) return {1, {1, 1}};
    for (size_t k = 1; k < size; ++k) {
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return {1, {1, 1}};
    }
    return {size, {size, size == 4 ? size_t{2} : size_t{1}}};
  } else {
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < name.size()) {
      const unsigned long next = static_cast<std::make_unsigned_t<Char>>(name[i + 1]);
      if (next >= 0xDC00 && next < 0xE000) return {2, {4, 2}};
    }
    return {1, {unit < 0x80 ? size_t{1} : unit < 0x800 ? size_t{2} : size_t{3}, 1}};
  }
}

template <typename Char>
std::basic_string<Char> Widen(const std::string& ascii) {
  return std::basic_string<Char>(ascii.begin(), ascii.end());
}

// Whether text[begin, end) is a decimal number as std::to_string writes it.
template <typename Char>
bool IsPlainNumber(const std::basic_string<Char>& text, size_t begin, size_t end) {
  if (begin == end || (text[begin] == Char('0') && end - begin > 1)) return false;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < Char('0') || text[i] > Char('9')) return false;
  }
  return true;
}

}  // namespace detail

template <typename Char>
NameLength LengthOfName(const std::basic_string<Char>& name) {
  NameLength length;
  for (size_t i = 0; i < name.size();) {
    const detail::Character c = detail::CharacterAt(name, i);
    length += c.length;
    i += c.native_units;
  }
  return length;
}

namespace detail {

// The temporary name of a target named name with the given (ASCII) tag.
template <typename Char>
std::basic_string<Char> TemporaryNameWithTag(const std::basic_string<Char>& name,
                                             const std::basic_string<Char>& tag) {
  const NameLength whole = LengthOfName(name);
  // The tag is ASCII: as many bytes and units as it has characters.
  NameLength kept_length;
  size_t kept = 0;
  while (kept < name.size()) {
    const Character c = CharacterAt(name, kept);
    NameLength longer = kept_length;
    longer += c.length;
    if (longer.utf8_bytes + tag.size() > whole.utf8_bytes ||
        longer.utf16_units + tag.size() > whole.utf16_units) {
      break;
    }
    kept_length = longer;
    kept += c.native_units;
  }
  if (kept == 0) kept = name.size();
  return name.substr(0, kept) + tag;
}

}  // namespace detail

// Whether every file system this program runs on stores name whole.
template <typename Char>
bool NameIsStoredWhole(const std::basic_string<Char>& name) {
  const NameLength length = LengthOfName(name);
  return length.utf8_bytes <= kMaxNameUtf8Bytes && length.utf16_units <= kMaxNameUtf16Units;
}

// The name of the temporary file number `number` of process `pid` for a
// target named name.
template <typename Char>
std::basic_string<Char> TemporaryName(const std::basic_string<Char>& name, unsigned long pid,
                                      unsigned long number) {
  return detail::TemporaryNameWithTag(
      name, detail::Widen<Char>("." + std::to_string(pid) + "-" + std::to_string(number) + ".tmp"));
}

// Whether candidate is a name that TemporaryName, or an older version, gives
// some temporary file of a target named name.
template <typename Char>
bool IsTemporaryNameOf(const std::basic_string<Char>& candidate,
                       const std::basic_string<Char>& name) {
  const std::basic_string<Char> suffix = detail::Widen<Char>(".tmp");
  if (candidate.size() < suffix.size() ||
      candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  // From the end: ".tmp", the number, "-", the process id, ".".
  const size_t number_end = candidate.size() - suffix.size();
  const size_t dash = candidate.rfind(Char('-'), number_end);
  if (dash == std::basic_string<Char>::npos ||
      !detail::IsPlainNumber(candidate, dash + 1, number_end)) {
    return false;
  }
  const size_t dot =
      dash == 0 ? std::basic_string<Char>::npos : candidate.rfind(Char('.'), dash - 1);
  if (dot == std::basic_string<Char>::npos || !detail::IsPlainNumber(candidate, dot + 1, dash)) {
    return false;
  }
  const std::basic_string<Char> tag = candidate.substr(dot);
  return candidate == detail::TemporaryNameWithTag(name, tag) || candidate == name + tag;
}

}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_TEMPORARY_NAME_H_
