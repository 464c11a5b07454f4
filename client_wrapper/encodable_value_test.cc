/*
 * Tests EncodableValue and CustomValue: the fixed alternative indexes, the ordering within and
 * across alternatives, NaN and custom-value equivalence, and linear-time comparison of deeply
 * nested values. It also covers maps keyed by custom values surviving every kind of copy, deep
 * copies, reads that never convert, and the sharing and lifetime of a CustomValue's held object.
 * Pairs of values are checked in both directions, so an ordering that claims both a < b and b < a
 * fails.
 */
#include "client_wrapper/encodable_value.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <limits>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace lattice {
namespace {

// Has no comparison operators, so any order between Points in a map can only come from CustomValue
// identity.
struct Point {
  int x;
  int y;
};

TEST(EncodableValueTest, AlternativeIndexesAreFixed) {
  // Each constructor argument picks its alternative by type; the braced int32_t and int64_t forms
  // choose between indexes 2 and 3.
  const std::vector<std::pair<EncodableValue, size_t>> cases = {
      {EncodableValue(), 0},
      {EncodableValue(true), 1},
      {EncodableValue(int32_t{1}), 2},
      {EncodableValue(int64_t{1}), 3},
      {EncodableValue(1.0), 4},
      {EncodableValue("text"), 5},
      {EncodableValue(std::vector<uint8_t>{1}), 6},
      {EncodableValue(std::vector<int32_t>{1}), 7},
      {EncodableValue(std::vector<int64_t>{1}), 8},
      {EncodableValue(std::vector<double>{1}), 9},
      {EncodableValue(EncodableList{}), 10},
      {EncodableValue(EncodableMap{}), 11},
      {EncodableValue(CustomValue(Point{1, 2})), 12},
      {EncodableValue(std::vector<float>{1}), 13},
  };
  for (const auto& [value, index] : cases) {
    EXPECT_EQ(value.index(), index);
  }
  // A string literal must not turn into a bool.
  EXPECT_EQ(std::get<std::string>(EncodableValue("abc")), "abc");
}

// Pairs (a, b) with a < b and not b < a.
TEST(EncodableValueTest, OrderingPutsFirstBeforeSecond) {
  // The first block shows the index deciding over content, as with int32 1000 before int64 -1000.
  // The rest compare within one alternative, where a shorter list that is a prefix of the other,
  // like u8 [200] against [200, 0], is less.
  const std::vector<std::pair<EncodableValue, EncodableValue>> cases = {
      // Alternative index first, whatever the content.
      {EncodableValue(), EncodableValue(false)},
      {EncodableValue(true), EncodableValue(int32_t{-100})},
      {EncodableValue(int32_t{1000}), EncodableValue(int64_t{-1000})},
      {EncodableValue(int64_t{5}), EncodableValue(-1.0)},
      {EncodableValue(1e300), EncodableValue("")},
      {EncodableValue(EncodableMap{}), EncodableValue(std::vector<float>{})},
      // Within one alternative.
      {EncodableValue(false), EncodableValue(true)},
      {EncodableValue(int32_t{-2}), EncodableValue(int32_t{1})},
      {EncodableValue(int64_t{-5000000000}), EncodableValue(int64_t{3})},
      {EncodableValue(-0.5), EncodableValue(0.25)},
      {EncodableValue("ab"), EncodableValue("abc")},
      {EncodableValue("abc"), EncodableValue("abd")},
      // Bytes compare unsigned: 0x7f < 0x80.
      {EncodableValue(std::string("\x7f")), EncodableValue(std::string("\x80"))},
      {EncodableValue(std::vector<uint8_t>{1, 2}), EncodableValue(std::vector<uint8_t>{1, 3})},
      {EncodableValue(std::vector<uint8_t>{200}), EncodableValue(std::vector<uint8_t>{200, 0})},
      {EncodableValue(std::vector<int32_t>{-1, 9}), EncodableValue(std::vector<int32_t>{0})},
      {EncodableValue(std::vector<int64_t>{1}), EncodableValue(std::vector<int64_t>{1, 0})},
      {EncodableValue(std::vector<double>{1.5}), EncodableValue(std::vector<double>{2.5})},
      {EncodableValue(std::vector<float>{-1.f}), EncodableValue(std::vector<float>{-0.5f})},
      {EncodableValue(EncodableList{EncodableValue(int32_t{1})}),
       EncodableValue(EncodableList{EncodableValue(int32_t{1}), EncodableValue()})},
      {EncodableValue(EncodableList{EncodableValue(int32_t{9})}),
       EncodableValue(EncodableList{EncodableValue("a")})},
      // Maps: by key first, then by value.
      {EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(int32_t{9})}}),
       EncodableValue(EncodableMap{{EncodableValue("b"), EncodableValue(int32_t{0})}})},
      {EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(int32_t{1})}}),
       EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(int32_t{2})}})},
      {EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(int32_t{1})}}),
       EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(int32_t{1})},
                                   {EncodableValue("b"), EncodableValue()}})},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [first, second] = cases[i];
    // Both directions are checked, so a comparison answering true both ways fails here.
    EXPECT_TRUE(first < second) << "case " << i;
    EXPECT_FALSE(second < first) << "case " << i;
  }
}

TEST(EncodableValueTest, EquivalentValuesAreNeitherLessNorGreater) {
  // NaN compares neither less nor greater, so it is equivalent to 1.0 in the ordering, and a list
  // holding it is equivalent to [-3.0], while operator== treats NaN as unequal even to itself.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<EncodableValue, EncodableValue>> cases = {
      {EncodableValue(), EncodableValue()},
      {EncodableValue("x"), EncodableValue("x")},
      {EncodableValue(nan), EncodableValue(1.0)},
      {EncodableValue(std::vector<double>{nan}), EncodableValue(std::vector<double>{-3.0})},
      {EncodableValue(EncodableList{EncodableValue(int32_t{1})}),
       EncodableValue(EncodableList{EncodableValue(int32_t{1})})},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [a, b] = cases[i];
    EXPECT_FALSE(a < b) << "case " << i;
    EXPECT_FALSE(b < a) << "case " << i;
  }
}

// Keys that are maps of maps (or lists of lists) many levels deep compare in
// time proportional to their size: every element pair is compared once, not
// once for "less" and again for "greater" at each level (2^100 steps here).
TEST(EncodableValueTest, DeeplyNestedValuesCompareInLinearTime) {
  // Each case wraps a value one level deeper; the captureless lambdas convert to the function
  // pointer.
  struct Case {
    const char* name;
    EncodableValue (*wrap)(EncodableValue);
  };
  const Case cases[] = {
      {"maps as keys",
       [](EncodableValue inner) { return EncodableValue(EncodableMap{{inner, EncodableValue()}}); }},
      {"maps as values",
       [](EncodableValue inner) { return EncodableValue(EncodableMap{{EncodableValue(), inner}}); }},
      {"lists", [](EncodableValue inner) { return EncodableValue(EncodableList{inner}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodableValue small(int32_t{1});
    EncodableValue large(int32_t{2});
    // After 100 wraps the two values differ only at the innermost int, 1 against 2, so every level
    // must be walked.
    for (int i = 0; i < 100; ++i) {
      small = c.wrap(small);
      large = c.wrap(large);
    }
    // Asking less and then greater at each level would take about 2^100 steps; the three-way
    // compare takes about 100.
    EXPECT_TRUE(small < large);
    EXPECT_FALSE(large < small);
    // A value compared with itself walks every level to the bottom and comes back equivalent.
    EXPECT_FALSE(small < small);
  }
}

TEST(EncodableValueTest, CustomValuesOrderByIdentity) {
  EncodableValue a(CustomValue(Point{1, 2}));
  EncodableValue b(CustomValue(Point{1, 2}));
  EXPECT_EQ(a, a);
  // Two values made separately are two keys, even with equal contents.
  EXPECT_NE(a, b);
  // Under std::less the two values have distinct identities, so exactly one of the two orders
  // holds.
  EXPECT_NE(a < b, b < a);
  EncodableMap map;
  map.emplace(a, EncodableValue(int32_t{1}));
  map.emplace(b, EncodableValue(int32_t{2}));
  // Equal contents do not merge keys: the two separately made values stay two entries.
  EXPECT_EQ(map.size(), 2u);

  // A copy, wherever it lives, is the same value as its source.
  for (const EncodableValue& copy : {EncodableValue(a), EncodableValue(EncodableValue(a))}) {
    // Both the direct copy and the copy of a copy behave as the source value: equal, equivalent,
    // and found as its key.
    EXPECT_EQ(copy, a);
    EXPECT_FALSE(copy < a);
    EXPECT_FALSE(a < copy);
    EXPECT_EQ(map.at(copy), EncodableValue(int32_t{1}));
    // The same address shows the held Point is shared, not copied.
    EXPECT_EQ(&std::get<CustomValue>(copy).Get<Point>(), &std::get<CustomValue>(a).Get<Point>());
  }
}

// A map keyed by custom values (alone, or inside list keys) keeps its order
// in every copy: a copy finds each of its own keys and each of its source's.
TEST(EncodableValueTest, CopiesOfMapsKeyedByCustomValuesFindEveryKey) {
  EncodableMap original;
  // Each pass adds three keys of different kinds: a bare custom value, a list starting with a
  // custom value, and a one-letter string.
  for (int i = 0; i < 16; ++i) {
    original.emplace(CustomValue(Point{i, -i}), EncodableValue(int32_t{i}));
    original.emplace(EncodableList{EncodableValue(CustomValue(Point{i, i})), EncodableValue(i)},
                     EncodableValue(int32_t{100 + i}));
    original.emplace(EncodableValue(std::string(1, static_cast<char>('a' + i))),
                     EncodableValue(int32_t{200 + i}));
  }
  // 16 passes times 3 keys gives 48, with no collisions: custom keys differ by identity, list keys
  // by their first element, and the letters a to p are distinct.
  ASSERT_EQ(original.size(), 48u);

  struct Case {
    const char* name;
    EncodableMap (*copy)(const EncodableMap&);
  };
  const Case cases[] = {
      {"map copied", [](const EncodableMap& m) { return EncodableMap(m); }},
      {"map assigned",
       [](const EncodableMap& m) {
         // Starting non-empty makes the assignment replace an existing tree rather than fill an
         // empty one.
         EncodableMap assigned{{EncodableValue(CustomValue(Point{0, 0})), EncodableValue()}};
         assigned = m;
         return assigned;
       }},
      {"value copied",
       [](const EncodableMap& m) {
         // Copying through an EncodableValue here, and through a list below, copies the map as
         // part of an enclosing value.
         const EncodableValue value(m);
         const EncodableValue copy = value;
         return std::get<EncodableMap>(copy);
       }},
      {"inside a list copied",
       [](const EncodableMap& m) {
         const EncodableList list{EncodableValue(m)};
         const EncodableList copy = list;
         return std::get<EncodableMap>(copy[0]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EncodableMap copy = c.copy(original);
    ASSERT_EQ(copy.size(), original.size());
    size_t missed = 0;
    // The copy must find every one of its own keys with the right value; a miss would mean the
    // copied keys no longer sort as the copy's tree was built.
    for (const auto& [key, value] : copy) {
      auto found = copy.find(key);
      if (found == copy.end() || found->second != value) ++missed;
    }
    // The source's keys must also be found, which holds only because a copied CustomValue keeps
    // its identity.
    for (const auto& [key, value] : original) {
      auto found = copy.find(key);
      if (found == copy.end() || found->second != value) ++missed;
    }
    EXPECT_EQ(missed, 0u);
    // The copy's tree iterates in sorted order, and the next check shows it is the source's order
    // entry by entry, so the copy encodes its entries in the same sequence.
    EXPECT_TRUE(std::is_sorted(copy.begin(), copy.end(), copy.value_comp()));
    // The same entries in the same order: the copy encodes as its source.
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), original.begin(), original.end()));
    EXPECT_TRUE(EncodableValue(copy) == EncodableValue(original));
  }
}

TEST(EncodableValueTest, MapKeepsKeysInOrderAndUnique) {
  EncodableMap map;
  map.emplace(EncodableValue("a"), EncodableValue(int32_t{1}));
  map.emplace(EncodableValue(int32_t{2}), EncodableValue(int32_t{2}));
  map.emplace(EncodableValue(), EncodableValue(int32_t{3}));
  // emplace leaves an existing key alone, so the second "a" is dropped and its value 1 stays.
  map.emplace(EncodableValue("a"), EncodableValue(int32_t{4}));
  std::vector<size_t> key_indexes;
  for (const auto& entry : map) {
    key_indexes.push_back(entry.first.index());
  }
  // Three keys, sorted by alternative index: null 0, int32 2, string 5.
  EXPECT_EQ(key_indexes, (std::vector<size_t>{0, 2, 5}));
  EXPECT_EQ(map.at(EncodableValue("a")), EncodableValue(int32_t{1}));
}

TEST(EncodableValueTest, CopiesAreDeepAndReadsNeverConvert) {
  EncodableValue original(EncodableList{EncodableValue(EncodableList{EncodableValue("in")})});
  EncodableValue copy = original;
  // Writing through the copy's nested list must leave the original's string untouched.
  std::get<std::string>(std::get<EncodableList>(std::get<EncodableList>(copy)[0])[0]) = "changed";
  EXPECT_EQ(std::get<std::string>(
                std::get<EncodableList>(std::get<EncodableList>(original)[0])[0]),
            "in");

  EncodableValue number(int32_t{7});
  // An int32 is never widened to int64 or converted to double on read.
  EXPECT_THROW(std::get<int64_t>(number), std::bad_variant_access);
  EXPECT_THROW(std::get<double>(number), std::bad_variant_access);
}

TEST(CustomValueTest, AnswersOnlyForTheHeldType) {
  CustomValue value(Point{3, 4});
  EXPECT_TRUE(value.Holds<Point>());
  // Holds matches the exact type, so a Point holder says no to int.
  EXPECT_FALSE(value.Holds<int>());
  EXPECT_EQ(value.Get<Point>().y, 4);
  EXPECT_THROW(value.Get<int>(), std::bad_any_cast);

  CustomValue copy = value;
  EXPECT_EQ(copy.Get<Point>().x, 3);
  EXPECT_EQ(copy.type(), typeid(Point));

  // What is left after a move holds nothing.
  CustomValue moved = std::move(copy);
  EXPECT_TRUE(moved.Holds<Point>());
  // The moved-from value holds nothing: its type is void, Holds is false, and Get throws.
  EXPECT_FALSE(copy.Holds<Point>());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(copy.type(), typeid(void));
  EXPECT_THROW(copy.Get<Point>(), std::bad_any_cast);
}

// The held value is shared by the copies, never copied, and goes with the
// last of them.
TEST(CustomValueTest, CopiesShareTheHeldValue) {
  // Counts live instances; because a copy constructor is declared and no move constructor is,
  // every copy or move goes through it.
  struct Counted {
    explicit Counted(int* live) : live(live) { ++*live; }
    Counted(const Counted& other) : live(other.live) { ++*live; }
    ~Counted() { --*live; }
    int* live;
  };
  int live = 0;
  {
    // The temporary is copied into the holder and then destroyed, leaving one live instance.
    CustomValue value{Counted(&live)};
    EXPECT_EQ(live, 1);
    // Eight list copies, plus a map key and a value holding the list, add references, not
    // instances.
    EncodableList copies(8, EncodableValue(value));
    EncodableMap keyed{{EncodableValue(value), EncodableValue(copies)}};
    EXPECT_EQ(live, 1);
    EXPECT_EQ(&std::get<CustomValue>(copies[7]).Get<Counted>(), &value.Get<Counted>());
  }
  // Leaving the scope drops the last reference, which destroys the held object.
  EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace lattice
