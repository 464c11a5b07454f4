#include <benchmark/benchmark.h>

#include "app/log.h"

namespace nimbus {
namespace {

void DiscardMessage(LogLevel, const char* message, void*) { benchmark::DoNotOptimize(message); }

// Below the process level: one lock and one comparison.
void BM_LogFilteredOut(benchmark::State& state) {
  SetLogLevel(kLogLevelInfo);
  for (auto _ : state) LogDebug("filtered %d", 42);
}
BENCHMARK(BM_LogFilteredOut);

// Below an app logger's own level: one virtual call and one comparison.
void BM_LoggerFilteredOut(benchmark::State& state) {
  Logger logger(&g_system_logger);
  logger.SetLogLevel(kLogLevelError);
  for (auto _ : state) logger.LogInfo("filtered %d", 42);
}
BENCHMARK(BM_LoggerFilteredOut);

// Formatted and handed to a callback that does nothing.
void BM_LogWrittenToNullCallback(benchmark::State& state) {
  SetLogCallback(DiscardMessage, nullptr);
  for (auto _ : state) LogInfo("written %d %s", 42, "text");
  SetLogCallback(nullptr, nullptr);
}
BENCHMARK(BM_LogWrittenToNullCallback);

}  // namespace
}  // namespace nimbus
