#include "app/heartbeat/heartbeat_file_format.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/heartbeat/heartbeat_storage_generated.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "flatbuffers/flatbuffers.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace {

using fbs::StoredAgentDates;
using fbs::StoredHeartbeats;

const uint8_t* Bytes(const std::string& buffer) {
  return reinterpret_cast<const uint8_t*>(buffer.data());
}

ParseResult Parse(const std::string& buffer, HeartbeatRecord* record) {
  return ParseHeartbeats(Bytes(buffer), buffer.size(), record);
}

std::string Finished(flatbuffers::FlatBufferBuilder& builder,
                     flatbuffers::Offset<StoredHeartbeats> root) {
  builder.Finish(root);
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

// Field offsets inside a table, as stored in its vtable.
flatbuffers::voffset_t FieldOffset(const void* table, flatbuffers::voffset_t field) {
  return reinterpret_cast<const flatbuffers::Table*>(table)->GetOptionalFieldOffset(field);
}

TEST(HeartbeatFileFormatTest, RecordsSurviveARoundTrip) {
  HeartbeatRecord two_agents;
  two_agents.last_logged_date = "2024-03-07";
  two_agents.heartbeats["b"] = {"2024-03-05", "2024-03-06"};
  two_agents.heartbeats["a"] = {"2024-03-07"};
  HeartbeatRecord odd_bytes;
  odd_bytes.last_logged_date = std::string("x\0y", 3);
  odd_bytes.heartbeats[std::string("ua\0\xff", 4)] = {std::string(1000, 'd')};
  HeartbeatRecord date_only;
  date_only.last_logged_date = "2024-01-01";

  for (const HeartbeatRecord& record : {HeartbeatRecord(), two_agents, odd_bytes, date_only}) {
    const std::string buffer = SerializeHeartbeats(record);
    HeartbeatRecord read;
    read.last_logged_date = "stale";
    ASSERT_EQ(Parse(buffer, &read), ParseResult::kRecord);
    EXPECT_EQ(read, record);
  }
}

TEST(HeartbeatFileFormatTest, LayoutMatchesTheFileOtherVersionsWrite) {
  HeartbeatRecord record;
  record.last_logged_date = "2024-03-07";
  record.heartbeats["b"] = {"d1", "d2"};
  record.heartbeats["a"] = {"d3"};
  const std::string buffer = SerializeHeartbeats(record);
  const StoredHeartbeats* root = fbs::GetStoredHeartbeats(buffer.data());

  // Entries in ascending user-agent order, dates in list order.
  ASSERT_EQ(root->heartbeats()->size(), 2u);
  const StoredAgentDates* a = root->heartbeats()->Get(0);
  const StoredAgentDates* b = root->heartbeats()->Get(1);
  EXPECT_EQ(a->user_agent()->str(), "a");
  EXPECT_EQ(b->user_agent()->str(), "b");
  ASSERT_EQ(b->dates()->size(), 2u);
  EXPECT_EQ(b->dates()->Get(0)->str(), "d1");
  EXPECT_EQ(b->dates()->Get(1)->str(), "d2");

  // The builder fills the buffer from its end, so what is created first lies
  // furthest back: the last date, then per entry its agent, dates, date
  // vector and table, then the entry vector, and the root at the front.
  const auto at = [&](const void* p) { return static_cast<const char*>(p) - buffer.data(); };
  EXPECT_GT(at(root->last_logged_date()), at(a->user_agent()));
  EXPECT_GT(at(a->user_agent()), at(a->dates()->Get(0)));
  EXPECT_GT(at(a->dates()->Get(0)), at(a->dates()));
  EXPECT_GT(at(a->dates()), at(a));
  EXPECT_GT(at(a), at(b->user_agent()));
  EXPECT_GT(at(b->dates()->Get(0)), at(b->dates()->Get(1)));
  EXPECT_GT(at(b), at(root->heartbeats()));
  EXPECT_GT(at(root->heartbeats()), at(root));

  // Within a table the later-added field comes first: dates before
  // user_agent, heartbeats before last_logged_date.
  EXPECT_EQ(FieldOffset(a, StoredAgentDates::VT_USER_AGENT), 4);
  EXPECT_EQ(FieldOffset(a, StoredAgentDates::VT_DATES), 8);
  EXPECT_EQ(FieldOffset(root, StoredHeartbeats::VT_LAST_LOGGED_DATE), 4);
  EXPECT_EQ(FieldOffset(root, StoredHeartbeats::VT_HEARTBEATS), 8);

  // No file identifier or size prefix: the buffer starts with the root offset.
  uint32_t root_offset;
  std::memcpy(&root_offset, buffer.data(), sizeof(root_offset));
  EXPECT_EQ(static_cast<ptrdiff_t>(root_offset), at(root));
}

TEST(HeartbeatFileFormatTest, EmptyFieldsAreStillWritten) {
  const std::string buffer = SerializeHeartbeats(HeartbeatRecord());
  const StoredHeartbeats* root = fbs::GetStoredHeartbeats(buffer.data());
  ASSERT_NE(root->last_logged_date(), nullptr);
  EXPECT_EQ(root->last_logged_date()->size(), 0u);
  ASSERT_NE(root->heartbeats(), nullptr);
  EXPECT_EQ(root->heartbeats()->size(), 0u);
}

TEST(HeartbeatFileFormatTest, EqualRecordsGiveEqualBytes) {
  HeartbeatRecord first;
  first.heartbeats["z"] = {"1"};
  first.heartbeats["y"] = {"2"};
  HeartbeatRecord second;
  second.heartbeats["y"] = {"2"};
  second.heartbeats["z"] = {"1"};
  EXPECT_EQ(SerializeHeartbeats(first), SerializeHeartbeats(second));
}

TEST(HeartbeatFileFormatTest, RejectsBuffersThatAreNotAValidRecord) {
  const std::string valid = SerializeHeartbeats(HeartbeatRecord());
  std::string zero_root = valid;
  std::memset(&zero_root[0], 0, 4);
  std::string root_beyond_end = valid;
  const uint32_t beyond = static_cast<uint32_t>(valid.size());
  std::memcpy(&root_beyond_end[0], &beyond, 4);
  std::string negative_root = valid;
  const uint32_t negative = 0x80000010u;
  std::memcpy(&negative_root[0], &negative, 4);

  struct Case {
    const char* name;
    std::string buffer;
  };
  const Case cases[] = {
      {"empty", std::string()},
      {"root offset only", std::string("\x04\x00\x00\x00", 4)},
      {"zero root offset", zero_root},
      {"root offset beyond the end", root_beyond_end},
      {"negative root offset", negative_root},
      {"text", "2024-03-07 this is not a flatbuffer"},
      {"eight zero bytes", std::string(8, '\0')},
  };
  for (const Case& c : cases) {
    HeartbeatRecord record;
    record.last_logged_date = "untouched";
    EXPECT_EQ(Parse(c.buffer, &record), ParseResult::kInvalid) << c.name;
    EXPECT_EQ(record.last_logged_date, "untouched") << c.name;
  }
}

// A cut that only drops the alignment padding behind the last string loses
// nothing and reads the whole record; every other cut is refused.
TEST(HeartbeatFileFormatTest, NoTruncationReadsAsAnotherRecord) {
  HeartbeatRecord record;
  record.last_logged_date = "2024-03-07";
  record.heartbeats["agent/1.0"] = {"2024-03-06", "2024-03-07"};
  const std::string buffer = SerializeHeartbeats(record);
  // The last date was created first, so it lies at the end of the data.
  const flatbuffers::String* last = fbs::GetStoredHeartbeats(buffer.data())->last_logged_date();
  const size_t data_end = static_cast<size_t>(last->c_str() - buffer.data()) + last->size() + 1;
  ASSERT_LE(data_end, buffer.size());
  for (size_t size = 0; size < buffer.size(); ++size) {
    // A fresh copy, so the parser sees a buffer of just that size.
    const std::string prefix = buffer.substr(0, size);
    HeartbeatRecord read;
    if (size < data_end) {
      EXPECT_EQ(Parse(prefix, &read), ParseResult::kInvalid) << "size " << size;
    } else {
      ASSERT_EQ(Parse(prefix, &read), ParseResult::kRecord) << "size " << size;
      EXPECT_EQ(read, record);
    }
  }
}

TEST(HeartbeatFileFormatTest, ReadsUnalignedBuffers) {
  HeartbeatRecord record;
  record.heartbeats["a"] = {"d"};
  const std::string buffer = SerializeHeartbeats(record);
  std::string shifted = " " + buffer;
  HeartbeatRecord read;
  ASSERT_EQ(ParseHeartbeats(Bytes(shifted) + 1, buffer.size(), &read), ParseResult::kRecord);
  EXPECT_EQ(read, record);
}

// Buffers of other writers, built with the generated builder.
TEST(HeartbeatFileFormatTest, ReadsWhatOtherWritersMayStore) {
  {
    // Entries without dates add no user agent; two entries of one agent
    // merge in file order.
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<flatbuffers::String>> none;
    std::vector<flatbuffers::Offset<flatbuffers::String>> first = {builder.CreateString("d1")};
    std::vector<flatbuffers::Offset<flatbuffers::String>> second = {builder.CreateString("d2"),
                                                                    builder.CreateString("d3")};
    std::vector<flatbuffers::Offset<StoredAgentDates>> entries = {
        fbs::CreateStoredAgentDatesDirect(builder, "x", &first),
        fbs::CreateStoredAgentDatesDirect(builder, "empty", &none),
        fbs::CreateStoredAgentDatesDirect(builder, "nodates", nullptr),
        fbs::CreateStoredAgentDatesDirect(builder, "x", &second)};
    const std::string buffer =
        Finished(builder, fbs::CreateStoredHeartbeatsDirect(builder, "d3", &entries));
    HeartbeatRecord read;
    ASSERT_EQ(Parse(buffer, &read), ParseResult::kRecord);
    EXPECT_EQ(read.last_logged_date, "d3");
    ASSERT_EQ(read.heartbeats.size(), 1u);
    EXPECT_EQ(read.heartbeats["x"], (std::vector<std::string>{"d1", "d2", "d3"}));
  }
  {
    // Missing fields read as empty; an entry without a user agent has the
    // empty one.
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<flatbuffers::String>> dates = {builder.CreateString("d")};
    std::vector<flatbuffers::Offset<StoredAgentDates>> entries = {
        fbs::CreateStoredAgentDatesDirect(builder, nullptr, &dates)};
    const std::string buffer =
        Finished(builder, fbs::CreateStoredHeartbeatsDirect(builder, nullptr, &entries));
    HeartbeatRecord read;
    ASSERT_EQ(Parse(buffer, &read), ParseResult::kRecord);
    EXPECT_EQ(read.last_logged_date, "");
    EXPECT_EQ(read.heartbeats[""], std::vector<std::string>{"d"});
  }
  {
    flatbuffers::FlatBufferBuilder builder;
    const std::string buffer = Finished(builder, fbs::CreateStoredHeartbeats(builder));
    HeartbeatRecord read;
    read.last_logged_date = "stale";
    ASSERT_EQ(Parse(buffer, &read), ParseResult::kRecord);
    EXPECT_EQ(read, HeartbeatRecord());
  }
}

// Sharing is read as long as the record holds at most kMaxStoredSize bytes,
// each string counted with 4 bytes as often as it is referenced: a buffer
// smaller than its record is read, one that would expand a small file into
// a huge record is too large (not invalid, so that nobody replaces it).
TEST(HeartbeatFileFormatTest, SharedPartsAreReadUpToTheLimit) {
  // One shared date of 996 bytes referenced `references` times, and one
  // of `filler` bytes once: the record holds 4 (empty last date) + 5 (agent
  // "a") + references * 1000 + 4 + filler bytes.
  const auto build = [](size_t references, size_t filler) {
    flatbuffers::FlatBufferBuilder builder;
    const auto shared = builder.CreateString(std::string(996, 's'));
    std::vector<flatbuffers::Offset<flatbuffers::String>> dates(references, shared);
    dates.push_back(builder.CreateString(std::string(filler, 'f')));
    std::vector<flatbuffers::Offset<StoredAgentDates>> entries = {
        fbs::CreateStoredAgentDatesDirect(builder, "a", &dates)};
    return Finished(builder, fbs::CreateStoredHeartbeatsDirect(builder, "", &entries));
  };
  const size_t filler = kMaxStoredSize - 4 - 5 - 511 * 1000 - 4;
  const std::string at_limit = build(511, filler);
  ASSERT_LT(at_limit.size(), 8000u);
  HeartbeatRecord read;
  ASSERT_EQ(Parse(at_limit, &read), ParseResult::kRecord);
  ASSERT_EQ(read.heartbeats["a"].size(), 512u);
  EXPECT_EQ(read.heartbeats["a"][510], std::string(996, 's'));
  EXPECT_EQ(read.heartbeats["a"][511], std::string(filler, 'f'));

  struct Case {
    const char* name;
    std::string buffer;
  };
  const Case too_large[] = {
      {"one byte beyond", build(511, filler + 1)},
      {"an expansion bomb", testing::ExpansionBomb()},
  };
  for (const Case& c : too_large) {
    read.last_logged_date = "untouched";
    EXPECT_EQ(Parse(c.buffer, &read), ParseResult::kTooLarge) << c.name;
    EXPECT_EQ(read.last_logged_date, "untouched") << c.name;
  }
}

// A writer that stores each distinct string once: the dates several agents
// share, and the last date, are one string each. Read whole.
TEST(HeartbeatFileFormatTest, ReadsFilesWhoseStringsAreShared) {
  HeartbeatRecord record;
  record.last_logged_date = "2024-03-07";
  record.heartbeats["a"] = {"2024-03-05", "2024-03-06", "2024-03-07"};
  record.heartbeats["b"] = {"2024-03-05", "2024-03-07"};
  record.heartbeats["c"] = {"2024-03-07", "2024-03-07"};
  const std::string shared = testing::SerializeWithSharedStrings(record);
  ASSERT_LT(shared.size(), SerializeHeartbeats(record).size());
  HeartbeatRecord read;
  ASSERT_EQ(Parse(shared, &read), ParseResult::kRecord);
  EXPECT_EQ(read, record);
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
