/*
 * Reads the entry-point arguments to decide whether the channel benchmark is running, and only
 * then puts a handler on the benchmark channel that answers each message with the value it got.
 * WantsBenchEchoChannel is the test, and InstallBenchEchoChannelIfAsked checks the messenger
 * before calling it.
 */
#include "runner/bench_echo_channel.h"

#include <algorithm>
#include <utility>

#include "client_wrapper/message_channel.h"
#include "client_wrapper/standard_message_codec.h"

bool WantsBenchEchoChannel(const std::vector<std::string>& arguments) {
  // Each argument must equal the option exactly, so "--bench-channel=10" does not count. Position
  // and order do not matter.
  auto given = [&arguments](const char* option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
  };
  return given("--bench-channel") && given("--bytes");
}

bool InstallBenchEchoChannelIfAsked(const std::vector<std::string>& arguments,
                                    lattice::BinaryMessenger* messenger) {
  // A null messenger gives false before the arguments are read.
  if (messenger == nullptr || !WantsBenchEchoChannel(arguments)) {
    return false;
  }
  // The channel object is a temporary; the handler stays registered on the messenger after it
  // goes.
  lattice::MessageChannel(messenger, kBenchEchoChannel,
                          &lattice::StandardMessageCodec::ForSerializer())
      .SetHandler([](lattice::EncodableValue message, const lattice::ValueReply& reply) {
        // Given back whole: released once encoded, before the engine copies
        // the answer.
        reply(std::move(message));
      });
  return true;
}
