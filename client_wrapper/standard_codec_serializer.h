// StandardCodecSerializer: maps EncodableValues to the standard message
// codec's bytes and back. The byte layout is a peer format shared with the
// application side and must not change.
//
// Extension serializers derive from it, override WriteValue and
// ReadValueOfType for their own type bytes and hand every other value to the
// base operations. Nested values are always written and read through the
// virtual operations, so extension types may appear at any depth.
//
// The format is written down once (standard_codec_format.h) and taken two
// ways: through the virtual stream operations, and, for the standard
// serializer itself over the library's own ByteBufferStreamWriter/Reader,
// directly (extensions get that only for values without elements). The
// direct path writes a message in one walk, then into one allocation of its
// exact size; it reads the bytes in place and builds values where they end
// up. Both give the same bytes, values, error lines and reader states.
//
// State. Serializers hold none, and nothing is kept per thread. A decode's
// progress (nesting depth, reserved room) lives in its reader. An encode
// writes a message's small parts to a chunk on its own stack and, when they
// outgrow it, to a scratch buffer; the process keeps one spare scratch for
// the next large message (at most 4 MiB, block notes included; a larger one
// is freed with its message). An encode takes the spare whole, so one
// running at the same time, on another thread or nested in it on the same
// thread, finds none and uses a scratch of its own. So
//  - Encode/Decode may run on any thread, also concurrently;
//  - they are re-entrant: an encode or decode nested in another on the same
//    thread (from an error line written mid-walk that a standard-error
//    buffer forwards as a message, or from an extension's operation) neither
//    disturbs the outer one nor is disturbed by it;
//  - they work during static destruction, after the thread's thread_local
//    objects are gone (Instance() and the spare's slot are never destroyed).
// Failures are written as one line to standard error; nothing throws.
//
// Typed lists of 4- and 8-byte elements are padded to their element size
// after the length even when empty, because readers always skip to it.
//
// Bounded decoding. A message of a few bytes must not make the decoder
// allocate or loop in proportion to a length it merely announces:
//  - No value gets more storage than the rest of the message could hold:
//    a string, byte list or typed list announcing more than the remaining
//    bytes is made with only as many zero elements as those bytes could hold
//    (then the read fails, copying nothing).
//  - An EncodableList reserves room for its elements up front only against
//    bytes that no enclosing list has reserved yet: every reserved element
//    still needs at least one byte, so the lists being read never reserve
//    more elements together than the message has bytes left. A list
//    announcing more elements than that also gets room for the one element
//    whose read runs short (which it keeps), so it is not reallocated for it.
//  - So the heap held while a message of n bytes is decoded never exceeds
//    DecodeHeapBound(n) = kDecodeHeapPerByte * n + kDecodeHeapOverhead, where
//    kDecodeHeapPerByte is four EncodableValues (224 bytes on 64-bit
//    targets). A byte not yet read accounts for at most one reserved
//    element; a byte read, for the value it begins and, in a list that
//    outgrew its reservation, as much again of spare room and once more while
//    that list is reallocated. Map entries, strings and typed lists take less
//    per byte; a list of n nulls alone needs one EncodableValue per byte.
//    Extension serializers are expected to keep within the same bound.
//  - Once a read has gone past the end, the rest of the message is gone: the
//    reader reports it once, the value being read keeps what it was made
//    with (zeros; a missing type byte reads as null), and every collection
//    being filled keeps that element or entry and reads no further one.
//  - Lists and maps nest at most kMaxDepth levels deep (the message's own
//    value is level 1; their elements may sit one level deeper). A list or
//    map deeper than that is refused: one "Nesting too deep in
//    StandardCodecSerializer::ReadValue" line, null in its place, and the
//    rest of the message is gone as above. Extension values that nest
//    without lists or maps are refused the same way below level
//    kMaxDepth + 1. So what the standard serializer decodes always encodes to
//    a message that decodes again. Depth and reserved room count per reader:
//    an extension that reads part of a message through a reader of its own
//    starts that part afresh and must bound its nesting itself.
#ifndef CLIENT_WRAPPER_STANDARD_CODEC_SERIALIZER_H_
#define CLIENT_WRAPPER_STANDARD_CODEC_SERIALIZER_H_

#include <cstddef>
#include <cstdint>

#include "client_wrapper/byte_stream_reader.h"
#include "client_wrapper/byte_stream_writer.h"
#include "client_wrapper/encodable_value.h"

namespace lattice {

class StandardCodecSerializer {
 public:
  static constexpr int kMaxDepth = 128;

  // The most heap that decoding a message of `message_size` bytes holds at
  // any time (see above).
  static constexpr size_t kDecodeHeapPerByte = 4 * sizeof(EncodableValue);
  static constexpr size_t kDecodeHeapOverhead = 4096;
  static constexpr size_t DecodeHeapBound(size_t message_size) {
    return kDecodeHeapPerByte * message_size + kDecodeHeapOverhead;
  }

  // The default serializer: created on first use, alive until process exit.
  static const StandardCodecSerializer& Instance();

  StandardCodecSerializer() = default;
  virtual ~StandardCodecSerializer() = default;
  StandardCodecSerializer(const StandardCodecSerializer&) = delete;
  StandardCodecSerializer& operator=(const StandardCodecSerializer&) = delete;

  // Writes the value's type byte, then its payload. A CustomValue is written
  // as null with an error line (only extensions know custom types); so is a
  // string or list longer than a 32-bit length can announce.
  virtual void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const;

  // Reads one type byte, then that type's payload.
  EncodableValue ReadValue(ByteStreamReader* stream) const;

  // Length field: one byte below 254; 254 and a 16-bit length; 255 and a
  // 32-bit length (all little-endian).
  size_t ReadLength(ByteStreamReader* stream) const;
  void WriteLength(size_t length, ByteStreamWriter* stream) const;

  // Decodes the payload that follows `type`.
  virtual EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_STANDARD_CODEC_SERIALIZER_H_
