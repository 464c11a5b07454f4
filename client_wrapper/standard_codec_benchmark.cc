// Encode and decode speed of the standard codec for a ~1 MB mixed message and
// a 1 MB double list, side by side with what people would use instead:
// msgpack-cxx packing the same in-memory tree and unpacking its own bytes of
// it, and a plain memcpy of the double list's bytes; decoding the mixed
// message also beside copying its decoded tree.
//
// Each figure runs with a warm and a cold allocator. Cold rows pin glibc's
// mmap threshold, so every large buffer is fresh memory from the kernel, as
// in a process that sends a big message now and then. Pinning cannot be
// undone for the rest of the process, so all warm rows are registered (and
// run) before the first cold row; a filtered run must keep that order.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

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

const EncodableValue& Mixed() {
  static const EncodableValue* value = new EncodableValue(MixedMessage());
  return *value;
}

const EncodableValue& Doubles() {
  static const EncodableValue* value = new EncodableValue(DoubleList());
  return *value;
}

// The msgpack form of the same tree: strings as str, byte lists as bin, typed
// lists as arrays of their numbers, lists as arrays, maps as maps.
template <typename Number>
void PackNumbers(msgpack::packer<msgpack::sbuffer>& packer, const std::vector<Number>& numbers) {
  packer.pack_array(static_cast<uint32_t>(numbers.size()));
  for (Number number : numbers) {
    packer.pack(number);
  }
}

void PackValue(msgpack::packer<msgpack::sbuffer>& packer, const EncodableValue& value) {
  switch (value.index()) {
    case EncodableValue::kNull:
    case EncodableValue::kCustom:
      packer.pack_nil();
      break;
    case EncodableValue::kBool:
      packer.pack(std::get<bool>(value));
      break;
    case EncodableValue::kInt32:
      packer.pack(std::get<int32_t>(value));
      break;
    case EncodableValue::kInt64:
      packer.pack(std::get<int64_t>(value));
      break;
    case EncodableValue::kDouble:
      packer.pack(std::get<double>(value));
      break;
    case EncodableValue::kString: {
      const auto& string = std::get<std::string>(value);
      packer.pack_str(static_cast<uint32_t>(string.size()));
      packer.pack_str_body(string.data(), static_cast<uint32_t>(string.size()));
      break;
    }
    case EncodableValue::kByteList: {
      const auto& bytes = std::get<std::vector<uint8_t>>(value);
      packer.pack_bin(static_cast<uint32_t>(bytes.size()));
      packer.pack_bin_body(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()));
      break;
    }
    case EncodableValue::kInt32List:
      PackNumbers(packer, std::get<std::vector<int32_t>>(value));
      break;
    case EncodableValue::kInt64List:
      PackNumbers(packer, std::get<std::vector<int64_t>>(value));
      break;
    case EncodableValue::kDoubleList:
      PackNumbers(packer, std::get<std::vector<double>>(value));
      break;
    case EncodableValue::kFloatList:
      PackNumbers(packer, std::get<std::vector<float>>(value));
      break;
    case EncodableValue::kList: {
      const auto& list = std::get<EncodableList>(value);
      packer.pack_array(static_cast<uint32_t>(list.size()));
      for (const EncodableValue& element : list) {
        PackValue(packer, element);
      }
      break;
    }
    case EncodableValue::kMap: {
      const auto& map = std::get<EncodableMap>(value);
      packer.pack_map(static_cast<uint32_t>(map.size()));
      for (const auto& [key, entry] : map) {
        PackValue(packer, key);
        PackValue(packer, entry);
      }
      break;
    }
  }
}

// The cold allocator: every allocation of 128 KiB or more is a fresh mapping.
void PinMmapThreshold() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

void EncodeOurs(benchmark::State& state, const EncodableValue& value, bool cold) {
  if (cold) PinMmapThreshold();
  const StandardMessageCodec& codec = StandardMessageCodec::ForSerializer();
  size_t bytes = codec.Encode(value)->size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec.Encode(value));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["message_bytes"] = static_cast<double>(bytes);
}

void DecodeOurs(benchmark::State& state, const EncodableValue& value, bool cold) {
  if (cold) PinMmapThreshold();
  const StandardMessageCodec& codec = StandardMessageCodec::ForSerializer();
  std::vector<uint8_t> bytes = *codec.Encode(value);
  for (auto _ : state) {
    // The decoded tree is freed inside the iteration.
    benchmark::DoNotOptimize(codec.Decode(bytes.data(), bytes.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["message_bytes"] = static_cast<double>(bytes.size());
}

// Bytes processed are counted as our message's size for both rows of a pair,
// so MB/s compare like the times do.
void EncodeMsgpack(benchmark::State& state, const EncodableValue& value, bool cold) {
  if (cold) PinMmapThreshold();
  size_t ours = StandardMessageCodec::ForSerializer().Encode(value)->size();
  size_t theirs = 0;
  for (auto _ : state) {
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    PackValue(packer, value);
    theirs = buffer.size();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ours));
  state.counters["message_bytes"] = static_cast<double>(theirs);
}

void DecodeMsgpack(benchmark::State& state, const EncodableValue& value, bool cold) {
  if (cold) PinMmapThreshold();
  size_t ours = StandardMessageCodec::ForSerializer().Encode(value)->size();
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  PackValue(packer, value);
  for (auto _ : state) {
    // The object handle, and with it the zone, is freed inside the iteration.
    msgpack::object_handle handle = msgpack::unpack(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(handle.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ours));
  state.counters["message_bytes"] = static_cast<double>(buffer.size());
}

// Copying the decoded tree and freeing the copy: what any decoder into
// EncodableValue's standard containers must at least do (one heap block per
// map entry, list and typed list). Paired with decoding, it is the floor.
void CopyTree(benchmark::State& state, const EncodableValue& value, bool cold) {
  if (cold) PinMmapThreshold();
  size_t bytes = StandardMessageCodec::ForSerializer().Encode(value)->size();
  for (auto _ : state) {
    EncodableValue copy = value;
    benchmark::DoNotOptimize(&copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The floor for a message that is one block of bytes: copying them into a
// fresh buffer of their size.
void Memcpy(benchmark::State& state, const EncodableValue& value, bool cold) {
  if (cold) PinMmapThreshold();
  const auto& doubles = std::get<std::vector<double>>(value);
  size_t bytes = doubles.size() * sizeof(double);
  for (auto _ : state) {
    void* copy = std::malloc(bytes);
    std::memcpy(copy, doubles.data(), bytes);
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
    std::free(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Register(const std::string& name, void (*run)(benchmark::State&, const EncodableValue&, bool),
              const EncodableValue& (*value)(), bool cold, benchmark::TimeUnit unit) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [run, value, cold](benchmark::State& state) {
                                 run(state, value(), cold);
                               })
      ->Unit(unit)
      ->UseRealTime();
}

void RegisterAll(bool cold) {
  const std::string state = cold ? "/cold/" : "/warm/";
  Register("encode_mixed_1MB" + state + "ours", EncodeOurs, Mixed, cold, benchmark::kMicrosecond);
  Register("encode_mixed_1MB" + state + "msgpack", EncodeMsgpack, Mixed, cold,
           benchmark::kMicrosecond);
  Register("decode_mixed_1MB" + state + "ours", DecodeOurs, Mixed, cold, benchmark::kMicrosecond);
  Register("decode_mixed_1MB" + state + "msgpack", DecodeMsgpack, Mixed, cold,
           benchmark::kMicrosecond);
  Register("decode_mixed_1MB" + state + "copy_tree", CopyTree, Mixed, cold,
           benchmark::kMicrosecond);
  Register("encode_f64_1MB" + state + "ours", EncodeOurs, Doubles, cold, benchmark::kMicrosecond);
  Register("encode_f64_1MB" + state + "memcpy", Memcpy, Doubles, cold, benchmark::kMicrosecond);
  Register("decode_f64_1MB" + state + "ours", DecodeOurs, Doubles, cold, benchmark::kMicrosecond);
  Register("decode_f64_1MB" + state + "memcpy", Memcpy, Doubles, cold, benchmark::kMicrosecond);
}

// Warm rows first: the cold rows' pinned threshold stays for the process.
const bool registered = (RegisterAll(false), RegisterAll(true), true);

}  // namespace
}  // namespace lattice
