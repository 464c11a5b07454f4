// Sizes for the stress tests. Under Wine every kernel wait costs about
// 100 µs, so the Windows build runs the same tests with a tenth of the work.
#ifndef APP_RUNTIME_STRESS_TESTING_H_
#define APP_RUNTIME_STRESS_TESTING_H_

namespace nimbus {
namespace testing {

#if defined(_WIN32)
constexpr int kStressDivisor = 10;
#else
constexpr int kStressDivisor = 1;
#endif

// The native count, scaled down for Windows (at least 1).
constexpr int StressCount(int native_count) {
  return native_count / kStressDivisor > 0 ? native_count / kStressDivisor : 1;
}

// The native count, or an explicit count for Windows.
constexpr int StressCount(int native_count, int windows_count) {
  return kStressDivisor > 1 ? windows_count : native_count;
}

}  // namespace testing
}  // namespace nimbus

#endif  // APP_RUNTIME_STRESS_TESTING_H_
