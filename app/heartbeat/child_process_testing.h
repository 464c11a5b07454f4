// ChildProcess: starts a helper program of the test suite as a separate
// process, and kills it at a moment the test chooses.
#ifndef APP_HEARTBEAT_CHILD_PROCESS_TESTING_H_
#define APP_HEARTBEAT_CHILD_PROCESS_TESTING_H_

#include <memory>
#include <string>
#include <vector>

#include "app/runtime/path.h"

namespace nimbus {
namespace heartbeat {
namespace testing {

class ChildProcess {
 public:
  // Starts program with the arguments; null when it cannot be started.
  static std::unique_ptr<ChildProcess> Start(const NativeString& program,
                                             const std::vector<NativeString>& arguments);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the process if it still runs, and reaps it.
  ~ChildProcess();

  // Ends the process at once, wherever it is, and waits until it is gone.
  void Kill();
  // True while the process has not ended.
  bool Running();

 private:
  explicit ChildProcess(void* handle) : handle_(handle) {}

  void* handle_;  // a process HANDLE, or the pid natively
  bool reaped_ = false;
};

// Path of a helper program built next to the running test executable
// (name without ".exe").
NativeString HelperProgramPath(const std::string& name);

}  // namespace testing
}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_CHILD_PROCESS_TESTING_H_
