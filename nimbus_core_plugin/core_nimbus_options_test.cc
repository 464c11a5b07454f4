/*
 * Checks the list form of CoreNimbusOptions against the element order in the header. The four
 * required strings lead, each optional lands in its own element and reads back, malformed lists
 * are refused by both decoders without being taken apart, and the consuming and copying decoders
 * agree. A table of member pointers lets one loop run the same checks over all eleven optionals.
 */
#include "nimbus_core_plugin/core_nimbus_options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace nimbus_core_windows {
namespace {

using lattice::EncodableList;
using lattice::EncodableValue;
using Setter = void (CoreNimbusOptions::*)(CoreNimbusOptions::Optional);
using Getter = const CoreNimbusOptions::Optional& (CoreNimbusOptions::*)() const;

// One optional field: its name for the trace, its element in the list form, and member pointers to
// its setter and getter, so a loop can drive any of them.
struct OptionalField {
  const char* name;
  size_t index;
  Setter set;
  Getter get;
};

// The index is written out apart from the accessors, so an accessor that uses the wrong slot of
// optional_ shows up as a wrong element in the list checks.
const OptionalField kOptionalFields[] = {
    {"option_4", 4, &CoreNimbusOptions::set_option_4, &CoreNimbusOptions::option_4},
    {"database_url", 5, &CoreNimbusOptions::set_database_url, &CoreNimbusOptions::database_url},
    {"storage_bucket", 6, &CoreNimbusOptions::set_storage_bucket,
     &CoreNimbusOptions::storage_bucket},
    {"option_7", 7, &CoreNimbusOptions::set_option_7, &CoreNimbusOptions::option_7},
    {"tracking_id", 8, &CoreNimbusOptions::set_tracking_id, &CoreNimbusOptions::tracking_id},
    {"option_9", 9, &CoreNimbusOptions::set_option_9, &CoreNimbusOptions::option_9},
    {"option_10", 10, &CoreNimbusOptions::set_option_10, &CoreNimbusOptions::option_10},
    {"option_11", 11, &CoreNimbusOptions::set_option_11, &CoreNimbusOptions::option_11},
    {"option_12", 12, &CoreNimbusOptions::set_option_12, &CoreNimbusOptions::option_12},
    {"option_13", 13, &CoreNimbusOptions::set_option_13, &CoreNimbusOptions::option_13},
    {"option_14", 14, &CoreNimbusOptions::set_option_14, &CoreNimbusOptions::option_14},
};

TEST(CoreNimbusOptionsTest, RequiredFieldsLeadTheListAndOptionalsStartAbsent) {
  CoreNimbusOptions options("key", "app", "sender", "project");
  EncodableList list = options.ToEncodableList();
  ASSERT_EQ(list.size(), 15u);
  EXPECT_EQ(list[0], EncodableValue(std::string("key")));
  EXPECT_EQ(list[1], EncodableValue(std::string("app")));
  EXPECT_EQ(list[2], EncodableValue(std::string("sender")));
  EXPECT_EQ(list[3], EncodableValue(std::string("project")));
  // The index is streamed into the failure message, so a failing slot names itself.
  for (size_t i = 4; i < list.size(); ++i) EXPECT_TRUE(list[i].IsNull()) << i;
  for (const OptionalField& field : kOptionalFields) {
    EXPECT_FALSE((options.*field.get)().has_value()) << field.name;
  }
}

TEST(CoreNimbusOptionsTest, EachOptionalHasItsOwnElement) {
  for (const OptionalField& field : kOptionalFields) {
    SCOPED_TRACE(field.name);
    // Both a non-empty and an empty text are tried, because an empty string that is present must
    // stay distinct from an absent field, which encodes as null.
    for (const std::string text : {"x", ""}) {
      CoreNimbusOptions options("a", "b", "c", "d");
      (options.*field.set)(text);
      ASSERT_EQ((options.*field.get)(), text);

      EncodableList list = options.ToEncodableList();
      for (size_t i = 4; i < list.size(); ++i) {
        // Only this field's own element carries the text and every other optional stays null,
        // which catches two accessors that share one slot.
        EXPECT_EQ(list[i], i == field.index ? EncodableValue(text) : EncodableValue()) << i;
      }
      // Decoding the encoded list must give back an equal value, so the round trip is checked for
      // each slot.
      EXPECT_EQ(CoreNimbusOptions::FromEncodableList(list), options);

      (options.*field.set)(std::nullopt);
      EXPECT_FALSE((options.*field.get)().has_value());
      EXPECT_TRUE(options.ToEncodableList()[field.index].IsNull());
    }
  }
}

// Each case breaks one rule of the list form: a wrong length (0, 1, 14 or 16 elements), a required
// element that is null or not a string, or an optional that is neither a string nor null.
TEST(CoreNimbusOptionsTest, MalformedListsAreRefusedWithoutReadingPastThem) {
  const EncodableList good = CoreNimbusOptions("a", "b", "c", "d").ToEncodableList();
  struct Case {
    const char* name;
    EncodableList list;
  };
  // A copy of the well-formed list with element i replaced, so each case differs from a valid list
  // in exactly one place.
  auto with = [&](size_t i, EncodableValue v) {
    EncodableList l = good;
    l[i] = std::move(v);
    return l;
  };
  EncodableList longer = good;
  longer.emplace_back();
  const Case cases[] = {
      {"empty", {}},
      {"one element", EncodableList(good.begin(), good.begin() + 1)},
      {"14 elements", EncodableList(good.begin(), good.end() - 1)},
      {"16 elements", longer},
      {"required null", with(2, EncodableValue())},
      {"required a bool", with(3, EncodableValue(true))},
      {"optional a number", with(9, EncodableValue(int32_t{9}))},
      {"optional a list", with(14, EncodableValue(EncodableList{}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(CoreNimbusOptions::TryFromEncodableList(c.list).has_value());
    // The throwing decoder must refuse exactly the lists the optional-returning one refuses.
    EXPECT_THROW(CoreNimbusOptions::FromEncodableList(c.list), std::invalid_argument);
    // A refused list is not taken apart.
    EncodableList taken = c.list;
    EXPECT_FALSE(CoreNimbusOptions::TryFromEncodableList(std::move(taken)).has_value());
    // The short cases also check that nothing is read past the end; an equal list afterwards shows
    // that no string was moved out before the refusal.
    EXPECT_EQ(taken, c.list);
  }
}

// On common standard libraries these strings are too long for the inline short-string buffer, so
// moving them out really transfers their storage.
TEST(CoreNimbusOptionsTest, AListThatIsUsedUpGivesTheSameOptionsAsACopiedOne) {
  CoreNimbusOptions options("an api key that is longer than a short string",
                            "1:1234567890:windows:abcdef0123456789", "1234567890", "project");
  options.set_database_url("https://project-default-rtdb.example.com");
  options.set_option_14("the last optional field, long enough to live on the heap");
  const EncodableList list = options.ToEncodableList();
  // `taken` is the copy to be used up, and `list` stays intact for the final comparison.
  EncodableList taken = list;
  std::optional<CoreNimbusOptions> from_copy = CoreNimbusOptions::TryFromEncodableList(list);
  std::optional<CoreNimbusOptions> from_taken =
      CoreNimbusOptions::TryFromEncodableList(std::move(taken));
  ASSERT_TRUE(from_copy.has_value());
  ASSERT_TRUE(from_taken.has_value());
  EXPECT_EQ(*from_copy, options);
  EXPECT_EQ(*from_taken, options);
  // The const list given to the copying overload is unchanged afterwards.
  EXPECT_EQ(list, options.ToEncodableList());
}

}  // namespace
}  // namespace nimbus_core_windows
