// lattice-codec: the message inspector (see lattice_codec_cli.h).
#include <iostream>
#include <string>
#include <vector>

#include "tools/lattice_codec/lattice_codec_cli.h"
#include "tools/lattice_codec/relay_notation.h"

// Hands every command-line word after the program name to the inspector, along with a list holding
// just the relay codec variant, and returns its status as the exit code after flushing stdout.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = lattice_codec::RunLatticeCodec(args, std::cin, std::cout, std::cerr,
                                              {lattice_codec::RelayCodecVariant()});
  std::cout.flush();
  return status;
}
