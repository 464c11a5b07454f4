// Fuzzes the standard codec's decoder with arbitrary messages.
//
// Besides crashes, leaks and sanitizer reports it checks that decoding holds
// no more heap than StandardCodecSerializer::DecodeHeapBound allows for the
// message (counted through the heap probe's operator new; an allocation
// beyond the bound fails, which ends the run), and that whatever a message
// decodes to encodes to a message that decodes cleanly and encodes to the
// same bytes again. (Not for maps with NaN in a key: NaN is neither less nor
// greater than anything, so such a map may keep other keys when rebuilt in
// another order.)
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <streambuf>
#include <vector>

#include "client_wrapper/byte_buffer_stream_reader.h"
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static NullBuffer null_buffer;
  std::cerr.rdbuf(&null_buffer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lattice::StandardMessageCodec& codec = lattice::StandardMessageCodec::ForSerializer();
  std::unique_ptr<lattice::EncodableValue> value;
  {
    const size_t bound = lattice::StandardCodecSerializer::DecodeHeapBound(size);
    lattice::testing_support::HeapProbe probe;
    probe.set_limit(bound);
    try {
      value = codec.Decode(data, size);
    } catch (const std::bad_alloc&) {
      std::abort();  // decoding needed more than the bound
    }
    if (probe.peak_bytes() > bound) {
      std::abort();
    }
  }
  std::unique_ptr<std::vector<uint8_t>> encoded = codec.Encode(*value);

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
