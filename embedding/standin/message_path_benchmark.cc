// The whole way of a large byte list between the application and the host:
// the application encodes a Uint8List and sends it on the stand-in engine's
// messenger, a host handler (MessageChannel with the standard codec) answers
// with the same value, and the application decodes the answer. Beside it,
// one memcpy of the same size into a fresh buffer.
//
// Both threads of the engine are queues that this thread runs, so that only
// the data path is timed (a hand-off between threads costs the same whatever
// the size; the Wine figures time the real threads), and so that the heap
// probe, which watches one thread, sees every allocation of the round trip.
//
// Rows per size: large_message_<size>/ours (a round trip) and
// large_message_<size>/memcpy. Counter peak_heap_x: the most heap the round
// trip held above what it started with, as a multiple of the size.
//
// The allocator's thresholds are fixed for the whole process. With glibc's
// defaults the heap top goes back to the kernel whenever more than 128 KiB
// (or twice the largest block freed so far) lies free there, which a round
// trip that frees a few blocks of the message's size always reaches: each
// round trip then pays brk shrinking, TLB flushes and page faults, a policy
// of this benchmark's allocator (the product runs on the Windows heap) that
// one memcpy into a reused block never meets. Fixed, every block comes from
// the heap and is reused, for both rows alike.
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "client_wrapper/binary_messenger_impl.h"
#include "client_wrapper/encodable_value.h"
#include "client_wrapper/heap_probe_testing.h"
#include "client_wrapper/message_channel.h"
#include "client_wrapper/standard_message_codec.h"
#include "embedding/standin/messenger.h"
#include "embedding/standin/task_queue.h"

namespace lattice_standin {
namespace {

using lattice::EncodableValue;
using lattice::StandardMessageCodec;
using lattice::testing_support::HeapProbe;

constexpr char kChannel[] = "bench/bytes";

// The engine's two threads as queues, the messenger between them, and a
// host channel that answers every message with its own value.
class MessagePath {
 public:
  MessagePath()
      : messenger_(new Messenger([this](Task task) { return platform_.Post(std::move(task)); },
                                 [this](Task task) { return app_.Post(std::move(task)); })),
        host_messenger_(messenger_->ref()),
        channel_(&host_messenger_, kChannel, &Codec()) {
    channel_.SetHandler([](EncodableValue message, const lattice::ValueReply& reply) {
      reply(std::move(message));
    });
  }
  ~MessagePath() {
    channel_.SetHandler(nullptr);
    messenger_->Shutdown();
    messenger_->Release();
  }

  // Sends `value` from the application and returns the decoded answer.
  std::unique_ptr<EncodableValue> RoundTrip(const EncodableValue& value) {
    std::unique_ptr<EncodableValue> answer;
    std::unique_ptr<std::vector<uint8_t>> message = Codec().Encode(value);
    messenger_->AppSend(kChannel, std::move(*message), [&answer](const Messenger::Bytes& bytes) {
      answer = Codec().Decode(bytes.data(), bytes.size());
    });
    message.reset();
    while (platform_.RunPending() + app_.RunPending() > 0) {
    }
    return answer;
  }

 private:
  static const StandardMessageCodec& Codec() { return StandardMessageCodec::ForSerializer(); }

  TaskQueue platform_;
  TaskQueue app_;
  Messenger* messenger_;
  lattice::BinaryMessengerImpl host_messenger_;
  lattice::MessageChannel channel_;
};

std::vector<uint8_t> Payload(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

void RoundTrip(benchmark::State& state, size_t size) {
  MessagePath path;
  const EncodableValue value(Payload(size));
  // The first round trip grows the heap; the timed ones find it grown.
  path.RoundTrip(value);
  size_t peak = 0;
  for (auto _ : state) {
    HeapProbe probe;
    std::unique_ptr<EncodableValue> answer = path.RoundTrip(value);
    if (answer == nullptr || std::get<std::vector<uint8_t>>(*answer).size() != size) {
      state.SkipWithError("the answer is not the message");
      break;
    }
    answer.reset();
    peak = std::max(peak, probe.peak_bytes());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["peak_heap_x"] = static_cast<double>(peak) / static_cast<double>(size);
}

void Memcpy(benchmark::State& state, size_t size) {
  const std::vector<uint8_t> source = Payload(size);
  std::unique_ptr<uint8_t[]>(new uint8_t[size]).reset();  // grows the heap, as above
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), source.data(), size);
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Registered by hand so that each size's two rows pair up by name.
const bool kRegistered = [] {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::pair<const char*, size_t> sizes[] = {
      {"1KiB", size_t{1} << 10}, {"64KiB", size_t{64} << 10}, {"1MiB", size_t{1} << 20},
      {"16MiB", size_t{16} << 20}, {"64MiB", size_t{64} << 20}};
  for (const auto& [name, size] : sizes) {
    const std::string figure = std::string("large_message_") + name;
    benchmark::RegisterBenchmark((figure + "/ours").c_str(), RoundTrip, size)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((figure + "/memcpy").c_str(), Memcpy, size)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
}  // namespace lattice_standin
