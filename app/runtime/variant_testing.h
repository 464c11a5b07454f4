// Test helpers: readable Variants in test failure messages, and a heartbeat
// payload shaped tree for tests and benchmarks.
#ifndef APP_RUNTIME_VARIANT_TESTING_H_
#define APP_RUNTIME_VARIANT_TESTING_H_

#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/runtime/variant.h"
#include "app/runtime/variant_util.h"
#include "flatbuffers/util.h"

namespace nimbus {

// Picked up by GoogleTest through argument-dependent lookup.
inline void PrintTo(const Variant& value, std::ostream* os) {
  if (value.is_blob()) {
    *os << Variant::TypeName(value.type()) << " of " << value.blob_size() << " bytes";
    return;
  }
  const std::string json = VariantToJson(value);
  *os << Variant::TypeName(value.type()) << ' '
      << (json.empty() ? std::string("(not JSON)") : json);
}

// {"heartbeats": [{"agent": ..., "dates": [...]}, ...], "version": "2"} with
// `agents` distinct user agents of `dates` consecutive dates each.
inline Variant HeartbeatShapedVariant(int agents, int dates) {
  std::vector<Variant> heartbeats;
  for (int a = 0; a < agents; ++a) {
    char agent[160];
    snprintf(agent, sizeof(agent),
             "nimbus-cpp/13.%d.%d nimbus-app/9.%d.0 nimbus-os/windows "
             "nimbus-runtime/%d.17 nimbus-plugin/2.%d",
             a % 7, a, a % 13, 3 + a % 5, a % 11);
    std::vector<Variant> date_list;
    for (int d = 0; d < dates; ++d) {
      char date[32];
      snprintf(date, sizeof(date), "2026-%02d-%02d", 1 + d / 28, 1 + d % 28);
      date_list.emplace_back(std::string(date));
    }
    heartbeats.emplace_back(std::map<Variant, Variant>{
        {"agent", std::string(agent)}, {"dates", std::move(date_list)}});
  }
  return Variant(std::map<Variant, Variant>{{"heartbeats", std::move(heartbeats)},
                                            {"version", "2"}});
}

// A plain JSON writer to check VariantToJson against: numbers through a
// stream at precision 17, strings through the flatbuffers escaper, every
// piece appended as it comes. Same text as VariantToJson for every value
// VariantToJson converts; "" for blobs and non-fundamental map keys, without
// logging.
class ReferenceJsonWriter {
 public:
  explicit ReferenceJsonWriter(bool pretty) : pretty_(pretty) {
    out_.precision(std::numeric_limits<double>::max_digits10);
  }

  static std::string Convert(const Variant& value, bool pretty) {
    ReferenceJsonWriter writer(pretty);
    return writer.Write(value, "") ? writer.out_.str() : std::string();
  }

 private:
  bool Write(const Variant& value, const std::string& indent) {
    if (value.is_null()) {
      out_ << "null";
    } else if (value.is_int64()) {
      out_ << value.int64_value();
    } else if (value.is_double()) {
      out_ << value.double_value();
    } else if (value.is_bool()) {
      out_ << (value.bool_value() ? "true" : "false");
    } else if (value.is_string()) {
      WriteString(value.string_value());
    } else if (value.is_vector()) {
      const std::string nested = indent + "  ";
      out_ << '[';
      const std::vector<Variant>& list = value.vector();
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out_ << ',';
        NewLine(nested);
        if (!Write(list[i], nested)) return false;
      }
      NewLine(indent);
      out_ << ']';
    } else if (value.is_map()) {
      const std::string nested = indent + "  ";
      out_ << '{';
      bool first = true;
      for (const auto& entry : value.map()) {
        if (!first) out_ << ',';
        first = false;
        NewLine(nested);
        if (!entry.first.is_fundamental_type()) return false;
        WriteString(entry.first.AsString().string_value());
        out_ << (pretty_ ? ": " : ":");
        if (!Write(entry.second, nested)) return false;
      }
      NewLine(indent);
      out_ << '}';
    } else {
      return false;
    }
    return true;
  }

  void NewLine(const std::string& indent) {
    if (pretty_) out_ << '\n' << indent;
  }

  void WriteString(const char* text) {
    std::string escaped;
    flatbuffers::EscapeString(text, strlen(text), &escaped,
                              /*allow_non_utf8=*/true, /*natural_utf8=*/false);
    out_ << escaped;
  }

  const bool pretty_;
  std::ostringstream out_;
};

}  // namespace nimbus

#endif  // APP_RUNTIME_VARIANT_TESTING_H_
