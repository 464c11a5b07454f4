/*
 * Tests CoreInitializeResponse's list form: the round trip of each field, the independence of
 * copies, that a list taken by move hands over its name and constants instead of copying them, and
 * that each malformed list is refused without being changed. Some checks compare storage addresses
 * as well as values, so they fail if a move turns into a copy.
 */
#include "nimbus_core_plugin/core_initialize_response.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "nimbus_core_plugin/record_value.h"

namespace nimbus_core_windows {
namespace {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableMap;
using lattice::EncodableValue;

// Nested constants, {"plugin": {"k": 1}}, so a round trip must carry a map inside a map.
EncodableMap Constants() {
  return EncodableMap{{EncodableValue(std::string("plugin")),
                       EncodableValue(EncodableMap{
                           {EncodableValue(std::string("k")), EncodableValue(int32_t{1})}})}};
}

TEST(CoreInitializeResponseTest, ListFormCarriesOptionsAsCustomValueAndFlagAsNullOrBool) {
  CoreNimbusOptions options("a", "b", "c", "d");
  options.set_database_url("url");
  CoreInitializeResponse response("app", options, Constants());
  // The constructor gives no flag, so the list form must show null at index 2.
  EXPECT_FALSE(response.optional_flag().has_value());

  EncodableList list = response.ToEncodableList();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], EncodableValue(std::string("app")));
  ASSERT_NE(RecordIn<CoreNimbusOptions>(list[1]), nullptr);
  EXPECT_EQ(*RecordIn<CoreNimbusOptions>(list[1]), options);
  EXPECT_TRUE(list[2].IsNull());
  EXPECT_EQ(list[3], EncodableValue(Constants()));
  // Reading the list back gives a response equal to the first, options included.
  EXPECT_EQ(CoreInitializeResponse::FromEncodableList(list), response);

  // Both bool values are tried, so a false flag is not mistaken for an absent one.
  for (bool flag : {false, true}) {
    response.set_optional_flag(flag);
    list = response.ToEncodableList();
    EXPECT_EQ(list[2], EncodableValue(flag));
    EXPECT_EQ(CoreInitializeResponse::FromEncodableList(list).optional_flag(), flag);
  }
}

TEST(CoreInitializeResponseTest, CopiesOwnTheirOptions) {
  CoreInitializeResponse original("app", CoreNimbusOptions("a", "b", "c", "d"), {});
  CoreInitializeResponse copy = original;
  // Replacing the copy's options writes into the copy's own heap object; the original's api key
  // stays "a".
  copy.set_options(CoreNimbusOptions("w", "x", "y", "z"));
  EXPECT_EQ(original.options().api_key(), "a");
  EXPECT_NE(&copy.options(), &original.options());

  CoreInitializeResponse assigned("other", CoreNimbusOptions("1", "2", "3", "4"), {});
  // Assignment over a response with other options must also give a separate options object that
  // compares equal.
  assigned = original;
  EXPECT_EQ(assigned, original);
  EXPECT_NE(&assigned.options(), &original.options());
}

// A list that is not needed any more (a decoded payload) gives up its name
// and constants: the response holds the very same map nodes, however large or
// deeply nested the constants are. A list that is kept is copied.
TEST(CoreInitializeResponseTest, ListTakenByMoveGivesUpItsConstants) {
  CoreNimbusOptions options("a", "b", "c", "d");
  options.set_tracking_id("t");
  CoreInitializeResponse inner("inner", options, Constants());
  inner.set_optional_flag(true);
  EncodableList list = CoreInitializeResponse("app", options, Constants()).ToEncodableList();
  std::get<EncodableMap>(list[3]).emplace(EncodableValue("inner"), CustomValue(inner));
  // With 67 characters the name sits in heap storage, so equal data() pointers afterwards show the
  // buffer was handed over, not copied.
  std::get<std::string>(list[0]).append(64, 'x');  // too long for the small-string buffer
  // A copy kept as it is, read through the const overload for comparison.
  const EncodableList kept = list;
  const EncodableValue* first_entry = &std::get<EncodableMap>(list[3]).begin()->second;
  const char* name_text = std::get<std::string>(list[0]).data();

  std::optional<CoreInitializeResponse> copied = CoreInitializeResponse::TryFromEncodableList(kept);
  std::optional<CoreInitializeResponse> taken =
      CoreInitializeResponse::TryFromEncodableList(std::move(list));
  ASSERT_TRUE(copied.has_value());
  ASSERT_TRUE(taken.has_value());
  // Same node address: the constants map was moved, not rebuilt.
  EXPECT_EQ(&taken->plugin_constants().begin()->second, first_entry);
  EXPECT_EQ(taken->name().data(), name_text);
  EXPECT_EQ(taken->name(), "app" + std::string(64, 'x'));
  EXPECT_EQ(taken->options(), options);
  // Two entries: "plugin" from Constants() and the added "inner".
  EXPECT_EQ(taken->plugin_constants().size(), 2u);
  EXPECT_EQ(
      *RecordIn<CoreInitializeResponse>(taken->plugin_constants().at(EncodableValue("inner"))),
      inner);

  // The const overload builds its own nodes, yet the values compare equal to the kept list's.
  EXPECT_NE(&copied->plugin_constants().begin()->second,
            &std::get<EncodableMap>(kept[3]).begin()->second);
  EXPECT_EQ(copied->name(), taken->name());
  EXPECT_EQ(copied->plugin_constants(), std::get<EncodableMap>(kept[3]));
}

TEST(CoreInitializeResponseTest, MalformedListsAreRefused) {
  const EncodableList good =
      CoreInitializeResponse("app", CoreNimbusOptions("a", "b", "c", "d"), {}).ToEncodableList();
  // Copies the good list with one element replaced, so each case breaks exactly one rule of the
  // list form.
  auto with = [&](size_t i, EncodableValue v) {
    EncodableList l = good;
    l[i] = std::move(v);
    return l;
  };
  struct Case {
    const char* name;
    EncodableList list;
  };
  const Case cases[] = {
      {"empty", {}},
      {"3 elements", EncodableList(good.begin(), good.end() - 1)},
      {"name null", with(0, EncodableValue())},
      {"options null", with(1, EncodableValue())},
      {"options a plain list", with(1, EncodableValue(EncodableList{}))},
      {"options a custom value of another type", with(1, CustomValue(std::string("x")))},
      {"flag a string", with(2, EncodableValue(std::string("true")))},
      {"constants null", with(3, EncodableValue())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(CoreInitializeResponse::TryFromEncodableList(c.list).has_value());
    EXPECT_THROW(CoreInitializeResponse::FromEncodableList(c.list), std::invalid_argument);
    // Taken by move, a malformed list is left as it was.
    EncodableList moved = c.list;
    EXPECT_FALSE(CoreInitializeResponse::TryFromEncodableList(std::move(moved)).has_value());
    // The list equals its former self because IsListForm refuses it before anything is moved out.
    EXPECT_EQ(moved, c.list);  // NOLINT(bugprone-use-after-move)
  }
}

}  // namespace
}  // namespace nimbus_core_windows
