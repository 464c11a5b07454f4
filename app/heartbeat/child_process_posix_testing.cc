/*
 * Starts a helper program with posix_spawn and keeps its pid in the class's opaque handle, which
 * Pid turns back into a pid_t. The reaped_ flag records that waitpid has collected the child, so
 * Kill, Running and the destructor do not signal or wait on a pid that may already belong to
 * another process.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "app/heartbeat/child_process_testing.h"

extern char** environ;

namespace nimbus {
namespace heartbeat {
namespace testing {
namespace {

pid_t Pid(void* handle) { return static_cast<pid_t>(reinterpret_cast<intptr_t>(handle)); }

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const NativeString& program,
                                                  const std::vector<NativeString>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const NativeString& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawn takes the program as a path, with no PATH search, and returns an error number
  // instead of setting errno; the child inherits this process's environment.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(
      new ChildProcess(reinterpret_cast<void*>(static_cast<intptr_t>(pid))));
}

ChildProcess::~ChildProcess() { Kill(); }

void ChildProcess::Kill() {
  if (reaped_) return;
  kill(Pid(handle_), SIGKILL);
  int status;
  // Retries when a signal interrupts the wait, so the child has been reaped before reaped_ is set.
  while (waitpid(Pid(handle_), &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

bool ChildProcess::Running() {
  if (reaped_) return false;
  int status;
  // WNOHANG makes waitpid return 0 at once while the child runs; any other result, the child's
  // exit or an error, counts as ended.
  if (waitpid(Pid(handle_), &status, WNOHANG) == 0) return true;
  reaped_ = true;
  return false;
}

NativeString HelperProgramPath(const std::string& name) {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so its returned length bounds the string; with no '/' in
  // the path, rfind + 1 is 0 and only name is returned.
  const ssize_t size = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (size <= 0) return NativeString();
  std::string self(path, static_cast<size_t>(size));
  return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace testing
}  // namespace heartbeat
}  // namespace nimbus
