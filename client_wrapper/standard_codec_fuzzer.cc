// Fuzzes the standard codec's decoder with arbitrary messages.
//
// Besides crashes, leaks and sanitizer reports it checks that decoding holds
// no more heap than StandardCodecSerializer::DecodeHeapBound allows for the
// message, on the direct path and through the virtual operations (counted
// through the heap probe's operator new; an allocation beyond the bound
// fails, which ends the run), and that whatever a message
// decodes to encodes to a message that decodes cleanly and encodes to the
// same bytes again. (Not for maps with NaN in a key: NaN is neither less nor
// greater than anything, so such a map may keep other keys when rebuilt in
// another order.)
//
// It also decodes and encodes through streams that only forward to the buffer
// streams, which takes the serializer's generic path through the virtual
// operations, and checks that the direct path over the buffer streams gives
// the same bytes, the same reader state and the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <streambuf>
#include <vector>

#include "client_wrapper/byte_buffer_stream_reader.h"
#include "client_wrapper/byte_buffer_stream_writer.h"
#include "client_wrapper/forwarding_streams_testing.h"
#include "client_wrapper/heap_probe_testing.h"
#include "client_wrapper/standard_message_codec.h"

namespace {

// Damaged messages make the codec write a line each; keep the run quiet.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

template <typename T>
bool AnyNan(const std::vector<T>& list) {
  for (T element : list) {
    if (std::isnan(element)) {
      return true;
    }
  }
  return false;
}

bool HasNan(const lattice::EncodableValue& value, bool in_key) {
  if (auto* number = std::get_if<double>(&value.variant())) {
    return in_key && std::isnan(*number);
  }
  if (auto* list = std::get_if<std::vector<double>>(&value.variant())) {
    return in_key && AnyNan(*list);
  }
  if (auto* list = std::get_if<std::vector<float>>(&value.variant())) {
    return in_key && AnyNan(*list);
  }
  if (auto* list = std::get_if<lattice::EncodableList>(&value.variant())) {
    for (const auto& element : *list) {
      if (HasNan(element, in_key)) {
        return true;
      }
    }
  }
  if (auto* map = std::get_if<lattice::EncodableMap>(&value.variant())) {
    for (const auto& [key, entry] : *map) {
      if (HasNan(key, true) || HasNan(entry, in_key)) {
        return true;
      }
    }
  }
  return false;
}

// Runs `decode` as in a process that has only the heap bound of a message of
// `size` bytes left; needing more ends the run.
template <typename Decode>
auto WithinHeapBound(size_t size, Decode decode) {
  const size_t bound = lattice::StandardCodecSerializer::DecodeHeapBound(size);
  lattice::testing_support::HeapProbe probe;
  probe.set_limit(bound);
  try {
    auto result = decode();
    if (probe.peak_bytes() > bound) {
      std::abort();
    }
    return result;
  } catch (const std::bad_alloc&) {
    std::abort();  // decoding needed more than the bound
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static NullBuffer null_buffer;
  std::cerr.rdbuf(&null_buffer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lattice::StandardMessageCodec& codec = lattice::StandardMessageCodec::ForSerializer();
  std::unique_ptr<lattice::EncodableValue> value =
      WithinHeapBound(size, [&] { return codec.Decode(data, size); });
  std::unique_ptr<std::vector<uint8_t>> encoded = codec.Encode(*value);

  // The generic path, within the same bound: the same reader state, and the
  // same value (keys with NaN aside: they leave the map's ordering undefined,
  // and a map appended to at its end may then keep other keys than one
  // searched at every insertion).
  const lattice::StandardCodecSerializer& serializer = codec.serializer();
  lattice::ByteBufferStreamReader direct_reader(data, size);
  serializer.ReadValue(&direct_reader);
  lattice::ForwardingReader generic_reader(data, size);
  lattice::EncodableValue generic =
      WithinHeapBound(size, [&] { return serializer.ReadValue(&generic_reader); });
  if (generic_reader.position() != direct_reader.position() ||
      generic_reader.Failed() != direct_reader.Failed()) {
    std::abort();
  }
  std::vector<uint8_t> generic_bytes;
  lattice::ForwardingWriter generic_writer(&generic_bytes);
  serializer.WriteValue(*value, &generic_writer);
  if (generic_bytes != *encoded) {
    std::abort();
  }
  if (!HasNan(*value, false) && !HasNan(generic, false) && *codec.Encode(generic) != *encoded) {
    std::abort();
  }

  lattice::ByteBufferStreamReader reader(encoded->data(), encoded->size());
  lattice::EncodableValue again = codec.serializer().ReadValue(&reader);
  if (reader.Failed() || reader.position() < encoded->size()) {
    std::abort();  // an encoded message must decode completely
  }
  if (!HasNan(*value, false) && *codec.Encode(again) != *encoded) {
    std::abort();  // and to the same value
  }
  return 0;
}
