// nimbus-heartbeat: the heartbeat support tool (see nimbus_heartbeat_cli.h).
#include <iostream>
#include <string>
#include <vector>

#include "tools/nimbus_heartbeat/nimbus_heartbeat_cli.h"

int main(int argc, char** argv) {
  // Every argument after the program name goes to the tool, and its status becomes the process's
  // exit code.
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = nimbus_heartbeat::RunNimbusHeartbeat(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
