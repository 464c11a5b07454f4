/*
 * Unit tests pin down how Variant behaves: which storage type each constructor, copy, move and
 * set_type picks; what equality and the cross-type ordering return; what the As* conversions
 * produce; and what a typed accessor logs when called on the wrong type. Helpers build lists and
 * force mutable-string storage so that tests can compare storage kinds. Table-driven cases run
 * through one loop each, labelled by name, so a failure names its row. The log tests swap in a
 * capturing callback for the duration of each test, and the death tests check what happens with no
 * capture, including during static destruction.
 */
#include "app/runtime/variant.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/death_test_testing.h"
#include "app/log.h"
#include "app/runtime/variant_testing.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

using Type = Variant::InternalType;

// Builds a string Variant in mutable storage whatever its length, skipping the small-string rule
// that the std::string constructor applies; the copy tests rely on starting from this storage.
Variant MutableString(const std::string& text) {
  Variant v;
  v.set_mutable_string(text, /*use_small_string=*/false);
  return v;
}

// Wraps the items in a vector Variant; the brace lists at call sites convert ints, literals and
// Variants element by element.
Variant List(std::vector<Variant> items) { return Variant(std::move(items)); }

// Each row pairs a constructor with the storage type it must choose; integer types all land in
// Int64, float in Double, and strings switch from small to mutable storage between 15 and 16
// characters.
TEST(VariantTest, ConstructionPicksTheStorageType) {
  const uint8_t bytes[] = {1, 2, 3};
  struct Case {
    const char* name;
    Variant value;
    Type type;
  };
  const Case cases[] = {
      {"default", Variant(), Variant::kInternalTypeNull},
      {"int", Variant(7), Variant::kInternalTypeInt64},
      {"int64", Variant(int64_t{1} << 40), Variant::kInternalTypeInt64},
      {"unsigned char", Variant(static_cast<unsigned char>(200)), Variant::kInternalTypeInt64},
      {"double", Variant(2.5), Variant::kInternalTypeDouble},
      {"float", Variant(2.5f), Variant::kInternalTypeDouble},
      {"bool", Variant(true), Variant::kInternalTypeBool},
      {"literal", Variant("a long literal text here"), Variant::kInternalTypeStaticString},
      {"empty string object", Variant(std::string()), Variant::kInternalTypeSmallString},
      {"15 characters", Variant(std::string(15, 'x')), Variant::kInternalTypeSmallString},
      {"16 characters", Variant(std::string(16, 'x')), Variant::kInternalTypeMutableString},
      {"16 characters moved", Variant(std::string(40, 'm')), Variant::kInternalTypeMutableString},
      {"list", List({1, 2}), Variant::kInternalTypeVector},
      {"map", Variant(std::map<Variant, Variant>{{1, 2}}), Variant::kInternalTypeMap},
      {"static blob", Variant::FromStaticBlob(bytes, 3), Variant::kInternalTypeStaticBlob},
      {"mutable blob", Variant::FromMutableBlob(bytes, 3), Variant::kInternalTypeMutableBlob},
  };
  // The row name is streamed into the failure message so a mismatch identifies its constructor.
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.type(), c.type) << c.name;
  }
}

// The 15/16 boundary is checked both ways, along with the rule that string equality goes by text
// rather than storage.
TEST(VariantTest, SmallStringBoundaryAndTextEquality) {
  const std::string fifteen = "abcdefghijklmno";
  const std::string sixteen = fifteen + "p";
  const Variant small(fifteen);
  const Variant large(sixteen);
  EXPECT_EQ(small.type(), Variant::kInternalTypeSmallString);
  EXPECT_EQ(large.type(), Variant::kInternalTypeMutableString);
  EXPECT_STREQ(small.string_value(), fifteen.c_str());
  EXPECT_STREQ(large.string_value(), sixteen.c_str());
  // The left side is small storage and the right is a static literal, yet they compare equal.
  EXPECT_EQ(small, Variant("abcdefghijklmno"));
  EXPECT_EQ(large, Variant("abcdefghijklmnop"));
  EXPECT_NE(small, large);
  // The literal keeps its pointer.
  const char* literal = "static text";
  EXPECT_EQ(Variant(literal).string_value(), literal);
}

// A copy or assignment of a mutable string re-applies the small-string rule: text of 0 to 15
// characters becomes SmallString and 16 or more stays MutableString.
TEST(VariantTest, CopyingMutableStringsAppliesTheSmallStringRule) {
  struct Case {
    std::string text;
    Type copied_type;
  };
  const Case cases[] = {
      {"ten chars!", Variant::kInternalTypeSmallString},
      {"", Variant::kInternalTypeSmallString},
      {std::string(15, 'y'), Variant::kInternalTypeSmallString},
      {std::string(16, 'y'), Variant::kInternalTypeMutableString},
  };
  for (const auto& c : cases) {
    const Variant original = MutableString(c.text);
    // The precondition for the case: the source really is in mutable storage, so any type change
    // comes from the copy.
    ASSERT_EQ(original.type(), Variant::kInternalTypeMutableString);
    const Variant copy = original;
    EXPECT_EQ(copy.type(), c.copied_type) << c.text;
    EXPECT_STREQ(copy.string_value(), c.text.c_str());
    // Starts from an Int64 so the assignment must also change the target's type.
    Variant assigned(1);
    assigned = original;
    EXPECT_EQ(assigned.type(), c.copied_type) << c.text;
    EXPECT_EQ(assigned, original);
  }
}

// The original nests a map holding a 30-character mutable string, an owned blob and a static blob,
// so a deep copy has three kinds of storage to handle.
TEST(VariantTest, CopiesAreDeep) {
  const uint8_t bytes[] = {9, 8, 7};
  std::map<Variant, Variant> inner = {{"key", MutableString(std::string(30, 'k'))}};
  Variant original = List({Variant(inner), Variant::FromMutableBlob(bytes, 3),
                           Variant::FromStaticBlob(bytes, 3)});
  Variant copy = original;
  ASSERT_EQ(copy, original);

  // Changing the copy's nested map entry and blob byte must leave the original's values intact,
  // which only holds if every level was copied.
  copy.vector()[0].map()["key"] = Variant("changed");
  copy.vector()[1].mutable_blob_data()[0] = 0;
  EXPECT_STREQ(original.vector()[0].map()["key"].string_value(), std::string(30, 'k').c_str());
  EXPECT_EQ(original.vector()[1].blob_data()[0], 9);
  // The owned blob's bytes live at a different address in the copy.
  EXPECT_NE(copy.vector()[1].blob_data(), original.vector()[1].blob_data());
  // A static blob copies its pointer only.
  EXPECT_EQ(copy.vector()[2].blob_data(), bytes);
  // After the edits the two trees differ, so equality must reach into nested elements.
  EXPECT_NE(copy, original);
}

// Moving a vector Variant hands over the element storage itself: the first element and its
// 20-character text keep their addresses, and the source is left null.
TEST(VariantTest, MoveTransfersWithoutCopyingElements) {
  Variant source = List({MutableString(std::string(20, 'a')), 2, 3});
  const Variant* first = &source.vector()[0];
  const char* text = source.vector()[0].string_value();

  Variant target(std::move(source));
  EXPECT_TRUE(source.is_null());
  ASSERT_TRUE(target.is_vector());
  EXPECT_EQ(&target.vector()[0], first);
  EXPECT_EQ(target.vector()[0].string_value(), text);

  // The target starts as a static string, so move assignment also replaces a value of a different
  // type.
  Variant assigned("old");
  assigned = std::move(target);
  EXPECT_TRUE(target.is_null());
  EXPECT_EQ(&assigned.vector()[0], first);
}

// The right-hand side lives inside v, so the assignment must read it before v's old storage is
// released; the expected results show it does.
TEST(VariantTest, AssignmentFromOwnPartsAndSelf) {
  Variant v = List({List({1, MutableString(std::string(25, 'z'))}), 5});
  v = v.vector()[0];  // copy of a part
  EXPECT_EQ(v, List({1, Variant(std::string(25, 'z'))}));
  // Moving out of an element of v: afterwards v holds the 25-character string alone.
  v = std::move(v.vector()[1]);  // move of a part
  EXPECT_STREQ(v.string_value(), std::string(25, 'z').c_str());

  Variant self = List({1, 2});
  const Variant& alias = self;
  // Copy-assigning a Variant to itself through an alias must leave its contents unchanged.
  self = alias;
  EXPECT_EQ(self, List({1, 2}));
  Variant& same = self;
  // Self-move through a reference must also keep the list intact rather than leaving it null.
  self = std::move(same);
  EXPECT_EQ(self, List({1, 2}));
}

// set_type turns any value into the empty value of the target type: 0, 0.0, false, empty text,
// empty container or an empty blob.
TEST(VariantTest, SetTypeGivesEmptyValuesAndReusesAllocations) {
  struct Case {
    Type type;
    Variant expected;
  };
  const Case cases[] = {
      {Variant::kInternalTypeNull, Variant()},
      {Variant::kInternalTypeInt64, Variant(0)},
      {Variant::kInternalTypeDouble, Variant(0.0)},
      {Variant::kInternalTypeBool, Variant(false)},
      {Variant::kInternalTypeStaticString, Variant("")},
      {Variant::kInternalTypeSmallString, Variant("")},
      {Variant::kInternalTypeMutableString, Variant("")},
      {Variant::kInternalTypeVector, Variant::EmptyVector()},
      {Variant::kInternalTypeMap, Variant::EmptyMap()},
      {Variant::kInternalTypeStaticBlob, Variant::FromStaticBlob(nullptr, 0)},
      {Variant::kInternalTypeMutableBlob, Variant::FromStaticBlob(nullptr, 0)},
  };
  for (const auto& c : cases) {
    // Each row starts from the same list holding a static and a mutable string, so every
    // conversion has heap data to release.
    Variant v = List({1, "two", MutableString(std::string(30, '3'))});
    v.set_type(c.type);
    EXPECT_EQ(v.type(), c.type) << Variant::TypeName(c.type);
    // The MutableBlob row compares against an empty static blob; blob equality goes by bytes, not
    // storage.
    EXPECT_EQ(v, c.expected) << Variant::TypeName(c.type);
  }

  Variant list = List({1, 2, 3});
  // Resetting to the same container type clears it in place: the vector keeps its address and only
  // loses its elements.
  const std::vector<Variant>* list_storage = &list.vector();
  list.set_type(Variant::kInternalTypeVector);
  EXPECT_EQ(&list.vector(), list_storage);
  EXPECT_TRUE(list.vector().empty());

  Variant map(std::map<Variant, Variant>{{1, 2}});
  const std::map<Variant, Variant>* map_storage = &map.map();
  map.set_type(Variant::kInternalTypeMap);
  EXPECT_EQ(&map.map(), map_storage);
  EXPECT_TRUE(map.map().empty());

  // Resetting a mutable string to its own type keeps the MutableString type, unlike the copy path,
  // and leaves empty text.
  Variant text = MutableString(std::string(40, 't'));
  text.set_type(Variant::kInternalTypeMutableString);
  EXPECT_EQ(text.type(), Variant::kInternalTypeMutableString);
  EXPECT_STREQ(text.string_value(), "");
}

// A static blob keeps the caller's pointer and a mutable blob copies the bytes; equality compares
// contents, so the two drift apart once the shared array changes.
TEST(VariantTest, BlobsCopyOrKeepTheirBytes) {
  uint8_t bytes[] = {1, 2, 3, 4};
  const Variant fixed = Variant::FromStaticBlob(bytes, 4);
  const Variant owned = Variant::FromMutableBlob(bytes, 4);
  EXPECT_EQ(fixed.blob_data(), bytes);
  EXPECT_NE(owned.blob_data(), bytes);
  EXPECT_EQ(owned.blob_size(), 4u);
  EXPECT_EQ(fixed, owned);
  bytes[0] = 42;  // the static blob sees the change, the mutable one does not
  EXPECT_EQ(fixed.blob_data()[0], 42);
  EXPECT_EQ(owned.blob_data()[0], 1);
  EXPECT_NE(fixed, owned);

  // With a null source the mutable blob still has its 3 bytes, all zero, as the comparison with
  // {0, 0, 5} after one write shows.
  Variant zeroed = Variant::FromMutableBlob(nullptr, 3);
  ASSERT_EQ(zeroed.blob_size(), 3u);
  zeroed.mutable_blob_data()[2] = 5;
  const uint8_t expected[] = {0, 0, 5};
  EXPECT_EQ(zeroed, Variant::FromStaticBlob(expected, 3));

  // Writing through mutable_blob_data on a static blob turns it into a mutable blob holding its
  // own copy, so `expected` keeps its 0.
  Variant promoted = Variant::FromStaticBlob(expected, 3);
  promoted.mutable_blob_data()[0] = 7;
  EXPECT_EQ(promoted.type(), Variant::kInternalTypeMutableBlob);
  EXPECT_EQ(expected[0], 0);
}

// kUnordered covers pairs where neither < nor == holds, as with NaN.
enum class Order { kLess, kEqual, kGreater, kUnordered };

// One comparison row: the relation expected from left to right.
struct OrderCase {
  const char* name;
  Variant left;
  Variant right;
  Order order;
};

// Types are ranked first: null < Int64 < Double < Bool < string < vector < map < blob, whatever
// the values, so 1 << 62 sorts below -1e300 and 1 below 1.0. Only within a type do values decide:
// strings by bytes ('B' before 'a'), vectors and maps element by element with a shorter prefix
// first, and blobs by size before bytes.
TEST(VariantTest, EqualityAndTotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const uint8_t ab[] = {'a', 'b'};
  const uint8_t ac[] = {'a', 'c'};
  const uint8_t abc[] = {'a', 'b', 'c'};
  const OrderCase cases[] = {
      {"null null", Variant(), Variant(), Order::kEqual},
      {"int below double", Variant(5), Variant(1.0), Order::kLess},
      {"huge int below small double", Variant(int64_t{1} << 62), Variant(-1e300), Order::kLess},
      {"double below bool", Variant(1.0), Variant(false), Order::kLess},
      {"int below bool", Variant(5), Variant(false), Order::kLess},
      {"bool below string", Variant(true), Variant(""), Order::kLess},
      {"string below vector", Variant("zzz"), Variant::EmptyVector(), Order::kLess},
      {"vector below map", List({99}), Variant::EmptyMap(), Order::kLess},
      {"map below blob", Variant(std::map<Variant, Variant>{{1, 1}}),
       Variant::FromStaticBlob(nullptr, 0), Order::kLess},
      {"null below int", Variant(), Variant(INT64_MIN), Order::kLess},
      {"ints signed", Variant(-3), Variant(2), Order::kLess},
      {"int equal", Variant(int64_t{1} << 40), Variant(int64_t{1} << 40), Order::kEqual},
      {"int not double", Variant(1), Variant(1.0), Order::kLess},
      {"doubles", Variant(-0.5), Variant(0.25), Order::kLess},
      {"signed zeros", Variant(-0.0), Variant(0.0), Order::kEqual},
      {"bools", Variant(false), Variant(true), Order::kLess},
      {"strings by bytes", Variant("B"), Variant("a"), Order::kLess},
      {"prefix string", Variant("ab"), Variant("abc"), Order::kLess},
      {"string storages", Variant("abcdefghijklmnopq"),
       MutableString("abcdefghijklmnopq"), Order::kEqual},
      {"small and static", Variant(std::string("hi")), Variant("hi"), Order::kEqual},
      {"vector prefix", List({1, 2}), List({1, 2, 0}), Order::kLess},
      {"vector element decides", List({1, 3}), List({1, 2, 9}), Order::kGreater},
      {"vectors equal", List({1, "x"}), List({1, "x"}), Order::kEqual},
      {"empty vectors", Variant::EmptyVector(), Variant::EmptyVector(), Order::kEqual},
      {"maps by key", Variant(std::map<Variant, Variant>{{1, 9}}),
       Variant(std::map<Variant, Variant>{{2, 0}}), Order::kLess},
      {"maps by value", Variant(std::map<Variant, Variant>{{1, 9}, {2, 0}}),
       Variant(std::map<Variant, Variant>{{1, 0}, {3, 0}}), Order::kGreater},
      {"map prefix", Variant(std::map<Variant, Variant>{{1, 1}}),
       Variant(std::map<Variant, Variant>{{1, 1}, {2, 2}}), Order::kLess},
      {"maps equal", Variant(std::map<Variant, Variant>{{"k", List({1})}}),
       Variant(std::map<Variant, Variant>{{"k", List({1})}}), Order::kEqual},
      {"blob size first", Variant::FromStaticBlob(ac, 2), Variant::FromStaticBlob(abc, 3),
       Order::kLess},
      {"blob bytes", Variant::FromStaticBlob(ab, 2), Variant::FromMutableBlob(ac, 2),
       Order::kLess},
      {"blob storages", Variant::FromStaticBlob(ab, 2), Variant::FromMutableBlob(ab, 2),
       Order::kEqual},
      // NaN equals nothing, and sorts after every number.
      {"nan", Variant(nan), Variant(nan), Order::kUnordered},
      {"number below nan", Variant(1e308), Variant(nan), Order::kLess},
  };
  // Both directions and equality are computed so each row checks that exactly one relation holds,
  // or none for kUnordered.
  for (const auto& c : cases) {
    const bool less = c.left < c.right;
    const bool greater = c.right < c.left;
    const bool equal = c.left == c.right;
    switch (c.order) {
      case Order::kLess:
        EXPECT_TRUE(less && !greater && !equal) << c.name;
        break;
      case Order::kGreater:
        EXPECT_TRUE(!less && greater && !equal) << c.name;
        break;
      case Order::kEqual:
        EXPECT_TRUE(!less && !greater && equal) << c.name;
        break;
      case Order::kUnordered:
        EXPECT_TRUE(!less && !greater && !equal) << c.name;
        break;
    }
    // != must always be the negation of ==, including for NaN.
    EXPECT_EQ(c.left != c.right, !equal) << c.name;
  }
}

// As map keys, Variants iterate in the cross-type order checked above: null, then the int, the
// double, the bool and the text, whatever the insertion order.
TEST(VariantTest, MapIteratesInVariantOrder) {
  std::map<Variant, Variant> map;
  map["a"] = 1;
  map[true] = 2;
  map[1] = 3;
  map[2.5] = 4;
  map[Variant()] = 5;
  std::vector<Variant> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<Variant>{Variant(), 1, 2.5, true, "a"}));
  // Equal text in another storage type finds the same entry.
  EXPECT_EQ(map.count(MutableString("a")), 1u);
}

// A conversion row: the expected type is checked separately because equality would accept any
// string storage.
struct ConversionCase {
  const char* name;
  Variant input;
  Variant expected;
  Type expected_type;
};

// Takes a pointer to a const conversion member so that AsBool, AsInt64, AsDouble and AsString
// share one checking loop.
void ExpectConversions(Variant (Variant::*convert)() const,
                       const std::vector<ConversionCase>& cases) {
  for (const auto& c : cases) {
    const Variant result = (c.input.*convert)();
    EXPECT_EQ(result.type(), c.expected_type) << c.name;
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

// Text is false only when empty or exactly "false", case-sensitive, so "False" and "0" are true;
// containers and blobs are true when they hold anything; NaN is true, and both signed zeros are
// false.
TEST(VariantTest, AsBool) {
  const uint8_t byte = 0;
  const auto kBool = Variant::kInternalTypeBool;
  ExpectConversions(&Variant::AsBool, {
      {"null", Variant(), false, kBool},
      {"zero", Variant(0), false, kBool},
      {"int", Variant(-2), true, kBool},
      {"zero double", Variant(0.0), false, kBool},
      {"negative zero", Variant(-0.0), false, kBool},
      {"nan", Variant(std::nan("")), true, kBool},
      {"double", Variant(0.001), true, kBool},
      {"false", Variant(false), false, kBool},
      {"true", Variant(true), true, kBool},
      {"empty text", Variant(""), false, kBool},
      {"text false", Variant("false"), false, kBool},
      {"text False", Variant("False"), true, kBool},
      {"text 0", Variant("0"), true, kBool},
      {"empty list", Variant::EmptyVector(), false, kBool},
      {"list", List({0}), true, kBool},
      {"empty map", Variant::EmptyMap(), false, kBool},
      {"map", Variant(std::map<Variant, Variant>{{0, 0}}), true, kBool},
      {"empty blob", Variant::FromMutableBlob(nullptr, 0), false, kBool},
      {"blob", Variant::FromStaticBlob(&byte, 1), true, kBool},
  });
}

// Doubles truncate toward zero and saturate outside the int64 range: 2^63 gives INT64_MAX, while
// -2^63 is exact. Text is read as a decimal prefix after leading spaces, clamped to the 32-bit
// range, so "2147483648" gives 2147483647 and "0x10" stops at the x and gives 0. Null and
// containers give 0.
TEST(VariantTest, AsInt64) {
  const auto kInt = Variant::kInternalTypeInt64;
  ExpectConversions(&Variant::AsInt64, {
      {"int", Variant(int64_t{1} << 50), int64_t{1} << 50, kInt},
      {"double truncates", Variant(-2.9), -2, kInt},
      {"double truncates up", Variant(2.9), 2, kInt},
      {"huge double saturates", Variant(1e300), INT64_MAX, kInt},
      {"2^63 saturates", Variant(9223372036854775808.0), INT64_MAX, kInt},
      {"below 2^63 converts", Variant(9223372036854774784.0), int64_t{9223372036854774784},
       kInt},
      {"-2^63 converts", Variant(-9223372036854775808.0), INT64_MIN, kInt},
      {"below -2^63 saturates", Variant(-9223372036854777856.0), INT64_MIN, kInt},
      {"infinity saturates", Variant(HUGE_VAL), INT64_MAX, kInt},
      {"minus infinity saturates", Variant(-HUGE_VAL), INT64_MIN, kInt},
      {"nan", Variant(std::nan("")), 0, kInt},
      {"true", Variant(true), 1, kInt},
      {"false", Variant(false), 0, kInt},
      {"text", Variant("  42abc"), 42, kInt},
      {"negative text", Variant("-17"), -17, kInt},
      {"text above 32 bits", Variant("2147483648"), 2147483647, kInt},
      {"text far above", Variant("99999999999999999999999"), 2147483647, kInt},
      {"text below 32 bits", Variant("-2147483649"), -2147483647 - 1, kInt},
      {"text at limit", Variant("2147483647"), 2147483647, kInt},
      {"hex text is decimal 0", Variant("0x10"), 0, kInt},
      {"no number", Variant("abc"), 0, kInt},
      {"null", Variant(), 0, kInt},
      {"list", List({5}), 0, kInt},
  });
}

// Text is read as a numeric prefix, so "2.5e3x" gives 2500 and text with no number gives 0;
// leading spaces are skipped in mutable strings too.
TEST(VariantTest, AsDouble) {
  const auto kDouble = Variant::kInternalTypeDouble;
  ExpectConversions(&Variant::AsDouble, {
      {"int", Variant(-3), -3.0, kDouble},
      {"double", Variant(0.1), 0.1, kDouble},
      {"true", Variant(true), 1.0, kDouble},
      {"false", Variant(false), 0.0, kDouble},
      {"text", Variant("2.5e3x"), 2500.0, kDouble},
      {"long text", MutableString("  -0.125 and more text"), -0.125, kDouble},
      {"no number", Variant("x"), 0.0, kDouble},
      {"null", Variant(), 0.0, kDouble},
      {"map", Variant::EmptyMap(), 0.0, kDouble},
  });
}

// The result's storage follows its length: "-7" has 2 characters and fits small storage, while
// INT64_MIN's 20 characters and the 18 of "2.5000000000000000" need mutable storage. Booleans,
// null and containers give static text, and strings keep their own storage.
TEST(VariantTest, AsString) {
  const auto kSmall = Variant::kInternalTypeSmallString;
  const auto kStatic = Variant::kInternalTypeStaticString;
  const auto kMutable = Variant::kInternalTypeMutableString;
  ExpectConversions(&Variant::AsString, {
      {"int", Variant(-7), "-7", kSmall},
      {"int64 min", Variant(INT64_MIN), "-9223372036854775808", kMutable},
      {"double", Variant(2.5), "2.5000000000000000", kMutable},
      {"small double", Variant(0.5), "0.5000000000000000", kMutable},
      {"huge double cut", Variant(1e100),
       "100000000000000001590289110975991804683608085639452813897813275", kMutable},
      {"true", Variant(true), "true", kStatic},
      {"false", Variant(false), "false", kStatic},
      {"static text", Variant("same"), "same", kStatic},
      {"small text", Variant(std::string("abc")), "abc", kSmall},
      {"null", Variant(), "", kStatic},
      {"list", List({1}), "", kStatic},
  });
  // The cut keeps 63 characters.
  EXPECT_EQ(strlen(Variant(1e100).AsString().string_value()), 63u);
}

// TypeName takes the numeric type value, so this table fixes the order of all 11 types from Null
// at 0 to SmallString at 10.
TEST(VariantTest, TypeNames) {
  const char* const expected[] = {"Null",        "Int64",      "Double",
                                  "Bool",        "StaticString", "MutableString",
                                  "Vector",      "Map",        "StaticBlob",
                                  "MutableBlob", "SmallString"};
  for (int t = 0; t < 11; ++t) EXPECT_STREQ(Variant::TypeName(t), expected[t]);
}

// Collects log lines; the assert level does not end the process here.
class VariantLogTest : public ::testing::Test {
 protected:
  // Saves whichever callback and data were installed before, then routes log lines into this
  // fixture.
  void SetUp() override {
    previous_ = GetLogCallback(&previous_data_);
    SetLogCallback(&Capture, this);
  }
  // Restores the saved callback so later tests get the default one back, under which an assert
  // ends the process.
  void TearDown() override { SetLogCallback(previous_, previous_data_); }

  // `data` is the fixture registered in SetUp; each line is stored with its level.
  static void Capture(LogLevel level, const char* message, void* data) {
    static_cast<VariantLogTest*>(data)->lines_.emplace_back(level, message);
  }

  std::vector<std::pair<LogLevel, std::string>> lines_;

 private:
  LogCallback previous_ = nullptr;
  void* previous_data_ = nullptr;
};

// A wrong-type accessor logs two lines, the failed condition as an error and then an explanation
// at assert level, and returns a zero or empty value without touching the Variant.
TEST_F(VariantLogTest, TypeMismatchLogsConditionThenExplanation) {
  // Condition text logged by the typed accessors; the string and blob accessors log is_string() or
  // is_blob() instead.
  const std::string kTyped = "this->type_ == static_cast<InternalType>(type)";
  struct Case {
    const char* name;
    void (*access)(Variant&);
    Variant value;
    std::string condition;
    std::string explanation;
  };
  const Case cases[] = {
      {"int64_value", [](Variant& v) { EXPECT_EQ(v.int64_value(), 0); }, Variant(1.5),
       kTyped, "Expected Variant to be of type Int64, but it was of type Double."},
      {"double_value", [](Variant& v) { EXPECT_EQ(v.double_value(), 0.0); }, Variant(3),
       kTyped, "Expected Variant to be of type Double, but it was of type Int64."},
      {"bool_value", [](Variant& v) { EXPECT_FALSE(v.bool_value()); }, Variant("true"),
       kTyped, "Expected Variant to be of type Bool, but it was of type StaticString."},
      {"vector", [](Variant& v) { EXPECT_TRUE(v.vector().empty()); },
       Variant::EmptyMap(), kTyped,
       "Expected Variant to be of type Vector, but it was of type Map."},
      {"const map", [](Variant& v) { EXPECT_TRUE(static_cast<const Variant&>(v).map().empty()); },
       Variant(), kTyped, "Expected Variant to be of type Map, but it was of type Null."},
      {"string_value", [](Variant& v) { EXPECT_STREQ(v.string_value(), ""); },
       Variant::FromMutableBlob(nullptr, 2), "is_string()",
       "Expected Variant to be a String, but it was of type MutableBlob."},
      {"blob_data", [](Variant& v) { EXPECT_EQ(v.blob_data(), nullptr); },
       Variant(std::string("small")), "is_blob()",
       "Expected Variant to be a Blob, but it was of type SmallString."},
      {"blob_size", [](Variant& v) { EXPECT_EQ(v.blob_size(), 0u); }, List({1}),
       "is_blob()", "Expected Variant to be a Blob, but it was of type Vector."},
  };
  for (const auto& c : cases) {
    lines_.clear();
    // Works on a copy so the row's own value stays available for the untouched check below.
    Variant value = c.value;
    c.access(value);
    // ASSERT rather than EXPECT, since the indexing below needs both lines to be present.
    ASSERT_EQ(lines_.size(), 2u) << c.name;
    EXPECT_EQ(lines_[0].first, kLogLevelError) << c.name;
    EXPECT_EQ(lines_[0].second, c.condition) << c.name;
    EXPECT_EQ(lines_[1].first, kLogLevelAssert) << c.name;
    EXPECT_EQ(lines_[1].second, c.explanation) << c.name;
    EXPECT_EQ(value, c.value) << c.name << ": the value must be untouched";
  }
}

// A failed mutable access hands out an empty container that the caller may
// fill; a second failed access, in the same expression or while the first
// container is still in use, must neither empty nor share it.
TEST_F(VariantLogTest, FailedMutableAccessesHandOutSeparateContainers) {
  Variant not_a_list(1.5);
  Variant not_a_map(7);
  Variant other(true);

  // The list handed out on failure is filled here; the later failed access must not clear it.
  std::vector<Variant>& first = not_a_list.vector();
  first.push_back(Variant(1));
  first.push_back(Variant(2));
  std::vector<Variant>& second = other.vector();
  EXPECT_NE(&first, &second);
  EXPECT_EQ(first.size(), 2u) << "a later failed access emptied an earlier one's list";
  EXPECT_TRUE(second.empty());
  // Copying from one failed access into another: no aliasing of the two.
  for (const Variant& item : first) second.push_back(item);
  EXPECT_EQ(second.size(), 2u);
  EXPECT_EQ(first.size(), 2u);

  // The same rules apply to the map handed out by a failed map() call.
  std::map<Variant, Variant>& map = not_a_map.map();
  map[Variant("k")] = Variant(1);
  std::map<Variant, Variant>& other_map = other.map();
  EXPECT_NE(&map, &other_map);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(other_map.empty());

  // Filling the handed-out containers never changes the Variants they came from.
  EXPECT_EQ(not_a_list, Variant(1.5)) << "the value must be untouched";
  EXPECT_EQ(not_a_map, Variant(7));
}

// The log callback of a process that keeps going after an assertion may be
// in place until exit; a failed mutable access from a static destructor
// (after the thread's own thread_local objects are gone) must still hand out
// usable storage.
void KeepGoing(LogLevel, const char*, void*) {}

// The 40-character strings are above the 15-character small limit, so the handed-out containers
// receive heap-owning values.
void FailedAccessesAtExit() {
  Variant not_a_list(1.5);
  not_a_list.vector().push_back(Variant(std::string(40, 'x')));
  Variant not_a_map(2);
  not_a_map.map()[Variant(1)] = Variant(std::string(40, 'y'));
}

// Run in a child process: the statement calls the failure path once, registers another run with
// atexit, and exits; exit code 0 means the late run during static destruction did not crash.
TEST(VariantDeathTest, FailedMutableAccessDuringStaticDestructionIsSafe) {
  // The threadsafe style re-runs the test binary for the child instead of forking the current
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetLogCallback(&KeepGoing, nullptr);
        FailedAccessesAtExit();  // this thread has used the failure path once
        std::atexit(&FailedAccessesAtExit);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Correctly typed accessors on the list elements must not produce any log line.
TEST_F(VariantLogTest, MatchingAccessLogsNothing) {
  Variant v = List({Variant(1), Variant(2.0), Variant(true), Variant("s")});
  EXPECT_EQ(v.vector()[0].int64_value(), 1);
  EXPECT_EQ(v.vector()[1].double_value(), 2.0);
  EXPECT_TRUE(v.vector()[2].bool_value());
  EXPECT_STREQ(v.vector()[3].string_value(), "s");
  EXPECT_TRUE(lines_.empty());
}

// With the default callback, a type mismatch prints the ERROR and ASSERT lines to stdout and then
// ends the process.
TEST(VariantDeathTest, TypeMismatchEndsTheProcessUnderTheDefaultCallback) {
  NIMBUS_EXPECT_DEATH_WITH_STDOUT(
      {
        Variant v(1.5);
        v.int64_value();
      },
      "ERROR: this->type_ == static_cast<InternalType>(type)\n"
      "ASSERT: Expected Variant to be of type Int64, but it was of type Double.\n");
}

}  // namespace
}  // namespace nimbus
