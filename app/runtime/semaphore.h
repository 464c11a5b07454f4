// Semaphore: a counting semaphore (maximum count 0x7fffffff) that any thread
// may post or wait on. A Post at the maximum leaves the count unchanged.
//
// TimedWait takes a time-out relative to now, measured on a monotonic clock;
// a negative value waits without limit (Windows reads it as INFINITE).
#ifndef APP_RUNTIME_SEMAPHORE_H_
#define APP_RUNTIME_SEMAPHORE_H_

namespace nimbus {

class Semaphore {
 public:
  static constexpr int kMaxCount = 0x7fffffff;

  explicit Semaphore(int initial_count);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore();

  // Adds one to the count and wakes one waiter.
  void Post();
  // Takes one count, blocking as long as needed.
  void Wait();
  // Takes one count if there is one; never blocks.
  bool TryWait();
  // Takes one count if one is available within the time-out.
  bool TimedWait(int milliseconds);

 private:
  void* handle_;  // Windows HANDLE, or the native semaphore state
};

}  // namespace nimbus

#endif  // APP_RUNTIME_SEMAPHORE_H_
