#include "app/api_identifier.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace nimbus {
namespace {

// Atomic so that concurrent callers never get the same number.
std::atomic<int32_t> g_next_api_number{0};

}  // namespace

std::string MakeApiIdentifier(const char* prefix, const void* pointer) {
  const int number = g_next_api_number.fetch_add(1, std::memory_order_relaxed);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "0x%016llx_%d",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)), number);
  return std::string(prefix) + buffer;
}

}  // namespace nimbus
