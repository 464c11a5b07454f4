/*
 * Spawns a child with posix_spawnp. Its descriptor 1 is the write end of a pipe and its
 * descriptors 0 and 2 are /dev/null. The parent reads the pipe into output until end of file or
 * the size limit, then waits for the child before judging the result. The Pipe guard closes
 * whichever ends are still open on an early return.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/orvanta_crash/run_process.h"

// Passed to the child so that it inherits this process's environment.
extern char** environ;

namespace orvanta_crash {
namespace {

// Closes the descriptors it holds when it goes.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
};

}  // namespace

bool RunProcess(const std::vector<std::string>& argv, size_t max_output, std::string* output,
                std::string* error) {
  output->clear();
  if (argv.empty()) {
    *error = "no program to run";
    return false;
  }
  Pipe pipe;
  // O_CLOEXEC keeps both ends out of the child. The dup2 onto descriptor 1 makes a copy without
  // that flag, so that copy is the only end the child keeps.
  if (pipe2(pipe.fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe.fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *error = "cannot run " + argv[0] + ": " + std::strerror(spawned);
    return false;
  }
  // If the parent kept its write end open, read would never see end of file after the child exits.
  close(pipe.fds[1]);
  pipe.fds[1] = -1;

  bool too_much = false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(pipe.fds[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Example: with max_output 10, a first read of 4096 bytes gives 0 + 4096 > 10, and none of it
    // is kept.
    if (output->size() + static_cast<size_t>(got) > max_output) {
      too_much = true;
      break;  // closing the pipe ends the child's writes
    }
    output->append(buffer, static_cast<size_t>(got));
  }
  close(pipe.fds[0]);
  pipe.fds[0] = -1;
  int status = 0;
  // The wait also happens after too much output, so the child is always reaped. EINTR only retries
  // the wait.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = "lost " + argv[0] + ": " + std::strerror(errno);
      return false;
    }
  }
  if (too_much) {
    *error = argv[0] + " wrote more than " + std::to_string(max_output) + " bytes";
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error =
        argv[0] + (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                     : std::string(" was ended by a signal"));
    return false;
  }
  return true;
}

}  // namespace orvanta_crash
