// Test helpers: readable Variants in test failure messages, and a heartbeat
// payload shaped tree for tests and benchmarks.
#ifndef APP_RUNTIME_VARIANT_TESTING_H_
#define APP_RUNTIME_VARIANT_TESTING_H_

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/runtime/variant.h"
#include "app/runtime/variant_util.h"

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
             "fire-core/10.%d.%d fire-analytics/9.%d.0 fire-plat/windows "
             "fire-runtime/%d.17 fire-installations/2.%d",
             a % 7, a, a % 13, 3 + a % 5, a % 11);
    std::vector<Variant> date_list;
    for (int d = 0; d < dates; ++d) {
      char date[16];
      snprintf(date, sizeof(date), "2026-%02d-%02d", 1 + d / 28, 1 + d % 28);
      date_list.emplace_back(std::string(date));
    }
    heartbeats.emplace_back(std::map<Variant, Variant>{
        {"agent", std::string(agent)}, {"dates", std::move(date_list)}});
  }
  return Variant(std::map<Variant, Variant>{{"heartbeats", std::move(heartbeats)},
                                            {"version", "2"}});
}

}  // namespace nimbus

#endif  // APP_RUNTIME_VARIANT_TESTING_H_
