// The echo channel that `orvanta.exe --bench-channel N --bytes B` measures:
// a standard-codec channel whose handler answers every message with the
// value it got. It exists for that benchmark alone, so it is installed only
// when the command line asks for it and a normal run has no such handler
// (a message on it is answered with no bytes).
#ifndef RUNNER_BENCH_ECHO_CHANNEL_H_
#define RUNNER_BENCH_ECHO_CHANNEL_H_

#include <string>
#include <vector>

#include "client_wrapper/binary_messenger.h"

inline constexpr char kBenchEchoChannel[] = "orvanta/bench/echo";

// Whether the arguments (the entry-point arguments, runner/command_line.h)
// carry both --bench-channel and --bytes.
bool WantsBenchEchoChannel(const std::vector<std::string>& arguments);

// Installs the echo handler on `messenger` when WantsBenchEchoChannel; true
// if it did. The messenger must outlive the handler.
bool InstallBenchEchoChannelIfAsked(const std::vector<std::string>& arguments,
                                    lattice::BinaryMessenger* messenger);

#endif  // RUNNER_BENCH_ECHO_CHANNEL_H_
