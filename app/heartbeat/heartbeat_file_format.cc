#include "app/heartbeat/heartbeat_file_format.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "app/heartbeat/heartbeat_storage_generated.h"
#include "flatbuffers/flatbuffers.h"

namespace nimbus {
namespace heartbeat {
namespace {

using fbs::StoredAgentDates;
using fbs::StoredHeartbeats;
using DateVector = flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>;
using EntryVector = flatbuffers::Vector<flatbuffers::Offset<StoredAgentDates>>;

constexpr size_t kInitialBuilderSize = 1024;
// The verifier's own minimum: root offset, vtable offset and a vtable of two
// 16-bit sizes.
constexpr size_t kMinBufferSize = sizeof(flatbuffers::uoffset_t) + sizeof(flatbuffers::soffset_t) +
                                  2 * sizeof(flatbuffers::voffset_t);

// The generated tables derive privately from flatbuffers::Table and start
// with its data, so the verifier's table steps can be reached through it.
const flatbuffers::Table* AsTable(const void* table) {
  return reinterpret_cast<const flatbuffers::Table*>(table);
}

// The generated verifier, except that a table or date list referenced from
// several places is checked only the first time: its checks do not depend on
// where it is referenced from, and repeating them could cost time quadratic
// in the buffer's size.
class SharingAwareVerifier {
 public:
  SharingAwareVerifier(const uint8_t* data, size_t size)
      : verifier_(data, size, /*max_depth=*/64, /*max_tables=*/1000000,
                  /*check_alignment=*/true),
        data_(data),
        size_(size) {}

  bool VerifyRoot() {
    if (size_ < kMinBufferSize) return false;
    const flatbuffers::uoffset_t root_offset = verifier_.VerifyOffset(0);
    if (root_offset == 0) return false;
    const flatbuffers::Table* root = AsTable(data_ + root_offset);
    const auto* typed = reinterpret_cast<const StoredHeartbeats*>(root);
    if (!root->VerifyTableStart(verifier_) ||
        !root->VerifyOffset(verifier_, StoredHeartbeats::VT_LAST_LOGGED_DATE) ||
        !verifier_.VerifyString(typed->last_logged_date()) ||
        !root->VerifyOffset(verifier_, StoredHeartbeats::VT_HEARTBEATS) ||
        !verifier_.VerifyVector(typed->heartbeats())) {
      return false;
    }
    if (const EntryVector* entries = typed->heartbeats()) {
      for (flatbuffers::uoffset_t i = 0; i < entries->size(); ++i) {
        if (!VerifyEntry(entries->Get(i))) return false;
      }
    }
    return verifier_.EndTable();
  }

 private:
  bool VerifyEntry(const StoredAgentDates* entry) {
    if (!verified_tables_.insert(entry).second) return true;
    const flatbuffers::Table* table = AsTable(entry);
    if (!table->VerifyTableStart(verifier_) ||
        !table->VerifyOffset(verifier_, StoredAgentDates::VT_USER_AGENT) ||
        !verifier_.VerifyString(entry->user_agent()) ||
        !table->VerifyOffset(verifier_, StoredAgentDates::VT_DATES) ||
        !verifier_.VerifyVector(entry->dates())) {
      return false;
    }
    const DateVector* dates = entry->dates();
    if (dates != nullptr && verified_date_lists_.insert(dates).second &&
        !verifier_.VerifyVectorOfStrings(dates)) {
      return false;
    }
    return verifier_.EndTable();
  }

  flatbuffers::Verifier verifier_;
  const uint8_t* data_;
  size_t size_;
  std::unordered_set<const void*> verified_tables_;
  std::unordered_set<const void*> verified_date_lists_;
};

// Counts what the record read from a buffer holds. A buffer this program
// writes stores every string once, with a 4-byte length in front of it, so
// its record never holds more than the buffer's size.
class ExpansionBudget {
 public:
  ExpansionBudget() : remaining_(kMaxStoredSize) {}

  bool Take(const flatbuffers::String* text) {
    const size_t cost = sizeof(flatbuffers::uoffset_t) + (text != nullptr ? text->size() : 0);
    if (cost > remaining_) return false;
    remaining_ -= cost;
    return true;
  }

 private:
  size_t remaining_;
};

std::string ToString(const flatbuffers::String* text) {
  return text != nullptr ? text->str() : std::string();
}

}  // namespace

std::string SerializeHeartbeats(const HeartbeatRecord& record) {
  flatbuffers::FlatBufferBuilder builder(kInitialBuilderSize);
  const auto last_logged_date = builder.CreateString(record.last_logged_date);

  std::vector<flatbuffers::Offset<StoredAgentDates>> entries;
  entries.reserve(record.heartbeats.size());
  for (const auto& agent_dates : record.heartbeats) {
    const auto user_agent = builder.CreateString(agent_dates.first);
    std::vector<flatbuffers::Offset<flatbuffers::String>> date_offsets;
    date_offsets.reserve(agent_dates.second.size());
    for (const std::string& date : agent_dates.second) {
      date_offsets.push_back(builder.CreateString(date));
    }
    const auto dates = builder.CreateVector(date_offsets);
    fbs::StoredAgentDatesBuilder entry(builder);
    entry.add_dates(dates);
    entry.add_user_agent(user_agent);
    entries.push_back(entry.Finish());
  }
  const auto heartbeats = builder.CreateVector(entries);

  fbs::StoredHeartbeatsBuilder root(builder);
  root.add_heartbeats(heartbeats);
  root.add_last_logged_date(last_logged_date);
  builder.Finish(root.Finish());

  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

ParseResult ParseHeartbeats(const uint8_t* data, size_t size, HeartbeatRecord* record) {
  if (data == nullptr) return ParseResult::kInvalid;
  // The verifier checks offsets for alignment relative to the buffer's
  // start; reads are only safe when the start itself is aligned.
  std::vector<uint64_t> aligned_copy;
  if (reinterpret_cast<uintptr_t>(data) % alignof(uint64_t) != 0) {
    aligned_copy.resize((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    std::memcpy(aligned_copy.data(), data, size);
    data = reinterpret_cast<const uint8_t*>(aligned_copy.data());
  }
  if (!SharingAwareVerifier(data, size).VerifyRoot()) return ParseResult::kInvalid;
  const StoredHeartbeats* root = fbs::GetStoredHeartbeats(data);
  ExpansionBudget budget;
  HeartbeatRecord result;
  if (!budget.Take(root->last_logged_date())) return ParseResult::kTooLarge;
  result.last_logged_date = ToString(root->last_logged_date());
  if (const EntryVector* entries = root->heartbeats()) {
    for (const StoredAgentDates* entry : *entries) {
      const DateVector* dates = entry->dates();
      // An entry without dates adds no user agent.
      if (dates == nullptr || dates->size() == 0) continue;
      if (!budget.Take(entry->user_agent())) return ParseResult::kTooLarge;
      std::vector<std::string>& list = result.heartbeats[ToString(entry->user_agent())];
      for (const flatbuffers::String* date : *dates) {
        if (!budget.Take(date)) return ParseResult::kTooLarge;
        list.push_back(ToString(date));
      }
    }
  }
  *record = std::move(result);
  return ParseResult::kRecord;
}

}  // namespace heartbeat
}  // namespace nimbus
