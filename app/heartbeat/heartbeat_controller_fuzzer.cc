// From storage-file bytes through the heartbeat controller to the payload.
//
// The input is a file and a list of operations on one controller: heartbeats,
// the two requests, another day (also an earlier one), another user agent,
// faults in the file's reads and replaces, another process rewriting the file
// (with raw bytes, or with a valid buffer that shares its parts in odd ways),
// a new process on the same file, and a stop. After each operation the file,
// and the result of a request, are checked against an independent reading of
// the file made before it: the generated flatbuffers verifier and accessors;
// the payload's JSON written here from that reading; and the payload's base64
// and gzip undone by the bit-by-bit decoder and zlib itself. A small model of
// what the controller remembers (the days it logged and handed out on, its
// request times) says what each operation must do.
//
// The file lives in memory: nothing is left behind. A request that waited
// close to its time limit ends the run, since its task may then have been
// abandoned, which the model does not follow.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/heartbeat/base64_testing.h"
#include "app/heartbeat/date_provider.h"
#include "app/heartbeat/heartbeat_controller.h"
#include "app/heartbeat/heartbeat_file_format.h"
#include "app/heartbeat/heartbeat_storage.h"
#include "app/heartbeat/heartbeat_storage_generated.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "app/log.h"

namespace {

using nimbus::heartbeat::FileReadResult;
using nimbus::heartbeat::FileWriteResult;
using nimbus::heartbeat::HeartbeatController;
using nimbus::heartbeat::HeartbeatRecord;
using nimbus::heartbeat::HeartbeatStorage;
namespace fbs = nimbus::heartbeat::fbs;

using nimbus::heartbeat::testing::SilentLogger;
using nimbus::heartbeat::testing::FuzzCheck;

// Fed by the fuzzer between operations, read by the controller's worker.
class Inputs : public nimbus::heartbeat::DateProvider {
 public:
  std::string GetDate() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return date_;
  }
  std::string UserAgent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return user_agent_;
  }
  void SetDate(const std::string& date) {
    std::lock_guard<std::mutex> lock(mutex_);
    date_ = date;
  }
  void SetUserAgent(const std::string& user_agent) {
    std::lock_guard<std::mutex> lock(mutex_);
    user_agent_ = user_agent;
  }

 private:
  mutable std::mutex mutex_;
  std::string date_;        // guarded by mutex_
  std::string user_agent_;  // guarded by mutex_
};

// ---- The independent reading --------------------------------------------

// What the storage must make of a file.
struct Reading {
  bool readable = false;  // false: missing, too large, or expanding too far
  HeartbeatRecord record;
};

// Bytes a record may hold, each string with 4 bytes as often as referenced.
constexpr size_t kMaxRecordBytes = 512000;

// With the limits left at their defaults, what the storage reads; without
// them, what a file holds.
Reading ReadIndependently(const std::string* content,
                          size_t max_size = HeartbeatStorage::kMaxFileSize,
                          size_t max_record = kMaxRecordBytes) {
  Reading reading;
  if (content == nullptr || content->size() > max_size) return reading;
  reading.readable = true;
  std::vector<uint64_t> aligned((content->size() + 7) / 8);
  std::copy(content->begin(), content->end(), reinterpret_cast<char*>(aligned.data()));
  const auto* data = reinterpret_cast<const uint8_t*>(aligned.data());
  flatbuffers::Verifier verifier(data, content->size(), 64, 1000000, true);
  if (!fbs::VerifyStoredHeartbeatsBuffer(verifier)) return reading;  // reads as default

  const fbs::StoredHeartbeats* root = fbs::GetStoredHeartbeats(data);
  size_t held = 0;
  const auto hold = [&](const flatbuffers::String* text) {
    held += 4 + (text != nullptr ? text->size() : 0);
    return held <= max_record;
  };
  const auto text = [](const flatbuffers::String* s) { return s ? s->str() : std::string(); };
  HeartbeatRecord record;
  if (!hold(root->last_logged_date())) return Reading();
  record.last_logged_date = text(root->last_logged_date());
  if (root->heartbeats() != nullptr) {
    for (const fbs::StoredAgentDates* entry : *root->heartbeats()) {
      if (entry->dates() == nullptr || entry->dates()->size() == 0) continue;
      if (!hold(entry->user_agent())) return Reading();
      std::vector<std::string>& dates = record.heartbeats[text(entry->user_agent())];
      for (const flatbuffers::String* date : *entry->dates()) {
        if (!hold(date)) return Reading();
        dates.push_back(text(date));
      }
    }
  }
  reading.record = std::move(record);
  return reading;
}

// ---- The payload, written and undone here --------------------------------

void AppendHex4(unsigned value, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(value >> shift) & 15]);
}

// JSON string escaping of the payload: short escapes, \u00XX for other
// controls and DEL, \uXXXX (pairs above U+FFFF) for well-formed UTF-8, and
// \xXX for any other byte.
// Texts end at their first NUL byte, as Variant texts do.
std::string JsonString(const std::string& bytes) {
  const std::string text = bytes.substr(0, bytes.find('\0'));
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const char* short_escape = c == '"'    ? "\\\""
                               : c == '\\' ? "\\\\"
                               : c == '\b' ? "\\b"
                               : c == '\f' ? "\\f"
                               : c == '\n' ? "\\n"
                               : c == '\r' ? "\\r"
                               : c == '\t' ? "\\t"
                                           : nullptr;
    if (short_escape != nullptr) {
      out += short_escape;
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      out += "\\u";
      AppendHex4(c, &out);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t size = c >= 0xC0 && c < 0xE0   ? 2
                  : c >= 0xE0 && c < 0xF0 ? 3
                  : c >= 0xF0 && c < 0xF8 ? 4
                                          : 0;
    uint32_t code = size == 2 ? (c & 0x1F) : size == 3 ? (c & 0x0F) : (c & 0x07);
    bool valid = size != 0 && text.size() - i >= size;
    for (size_t k = 1; valid && k < size; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    const uint32_t least = size == 2 ? 0x80 : size == 3 ? 0x800 : 0x10000;
    valid = valid && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      out += "\\x";
      out.push_back("0123456789ABCDEF"[c >> 4]);
      out.push_back("0123456789ABCDEF"[c & 15]);
      ++i;
    } else if (code <= 0xFFFF) {
      out += "\\u";
      AppendHex4(code, &out);
      i += size;
    } else {
      out += "\\u";
      AppendHex4(0xD800 + ((code - 0x10000) >> 10), &out);
      out += "\\u";
      AppendHex4(0xDC00 + ((code - 0x10000) & 0x3FF), &out);
      i += size;
    }
  }
  return out + "\"";
}

std::string PayloadJson(const HeartbeatRecord& record) {
  std::string json = "{\"heartbeats\":[";
  bool first_agent = true;
  for (const auto& agent_dates : record.heartbeats) {
    json += first_agent ? "" : ",";
    first_agent = false;
    json += "{\"agent\":" + JsonString(agent_dates.first) + ",\"dates\":[";
    for (size_t i = 0; i < agent_dates.second.size(); ++i) {
      json += (i == 0 ? "" : ",") + JsonString(agent_dates.second[i]);
    }
    json += "]}";
  }
  return json + "],\"version\":\"2\"}";
}

// Raw deflate of text as zlib makes it at the payload's settings.
std::string Deflate(const std::string& text) {
  z_stream stream = {};
  FuzzCheck(
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK,
      "deflateInit2");
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  FuzzCheck(deflate(&stream, Z_FINISH) == Z_STREAM_END, "deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Length of the payload of text: gzip header, deflate data and trailer,
// then base64 without padding.
size_t PayloadLength(const std::string& json) {
  const size_t gzip = 10 + Deflate(json).size() + 8;
  return (gzip * 4 + 2) / 3;
}

// The text a payload encodes: URL-safe base64 without padding around one
// gzip member with the fixed header, raw deflate data, and a trailer that
// matches the text.
std::string UndoPayload(const std::string& payload) {
  FuzzCheck(payload.find_first_not_of(nimbus::reference::kUrlSafeAlphabet) == std::string::npos,
        "payload alphabet");
  std::string gzip;
  FuzzCheck(nimbus::reference::BitByBitDecode(payload, &gzip), "payload base64");
  static const unsigned char kHeader[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 0xFF};
  FuzzCheck(gzip.size() >= 18 &&
            std::equal(kHeader, kHeader + 10, reinterpret_cast<const unsigned char*>(gzip.data())),
        "gzip header");
  z_stream stream = {};
  FuzzCheck(inflateInit2(&stream, -15) == Z_OK, "inflateInit2");
  std::string text(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(&gzip[10]);
  stream.avail_in = static_cast<uInt>(gzip.size() - 10);
  stream.next_out = reinterpret_cast<Bytef*>(&text[0]);
  stream.avail_out = static_cast<uInt>(text.size());
  FuzzCheck(inflate(&stream, Z_FINISH) == Z_STREAM_END, "inflate");
  FuzzCheck(stream.avail_in == 8, "gzip trailer follows the data");
  text.resize(stream.total_out);
  inflateEnd(&stream);
  const auto* trailer = reinterpret_cast<const unsigned char*>(gzip.data() + gzip.size() - 8);
  const auto le32 = [](const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  };
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()),
                          static_cast<uInt>(text.size()));
  FuzzCheck(le32(trailer) == static_cast<uint32_t>(crc), "gzip CRC-32");
  FuzzCheck(le32(trailer + 4) == static_cast<uint32_t>(text.size()), "gzip length");
  return text;
}

// ---- Files other processes may leave --------------------------------------

// A valid buffer built from the input, sharing strings, date lists and whole
// entries between places as other writers may, or leaving fields out.
std::string BuildOddFile(FuzzedDataProvider& input, const std::vector<std::string>& dates) {
  flatbuffers::FlatBufferBuilder builder;
  const bool share_strings = input.ConsumeBool();
  const auto make_string = [&](const std::string& text) {
    return share_strings ? builder.CreateSharedString(text) : builder.CreateString(text);
  };
  std::vector<flatbuffers::Offset<fbs::StoredAgentDates>> entries;
  std::vector<flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>>>
      date_lists;
  const int entry_count = input.ConsumeIntegralInRange(0, 6);
  for (int e = 0; e < entry_count; ++e) {
    const int how = input.ConsumeIntegralInRange(0, 3);
    if (how == 0 && !entries.empty()) {  // the same entry again
      entries.push_back(entries[input.ConsumeIntegralInRange<size_t>(0, entries.size() - 1)]);
      continue;
    }
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> list;
    if (how == 1 && !date_lists.empty()) {  // another entry's dates
      list = date_lists[input.ConsumeIntegralInRange<size_t>(0, date_lists.size() - 1)];
    } else if (how != 2) {
      std::vector<flatbuffers::Offset<flatbuffers::String>> items;
      const int count = input.ConsumeIntegralInRange(0, 40);
      for (int d = 0; d < count; ++d) {
        items.push_back(
            make_string(dates[input.ConsumeIntegralInRange<size_t>(0, dates.size() - 1)]));
      }
      list = builder.CreateVector(items);
      date_lists.push_back(list);
    }
    const bool has_agent = input.ConsumeIntegralInRange(0, 7) != 0;
    const auto agent = has_agent ? make_string(input.ConsumeRandomLengthString(12))
                                 : flatbuffers::Offset<flatbuffers::String>();
    entries.push_back(fbs::CreateStoredAgentDates(builder, agent, list));
  }
  const auto heartbeats =
      input.ConsumeBool()
          ? builder.CreateVector(entries)
          : flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fbs::StoredAgentDates>>>();
  const auto last =
      input.ConsumeBool()
          ? make_string(dates[input.ConsumeIntegralInRange<size_t>(0, dates.size() - 1)])
          : flatbuffers::Offset<flatbuffers::String>();
  builder.Finish(fbs::CreateStoredHeartbeats(builder, last, heartbeats));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

// ---- The run --------------------------------------------------------------

// What the controller remembers, as far as the model follows it.
struct Memory {
  std::string last_logged_date;
  std::string last_all_flush_date;
  std::string last_today_flush_date;
  int64_t last_all_request_time = 0;
  int64_t last_today_request_time = 0;
};

const nimbus::NativeString kPath = nimbus::Utf8ToNative("heartbeats-fuzz");
constexpr auto kSafeWait = std::chrono::milliseconds(HeartbeatController::kRequestWaitMs / 2);

class Run {
 public:
  explicit Run(FuzzedDataProvider& input) : input_(input), faulty_(memory_) {
    for (int day = 1; day <= 28; ++day) {
      dates_.push_back("2024-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day));
    }
    inputs_.SetDate(dates_[input_.ConsumeIntegralInRange<size_t>(0, dates_.size() - 1)]);
    inputs_.SetUserAgent("agent/1");
    if (input_.ConsumeBool()) memory_.Set(kPath, input_.ConsumeRandomLengthString(4096));
    StartProcess();
  }

  void Go() {
    for (int step = 0; step < 48 && input_.remaining_bytes() > 0; ++step) {
      if (!Step()) return;
    }
  }

 private:
  const std::string* File() {
    file_valid_ = memory_.Get(kPath, &file_);
    return file_valid_ ? &file_ : nullptr;
  }

  void StartProcess() {
    controller_.reset();
    remembered_ = Memory();
    controller_ = std::make_unique<HeartbeatController>(
        HeartbeatStorage::ForFile(kPath, logger_, faulty_), inputs_,
        [this] { return inputs_.UserAgent(); }, [this] { return now_.load(); });
  }

  // One operation; false ends the run.
  bool Step() {
    const std::string* before_file = File();
    const std::string before_bytes = before_file ? *before_file : std::string();
    const bool before_exists = before_file != nullptr;
    const Reading before = ReadIndependently(before_file);
    const bool read_ok = read_fault_ == FileReadResult::kOk && before.readable;
    // A write succeeds unless a fault is set or the file would be too large
    // to read back.
    const auto writes = [&](const HeartbeatRecord& record) {
      return replace_fault_ == FileWriteResult::kOk &&
             nimbus::heartbeat::SerializeHeartbeats(record).size() <=
                 HeartbeatStorage::kMaxFileSize;
    };
    const std::string today = inputs_.GetDate();

    switch (input_.ConsumeIntegralInRange(0, 10)) {
      case 0: {  // heartbeat
        controller_->LogHeartbeat();
        controller_->WaitForPendingTasks();
        const Memory& m = remembered_;
        if ((!m.last_logged_date.empty() && m.last_logged_date >= today) || !read_ok) {
          return Unchanged(before_exists, before_bytes);
        }
        HeartbeatRecord record = before.record;
        if (!record.last_logged_date.empty() && record.last_logged_date >= today) {
          remembered_.last_logged_date = record.last_logged_date;
          return Unchanged(before_exists, before_bytes);
        }
        record.last_logged_date = today;
        std::vector<std::string>& dates = record.heartbeats[inputs_.UserAgent()];
        dates.push_back(today);
        if (dates.size() > HeartbeatController::kMaxDatesPerAgent) dates.erase(dates.begin());
        if (!writes(record)) return Unchanged(before_exists, before_bytes);
        remembered_.last_logged_date = today;
        return Holds(record);
      }
      case 1: {  // all heartbeats
        const int64_t elapsed = Tick() - remembered_.last_all_request_time;
        std::string result;
        if (!Request(&HeartbeatController::GetAndResetStoredHeartbeats, &result)) return false;
        if (elapsed >= 0 && elapsed < HeartbeatController::kMinRequestIntervalSeconds) {
          FuzzCheck(result.empty(), "a throttled request hands out nothing");
          return Unchanged(before_exists, before_bytes);
        }
        remembered_.last_all_request_time = now_;
        HeartbeatRecord cleared;
        cleared.last_logged_date = before.record.last_logged_date;
        if (today == remembered_.last_all_flush_date || !read_ok ||
            before.record.heartbeats.empty() || !writes(cleared)) {
          FuzzCheck(result.empty(), "nothing to hand out");
          return Unchanged(before_exists, before_bytes);
        }
        const std::string json = PayloadJson(before.record);
        if (PayloadLength(json) <= HeartbeatController::kMaxPayloadSize) {
          const std::string got = result.empty() ? std::string() : UndoPayload(result);
          if (got != json)
            std::fprintf(stderr, "expected %s\ngot      %s\n", json.c_str(), got.c_str());
          FuzzCheck(got == json, "payload");
        } else {
          FuzzCheck(result.empty(), "a payload over the limit is dropped");
        }
        remembered_.last_all_flush_date = today;
        return Holds(cleared);
      }
      case 2: {  // today's heartbeat
        const int64_t elapsed = Tick() - remembered_.last_today_request_time;
        std::string result;
        if (!Request(&HeartbeatController::GetAndResetTodaysStoredHeartbeats, &result)) {
          return false;
        }
        if (elapsed >= 0 && elapsed < HeartbeatController::kMinRequestIntervalSeconds) {
          FuzzCheck(result.empty(), "a throttled request hands out nothing");
          return Unchanged(before_exists, before_bytes);
        }
        remembered_.last_today_request_time = now_;
        HeartbeatRecord record = before.record;
        auto holder = record.heartbeats.end();
        if (today != remembered_.last_all_flush_date &&
            today != remembered_.last_today_flush_date && read_ok) {
          holder = std::find_if(record.heartbeats.begin(), record.heartbeats.end(),
                                [&](const auto& agent_dates) {
                                  const auto& d = agent_dates.second;
                                  return std::find(d.begin(), d.end(), today) != d.end();
                                });
        }
        if (holder == record.heartbeats.end() || holder->first.empty()) {
          FuzzCheck(result.empty(), "no agent to hand out");
          return Unchanged(before_exists, before_bytes);
        }
        const std::string agent = holder->first;
        std::vector<std::string>& dates = holder->second;
        dates.erase(std::find(dates.begin(), dates.end(), today));
        // An emptied list is written as an entry without dates, read as none.
        const bool written = writes(record);
        if (dates.empty()) record.heartbeats.erase(holder);
        if (!written) {
          FuzzCheck(result.empty(), "nothing handed out without a write");
          return Unchanged(before_exists, before_bytes);
        }
        FuzzCheck(result == agent, "today's agent");
        remembered_.last_today_flush_date = today;
        return Holds(record);
      }
      case 3:
        inputs_.SetDate(dates_[input_.ConsumeIntegralInRange<size_t>(0, dates_.size() - 1)]);
        return true;
      case 4:
        inputs_.SetUserAgent(input_.ConsumeRandomLengthString(16));
        return true;
      case 5: {
        const FileReadResult faults[] = {FileReadResult::kOk, FileReadResult::kOpenFailed,
                                         FileReadResult::kTooLarge, FileReadResult::kSizeUnknown};
        read_fault_ = input_.PickValueInArray(faults);
        faulty_.FailReadsWith(read_fault_);
        return true;
      }
      case 6: {
        const FileWriteResult faults[] = {FileWriteResult::kOk, FileWriteResult::kOpenFailed,
                                          FileWriteResult::kWriteFailed,
                                          FileWriteResult::kReplaceFailed};
        replace_fault_ = input_.PickValueInArray(faults);
        faulty_.FailReplacesWith(replace_fault_);
        return true;
      }
      case 7:  // another process writes bytes, or removes the file
        if (input_.ConsumeIntegralInRange(0, 7) == 0) {
          memory_.Remove(kPath);
        } else {
          memory_.Set(kPath, input_.ConsumeRandomLengthString(4096));
        }
        return true;
      case 8:  // another process writes a valid buffer of its own making
        memory_.Set(kPath, BuildOddFile(input_, dates_));
        return true;
      case 9:
        StartProcess();
        return true;
      default: {  // stop: nothing runs afterwards, and nothing waits
        controller_->Stop();
        controller_->LogHeartbeat();
        controller_->WaitForPendingTasks();
        Unchanged(before_exists, before_bytes);
        return false;
      }
    }
  }

  int64_t Tick() {
    now_ += input_.ConsumeIntegral<int8_t>();
    return now_;
  }

  // Makes a request; false when it waited so long that its task may have
  // been abandoned.
  bool Request(std::string (HeartbeatController::*request)(), std::string* result) {
    const auto start = std::chrono::steady_clock::now();
    *result = (controller_.get()->*request)();
    controller_->WaitForPendingTasks();
    return std::chrono::steady_clock::now() - start < kSafeWait;
  }

  bool Unchanged(bool existed, const std::string& bytes) {
    const std::string* after = File();
    FuzzCheck((after != nullptr) == existed && (after == nullptr || *after == bytes),
          "the file is left as it was");
    return true;
  }

  // The file holds record, whole (also when it has grown too large for the
  // storage to read again, which shared parts written out one by one can do).
  bool Holds(const HeartbeatRecord& record) {
    const Reading after = ReadIndependently(File(), SIZE_MAX, SIZE_MAX);
    FuzzCheck(after.readable && after.record == record, "the file holds the expected record");
    return true;
  }

  FuzzedDataProvider& input_;
  SilentLogger logger_;
  Inputs inputs_;
  nimbus::heartbeat::testing::InMemoryFiles memory_;
  nimbus::heartbeat::testing::FaultInjectingFiles faulty_;
  FileReadResult read_fault_ = FileReadResult::kOk;
  FileWriteResult replace_fault_ = FileWriteResult::kOk;
  std::vector<std::string> dates_;
  std::atomic<int64_t> now_{1000000};
  Memory remembered_;
  std::string file_;
  bool file_valid_ = false;
  std::unique_ptr<HeartbeatController> controller_;  // last: stopped first
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Run(input).Go();
  return 0;
}
