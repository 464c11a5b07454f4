// FatalHandoff: how a fatal error on any thread reaches the one thread that
// writes its report, and how the process is sure to end whatever happens to
// that writing.
//
// The failing thread calls Fail, which never returns:
// - The first fatal error of the process claims the report (an atomic),
//   describes itself (its `describe` is called only then), wakes the writer
//   and waits for it at most kWriterBoundMs; the writer ends the process when
//   it is done. A writer that hangs or takes longer than the bound does not
//   keep the process alive: the failing thread tells the platform the writer
//   is late (which may still say what happened) and ends the process.
// - A fatal error on the writer's own thread (a second fault while writing,
//   or one before the writer got to wait) ends the process at once.
// - Every later fatal error on another thread waits the same bound for the
//   first one's writer, then ends the process.
// The exit status is always the first fatal error's.
//
// Platform (the real one ends the process; a test's may throw instead):
//   bool OnWriterThread();
//   void WakeWriter();
//   void Wait(uint32_t milliseconds);
//   void WriterLate();  // the first failing thread, once the bound is over
//   [[noreturn]] void Terminate(uint32_t exit_status);
//
// Thread-safe: Fail from any number of threads at once. error() is read by
// the writer once woken; WakeWriter must order the description before the
// writer's reads (an event or a semaphore does).
#ifndef CRASH_REPORT_FATAL_HANDOFF_H_
#define CRASH_REPORT_FATAL_HANDOFF_H_

#include <atomic>
#include <cstdint>

namespace crash_report {

inline constexpr uint32_t kWriterBoundMs = 30 * 1000;

// What the writer needs to know of the fatal error.
struct FatalError {
  uint32_t code;
  uint32_t exit_status;
  const char* name;            // "access violation", "abort"
  uint32_t thread_id;          // of the failing thread
  const void* platform_error;  // EXCEPTION_POINTERS on Windows
};

template <typename Platform>
class FatalHandoff {
 public:
  constexpr explicit FatalHandoff(Platform* platform) : platform_(platform) {}
  FatalHandoff(const FatalHandoff&) = delete;
  FatalHandoff& operator=(const FatalHandoff&) = delete;

  // `describe()` returns the FatalError; it runs on the failing thread, only
  // for the error that is reported, and must not fail itself.
  template <typename Describe>
  [[noreturn]] void Fail(uint32_t exit_status, Describe&& describe) {
    uint64_t earlier = 0;
    const bool first = first_.compare_exchange_strong(earlier, kClaimed | exit_status);
    const uint32_t first_status = first ? exit_status : static_cast<uint32_t>(earlier);
    if (platform_->OnWriterThread()) platform_->Terminate(first_status);
    if (!first) {
      platform_->Wait(kWriterBoundMs);
      platform_->Terminate(first_status);
    }
    error_ = describe();
    platform_->WakeWriter();
    platform_->Wait(kWriterBoundMs);
    platform_->WriterLate();
    platform_->Terminate(exit_status);
  }

  // The writer, once woken.
  const FatalError& error() const { return error_; }

 private:
  static constexpr uint64_t kClaimed = uint64_t{1} << 32;

  Platform* const platform_;
  // 0, or kClaimed with the first fatal error's exit status: claiming and
  // telling later errors the status is one step.
  std::atomic<uint64_t> first_{0};
  FatalError error_{};  // written once, by the first failing thread, before WakeWriter
};

}  // namespace crash_report

#endif  // CRASH_REPORT_FATAL_HANDOFF_H_
