// orvanta-crash: reads a crash report (see orvanta_crash_cli.h).
#include <iostream>
#include <string>
#include <vector>

#include "tools/orvanta_crash/orvanta_crash_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = orvanta_crash::RunOrvantaCrash(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
