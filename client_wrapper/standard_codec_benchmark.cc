// Encode and decode speed of the standard codec for a ~1 MB mixed message
// and a 1 MB double list, in bytes of message per second.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "client_wrapper/standard_message_codec.h"

namespace lattice {
namespace {

// Records like those plugins exchange: maps of short strings, numbers, small
// typed lists and nested lists, about 1 MB encoded.
EncodableValue MixedMessage() {
  EncodableList records;
  // Each record encodes to about 190 bytes; stop once the list passes 1 MB.
  for (int32_t i = 0;; ++i) {
    EncodableMap record{
        {EncodableValue("id"), EncodableValue(i)},
        {EncodableValue("timestamp"), EncodableValue(int64_t{1700000000000} + i)},
        {EncodableValue("score"), EncodableValue(i * 0.25)},
        {EncodableValue("name"), EncodableValue("record-" + std::to_string(i))},
        {EncodableValue("active"), EncodableValue(i % 2 == 0)},
        {EncodableValue("payload"), EncodableValue(std::vector<uint8_t>(48, uint8_t(i)))},
        {EncodableValue("samples"), EncodableValue(std::vector<double>{1.0 * i, 2.0, 3.0})},
        {EncodableValue("tags"),
         EncodableValue(EncodableList{EncodableValue("a"), EncodableValue("bb"), EncodableValue()})},
    };
    records.emplace_back(std::move(record));
    if (records.size() % 256 == 0 &&
        StandardMessageCodec::ForSerializer().Encode(EncodableValue(records))->size() >=
            (1 << 20)) {
      return EncodableValue(std::move(records));
    }
  }
}

EncodableValue DoubleList() {
  std::vector<double> values((1 << 20) / sizeof(double));
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<double>(i) * 0.5;
  }
  return EncodableValue(std::move(values));
}

void Encode(benchmark::State& state, const EncodableValue& value) {
  const StandardMessageCodec& codec = StandardMessageCodec::ForSerializer();
  size_t bytes = codec.Encode(value)->size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec.Encode(value));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["message_bytes"] = static_cast<double>(bytes);
}

void Decode(benchmark::State& state, const EncodableValue& value) {
  const StandardMessageCodec& codec = StandardMessageCodec::ForSerializer();
  std::vector<uint8_t> bytes = *codec.Encode(value);
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec.Decode(bytes.data(), bytes.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["message_bytes"] = static_cast<double>(bytes.size());
}

const EncodableValue& Mixed() {
  static const EncodableValue* value = new EncodableValue(MixedMessage());
  return *value;
}

const EncodableValue& Doubles() {
  static const EncodableValue* value = new EncodableValue(DoubleList());
  return *value;
}

void BM_EncodeMixed(benchmark::State& state) { Encode(state, Mixed()); }
void BM_DecodeMixed(benchmark::State& state) { Decode(state, Mixed()); }
void BM_EncodeDoubleList(benchmark::State& state) { Encode(state, Doubles()); }
void BM_DecodeDoubleList(benchmark::State& state) { Decode(state, Doubles()); }

BENCHMARK(BM_EncodeMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeDoubleList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeDoubleList)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lattice
