#include "app/heartbeat/temporary_name.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace {

// The rules are run on both native forms of a name: UTF-8 as natively, and
// UTF-16 as on Windows.
template <typename Char>
std::basic_string<Char> FromUtf8(const std::string& utf8);

template <>
std::string FromUtf8<char>(const std::string& utf8) {
  return utf8;
}

// Well-formed UTF-8 only, as the tests write it.
template <>
std::u16string FromUtf8<char16_t>(const std::string& utf8) {
  std::u16string utf16;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code = size == 1 ? lead : lead & (0x7F >> size);
    for (size_t k = 1; k < size; ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
    if (code >= 0x10000) {
      utf16.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      utf16.push_back(static_cast<char16_t>(code));
    }
    i += size;
  }
  return utf16;
}

std::string Repeat(const std::string& text, size_t count) {
  std::string result;
  for (size_t i = 0; i < count; ++i) result += text;
  return result;
}

const std::string kTwoBytes = "\xC3\xA9";           // é: 2 bytes, 1 unit
const std::string kThreeBytes = "\xE6\xB0\xB4";     // 水: 3 bytes, 1 unit
const std::string kFourBytes = "\xF0\x9F\x98\x80";  // 😀: 4 bytes, 2 units

template <typename Char>
class TemporaryNameTest : public ::testing::Test {
 protected:
  static std::basic_string<Char> Name(const std::string& utf8) { return FromUtf8<Char>(utf8); }
};

using NativeForms = ::testing::Types<char, char16_t>;
TYPED_TEST_SUITE(TemporaryNameTest, NativeForms);

TYPED_TEST(TemporaryNameTest, MeasuresNamesInBytesAndUnits) {
  struct Case {
    std::string name;
    size_t bytes;
    size_t units;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"heartbeats-x", 12, 12},
      {"a" + kTwoBytes + kThreeBytes + kFourBytes, 10, 5},
  };
  for (const Case& c : cases) {
    const NameLength length = LengthOfName(this->Name(c.name));
    EXPECT_EQ(length.utf8_bytes, c.bytes) << c.name;
    EXPECT_EQ(length.utf16_units, c.units) << c.name;
  }
}

// Windows stores 255 UTF-16 units, Linux (and Wine on it) 255 bytes: a
// non-ASCII name reaches the byte limit first, and Wine would cut it.
TYPED_TEST(TemporaryNameTest, ANameIsStoredWholeWithinBothLimits) {
  struct Case {
    std::string name;
    bool whole;
  };
  const Case cases[] = {
      {std::string(255, 'k'), true},
      {std::string(256, 'k'), false},
      {Repeat(kThreeBytes, 85), true},                  // 255 bytes, 85 units
      {Repeat(kThreeBytes, 86), false},                 // 258 bytes, 86 units
      {"heartbeats-" + Repeat(kTwoBytes, 122), true},   // 255 bytes
      {"heartbeats-" + Repeat(kTwoBytes, 123), false},  // 257 bytes, 134 units
      {"abc" + Repeat(kFourBytes, 63), true},           // 255 bytes, 129 units
      {"abcd" + Repeat(kFourBytes, 63), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameIsStoredWhole(this->Name(c.name)), c.whole) << c.name;
  }
}

// A temporary name keeps a beginning of the target's name, cut between two
// characters, and is no longer than the target in either measure: where the
// target fits, so does the temporary file, and as neither is cut they are
// never the same file. Names too short for that keep the whole name.
TYPED_TEST(TemporaryNameTest, TemporaryNamesFitWhereTheTargetFits) {
  std::vector<std::string> names = {
      "heartbeats-" + std::string(244, 'k'),  // 255 bytes
      "heartbeats-__NIMBUS_APP_DEFAULT",
      "heartbeats-" + Repeat(kTwoBytes, 122),
      Repeat(kThreeBytes, 85),
      "abc" + Repeat(kFourBytes, 63),
  };
  // Characters of every size behind every padding, so that some cut falls
  // inside each of them whatever the tag's length.
  for (size_t padding = 0; padding < 6; ++padding) {
    names.push_back("heartbeats-" + std::string(padding, 'p') +
                    Repeat(kFourBytes + kTwoBytes + kThreeBytes, 20));
  }
  const unsigned long numbers[] = {0, 7, 12345, 4294967295ul};
  for (const std::string& utf8 : names) {
    const auto name = this->Name(utf8);
    const NameLength target = LengthOfName(name);
    for (const unsigned long pid : numbers) {
      for (const unsigned long number : numbers) {
        const auto temporary = TemporaryName(name, pid, number);
        const std::string tag = "." + std::to_string(pid) + "-" + std::to_string(number) + ".tmp";
        ASSERT_GT(temporary.size(), tag.size());
        const auto kept = temporary.substr(0, temporary.size() - tag.size());
        EXPECT_EQ(temporary.substr(kept.size()), this->Name(tag)) << utf8;
        EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << utf8;
        EXPECT_FALSE(kept.empty()) << utf8;
        // Cut between two characters: both parts measure together as the
        // whole (a character cut in two counts as two stray units).
        const NameLength kept_length = LengthOfName(kept);
        const NameLength rest_length = LengthOfName(name.substr(kept.size()));
        EXPECT_EQ(kept_length.utf8_bytes + rest_length.utf8_bytes, target.utf8_bytes)
            << utf8 << ": cut inside a character";
        EXPECT_EQ(kept_length.utf16_units + rest_length.utf16_units, target.utf16_units)
            << utf8 << ": cut inside a character";
        const NameLength length = LengthOfName(temporary);
        EXPECT_LE(length.utf8_bytes, target.utf8_bytes) << utf8;
        EXPECT_LE(length.utf16_units, target.utf16_units) << utf8;
        EXPECT_TRUE(NameIsStoredWhole(temporary)) << utf8;
        EXPECT_NE(temporary, name);
        EXPECT_TRUE(IsTemporaryNameOf(temporary, name)) << utf8;
      }
    }
  }
}

TYPED_TEST(TemporaryNameTest, ShortNamesAreKeptWhole) {
  // The tag ".4242-17.tmp" has 12 characters.
  const std::string names[] = {"x", "heartbeats-", "heartbeats-a", kFourBytes + "12345678"};
  for (const std::string& utf8 : names) {
    const auto name = this->Name(utf8);
    EXPECT_EQ(TemporaryName(name, 4242, 17), name + this->Name(".4242-17.tmp")) << utf8;
  }
  // Once a character can be kept, the name is cut.
  EXPECT_EQ(TemporaryName(this->Name("heartbeats-ab"), 4242, 17), this->Name("h.4242-17.tmp"));
  EXPECT_EQ(TemporaryName(this->Name("heartbeats-ab"), 7, 0), this->Name("heart.7-0.tmp"));
}

// The start-up clean-up removes only names a writer of this very target
// makes: the cut this tag's length gives (or the whole name, as older
// versions kept it), then a tag of two plain decimal numbers.
TYPED_TEST(TemporaryNameTest, RecognisesOnlyTheTargetsOwnTemporaryNames) {
  struct Case {
    const char* target;
    const char* candidate;
    bool ours;
  };
  const Case cases[] = {
      {"heartbeats-test", "hear.4242-0.tmp", true},
      {"heartbeats-test", "hea.2024-12.tmp", true},
      {"heartbeats-test", "heartbeats-test.4242-0.tmp", true},
      {"heartbeats-test", "heartbeats-test.0-0.tmp", true},
      {"heartbeats-test", "h.2024-12.tmp", false},
      {"heartbeats-test", ".1-1.tmp", false},
      {"heartbeats-test", "heart.4242-0.tmp", false},
      {"heartbeats-test", "heax.4242-0.tmp", false},
      {"heartbeats-test", "heartbeats-tes.4242-0.tmp", false},
      {"heartbeats-test", "heartbeats-test2.4242-0.tmp", false},
      {"heartbeats-test", "heartbeats-test.notes.tmp", false},
      {"heartbeats-test", "heartbeats-test.4242-.tmp", false},
      {"heartbeats-test", "heartbeats-test.-1.tmp", false},
      {"heartbeats-test", "heartbeats-test.4242-0", false},
      {"heartbeats-test", "hear.0424-0.tmp", false},
      {"heartbeats-test", "hear.4242-00.tmp", false},
      {"heartbeats-test", "hear.4+42-0.tmp", false},
      {"heartbeats-test", ".tmp", false},
      {"heartbeats-test", "-1.tmp", false},
      {"heartbeats-test", "heartbeats-test", false},
      {"x", "x.1-1.tmp", true},
      {"x", ".1-1.tmp", false},
      {"x", "y.1-1.tmp", false},
      {"", ".1-1.tmp", true},
      {"a.b", "a.b.1-1.tmp", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTemporaryNameOf(this->Name(c.candidate), this->Name(c.target)), c.ours)
        << c.target << " / " << c.candidate;
  }
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
