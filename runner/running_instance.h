// The mark of a running host: the named mutex "Local\OrvantaHostRunning",
// held from the first moment of the process to its end, whether or not a
// window exists yet or still. The installer opens it by that name to tell
// that the program is running; nobody ever waits on it or owns it in the
// mutex sense (it is created unowned).
//
// RunningInstanceMark owns the one handle; the mark goes when the last
// handle to the mutex is closed, at the latest when the process ends.
// Several hosts running at once share the one mutex.
#ifndef RUNNER_RUNNING_INSTANCE_H_
#define RUNNER_RUNNING_INSTANCE_H_

#include <windows.h>

// The name, shared with the installer: changing it breaks its check.
inline constexpr wchar_t kRunningInstanceMutexName[] = L"Local\\OrvantaHostRunning";

class RunningInstanceMark {
 public:
  // Creates or opens the mutex `name` (another name only in tests, which
  // run beside real hosts). A failure (the name taken by an object of another
  // type) leaves no mark; the program runs all the same.
  explicit RunningInstanceMark(const wchar_t* name = kRunningInstanceMutexName);
  ~RunningInstanceMark();

  RunningInstanceMark(const RunningInstanceMark&) = delete;
  RunningInstanceMark& operator=(const RunningInstanceMark&) = delete;

  bool held() const { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

#endif  // RUNNER_RUNNING_INSTANCE_H_
